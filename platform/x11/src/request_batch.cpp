#include "request_batch.hpp"

namespace X11Displays {
namespace {

// How the replies of RandR requests that set something begin.
struct StatusReply {
    std::uint8_t responseType;
    std::uint8_t status; // 0: success
};

} // namespace

CGError RequestBatch::finish() {
    xcb_connection_t* c = connection_.get();
    // The answer to a request sent after them all comes once they are all handled.
    const auto synced = connection_.reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c));
    if (!synced) {
        for (const Sent& sent : sent_) {
            xcb_discard_reply(c, sent.sequence);
        }
        return synced.error();
    }
    CGError result = kCGErrorSuccess;
    for (const Sent& sent : sent_) {
        void* raw = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(c, sent.sequence, &raw, &error) != 0 &&
            (error != nullptr ||
             (sent.status && (raw == nullptr || static_cast<StatusReply*>(raw)->status != 0)))) {
            result = refusedCode;
        }
        std::free(error);
        std::free(raw);
    }
    return result;
}

} // namespace X11Displays

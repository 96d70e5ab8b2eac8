#pragma once

#include "connection.hpp"

#include <vector>

namespace X11Displays {

// Requests sent one after the other without waiting for any answer, then checked together. The
// server handles a client's requests in order, so once they are sent it carries out every one
// of them, even when it stalls part-way and this process stops waiting: a change sent this way
// under a grab is applied whole, never in part.
class RequestBatch {
public:
    explicit RequestBatch(Connection& connection) : connection_(connection) {}

    // A request whose reply tells success with a status (setting a CRTC or panning).
    void withStatus(unsigned int sequence) { sent_.push_back({sequence, true}); }
    // A request without a reply, sent checked.
    void checked(xcb_void_cookie_t cookie) { sent_.push_back({cookie.sequence, false}); }

    // Waits until the server has handled them all: refusedCode when it refused any, lostCode
    // when it is gone or silent past the time limit (the requests are carried out whenever it
    // goes on).
    CGError finish();

private:
    struct Sent {
        unsigned int sequence;
        bool status;
    };
    Connection& connection_;
    std::vector<Sent> sent_;
};

} // namespace X11Displays

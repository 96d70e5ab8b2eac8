/*
 * Polls a started client until its process callback has run, and has it closed and opened again
 * when the server's frame time moves on without it. Only the passedBy verdict leads to a
 * reopening; a server that stands still ends the wait without an error.
 */
#include "first_cycles.hpp"

#include <chrono>
#include <thread>

namespace AudioHost {
namespace {

// A server whose clock stands still tells nothing of a client that does not run.
constexpr std::chrono::seconds kStillServerLimit{2};
constexpr std::chrono::milliseconds kPoll{1};

enum class FirstCycle { ran, passedBy, serverStill };

FirstCycle watchFirstCycle(const DeviceClient& client) {
    jack_client_t* handle = client.handle();
    const jack_nframes_t from = jack_last_frame_time(handle);
    // With 256-frame buffers this is 4 * 256 = 1024 frames.
    const jack_nframes_t enough = kCyclesBeforeReopening * jack_get_buffer_size(handle);
    const auto limit = std::chrono::steady_clock::now() + kStillServerLimit;
    for (;;) {
        if (client.ranACycle()) {
            return FirstCycle::ran;
        }
        // Frame times wrap at 2^32: the difference does too.
        if (jack_last_frame_time(handle) - from >= enough) {
            // The first cycle may have run since the check above; reopening would then interrupt a
            // working client.
            return client.ranACycle() ? FirstCycle::ran : FirstCycle::passedBy;
        }
        if (std::chrono::steady_clock::now() >= limit) {
            return FirstCycle::serverStill;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

} // namespace

std::expected<void, std::string> awaitFirstCycle(DeviceClient& client) {
    for (int reopened = 0;; ++reopened) {
        if (watchFirstCycle(client) != FirstCycle::passedBy) {
            return {};
        }
        // Tested after the watch, so 3 reopenings allow 4 watches.
        if (reopened == kReopenings) {
            return std::unexpected("the client \"" + client.device().name +
                                   "\" never runs a cycle, even opened again");
        }
        if (auto again = client.reopen(); !again) {
            return again;
        }
    }
}

} // namespace AudioHost

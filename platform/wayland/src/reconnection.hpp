#pragma once

#include "connect_failure.hpp"

#include <chrono>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

// Reaching a compositor that may have gone away: one that is restarting is waited for on the same
// socket, never another, for a bounded time that covers a restart. Once an outage has lasted that
// long, each operation tries once more for a short while only, so that a caller that tries many
// times (the guard's attempts) stays bounded too. Shared by the modules over Wayland compositors.
namespace TovrelWayland {

// Between attempts to reach a compositor that is not there: short beside a restart, long beside
// a connection attempt.
inline constexpr std::chrono::milliseconds reconnectPause{100};

// Whether a failed connection is a compositor away for now (its socket not there, nobody
// listening on it, or closed before it answered), as opposed to one that is there but silent,
// which has had its time.
inline bool isAway(ConnectFailure failure) {
    return failure == ConnectFailure::noSocket || failure == ConnectFailure::refused ||
           failure == ConnectFailure::closed;
}

// The waits of one process for one compositor: how long the next operation may wait.
class OutageWindow {
public:
    OutageWindow(Clock::duration longWait, Clock::duration shortWait)
        : longWait_(longWait), shortWait_(shortWait) {}

    // The deadline of an operation that starts now.
    Clock::time_point deadline() const;
    // What the operation that started at `tried` found.
    void noteReached(bool reached, Clock::time_point tried);

private:
    Clock::duration longWait_;
    Clock::duration shortWait_;
    std::optional<Clock::time_point> unreachableSince_;
};

// Calls `attempt(replyBy, failure)` until it gives a connection, each time with at most
// `replyLimit` to answer, and again after a short pause while the compositor is away, up to
// `deadline`. Null when none was made.
template <typename Attempt>
auto openWithin(Clock::time_point deadline, Clock::duration replyLimit, const Attempt& attempt)
    -> decltype(attempt(deadline, std::declval<ConnectFailure&>())) {
    for (;;) {
        ConnectFailure failure = ConnectFailure::none;
        auto opened = attempt(std::min(deadline, Clock::now() + replyLimit), failure);
        if (opened || !isAway(failure) || Clock::now() + reconnectPause >= deadline) {
            return opened;
        }
        std::this_thread::sleep_for(reconnectPause);
    }
}

} // namespace TovrelWayland

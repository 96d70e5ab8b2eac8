#pragma once

#include "connect_failure.hpp"
#include "wire_session.hpp"

#include <wayland-client.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// This process's connection to a Wayland compositor (KWin, the wlroots ones), shared by the
// display modules. Every wait for the compositor has a time limit, the connection included, and
// none of it can end the process: a compositor that has gone or stopped answering makes the waits
// fail instead.
namespace TovrelWayland {

class Connection {
public:
    // Null when no compositor at `socketPath` accepts the connection by the deadline; `failure`
    // then says why. A full queue of connections (EAGAIN) is waited out up to the deadline: it
    // is a busy compositor, not a missing one. One that is not listening (restarting: no socket
    // yet, or refused) is waited for until `reconnectUntil`, at most until `deadline`.
    static std::unique_ptr<Connection> open(const std::string& socketPath,
                                            Clock::time_point deadline,
                                            Clock::time_point reconnectUntil,
                                            ConnectFailure& failure);
    // As above, without waiting for a compositor that is not listening.
    static std::unique_ptr<Connection> open(const std::string& socketPath,
                                            Clock::time_point deadline, ConnectFailure& failure) {
        return open(socketPath, deadline, Clock::time_point::min(), failure);
    }
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    wl_display* get() const { return display_; }
    // The connection's registry, made at the first call and destroyed with the connection; its
    // listener is the caller's.
    wl_registry* registry();
    // Whether the compositor has gone (or broke the protocol): nothing will work any more.
    bool lost() const { return broken_ || wl_display_get_error(display_) != 0; }

    // Sends what is queued and handles events until `done` says so. False when the compositor
    // has gone or the deadline passed first.
    bool dispatchUntil(const std::function<bool()>& done, Clock::time_point deadline);
    // Until the compositor has handled every request sent so far and its events are handled.
    bool roundtrip(Clock::time_point deadline);
    // Handles the events that have arrived, without waiting for more. False when it has gone.
    bool dispatchArrived();

private:
    explicit Connection(wl_display* display) : display_(display) {}
    bool flush(Clock::time_point deadline);

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    bool broken_ = false; // sending or receiving failed other than for want of time
};

} // namespace TovrelWayland

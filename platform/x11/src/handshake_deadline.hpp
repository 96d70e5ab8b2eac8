#pragma once

#include <chrono>

// xcb_connect waits for the server's answer to the handshake without a limit, which a stopped
// server, or one held by another client's grab, never gives. With libxcb linked into the module,
// its calls of connect() and poll() reach this module's own (the linker's --wrap, see
// CMakeLists.txt) instead of the C library's, and while a HandshakeDeadline lives on a thread,
// every wait of that thread in them ends at its deadline: connect() by the socket's send time
// limit, poll() with an error, on which xcb gives the connection up as failed. The handshake then
// needs no thread of its own.
namespace X11Displays {

class HandshakeDeadline {
public:
    explicit HandshakeDeadline(std::chrono::steady_clock::time_point deadline);
    ~HandshakeDeadline();
    HandshakeDeadline(const HandshakeDeadline&) = delete;
    HandshakeDeadline& operator=(const HandshakeDeadline&) = delete;

    // Whether a wait of this thread was ended at the deadline.
    bool reached() const;
};

} // namespace X11Displays

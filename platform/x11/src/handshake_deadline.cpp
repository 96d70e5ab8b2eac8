#include "handshake_deadline.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

extern "C" {
int __real_poll(pollfd* descriptors, nfds_t count, int timeout);
int __real_connect(int fd, const sockaddr* address, socklen_t length);
int __wrap_poll(pollfd* descriptors, nfds_t count, int timeout);
int __wrap_connect(int fd, const sockaddr* address, socklen_t length);
}

namespace X11Displays {
namespace {

using Clock = std::chrono::steady_clock;

// The calling thread's deadline while a HandshakeDeadline lives on it.
struct ThreadDeadline {
    bool active = false;
    bool reached = false;
    Clock::time_point deadline{};
};
thread_local ThreadDeadline current;

// What is left until the deadline, rounded up; zero or less once it is there.
template <typename Unit>
Unit left() {
    return std::chrono::ceil<Unit>(current.deadline - Clock::now());
}

int timedOut() {
    current.reached = true;
    errno = ETIMEDOUT;
    return -1;
}

} // namespace

HandshakeDeadline::HandshakeDeadline(Clock::time_point deadline) {
    current = ThreadDeadline{true, false, deadline};
}

HandshakeDeadline::~HandshakeDeadline() {
    current = ThreadDeadline{};
}

bool HandshakeDeadline::reached() const {
    return current.reached;
}

} // namespace X11Displays

using X11Displays::current;
using X11Displays::left;
using X11Displays::timedOut;

// Every poll of the module. Within a deadline: never past it, and a wait that reaches it fails,
// so that xcb, which waits without a limit and goes on after a poll that saw nothing, gives up.
extern "C" int __wrap_poll(pollfd* descriptors, nfds_t count, int timeout) {
    if (!current.active) {
        return __real_poll(descriptors, count, timeout);
    }
    const auto remaining = left<std::chrono::milliseconds>().count();
    if (remaining <= 0) {
        return timedOut();
    }
    const bool cut = timeout < 0 || timeout > remaining;
    const int result = __real_poll(descriptors, count, cut ? static_cast<int>(remaining) : timeout);
    return result == 0 && cut ? timedOut() : result;
}

// Every connect of the module. Within a deadline, a blocking connect waits for a place in a full
// queue of connections only until then (a local socket's and TCP's connect both keep to the
// socket's send time limit), and the socket's own limit is put back after.
extern "C" int __wrap_connect(int fd, const sockaddr* address, socklen_t length) {
    if (!current.active) {
        return __real_connect(fd, address, length);
    }
    const auto remaining = left<std::chrono::microseconds>().count();
    if (remaining <= 0) {
        return timedOut();
    }
    timeval before{};
    socklen_t size = sizeof before;
    const timeval limit{static_cast<time_t>(remaining / 1000000),
                        static_cast<suseconds_t>(remaining % 1000000)};
    const bool limited = ::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &before, &size) == 0 &&
                         ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
    const int result = __real_connect(fd, address, length);
    const int error = errno;
    if (limited) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &before, sizeof before);
    }
    // A blocking connect gives these only when the send time limit ran out.
    if (result < 0 && (error == EAGAIN || error == EINPROGRESS)) {
        return timedOut();
    }
    errno = error;
    return result;
}

#include "wayland_connection.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace TovrelWayland {
namespace {

int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on the descriptor until the deadline; false when it passed or poll failed.
bool await(int descriptor, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd ready{descriptor, events, 0};
        const int count = ::poll(&ready, 1, millisecondsUntil(deadline));
        if (count > 0) {
            return true;
        }
        if (count == 0 || errno != EINTR) {
            return false;
        }
    }
}

} // namespace

namespace {

// The first pause before trying again, and the longest: a freed place in the queue or a restarted
// compositor is found soon, without trying so often that it costs the compositor time.
constexpr std::chrono::milliseconds firstPause{5};
constexpr std::chrono::milliseconds longestPause{100};

// Why connecting failed, from connect's errno; `busy` for a full queue (or an interruption),
// which is worth trying again.
ConnectFailure failureOf(int error) {
    switch (error) {
    case ENOENT:
        return ConnectFailure::noSocket;
    case ECONNREFUSED:
        return ConnectFailure::refused;
    case EAGAIN:
    case EINTR:
        return ConnectFailure::busy;
    default:
        return ConnectFailure::other;
    }
}

// Waits for the outcome of a connection in progress; false when it failed or the deadline passed.
bool connected(int descriptor, Clock::time_point deadline) {
    int outcome = 0;
    socklen_t length = sizeof outcome;
    return await(descriptor, POLLOUT, deadline) &&
           ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &outcome, &length) == 0 && outcome == 0;
}

// A connected socket, or -1 with `failure` set. A listening compositor accepts at once. One
// whose queue of connections is full answers EAGAIN: the socket is then not connecting at all,
// so the connection is tried again, with a fresh socket, until the deadline. A compositor that is
// restarting (no socket yet, or refused) is tried again too, for no longer than `reconnectUntil`.
int connectSocket(const std::string& path, Clock::time_point deadline,
                  Clock::time_point reconnectUntil, ConnectFailure& failure) {
    failure = ConnectFailure::other;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Clock::duration pause = firstPause;
    for (;;) {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (descriptor < 0) {
            failure = ConnectFailure::other;
            return -1;
        }
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            0) {
            failure = ConnectFailure::none;
            return descriptor;
        }
        const int error = errno;
        if (error == EINPROGRESS) {
            // Not what a Unix socket does on Linux, but allowed elsewhere: wait for the outcome.
            if (connected(descriptor, deadline)) {
                failure = ConnectFailure::none;
                return descriptor;
            }
            ::close(descriptor);
            failure = ConnectFailure::busy;
            return -1;
        }
        ::close(descriptor);
        failure = failureOf(error);
        if (failure == ConnectFailure::other) {
            return -1;
        }
        const Clock::time_point until =
            failure == ConnectFailure::busy ? deadline : std::min(deadline, reconnectUntil);
        const Clock::time_point now = Clock::now();
        if (now >= until) {
            return -1;
        }
        std::this_thread::sleep_for(std::min(pause, until - now));
        pause = std::min<Clock::duration>(pause * 2, longestPause);
    }
}

} // namespace

std::unique_ptr<Connection> Connection::open(const std::string& socketPath,
                                             Clock::time_point deadline,
                                             Clock::time_point reconnectUntil,
                                             ConnectFailure& failure) {
    const int descriptor = connectSocket(socketPath, deadline, reconnectUntil, failure);
    if (descriptor < 0) {
        return nullptr;
    }
    // libwayland reads and writes without blocking whatever the descriptor's mode; it owns the
    // descriptor from here on.
    wl_display* display = wl_display_connect_to_fd(descriptor);
    if (display == nullptr) {
        ::close(descriptor);
        failure = ConnectFailure::other;
        return nullptr;
    }
    return std::unique_ptr<Connection>(new Connection(display));
}

Connection::~Connection() {
    if (registry_ != nullptr) {
        wl_registry_destroy(registry_);
    }
    wl_display_disconnect(display_);
}

wl_registry* Connection::registry() {
    if (registry_ == nullptr) {
        registry_ = wl_display_get_registry(display_);
    }
    return registry_;
}

bool Connection::flush(Clock::time_point deadline) {
    while (wl_display_flush(display_) < 0) {
        if (errno != EAGAIN) {
            broken_ = true;
            return false;
        }
        if (!await(wl_display_get_fd(display_), POLLOUT, deadline)) {
            return false;
        }
    }
    return true;
}

bool Connection::dispatchUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    for (;;) {
        if (wl_display_dispatch_pending(display_) < 0) {
            return false;
        }
        if (done()) {
            return true;
        }
        if (wl_display_prepare_read(display_) != 0) {
            continue; // events were queued meanwhile: handle them first
        }
        if (!flush(deadline) || !await(wl_display_get_fd(display_), POLLIN, deadline)) {
            wl_display_cancel_read(display_);
            return false;
        }
        if (wl_display_read_events(display_) < 0) {
            broken_ = true;
            return false;
        }
    }
}

namespace {

void synced(void* data, wl_callback* callback, std::uint32_t) {
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}

const wl_callback_listener syncListener{synced};

} // namespace

bool Connection::roundtrip(Clock::time_point deadline) {
    // After a failed wait the callback is destroyed, so that libwayland drops a late answer
    // instead of writing to `done`.
    bool done = false;
    wl_callback* callback = wl_display_sync(display_);
    if (callback == nullptr) {
        return false;
    }
    wl_callback_add_listener(callback, &syncListener, &done);
    if (!dispatchUntil([&] { return done; }, deadline)) {
        if (!done) {
            wl_callback_destroy(callback);
        }
        return false;
    }
    return true;
}

bool Connection::dispatchArrived() {
    if (wl_display_dispatch_pending(display_) < 0) {
        return false;
    }
    while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) {
            return false;
        }
    }
    if (!flush(Clock::now())) {
        wl_display_cancel_read(display_);
        return !lost();
    }
    pollfd ready{wl_display_get_fd(display_), POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) {
        wl_display_cancel_read(display_);
        return !lost();
    }
    if (wl_display_read_events(display_) < 0) {
        broken_ = true;
        return false;
    }
    return wl_display_dispatch_pending(display_) >= 0;
}

} // namespace TovrelWayland

#include "wayland_link.hpp"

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

namespace WlrootsDisplays {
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

std::string socketPathFromEnvironment() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || *name == '\0') {
        return {};
    }
    if (*name == '/') {
        return name;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        return {};
    }
    return std::string(runtime) + "/" + name;
}

namespace {

// A connected socket, or -1. A listening compositor accepts at once. A Unix socket whose queue
// of connections is full answers EAGAIN: nothing is in progress then, so the connection is tried
// again until the deadline. A compositor that is restarting (no socket yet, or refused) is tried
// again too, for no longer than `reconnectUntil`.
int connectSocket(const std::string& path, Clock::time_point deadline,
                  Clock::time_point reconnectUntil) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (descriptor < 0) {
            return -1;
        }
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            0) {
            return descriptor;
        }
        const int why = errno;
        ::close(descriptor);
        const bool queueFull = why == EAGAIN;
        const bool restarting = why == ENOENT || why == ECONNREFUSED;
        const Clock::time_point until = queueFull ? deadline : std::min(deadline, reconnectUntil);
        if ((!queueFull && !restarting) || Clock::now() + pause >= until) {
            return -1;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

} // namespace

std::unique_ptr<Connection> Connection::open(const std::string& socketPath,
                                             Clock::time_point deadline,
                                             Clock::time_point reconnectUntil) {
    const int descriptor = connectSocket(socketPath, deadline, reconnectUntil);
    if (descriptor < 0) {
        return nullptr;
    }
    // libwayland reads and writes without blocking whatever the descriptor's mode; it owns the
    // descriptor from here on.
    wl_display* display = wl_display_connect_to_fd(descriptor);
    if (display == nullptr) {
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<Connection>(new Connection(display));
}

Connection::~Connection() {
    wl_display_disconnect(display_);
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

} // namespace WlrootsDisplays

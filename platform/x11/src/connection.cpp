#include "connection.hpp"

#ifdef TOVREL_X11_HANDSHAKE_DEADLINE
#include "handshake_deadline.hpp"
#endif

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace X11Displays {
namespace {

// The output property in which switching off records the output's mode, rotation and position,
// so that any process can switch it back on the way it was.
constexpr char savedModeName[] = "_TOVREL_SAVED_MODE";

sigset_t pipeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

#ifdef TOVREL_X11_HANDSHAKE_DEADLINE
// Whether DISPLAY names a display on this machine, reached through a local socket. A display on
// another host is first looked up by name, which no deadline of ours can end.
bool onThisMachine() {
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) {
        return false;
    }
    const bool local = host == nullptr || *host == '\0' || std::strcmp(host, "unix") == 0;
    std::free(host);
    return local;
}
#endif

// xcb_connect waits without a limit for the server's answer to the handshake, which a stopped
// server, or one held by another client's grab, never gives. With libxcb linked in, the
// handshake with a display on this machine runs on the calling thread, every wait of it ended at
// the deadline (handshake_deadline.hpp), which spares starting a thread and being woken by it.
// Otherwise it runs in a thread of its own, which is left to finish alone past the deadline and
// then closes its late connection.
xcb_connection_t* connectBy(Connection::Deadline deadline, int& screenNumber) {
#ifdef TOVREL_X11_HANDSHAKE_DEADLINE
    if (onThisMachine()) {
        const HandshakeDeadline limit(deadline);
        xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
        if (limit.reached()) {
            xcb_disconnect(connection);
            return nullptr;
        }
        return connection;
    }
#endif
    struct Handshake {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool abandoned = false;
        xcb_connection_t* connection = nullptr;
        int screenNumber = 0;
    };
    const auto handshake = std::make_shared<Handshake>();
    // The thread starts with every signal blocked: the process's handlers belong to its own
    // threads, and a write to a server that has gone must not raise SIGPIPE.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        std::thread([handshake] {
            int screen = 0;
            xcb_connection_t* connection = xcb_connect(nullptr, &screen);
            const std::lock_guard lock(handshake->mutex);
            if (handshake->abandoned) {
                xcb_disconnect(connection);
                return;
            }
            handshake->connection = connection;
            handshake->screenNumber = screen;
            handshake->done = true;
            handshake->finished.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return nullptr;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::unique_lock lock(handshake->mutex);
    if (!handshake->finished.wait_until(lock, deadline, [&] { return handshake->done; })) {
        handshake->abandoned = true;
        return nullptr;
    }
    screenNumber = handshake->screenNumber;
    return handshake->connection;
}

} // namespace

QuietPipe::QuietPipe() {
    const sigset_t pipe = pipeSignal();
    pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
    sigset_t pending;
    sigemptyset(&pending);
    pendingBefore_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

QuietPipe::~QuietPipe() {
    if (!pendingBefore_) {
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const sigset_t pipe = pipeSignal();
            const timespec now{};
            while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

Connection::Connection(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection), root_(root) {}

Connection::~Connection() {
    xcb_disconnect(connection_);
}

const char* whyNot(Refusal refusal) {
    switch (refusal) {
    case Refusal::none:
        return "";
    case Refusal::notThere:
        return "no X server there";
    case Refusal::silent:
        return "no answer in 5 s";
    case Refusal::xwayland:
        return "Xwayland, the X server of a Wayland session, where RandR changes go nowhere";
    case Refusal::noRandr:
        return "no RandR 1.3 or later";
    }
    return "";
}

std::unique_ptr<Connection> Connection::open(Deadline deadline, Refusal& refusal) {
    const QuietPipe quiet;
    refusal = Refusal::silent;
    int screenNumber = 0;
    xcb_connection_t* connection = connectBy(deadline, screenNumber);
    if (connection == nullptr) {
        return nullptr;
    }
    refusal = Refusal::notThere;
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int skip = 0; skip < screenNumber && screens.rem > 0; ++skip) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    std::unique_ptr<Connection> opened(new Connection(connection, screens.data->root));
    // xcb asks for the extension on first use and waits for the answer without a limit. Asked
    // ahead, its answer is in once the answer to a later request is, and then nothing waits.
    xcb_prefetch_extension_data(connection, &xcb_randr_id);
    static constexpr char xwaylandName[] = "XWAYLAND";
    const auto xwayland = xcb_query_extension(connection, sizeof xwaylandName - 1, xwaylandName);
    // Asked with the first questions, so that its answer needs no round trip of its own.
    const auto savedMode = xcb_intern_atom(connection, 0, sizeof savedModeName - 1, savedModeName);
    const auto answered =
        opened->reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection), deadline);
    refusal = Refusal::silent;
    if (!answered) {
        return nullptr;
    }
    // Xwayland answers RandR too, but its outputs are the compositor's, which ignores changes
    // made there: never a display server of ours.
    const auto isXwayland = opened->reply<xcb_query_extension_reply_t>(xwayland, deadline);
    if (!isXwayland) {
        return nullptr;
    }
    if ((*isXwayland)->present != 0) {
        refusal = Refusal::xwayland;
        return nullptr;
    }
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (randr == nullptr || randr->present == 0) {
        refusal = Refusal::noRandr;
        return nullptr;
    }
    const auto atom = opened->reply<xcb_intern_atom_reply_t>(savedMode, deadline);
    const auto version = opened->reply<xcb_randr_query_version_reply_t>(
        xcb_randr_query_version(connection, 1, 3), deadline);
    if (!version || !atom) {
        return nullptr;
    }
    if ((*version)->major_version < 1 ||
        ((*version)->major_version == 1 && (*version)->minor_version < 3)) {
        refusal = Refusal::noRandr;
        return nullptr;
    }
    opened->savedModeAtom_ = (*atom)->atom;
    refusal = Refusal::none;
    return opened;
}

bool Connection::waitFor(unsigned int sequence, Deadline deadline, void*& reply,
                         xcb_generic_error_t*& error) {
    reply = nullptr;
    error = nullptr;
    if (xcb_flush(connection_) <= 0) {
        return false;
    }
    for (;;) {
        if (xcb_poll_for_reply(connection_, sequence, &reply, &error) != 0) {
            return reply != nullptr || error != nullptr || !lost();
        }
        if (lost()) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            xcb_discard_reply(connection_, sequence);
            return false;
        }
        pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
        if (::poll(&descriptor, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            return false;
        }
    }
}

Connection::Grab::Grab(Connection& connection) : connection_(connection) {
    xcb_grab_server(connection_.get());
}

Connection::Grab::~Grab() {
    xcb_ungrab_server(connection_.get());
    xcb_flush(connection_.get());
}

} // namespace X11Displays

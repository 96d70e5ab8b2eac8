#pragma once

#include <tovrel/standin/display_rules.hpp>

#include <CoreGraphics/CoreGraphics.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h> // waiting for a reply with a time limit

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <vector>

namespace X11Displays {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using Owned = std::unique_ptr<Reply, FreeReply>;

// Result codes of the back end, as the display services answer them.
// The codes every display module answers with (gone or silent; not made).
using StandinDisplays::lostCode;
using StandinDisplays::refusedCode;

// Writing to a server that has gone raises SIGPIPE, which would end the process. While one of
// these lives, the calling thread has SIGPIPE blocked; one raised meanwhile is taken back.
class QuietPipe {
public:
    QuietPipe();
    ~QuietPipe();
    QuietPipe(const QuietPipe&) = delete;
    QuietPipe& operator=(const QuietPipe&) = delete;

private:
    sigset_t previous_{};
    bool pendingBefore_ = false;
};

// Why an X server was not taken: each is a short text for people (see whyNot()).
enum class Refusal {
    none,
    notThere, // nothing listens on the display, or it refused the connection
    silent,   // it did not finish the handshake within the time limit
    xwayland, // a Wayland compositor's X server: RandR changes there go nowhere
    noRandr,  // it lacks RandR 1.3 or later
};
const char* whyNot(Refusal refusal);

// One connection to the X server named by DISPLAY, made for one operation, or for the few calls
// that follow each other closely in one (ServerLink::KeptConnection), and closed when it goes. It
// asks for no events, so that nothing piles up on it between calls. Every wait for the server has a
// time limit, the handshake included, and nothing in it can end the process: xcb reports a broken
// connection as an error instead of calling an exit handler as Xlib does.
class Connection {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // One try, with `deadline` for the handshake and the first questions; null, with the
    // reason in `refusal`, when there is no server, it does not answer in time, it is Xwayland,
    // or it lacks RandR 1.3 or later.
    static std::unique_ptr<Connection> open(Deadline deadline, Refusal& refusal);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }
    xcb_atom_t savedModeAtom() const { return savedModeAtom_; }
    bool lost() const { return xcb_connection_has_error(connection_) != 0; }

    // How long any wait for an answer lasts at most: long enough for a server busy with another
    // client's grab, short enough that a stalled server is noticed within seconds.
    static constexpr std::chrono::seconds timeLimit{5};
    static Deadline deadlineFromNow() { return std::chrono::steady_clock::now() + timeLimit; }

    // The reply to a request, or lostCode / refusedCode.
    template <typename Reply, typename Cookie>
    std::expected<Owned<Reply>, CGError> reply(Cookie cookie,
                                               Deadline deadline = deadlineFromNow()) {
        void* raw = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!waitFor(cookie.sequence, deadline, raw, error)) {
            return std::unexpected(lostCode);
        }
        if (error != nullptr) {
            std::free(error);
            std::free(raw);
            return std::unexpected(refusedCode);
        }
        if (raw == nullptr) {
            return std::unexpected(lostCode);
        }
        return Owned<Reply>(static_cast<Reply*>(raw));
    }

    // Holds the server for this connection: no other client is served meanwhile.
    class Grab {
    public:
        explicit Grab(Connection& connection);
        ~Grab();
        Grab(const Grab&) = delete;
        Grab& operator=(const Grab&) = delete;

    private:
        Connection& connection_;
    };

private:
    Connection(xcb_connection_t* connection, xcb_window_t root);
    bool waitFor(unsigned int sequence, Deadline deadline, void*& reply,
                 xcb_generic_error_t*& error);

    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_atom_t savedModeAtom_ = XCB_ATOM_NONE;
};

} // namespace X11Displays

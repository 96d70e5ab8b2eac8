#pragma once

#include "connection.hpp"

#include <chrono>
#include <memory>

// The one place where the back end gets a connection to the X server named by DISPLAY: for one
// operation at a time, and made again, to the same display and never another, when the server
// went away or restarts meanwhile. The calls of one operation of a program (a restore lists,
// switches on, lists again, asks for each display's settings) follow each other within
// milliseconds, and a handshake with its questions costs more than what most of them ask, so the
// connection of a call that ended well serves the next one that follows closely.
namespace X11Displays::ServerLink {

// How long an operation waits for a server that went away to answer again: long enough for an
// X server to be restarted on the same display.
constexpr std::chrono::seconds comebackLimit{10};
// Once one such wait has run out, later operations try this long each until the server
// answers again, so that a guard whose server never comes back ends within a bounded time.
constexpr std::chrono::milliseconds retryAfterGivingUp{500};

// The first connection of the process: one try within Connection::timeLimit. Null, with the
// reason, when no X server of ours is there.
std::unique_ptr<Connection> first(Refusal& refusal);

// When an operation that starts now stops waiting for the server to come back.
Connection::Deadline operationDeadline();

// How soon after its last call a connection still serves the next: within one operation of a
// program, never between the far-apart calls of a guard.
constexpr std::chrono::milliseconds keptFor{500};

// The connection of the last call, while it serves. Calls come one at a time.
class KeptConnection {
public:
    // The kept connection when its last call ended within keptFor and it is not broken; else
    // reach(deadline). The one it gives back is closed either way.
    std::unique_ptr<Connection> take(Connection::Deadline deadline);
    // Keeps `connection` for the next call, unless it broke.
    void keep(std::unique_ptr<Connection> connection);

private:
    std::unique_ptr<Connection> connection_;
    std::chrono::steady_clock::time_point keptAt_;
};

// A connection that is alive now, trying again until `deadline` while nothing listens on the
// display or the server does not answer; null when the time is up, or when what answers is not
// a server of ours (Xwayland, no RandR).
std::unique_ptr<Connection> reach(Connection::Deadline deadline);

} // namespace X11Displays::ServerLink

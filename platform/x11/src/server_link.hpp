#pragma once

#include "connection.hpp"

#include <chrono>
#include <memory>

// The one place where the back end gets a connection to the X server named by DISPLAY: for one
// operation at a time, closed when the operation ends, and made again, to the same display and
// never another, when the server went away or restarts meanwhile.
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

// A connection that is alive now, trying again until `deadline` while nothing listens on the
// display or the server does not answer; null when the time is up, or when what answers is not
// a server of ours (Xwayland, no RandR).
std::unique_ptr<Connection> reach(Connection::Deadline deadline);

} // namespace X11Displays::ServerLink

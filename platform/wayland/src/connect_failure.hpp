#pragma once

#include <chrono>

// Why a connection to a Wayland compositor could not be made, for every way of talking to one:
// the client library's connection and the bare wire protocol's alike.
namespace TovrelWayland {

using Clock = std::chrono::steady_clock;

enum class ConnectFailure {
    none,
    noSocket, // nothing at the path (yet): a compositor that has not started or is restarting
    refused,  // a socket nobody listens on: a compositor that died
    busy,     // the compositor's queue of connections stayed full until the deadline
    closed,   // connected, then closed by the compositor before it answered: going away
    other,    // no path, a path too long, or the system refused a socket
};
// For people: "connection refused", "no socket", ...
const char* describe(ConnectFailure failure);

} // namespace TovrelWayland

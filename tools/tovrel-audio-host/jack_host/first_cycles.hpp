#pragma once

// jackd's libjack keeps one table of the clients' wake-up objects for a whole process, indexed
// by the numbers the server gives its clients, and fills an entry only when it is empty. A
// client of ours that opens just as another client of the server closes can be given the
// closing client's number before our other client has heard of the close: its own entry still
// holds the closed client's object, and its process thread waits there for good while the
// server wakes the right one every cycle (an xrun each cycle: "not finished"). Activating it
// again does not help; closing it empties the entry. So each client is watched until it runs a
// cycle, and one that the server's cycles pass by is opened again. The process thread is never
// held up for it: only the main thread waits, before serve says it runs.

#include "device_client.hpp"

#include <expected>
#include <string>

namespace AudioHost {

// The server's cycles that pass a client by, once activated, before it is opened again.
inline constexpr unsigned kCyclesBeforeReopening = 4;
// How often a client is opened again before serve gives up.
inline constexpr int kReopenings = 3;

// Returns once `client` has run a cycle, opening it again when needed; an error when it never
// ran after kReopenings. A server that runs no cycles at all is not waited for long.
std::expected<void, std::string> awaitFirstCycle(DeviceClient& client);

} // namespace AudioHost

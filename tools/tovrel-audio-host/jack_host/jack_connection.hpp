#pragma once

// Joining a JACK server that is already running: never started on our behalf, and refused with
// a message of our own when it cannot be joined.

#include "clock_drift.hpp"

#include <jack/jack.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace AudioHost {

struct JackClientCloser {
    void operator()(jack_client_t* client) const { jack_client_close(client); }
};
using JackClient = std::unique_ptr<jack_client_t, JackClientCloser>;

// "the default JACK server" or "JACK server \"NAME\"", for messages.
std::string serverLabel(const std::optional<std::string>& server);

// A client named exactly `name` on the default server or on `server`.
std::expected<JackClient, std::string> openJackClient(const std::string& name,
                                                      const std::optional<std::string>& server);

// Whether the JACK library this process runs with is PipeWire's rather than jackd's own.
bool jackLibraryIsPipeWires();

// libjack writes its own diagnostics to standard error; ours say what matters in one line.
void silenceJackMessages();

// The host clock and the server's microsecond clock, read at one instant.
ClockPairing pairHostAndServerClocks();

} // namespace AudioHost

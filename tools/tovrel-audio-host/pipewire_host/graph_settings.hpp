#pragma once

// What the server's "settings" metadata says of its graph: the rate it runs at and the longest
// cycle (quantum) it may run, forced values included, as pw-metadata shows them; and the names
// of the nodes it has.

#include "pipewire_session.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace AudioHost {

struct GraphSettings {
    std::uint32_t rate = 0;          // clock.rate
    std::uint32_t forcedRate = 0;    // clock.force-rate; 0: not forced
    std::uint32_t maxQuantum = 0;    // clock.max-quantum
    std::uint32_t forcedQuantum = 0; // clock.force-quantum; 0: not forced

    std::vector<std::string> nodeNames;

    std::uint32_t runningRate() const { return forcedRate != 0 ? forcedRate : rate; }
};

// Reads the settings with the session's loop locked; none when the server has no settings or
// went away.
std::optional<GraphSettings> readGraphSettings(PipeWireSession& session);

} // namespace AudioHost

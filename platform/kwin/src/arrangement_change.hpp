#pragma once

#include "server_state.hpp"

#include <tovrel/standin/open_transactions.hpp>

#include <expected>

// A transaction's changes turned into one whole configuration for KWin.
namespace KWinDisplays {

using Change = StandinDisplays::Change;

struct OutputSetting {
    CGDirectDisplayID id = 0;
    bool enabled = false;
    std::int32_t x = 0; // KWin's logical position, when enabled
    std::int32_t y = 0;
    // Switched on by this configuration: it gets the mode, scale and transform that KWin kept
    // for it while it was off.
    bool switchedOn = false;
    std::size_t mode = 0;
    double scale = 1;
    std::int32_t transform = 0;
    std::uint32_t priority = 0; // 1 for the primary output, 0 when off

    bool operator==(const OutputSetting&) const = default;
};

struct Configuration {
    std::vector<OutputSetting> outputs; // every output of the state, in its order
    CGDirectDisplayID primary = 0;
};

// The configuration after `changes`, applied in order to `state`: a switched-on output gets its
// kept mode (else the preferred one) and a place to the right of the others unless an origin
// names it; then the main display is settled as the state-file back end does it, and the whole
// arrangement is shifted so that its top-left corner is at KWin's (0, 0). The main display
// becomes the primary output, the others follow in the order KWin announced them. An
// arrangement with no output on is
// refused (kCGErrorCannotComplete); a change that names an output KWin no longer has gives
// kCGErrorIllegalArgument.
std::expected<Configuration, CGError> changedConfiguration(const ServerState& state,
                                                           const std::vector<Change>& changes);

} // namespace KWinDisplays

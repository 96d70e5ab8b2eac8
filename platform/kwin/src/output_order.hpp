#pragma once

#include "server_state.hpp"

#include <vector>

// KWin's order of outputs (Plasma places panels and desktops by it) as lists of displays.
namespace KWinDisplays {

// The enabled outputs in KWin's order, the primary first; enabled outputs KWin's order does not
// name follow in the order KWin announced them.
std::vector<CGDirectDisplayID> enabledOrder(const ServerState& state);

// `enabledNow` with each output of `earlier` that it lacks put back after the output it followed
// in `earlier` (at the front when it followed none): the order of outputs that are on now, and
// the places of those that are off.
std::vector<CGDirectDisplayID> mergedOrder(const std::vector<CGDirectDisplayID>& enabledNow,
                                           const std::vector<CGDirectDisplayID>& earlier);

// Every output of `state` once: those of `remembered` in its order, then the enabled ones in
// KWin's order, then the rest in the order KWin announced them.
std::vector<CGDirectDisplayID> preferredOrder(const ServerState& state,
                                              const std::vector<CGDirectDisplayID>& remembered);

} // namespace KWinDisplays

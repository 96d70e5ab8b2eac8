#pragma once

#include "server_state.hpp"

#include <optional>
#include <vector>

namespace X11Displays {

// Where a display of `size` that is switched on without an origin goes, beside the displays
// that are on (`shown`): to the right of them all, level with the top one, while the whole
// stays within `limit`; else the free place beside them that keeps the whole smallest. Never
// over another display (that would make a mirror set); nothing when no place keeps the whole
// within the limit.
std::optional<Point> freePlace(const std::vector<Rect>& shown, Point size, Point limit);

} // namespace X11Displays

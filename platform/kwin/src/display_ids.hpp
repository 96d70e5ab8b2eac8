#pragma once

#include "hashed_display_ids.hpp"

#include <string>

// Display identifiers for KWin's outputs. KWin gives each output a uuid that it keeps across
// restarts (made from the monitor's EDID and the connector); the identifier is a 32-bit FNV-1a
// hash of it, so every process finds the same one, and it stays while the output is switched
// off. An output without a uuid is known by its EDID and its connector name instead.
namespace KWinDisplays {

// What an output is known by.
std::string identityOf(const std::string& uuid, const std::string& edid, const std::string& name);

using TovrelWayland::displayIds;

} // namespace KWinDisplays

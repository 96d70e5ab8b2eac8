#pragma once

#include <CoreGraphics/CoreGraphics.h>

#include <string>
#include <vector>

// Display identifiers for KWin's outputs. KWin gives each output a uuid that it keeps across
// restarts (made from the monitor's EDID and the connector); the identifier is a 32-bit FNV-1a
// hash of it, so every process finds the same one, and it stays while the output is switched
// off. An output without a uuid is known by its EDID and its connector name instead.
namespace KWinDisplays {

// What an output is known by.
std::string identityOf(const std::string& uuid, const std::string& edid, const std::string& name);

// The identifier of each identity, in the same order: never 0, and different for different
// identities (a clash of hashes is settled in the identities' sorted order).
std::vector<CGDirectDisplayID> displayIds(const std::vector<std::string>& identities);

} // namespace KWinDisplays

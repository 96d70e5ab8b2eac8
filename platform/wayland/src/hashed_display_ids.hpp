#pragma once

#include <CoreGraphics/CoreGraphics.h>

#include <string>
#include <vector>

// Display identifiers made from what a compositor's output is known by (an identity string each
// module builds), so that every process finds the same one, also while the output is switched
// off: a 32-bit FNV-1a hash of the identity.
namespace TovrelWayland {

// The identifier of each identity, in the same order: never 0, and different for different
// identities (a clash of hashes is settled in the identities' sorted order).
std::vector<CGDirectDisplayID> displayIds(const std::vector<std::string>& identities);

} // namespace TovrelWayland

#pragma once

#include <CoreGraphics/CoreGraphics.h>

#include <cstdint>

namespace DisplayLayout {

// The private display-enable switch: turns one display on or off inside a transaction.
using SetEnabled = CGError (*)(CGDisplayConfigRef config, std::uint32_t display, bool enabled);

// The switch, bound on first need once per process and kept; null when it is unavailable.
SetEnabled setEnabled();

} // namespace DisplayLayout

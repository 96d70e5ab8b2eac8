#pragma once

#include <CoreGraphics/CoreGraphics.h>

#include <cstdint>
#include <optional>

namespace DisplayLayout {

struct Origin {
    std::int32_t x;
    std::int32_t y;
    friend bool operator==(const Origin&, const Origin&) = default;
};

// A bound truncated toward zero (12.5 gives 12, -0.5 gives 0). Nothing when the value is not
// finite or does not fit in 32 bits: such a display has no origin that a snapshot can hold.
std::optional<std::int32_t> truncatedCoordinate(CGFloat value);

// The display's top-left corner from its bounds, x read before y; nothing when either
// coordinate cannot be held.
std::optional<Origin> currentOrigin(CGDirectDisplayID display);

} // namespace DisplayLayout

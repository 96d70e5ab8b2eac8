#include "display_origin.hpp"

#include <cmath>
#include <limits>

namespace DisplayLayout {

std::optional<std::int32_t> truncatedCoordinate(CGFloat value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double whole = std::trunc(value);
    if (whole < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        whole > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(whole);
}

std::optional<Origin> currentOrigin(CGDirectDisplayID display) {
    const CGRect bounds = CGDisplayBounds(display);
    const auto x = truncatedCoordinate(CGRectGetMinX(bounds));
    const auto y = truncatedCoordinate(CGRectGetMinY(bounds));
    if (!x || !y) {
        return std::nullopt;
    }
    return Origin{*x, *y};
}

} // namespace DisplayLayout

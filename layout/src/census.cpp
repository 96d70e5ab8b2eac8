// The read-only side: which displays are online, the live arrangement, and the origins that
// make a chosen display the main one.
#include <tovrel/display_layout.hpp>

#include "display_origin.hpp"

#include <CoreGraphics/CoreGraphics.h>

#include <algorithm>
#include <array>
#include <limits>

namespace DisplayLayout {
namespace {

constexpr std::uint32_t displayCapacity = 32;

// x - mx, when it fits in 32 bits.
std::optional<std::int32_t> shifted(std::int32_t value, std::int32_t by) {
    const std::int64_t difference = std::int64_t{value} - std::int64_t{by};
    if (difference < std::numeric_limits<std::int32_t>::min() ||
        difference > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(difference);
}

} // namespace

std::expected<std::vector<std::uint32_t>, DisplayLayoutFailure> online() {
    std::array<CGDirectDisplayID, displayCapacity> displays{};
    std::uint32_t count = 0;
    if (const CGError code = CGGetOnlineDisplayList(displayCapacity, displays.data(), &count);
        code != kCGErrorSuccess) {
        return std::unexpected(DisplayLayoutFailure::operation("Read displays", code));
    }
    const auto listed = std::min(count, displayCapacity);
    return std::vector<std::uint32_t>(displays.begin(), displays.begin() + listed);
}

std::expected<DisplayLayoutSnapshot, DisplayLayoutFailure>
snapshot(std::optional<std::uint32_t> sessionDisplay) {
    const auto displays = online();
    if (!displays) {
        return std::unexpected(displays.error());
    }
    for (const std::uint32_t display : *displays) {
        if (CGDisplayMirrorsDisplay(display) != 0) {
            return std::unexpected(DisplayLayoutFailure::unsafeLayout());
        }
    }
    const std::uint32_t main = CGMainDisplayID();
    std::vector<DisplayLayoutSnapshot::Screen> screens;
    screens.reserve(displays->size());
    for (const std::uint32_t display : *displays) {
        // Bounds that no snapshot can hold (not finite, beyond 32 bits) make the arrangement
        // one that cannot be saved, so nothing is saved rather than a wrong origin.
        const auto origin = currentOrigin(display);
        if (!origin) {
            return std::unexpected(DisplayLayoutFailure::unsafeLayout());
        }
        screens.emplace_back(display, origin->x, origin->y);
    }
    return DisplayLayoutSnapshot(main, sessionDisplay, std::move(screens));
}

std::optional<std::vector<DisplayLayoutSnapshot::Screen>> origins(std::uint32_t withMain,
                                                                  const DisplayLayoutSnapshot& in) {
    const auto& screens = in.screens();
    const auto chosen = std::ranges::find_if(
        screens, [withMain](const auto& screen) { return screen.id() == withMain; });
    if (chosen == screens.end()) {
        return std::nullopt;
    }
    const std::int32_t mx = chosen->x();
    const std::int32_t my = chosen->y();
    std::vector<DisplayLayoutSnapshot::Screen> result;
    result.reserve(screens.size());
    for (const auto& screen : screens) {
        // An arrangement whose distances do not fit in 32 bits cannot be placed; callers treat
        // it like a missing entry rather than move displays to wrapped-around places.
        const auto x = shifted(screen.x(), mx);
        const auto y = shifted(screen.y(), my);
        if (!x || !y) {
            return std::nullopt;
        }
        result.emplace_back(screen.id(), *x, *y);
    }
    return result;
}

} // namespace DisplayLayout

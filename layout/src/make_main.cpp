#include <tovrel/display_layout.hpp>

#include "display_change.hpp"
#include "online_set.hpp"

namespace DisplayLayout {

std::expected<void, DisplayLayoutFailure> makeMain(std::uint32_t display,
                                                   const DisplayLayoutSnapshot& snapshot) {
    const auto listed = online();
    if (!listed) {
        return std::unexpected(listed.error());
    }
    const auto isOnline = [&](std::uint32_t id) { return contains(*listed, id); };
    if (!isOnline(display)) {
        return std::unexpected(DisplayLayoutFailure::unsafeLayout());
    }
    const auto shifted = origins(display, snapshot);
    if (!shifted) {
        return std::unexpected(DisplayLayoutFailure::unsafeLayout());
    }
    return runDisplayChange(kCGConfigureForAppOnly, [&](CGDisplayConfigRef config) -> StepResult {
        for (const auto& screen : *shifted) {
            if (!isOnline(screen.id())) {
                continue; // gone offline since the snapshot
            }
            if (const CGError code =
                    CGConfigureDisplayOrigin(config, screen.id(), screen.x(), screen.y());
                code != kCGErrorSuccess) {
                return std::unexpected(
                    DisplayLayoutFailure::operation("Make iPad the main display", code));
            }
        }
        return {};
    });
}

} // namespace DisplayLayout

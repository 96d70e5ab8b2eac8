#include "server_state.hpp"

#include <algorithm>
#include <cmath>

namespace KWinDisplays {

double kwinScale(double wireScale) {
    // The wire carries 1/256 steps; KWin keeps scales in 1/120 steps (those of fractional
    // scaling) and computes every size from that value.
    const double steps = std::round(wireScale * 120);
    return steps > 0 ? steps / 120 : 1;
}

LogicalSize logicalSize(const Mode& mode, std::int32_t transform, double scale) {
    // Odd transforms turn the output by 90 or 270 degrees. KWin rounds the scaled size to the
    // nearest pixel, halves away from zero.
    const bool turned = (transform & 1) != 0;
    const double width = turned ? mode.height : mode.width;
    const double height = turned ? mode.width : mode.height;
    const double by = kwinScale(scale);
    return {std::llround(width / by), std::llround(height / by)};
}

const Output* ServerState::output(CGDirectDisplayID id) const {
    const auto found = std::ranges::find(outputs, id, &Output::id);
    return found == outputs.end() ? nullptr : &*found;
}

CGDirectDisplayID ServerState::main() const {
    for (const std::string& name : order) {
        const auto found = std::ranges::find(outputs, name, &Output::name);
        if (found != outputs.end() && found->enabled) {
            return found->id;
        }
    }
    const auto first = std::ranges::find(outputs, true, &Output::enabled);
    return first != outputs.end() ? first->id : 0;
}

std::optional<CGRect> ServerState::bounds(CGDirectDisplayID display) const {
    const Output* found = output(display);
    const Output* reference = output(main());
    if (found == nullptr || !found->enabled || reference == nullptr) {
        return std::nullopt;
    }
    const LogicalSize size =
        found->currentMode && *found->currentMode < found->modes.size()
            ? logicalSize(found->modes[*found->currentMode], found->transform, found->scale)
            : LogicalSize{};
    return CGRect{{static_cast<CGFloat>(found->x - reference->x),
                   static_cast<CGFloat>(found->y - reference->y)},
                  {static_cast<CGFloat>(size.width), static_cast<CGFloat>(size.height)}};
}

} // namespace KWinDisplays

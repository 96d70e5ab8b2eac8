#include "server_state.hpp"

#include <algorithm>
#include <cmath>

namespace KWinDisplays {

LogicalSize logicalSize(const Mode& mode, std::int32_t transform, double scale) {
    // Odd transforms turn the output by 90 or 270 degrees. KWin rounds the scaled size.
    const bool turned = (transform & 1) != 0;
    const double width = turned ? mode.height : mode.width;
    const double height = turned ? mode.width : mode.height;
    const double by = scale > 0 ? scale : 1;
    return {std::llround(width / by), std::llround(height / by)};
}

const Output* ServerState::output(CGDirectDisplayID id) const {
    const auto found = std::ranges::find(outputs, id, &Output::id);
    return found == outputs.end() ? nullptr : &*found;
}

std::vector<CGDirectDisplayID> ServerState::online() const {
    std::vector<CGDirectDisplayID> displays;
    for (const Output& output : outputs) {
        if (output.enabled) {
            displays.push_back(output.id);
        }
    }
    return displays;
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

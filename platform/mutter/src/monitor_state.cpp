#include "monitor_state.hpp"
#include "display_id.hpp"

#include <algorithm>
#include <cmath>

namespace MutterDisplays {

const Mode* Monitor::mode(const std::string& id) const {
    const auto found = std::ranges::find(modes, id, &Mode::id);
    return found == modes.end() ? nullptr : &*found;
}

const Mode* Monitor::currentMode() const {
    const auto found = std::ranges::find_if(modes, &Mode::current);
    return found == modes.end() ? nullptr : &*found;
}

const Mode* Monitor::preferredMode() const {
    const auto found = std::ranges::find_if(modes, &Mode::preferred);
    return found != modes.end() ? &*found : modes.empty() ? nullptr : &modes.front();
}

bool turnedSideways(std::uint32_t transform) {
    return transform % 2 == 1;
}

std::pair<std::int32_t, std::int32_t> layoutSize(const Mode& mode, double scale,
                                                 std::uint32_t transform, LayoutMode layoutMode) {
    std::int32_t width = mode.width;
    std::int32_t height = mode.height;
    if (turnedSideways(transform)) {
        std::swap(width, height);
    }
    if (layoutMode == LayoutMode::logical && scale > 0) {
        width = static_cast<std::int32_t>(std::lround(width / scale));
        height = static_cast<std::int32_t>(std::lround(height / scale));
    }
    return {width, height};
}

const Monitor* MonitorState::monitor(CGDirectDisplayID display) const {
    const auto found = std::ranges::find_if(
        monitors, [&](const Monitor& each) { return displayId(each.key) == display; });
    return found == monitors.end() ? nullptr : &*found;
}

const Monitor* MonitorState::monitor(const std::string& connector) const {
    const auto found = std::ranges::find_if(
        monitors, [&](const Monitor& each) { return each.key.connector == connector; });
    return found == monitors.end() ? nullptr : &*found;
}

const LogicalMonitor* MonitorState::showing(const std::string& connector) const {
    const auto found = std::ranges::find_if(logicalMonitors, [&](const LogicalMonitor& logical) {
        return std::ranges::find(logical.connectors, connector) != logical.connectors.end();
    });
    return found == logicalMonitors.end() ? nullptr : &*found;
}

std::vector<CGDirectDisplayID> MonitorState::online() const {
    std::vector<CGDirectDisplayID> displays;
    for (const Monitor& each : monitors) {
        if (showing(each.key.connector) != nullptr) {
            displays.push_back(displayId(each.key));
        }
    }
    return displays;
}

CGDirectDisplayID MonitorState::main() const {
    for (const Monitor& each : monitors) {
        const LogicalMonitor* logical = showing(each.key.connector);
        if (logical != nullptr && logical->primary) {
            return displayId(each.key);
        }
    }
    return 0;
}

std::optional<CGRect> MonitorState::bounds(CGDirectDisplayID display) const {
    const Monitor* found = monitor(display);
    const LogicalMonitor* logical = found != nullptr ? showing(found->key.connector) : nullptr;
    const Mode* mode = found != nullptr ? found->currentMode() : nullptr;
    if (logical == nullptr || mode == nullptr) {
        return std::nullopt;
    }
    std::int64_t originX = 0;
    std::int64_t originY = 0;
    const auto primary = std::ranges::find_if(logicalMonitors, &LogicalMonitor::primary);
    if (primary != logicalMonitors.end()) {
        originX = primary->x;
        originY = primary->y;
    }
    const auto [width, height] = layoutSize(*mode, logical->scale, logical->transform, layoutMode);
    return CGRect{
        {static_cast<CGFloat>(logical->x - originX), static_cast<CGFloat>(logical->y - originY)},
        {static_cast<CGFloat>(width), static_cast<CGFloat>(height)}};
}

CGDirectDisplayID MonitorState::mirrors(CGDirectDisplayID display) const {
    const Monitor* found = monitor(display);
    const LogicalMonitor* logical = found != nullptr ? showing(found->key.connector) : nullptr;
    if (logical == nullptr || logical->connectors.size() < 2) {
        return 0;
    }
    for (const Monitor& each : monitors) {
        if (std::ranges::find(logical->connectors, each.key.connector) !=
            logical->connectors.end()) {
            const CGDirectDisplayID first = displayId(each.key);
            return first != display ? first : 0;
        }
    }
    return 0;
}

} // namespace MutterDisplays

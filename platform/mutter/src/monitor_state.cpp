#include "monitor_state.hpp"
#include "display_id.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

namespace MutterDisplays {

const Mode* Monitor::mode(const std::string& id) const {
    const auto found = std::ranges::find(modes, id, &Mode::id);
    return found == modes.end() ? nullptr : &*found;
}

const Mode* Monitor::currentMode() const {
    const auto found = std::ranges::find_if(modes, &Mode::current);
    return found == modes.end() ? nullptr : &*found;
}

bool Monitor::remote() const {
    // How Mutter names them, in 43 as in 48: its own vendor, and this product.
    return key.vendor == "MetaVendor" && key.product == "Virtual remote monitor";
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
    return found != nullptr ? bounds(*found) : std::nullopt;
}

CGDirectDisplayID MonitorState::mirrors(CGDirectDisplayID display) const {
    const Monitor* found = monitor(display);
    return found != nullptr ? mirrors(*found) : 0;
}

std::optional<CGRect> MonitorState::bounds(const Monitor& found) const {
    const LogicalMonitor* logical = showing(found.key.connector);
    const Mode* mode = found.currentMode();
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

CGDirectDisplayID MonitorState::mirrors(const Monitor& found) const {
    const LogicalMonitor* logical = showing(found.key.connector);
    if (logical == nullptr || logical->connectors.size() < 2) {
        return 0;
    }
    for (const Monitor& each : monitors) {
        if (std::ranges::find(logical->connectors, each.key.connector) !=
            logical->connectors.end()) {
            return each.key != found.key ? displayId(each.key) : 0;
        }
    }
    return 0;
}

namespace {

constexpr std::size_t maxModes = 1024;
constexpr std::int32_t largestSide = 32767; // the largest screen X or Wayland can describe
constexpr double largestScale = 16.0;

bool plausibleScale(double scale) {
    return std::isfinite(scale) && scale > 0 && scale <= largestScale;
}

bool plausibleMonitor(const Monitor& monitor) {
    if (monitor.key.connector.empty() || monitor.modes.size() > maxModes) {
        return false;
    }
    std::unordered_set<std::string> ids;
    std::size_t current = 0;
    for (const Mode& mode : monitor.modes) {
        if (!ids.insert(mode.id).second || mode.width <= 0 || mode.height <= 0 ||
            mode.width > largestSide || mode.height > largestSide ||
            !plausibleScale(mode.preferredScale) ||
            !std::ranges::all_of(mode.supportedScales, plausibleScale)) {
            return false;
        }
        current += mode.current ? 1 : 0;
    }
    return current <= 1;
}

} // namespace

bool plausible(const MonitorState& state) {
    if (state.monitors.size() > maxMonitors || state.logicalMonitors.size() > maxMonitors) {
        return false;
    }
    std::unordered_map<std::string, const Monitor*> byConnector;
    std::unordered_set<CGDirectDisplayID> ids;
    for (const Monitor& monitor : state.monitors) {
        if (!plausibleMonitor(monitor) ||
            !byConnector.emplace(monitor.key.connector, &monitor).second ||
            !ids.insert(displayId(monitor.key)).second) {
            return false;
        }
    }
    std::unordered_set<std::string> shown;
    std::size_t primaries = 0;
    for (const LogicalMonitor& logical : state.logicalMonitors) {
        if (logical.connectors.empty() || !plausibleScale(logical.scale) || logical.transform > 7) {
            return false;
        }
        primaries += logical.primary ? 1 : 0;
        for (const std::string& connector : logical.connectors) {
            const auto monitor = byConnector.find(connector);
            const Mode* mode =
                monitor != byConnector.end() ? monitor->second->currentMode() : nullptr;
            if (mode == nullptr || !shown.insert(connector).second) {
                return false;
            }
            const auto [width, height] =
                layoutSize(*mode, logical.scale, logical.transform, state.layoutMode);
            if (width <= 0 || height <= 0) {
                return false;
            }
        }
    }
    return primaries <= 1;
}

std::string scaleText(double scale) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", scale);
    return text;
}

} // namespace MutterDisplays

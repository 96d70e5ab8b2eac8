/*
 * Compares what a monitor shows with the settings expected of it and joins the differences into
 * one line of text. It only reads the state it is given.
 */
#include "settings_check.hpp"

#include <cmath>

namespace MutterDisplays {

std::string settingsDifference(const MonitorState& state, const std::string& connector,
                               const SavedMode& expected) {
    const Monitor* monitor = state.monitor(connector);
    const LogicalMonitor* logical = state.showing(connector);
    // A monitor that is gone or off has nothing to compare, so empty does not prove that it is on.
    if (monitor == nullptr || logical == nullptr) {
        return "";
    }
    std::string differs;
    const auto add = [&](const std::string& what) {
        differs += (differs.empty() ? connector + ": " : ", ") + what;
    };
    const Mode* mode = monitor->currentMode();
    const std::string shown = mode != nullptr ? mode->id : "no mode";
    if (shown != expected.mode) {
        add("mode " + shown + " instead of " + expected.mode);
    }
    // The same tolerance as in sameArrangement, so rounding is not reported.
    if (std::abs(logical->scale - expected.scale) > 1e-4) {
        add("scale " + scaleText(logical->scale) + " instead of " + scaleText(expected.scale));
    }
    if (logical->transform != expected.transform) {
        add("transform " + std::to_string(logical->transform) + " instead of " +
            std::to_string(expected.transform));
    }
    return differs;
}

} // namespace MutterDisplays

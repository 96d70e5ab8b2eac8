#pragma once

#include <CoreGraphics/CoreGraphics.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// KWin's outputs as plain values, and how the display services see them: a display is an output
// KWin knows (connected), online while enabled; the main display is the first output of KWin's
// order (its primary); coordinates are KWin's logical positions minus the main display's.
namespace KWinDisplays {

struct Mode {
    std::int32_t width = 0; // in the output's own pixels, before any transform
    std::int32_t height = 0;
    std::int32_t refresh = 0; // millihertz
    bool preferred = false;
};

struct Output {
    CGDirectDisplayID id = 0;
    std::string name; // the connector: Virtual-0, DP-1, ...
    std::string model;
    bool enabled = false;
    std::int32_t x = 0; // KWin's logical position
    std::int32_t y = 0;
    std::int32_t transform = 0; // the protocol's: 0 normal, 1 90, ... 7 flipped 270
    double scale = 1;
    std::vector<Mode> modes;
    // The mode it shows; while switched off, the one KWin keeps for it.
    std::optional<std::size_t> currentMode;
};

// The scale KWin works with for a scale as the protocol carries it.
double kwinScale(double wireScale);

// The size an output with `mode`, `transform` and `scale` takes in KWin's logical space, as KWin
// and kscreen-doctor compute it.
struct LogicalSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};
LogicalSize logicalSize(const Mode& mode, std::int32_t transform, double scale);

struct ServerState {
    std::vector<Output> outputs;    // in KWin's order of announcing them
    std::vector<std::string> order; // enabled outputs' names, the primary first

    const Output* output(CGDirectDisplayID id) const;
    // The first enabled output in KWin's order; else the first enabled output; else 0.
    CGDirectDisplayID main() const;
    std::optional<CGRect> bounds(CGDirectDisplayID display) const;
};

} // namespace KWinDisplays

#pragma once

#include <CoreGraphics/CoreGraphics.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What Mutter's DisplayConfig tells of the arrangement (GetCurrentState), and how the display
// services see it: a display is a monitor, online while it is part of a logical monitor; the
// main display is the primary logical monitor's; coordinates are layout positions minus the
// primary logical monitor's.
namespace MutterDisplays {

struct Mode {
    std::string id; // Mutter's name for it, "1920x1080@60.000"
    std::int32_t width = 0;
    std::int32_t height = 0;
    double preferredScale = 1.0;
    std::vector<double> supportedScales;
    bool current = false;
    bool preferred = false;
};

// What Mutter names a monitor by.
struct MonitorKey {
    std::string connector;
    std::string vendor;
    std::string product;
    std::string serial;

    bool operator==(const MonitorKey&) const = default;
};

struct Monitor {
    MonitorKey key;
    std::vector<Mode> modes;
    std::optional<bool> underscanning; // when the monitor can underscan

    const Mode* mode(const std::string& id) const;
    const Mode* currentMode() const;
    // One of Mutter's remote virtual monitors, made for a screen-cast or remote-desktop client
    // (RecordVirtual) and removed when that client's bus connection closes.
    bool remote() const;
    // The preferred mode, else the first one.
    const Mode* preferredMode() const;
};

// Mutter's transforms: 0 normal, 1-3 turned by 90, 180, 270 degrees, 4-7 the same flipped.
bool turnedSideways(std::uint32_t transform);

struct LogicalMonitor {
    std::int32_t x = 0; // layout position
    std::int32_t y = 0;
    double scale = 1.0;
    std::uint32_t transform = 0;
    bool primary = false;
    std::vector<std::string> connectors; // its monitors: one, or several that mirror each other
};

// How positions and sizes of logical monitors are counted.
enum class LayoutMode : std::uint32_t { logical = 1, physical = 2 };

struct MonitorState {
    std::uint32_t serial = 0;
    std::vector<Monitor> monitors; // in Mutter's order, the display order
    std::vector<LogicalMonitor> logicalMonitors;
    LayoutMode layoutMode = LayoutMode::physical;
    bool layoutModeChangeable = false;
    bool globalScaleRequired = false;
    std::string owner; // the unique bus name of the Mutter that answered

    const Monitor* monitor(CGDirectDisplayID display) const;
    const Monitor* monitor(const std::string& connector) const;
    const LogicalMonitor* showing(const std::string& connector) const;

    std::vector<CGDirectDisplayID> online() const;
    // The primary logical monitor's first monitor in display order; 0 when none is on.
    CGDirectDisplayID main() const;
    std::optional<CGRect> bounds(CGDirectDisplayID display) const;
    // The first monitor, in display order, of the display's logical monitor when that is another
    // one; else 0.
    CGDirectDisplayID mirrors(CGDirectDisplayID display) const;
    // The same of one of `monitors`, without looking it up by its identifier.
    std::optional<CGRect> bounds(const Monitor& monitor) const;
    CGDirectDisplayID mirrors(const Monitor& monitor) const;
};

// A logical monitor's size in layout units: its mode's, turned with the transform, and divided
// by the scale when the layout counts logical pixels (rounded as Mutter does).
std::pair<std::int32_t, std::int32_t> layoutSize(const Mode& mode, double scale,
                                                 std::uint32_t transform, LayoutMode layoutMode);

// More monitors than any desk has: a state with more is garbage, so that no cost of the display
// services grows without bound.
constexpr std::size_t maxMonitors = 256;

// Whether `state` is one that monitors can have: finite, positive scales, known transforms,
// sizes a server can show, one current mode for every monitor a logical monitor shows, no key,
// connector, identifier or mode of a monitor twice, at most one primary. Linear in its size.
bool plausible(const MonitorState& state);

// A scale for people: "2", "1.25".
std::string scaleText(double scale);

} // namespace MutterDisplays

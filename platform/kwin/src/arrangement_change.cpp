#include "arrangement_change.hpp"

#include <algorithm>
#include <limits>
#include <map>

namespace KWinDisplays {
namespace {

// An output while the changes are worked out, in the display services' coordinates.
struct Placed {
    OutputSetting setting;
    std::int64_t x = 0;
    std::int64_t y = 0;
    LogicalSize size;
};

struct Point {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// The mode an output shows when switched on: the one KWin kept, else the preferred one.
std::optional<std::size_t> modeToSwitchOn(const Output& output) {
    if (output.currentMode && *output.currentMode < output.modes.size()) {
        return output.currentMode;
    }
    const auto preferred = std::ranges::find(output.modes, true, &Mode::preferred);
    if (preferred != output.modes.end()) {
        return static_cast<std::size_t>(preferred - output.modes.begin());
    }
    return output.modes.empty() ? std::nullopt : std::optional<std::size_t>(0);
}

} // namespace

std::expected<Configuration, CGError> changedConfiguration(const ServerState& state,
                                                           const std::vector<Change>& changes) {
    const Output* oldMain = state.output(state.main());
    const Point origin = oldMain != nullptr ? Point{oldMain->x, oldMain->y} : Point{};
    std::vector<Placed> placed;
    for (const Output& output : state.outputs) {
        Placed entry{OutputSetting{output.id, output.enabled, output.x, output.y, false,
                                   output.currentMode.value_or(0), output.scale, output.transform,
                                   0},
                     output.x - origin.x, output.y - origin.y, LogicalSize{}};
        if (output.enabled && output.currentMode && *output.currentMode < output.modes.size()) {
            entry.size =
                logicalSize(output.modes[*output.currentMode], output.transform, output.scale);
        }
        placed.push_back(entry);
    }
    const auto find = [&](CGDirectDisplayID id) {
        return std::ranges::find_if(placed, [&](const Placed& p) { return p.setting.id == id; });
    };
    std::map<CGDirectDisplayID, Point> pendingOrigins;

    for (const Change& change : changes) {
        const auto entry = find(change.display);
        if (entry == placed.end()) {
            // Gone since the change was added: switching it on fails as it would have then.
            return std::unexpected(StandinDisplays::missingDisplayCode(change));
        }
        OutputSetting& setting = entry->setting;
        if (change.kind == Change::Kind::origin) {
            if (setting.enabled) {
                entry->x = change.x;
                entry->y = change.y;
            } else {
                pendingOrigins[setting.id] = Point{change.x, change.y};
            }
        } else if (!change.enabled) {
            setting.enabled = false;
            setting.switchedOn = false;
            pendingOrigins.erase(setting.id);
        } else if (!setting.enabled) {
            const Output& output = *state.output(setting.id);
            const auto mode = modeToSwitchOn(output);
            if (!mode) {
                return std::unexpected(kCGErrorNoneAvailable);
            }
            setting.enabled = true;
            setting.switchedOn = !output.enabled;
            setting.mode = *mode;
            entry->size = logicalSize(output.modes[*mode], output.transform, output.scale);
            if (const auto pending = pendingOrigins.find(setting.id);
                pending != pendingOrigins.end()) {
                entry->x = pending->second.x;
                entry->y = pending->second.y;
            } else {
                // To the right of the others, level with the top one.
                bool first = true;
                for (const Placed& other : placed) {
                    if (!other.setting.enabled || &other == &*entry) {
                        continue;
                    }
                    entry->x = first ? other.x + other.size.width
                                     : std::max(entry->x, other.x + other.size.width);
                    entry->y = first ? other.y : std::min(entry->y, other.y);
                    first = false;
                }
            }
        }
    }

    // Settle the main display: the first online display at (0, 0); else the main display if it
    // is still online; else the first online display.
    const Placed* main = nullptr;
    const Placed* firstOnline = nullptr;
    for (const Placed& entry : placed) {
        if (!entry.setting.enabled) {
            continue;
        }
        firstOnline = firstOnline != nullptr ? firstOnline : &entry;
        if (main == nullptr && entry.x == 0 && entry.y == 0) {
            main = &entry;
        }
    }
    if (main == nullptr && oldMain != nullptr) {
        const auto kept = find(oldMain->id);
        main = kept->setting.enabled ? &*kept : nullptr;
    }
    main = main != nullptr ? main : firstOnline;
    if (main == nullptr) {
        return std::unexpected(kCGErrorCannotComplete); // no display would be on
    }

    // Into KWin's positions: the top-left corner of the whole arrangement at (0, 0).
    std::int64_t left = std::numeric_limits<std::int64_t>::max();
    std::int64_t top = left;
    for (const Placed& entry : placed) {
        if (entry.setting.enabled) {
            left = std::min(left, entry.x);
            top = std::min(top, entry.y);
        }
    }
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
    for (Placed& entry : placed) {
        if (!entry.setting.enabled) {
            continue;
        }
        if (entry.x - left + entry.size.width > largest ||
            entry.y - top + entry.size.height > largest) {
            return std::unexpected(kCGErrorRangeCheck);
        }
        entry.setting.x = static_cast<std::int32_t>(entry.x - left);
        entry.setting.y = static_cast<std::int32_t>(entry.y - top);
    }

    // The main display first, then the others in the order KWin announced them: the same
    // arrangement always gets the same order, however it was reached, so that an arrangement
    // put back is the one saved (KWin forgets where a switched-off output stood).
    Configuration configuration;
    configuration.primary = main->setting.id;
    std::uint32_t priority = 1;
    const auto rank = [&](CGDirectDisplayID id) {
        const auto entry = find(id);
        if (entry != placed.end() && entry->setting.enabled && entry->setting.priority == 0) {
            entry->setting.priority = priority++;
        }
    };
    rank(main->setting.id);
    for (const Output& output : state.outputs) {
        rank(output.id);
    }
    for (const Placed& entry : placed) {
        configuration.outputs.push_back(entry.setting);
    }
    return configuration;
}

} // namespace KWinDisplays

#include "arrangement_change.hpp"
#include "output_order.hpp"

#include <tovrel/shell/placement.hpp>
#include <tovrel/standin/display_rules.hpp>

#include <algorithm>
#include <limits>
#include <map>

namespace KWinDisplays {
namespace {

DisplayShell::Size sizeOf(const Mode& mode, std::int32_t transform, double scale) {
    const LogicalSize size = logicalSize(mode, transform, scale);
    return {size.width, size.height};
}

// The mode of the output that has the recorded size and refresh, else the recorded size.
std::optional<std::size_t> recordedMode(const Output& output, const KeptSettings& kept) {
    for (const bool sameRefresh : {true, false}) {
        for (std::size_t i = 0; i < output.modes.size(); ++i) {
            const Mode& mode = output.modes[i];
            if (mode.width == kept.width && mode.height == kept.height &&
                (!sameRefresh || mode.refresh == kept.refresh)) {
                return i;
            }
        }
    }
    return std::nullopt;
}

// The mode an output shows when switched on: the recorded one, else the one KWin kept, else the
// preferred one.
std::optional<std::size_t> modeToSwitchOn(const Output& output, const KeptSettings* kept) {
    if (kept != nullptr) {
        if (const auto mode = recordedMode(output, *kept)) {
            return mode;
        }
    }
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
                                                           const std::vector<Change>& changes,
                                                           const SessionRecord& record) {
    std::vector<OutputSetting> settings;
    std::vector<DisplayShell::Placed> placed;
    for (const Output& output : state.outputs) {
        OutputSetting setting{output.id,
                              output.enabled,
                              output.x,
                              output.y,
                              false,
                              output.currentMode.value_or(0),
                              output.scale,
                              output.transform,
                              0};
        const KeptSettings* kept = record.kept(output.id);
        if (output.enabled && kept != nullptr && !settingsDifference(output, *kept).empty()) {
            // Back on without what it showed when it was switched off (a restarted KWin brings
            // every output back with its defaults): said again with this change.
            setting.switchedOn = true;
            setting.mode = modeToSwitchOn(output, kept).value_or(setting.mode);
            setting.scale = kept->scale;
            setting.transform = kept->transform;
        }
        DisplayShell::Size size;
        if (output.enabled && setting.mode < output.modes.size()) {
            size = sizeOf(output.modes[setting.mode], setting.transform, setting.scale);
        }
        settings.push_back(setting);
        placed.push_back({output.id, output.enabled, output.x, output.y, size});
    }
    const DisplayShell::PlacementSteps steps{
        [&](std::size_t index) -> std::expected<DisplayShell::Size, CGError> {
            const Output& output = state.outputs[index];
            OutputSetting& setting = settings[index];
            const KeptSettings* kept = record.kept(setting.id);
            const auto mode = modeToSwitchOn(output, kept);
            if (!mode) {
                return std::unexpected(kCGErrorNoneAvailable);
            }
            setting.enabled = true;
            setting.switchedOn = !output.enabled || setting.switchedOn;
            setting.mode = *mode;
            setting.scale = kept != nullptr ? kept->scale : output.scale;
            setting.transform = kept != nullptr ? kept->transform : output.transform;
            return sizeOf(output.modes[*mode], setting.transform, setting.scale);
        },
        [&](std::size_t index) {
            settings[index].enabled = false;
            settings[index].switchedOn = false;
        },
        nullptr,
    };
    const CGDirectDisplayID oldMain = state.main();
    DisplayShell::placeFromMain(placed, oldMain);
    if (const auto done = DisplayShell::placeChanges(placed, changes, steps); !done) {
        return std::unexpected(done.error());
    }

    // Settle the main display: of the online displays at (0, 0), the main display, else the
    // first in the remembered order (two outputs at one place are a clone, and which of them is
    // the primary is the person's choice, not KWin's order of announcing them); else the main
    // display if it is still online; else the first online display.
    const std::vector<CGDirectDisplayID> preferred = preferredOrder(state, record.order);
    std::vector<CGDirectDisplayID> tryFirst{oldMain};
    tryFirst.insert(tryFirst.end(), preferred.begin(), preferred.end());
    const DisplayShell::Placed* main = DisplayShell::settledMain(placed, tryFirst, oldMain);
    if (main == nullptr) {
        return std::unexpected(kCGErrorCannotComplete); // no display would be on
    }

    // Into KWin's positions: the top-left corner of the whole arrangement at (0, 0).
    std::int64_t left = std::numeric_limits<std::int64_t>::max();
    std::int64_t top = left;
    for (const DisplayShell::Placed& entry : placed) {
        if (entry.enabled) {
            left = std::min(left, entry.x);
            top = std::min(top, entry.y);
        }
    }
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
    for (std::size_t index = 0; index < placed.size(); ++index) {
        const DisplayShell::Placed& entry = placed[index];
        if (!entry.enabled) {
            continue;
        }
        if (entry.x - left + entry.size.width > largest ||
            entry.y - top + entry.size.height > largest) {
            return std::unexpected(kCGErrorRangeCheck);
        }
        settings[index].x = static_cast<std::int32_t>(entry.x - left);
        settings[index].y = static_cast<std::int32_t>(entry.y - top);
    }

    // The main display first, then the others in the remembered order, then KWin's: an
    // arrangement put back gets the order it had before (KWin forgets where a switched-off
    // output stood).
    Configuration configuration;
    configuration.primary = main->id;
    std::uint32_t priority = 1;
    const auto rank = [&](CGDirectDisplayID id) {
        const auto setting = std::ranges::find(settings, id, &OutputSetting::id);
        if (setting != settings.end() && setting->enabled && setting->priority == 0) {
            setting->priority = priority++;
        }
    };
    rank(main->id);
    for (const CGDirectDisplayID id : preferred) {
        rank(id);
    }
    configuration.outputs = std::move(settings);
    return configuration;
}

std::vector<CGDirectDisplayID> switchedOffBy(const ServerState& state,
                                             const std::vector<Change>& changes) {
    std::map<CGDirectDisplayID, bool> enabled;
    for (const Change& change : changes) {
        if (change.kind == Change::Kind::enabled) {
            enabled[change.display] = change.enabled;
        }
    }
    std::vector<CGDirectDisplayID> off;
    for (const Output& output : state.outputs) {
        const auto changed = enabled.find(output.id);
        if (output.enabled && changed != enabled.end() && !changed->second) {
            off.push_back(output.id);
        }
    }
    return off;
}

bool shows(const ServerState& state, const Configuration& configuration) {
    for (const OutputSetting& setting : configuration.outputs) {
        const Output* output = state.output(setting.id);
        if (output == nullptr || output->enabled != setting.enabled ||
            (setting.enabled && (output->x != setting.x || output->y != setting.y))) {
            return false;
        }
    }
    return state.main() == configuration.primary;
}

std::vector<Change> withoutVanished(const ServerState& state, const std::vector<Change>& changes) {
    std::vector<Change> kept;
    for (const Change& change : changes) {
        const bool switchOn = change.kind == Change::Kind::enabled && change.enabled;
        if (switchOn || state.output(change.display) != nullptr) {
            kept.push_back(change);
        }
    }
    return kept;
}

bool showsWhatIsLeft(const ServerState& state, const Configuration& configuration) {
    Configuration left;
    bool anyOn = false;
    for (const OutputSetting& setting : configuration.outputs) {
        if (state.output(setting.id) != nullptr) {
            left.outputs.push_back(setting);
            anyOn = anyOn || setting.enabled;
        }
    }
    // A primary that has gone leaves KWin to choose another.
    left.primary =
        state.output(configuration.primary) != nullptr ? configuration.primary : state.main();
    return anyOn && shows(state, left);
}

std::optional<KeptSettings> settingsOf(const Output& output) {
    if (!output.currentMode || *output.currentMode >= output.modes.size()) {
        return std::nullopt;
    }
    const Mode& mode = output.modes[*output.currentMode];
    return KeptSettings{output.id,    mode.width,   mode.height,
                        mode.refresh, output.scale, output.transform};
}

namespace {

// A mode in words; with its refresh where two of one size differ in that alone.
std::string modeWords(std::int32_t width, std::int32_t height, std::int32_t refresh,
                      bool withRefresh) {
    std::string text = StandinDisplays::modeText(width, height);
    if (withRefresh) {
        text += "@" + StandinDisplays::scaleText(refresh / 1000.0);
    }
    return text;
}

} // namespace

std::string settingsDifference(const Output& output, const KeptSettings& kept) {
    const auto now = settingsOf(output);
    StandinDisplays::ShownSettings was{"", kwinScale(kept.scale), kept.transform};
    StandinDisplays::ShownSettings shown{"no mode", std::nullopt, output.transform};
    const bool sameSize = now && now->width == kept.width && now->height == kept.height;
    const bool refreshDiffers = sameSize && kept.refresh != 0 && now->refresh != kept.refresh;
    was.mode = modeWords(kept.width, kept.height, kept.refresh, refreshDiffers);
    if (now) {
        shown = {modeWords(now->width, now->height, now->refresh, refreshDiffers),
                 kwinScale(now->scale), now->transform};
    }
    return StandinDisplays::lostSettingsLine(output.name, shown, was);
}

} // namespace KWinDisplays

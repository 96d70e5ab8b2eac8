#include "configuration.hpp"

#include <tovrel/shell/placement.hpp>

#include <algorithm>
#include <iterator>
#include <limits>

namespace WlrootsDisplays {
namespace {

DisplayShell::Size sizeOf(const Mode& mode, std::int32_t transform, double scale) {
    const LayoutSize size = layoutSize(mode, transform, scale);
    return {size.width, size.height};
}

// What a head gets when switched on: the kept settings of the session record, else its own.
HeadSetting switchedOn(const Head& head, const SessionRecord& kept) {
    HeadSetting setting{head.id, true, 0, 0, head.current, head.transform, head.scale};
    if (const auto found = kept.find(head.id); found != kept.end()) {
        setting.mode = found->second.mode;
        setting.transform = found->second.transform;
        setting.scale = found->second.scale;
        return setting;
    }
    if (!setting.mode) {
        const auto preferred = std::ranges::find(head.modes, true, &Mode::preferred);
        if (preferred != head.modes.end()) {
            setting.mode = *preferred;
        } else if (!head.modes.empty()) {
            setting.mode = head.modes.front();
        }
    }
    return setting;
}

} // namespace

Configuration currentConfiguration(const Heads& heads) {
    Configuration configuration;
    for (const Head& head : heads.heads) {
        configuration.push_back(HeadSetting{head.id, head.enabled, head.x, head.y, head.current,
                                            head.transform, head.scale});
    }
    return configuration;
}

std::expected<Configuration, CGError> changedConfiguration(const Heads& heads,
                                                           const std::vector<Change>& changes,
                                                           const SessionRecord& kept) {
    Configuration settings = currentConfiguration(heads);
    std::vector<DisplayShell::Placed> placed;
    for (const Head& head : heads.heads) {
        placed.push_back({head.id, head.enabled, head.x, head.y,
                          head.enabled && head.current
                              ? sizeOf(*head.current, head.transform, head.scale)
                              : DisplayShell::Size{}});
    }
    const DisplayShell::PlacementSteps steps{
        [&](std::size_t index) -> std::expected<DisplayShell::Size, CGError> {
            settings[index] = switchedOn(heads.heads[index], kept);
            const HeadSetting& setting = settings[index];
            return setting.mode ? sizeOf(*setting.mode, setting.transform, setting.scale)
                                : DisplayShell::Size{};
        },
        [&](std::size_t index) { settings[index].enabled = false; },
        [&](std::size_t index) {
            // On without what the record kept (the compositor restarted with its defaults): a
            // change that names it puts that back.
            HeadSetting& setting = settings[index];
            const auto found = kept.find(setting.id);
            if (found == kept.end() || lostSettings(heads.heads[index], found->second).empty()) {
                return placed[index].size;
            }
            setting.mode = found->second.mode;
            setting.transform = found->second.transform;
            setting.scale = found->second.scale;
            return sizeOf(*setting.mode, setting.transform, setting.scale);
        },
    };
    const CGDirectDisplayID oldMain = heads.main();
    DisplayShell::placeFromMain(placed, oldMain);
    if (const auto done = DisplayShell::placeChanges(placed, changes, steps); !done) {
        return std::unexpected(done.error());
    }
    const DisplayShell::Placed* main = DisplayShell::settledMain(placed, {}, oldMain);
    if (main == nullptr) {
        return std::unexpected(kCGErrorCannotComplete); // no display would be on
    }

    // The main display at the layout's (0, 0): wlroots takes negative positions.
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    for (std::size_t index = 0; index < placed.size(); ++index) {
        const DisplayShell::Placed& entry = placed[index];
        if (!entry.enabled) {
            continue;
        }
        const std::int64_t x = entry.x - main->x;
        const std::int64_t y = entry.y - main->y;
        if (x < low || y < low || x + entry.size.width > high || y + entry.size.height > high) {
            return std::unexpected(kCGErrorRangeCheck);
        }
        settings[index].x = static_cast<std::int32_t>(x);
        settings[index].y = static_cast<std::int32_t>(y);
    }
    return settings;
}

Configuration stillPresent(const Heads& heads, const Configuration& configuration) {
    Configuration present;
    std::ranges::copy_if(configuration, std::back_inserter(present),
                         [&](const HeadSetting& setting) { return heads.head(setting.id); });
    return present;
}

bool showsAsAsked(const Heads& before, const Heads& heads, const Configuration& configuration) {
    Configuration asked = configuration;
    for (HeadSetting& setting : asked) {
        const Head* earlier = before.head(setting.id);
        const Head* now = heads.head(setting.id);
        if (setting.enabled && earlier != nullptr && earlier->enabled && now != nullptr &&
            earlier->x == setting.x && earlier->y == setting.y) {
            setting.x = now->x;
            setting.y = now->y;
        }
    }
    return shows(heads, asked);
}

bool anyEnabled(const Configuration& configuration) {
    return std::ranges::any_of(configuration, &HeadSetting::enabled);
}

std::vector<Change> withoutVanished(const Heads& heads, const std::vector<Change>& changes) {
    std::vector<Change> kept;
    std::ranges::copy_if(changes, std::back_inserter(kept), [&](const Change& change) {
        const bool switchOn = change.kind == Change::Kind::enabled && change.enabled;
        return switchOn || heads.head(change.display) != nullptr;
    });
    return kept;
}

bool shows(const Heads& heads, const Configuration& configuration) {
    for (const HeadSetting& setting : configuration) {
        const Head* head = heads.head(setting.id);
        if (head == nullptr || head->enabled != setting.enabled) {
            return false;
        }
        if (!setting.enabled) {
            continue;
        }
        const bool modeShown =
            !setting.mode || (head->current && head->current->sameSize(*setting.mode));
        if (head->x != setting.x || head->y != setting.y || !modeShown ||
            head->transform != setting.transform || head->scale != setting.scale) {
            return false;
        }
    }
    return true;
}

} // namespace WlrootsDisplays

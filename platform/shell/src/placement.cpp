#include <tovrel/shell/placement.hpp>
#include <tovrel/standin/display_rules.hpp>

#include <algorithm>
#include <map>

namespace DisplayShell {
namespace {

using StandinDisplays::Change;

struct Point {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// To the right of the enabled displays other than `entry`, level with the top one; (0, 0) when
// there are none.
Point besideTheOthers(const std::vector<Placed>& placed, const Placed& entry) {
    Point at;
    bool first = true;
    for (const Placed& other : placed) {
        if (!other.enabled || &other == &entry) {
            continue;
        }
        at.x = first ? other.x + other.size.width : std::max(at.x, other.x + other.size.width);
        at.y = first ? other.y : std::min(at.y, other.y);
        first = false;
    }
    return at;
}

} // namespace

void placeFromMain(std::vector<Placed>& placed, CGDirectDisplayID main) {
    const auto found = std::ranges::find(placed, main, &Placed::id);
    if (found == placed.end()) {
        return;
    }
    const Point origin{found->x, found->y};
    for (Placed& entry : placed) {
        entry.x -= origin.x;
        entry.y -= origin.y;
    }
}

std::expected<void, CGError> placeChanges(std::vector<Placed>& placed,
                                          const std::vector<Change>& changes,
                                          const PlacementSteps& steps) {
    std::map<CGDirectDisplayID, Point> pendingOrigins;
    for (const Change& change : changes) {
        const auto entry = std::ranges::find(placed, change.display, &Placed::id);
        if (entry == placed.end()) {
            return std::unexpected(StandinDisplays::missingDisplayCode(change));
        }
        const auto index = static_cast<std::size_t>(entry - placed.begin());
        if (change.kind == Change::Kind::origin) {
            if (!entry->enabled) {
                pendingOrigins[entry->id] = Point{change.x, change.y};
                continue;
            }
            entry->x = change.x;
            entry->y = change.y;
            if (steps.moved) {
                entry->size = steps.moved(index);
            }
        } else if (!change.enabled) {
            entry->enabled = false;
            pendingOrigins.erase(entry->id);
            if (steps.switchedOff) {
                steps.switchedOff(index);
            }
        } else if (!entry->enabled) {
            const auto size = steps.switchOn(index);
            if (!size) {
                return std::unexpected(size.error());
            }
            entry->enabled = true;
            entry->size = *size;
            const auto pending = pendingOrigins.find(entry->id);
            const Point at =
                pending != pendingOrigins.end() ? pending->second : besideTheOthers(placed, *entry);
            entry->x = at.x;
            entry->y = at.y;
        }
    }
    return {};
}

const Placed* settledMain(const std::vector<Placed>& placed,
                          const std::vector<CGDirectDisplayID>& tryFirst,
                          CGDirectDisplayID oldMain) {
    const auto enabled = [&](CGDirectDisplayID id) -> const Placed* {
        const auto entry = std::ranges::find(placed, id, &Placed::id);
        return entry != placed.end() && entry->enabled ? &*entry : nullptr;
    };
    const auto atOrigin = [](const Placed* entry) {
        return entry != nullptr && entry->enabled && entry->x == 0 && entry->y == 0;
    };
    for (const CGDirectDisplayID id : tryFirst) {
        if (atOrigin(enabled(id))) {
            return enabled(id);
        }
    }
    for (const Placed& entry : placed) {
        if (atOrigin(&entry)) {
            return &entry;
        }
    }
    if (const Placed* main = enabled(oldMain)) {
        return main;
    }
    const auto first = std::ranges::find(placed, true, &Placed::enabled);
    return first != placed.end() ? &*first : nullptr;
}

} // namespace DisplayShell

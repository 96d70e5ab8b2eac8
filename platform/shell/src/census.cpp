// The census a back end reads, asked the way the display services ask.
#include <tovrel/shell/display_server.hpp>

#include <algorithm>

namespace DisplayShell {

const Display* Census::display(CGDirectDisplayID id) const {
    const auto found = std::ranges::find(displays, id, &Display::id);
    return found != displays.end() ? &*found : nullptr;
}

std::vector<CGDirectDisplayID> Census::online() const {
    std::vector<CGDirectDisplayID> ids;
    for (const Display& shown : displays) {
        if (shown.online) {
            ids.push_back(shown.id);
        }
    }
    return ids;
}

std::optional<CGRect> Census::bounds(CGDirectDisplayID id) const {
    const Display* shown = display(id);
    if (shown == nullptr || !shown->online) {
        return std::nullopt;
    }
    return shown->bounds;
}

void mirrorByBounds(Census& census) {
    std::vector<StandinDisplays::ShownDisplay> online;
    for (const Display& shown : census.displays) {
        if (shown.online) {
            online.push_back({shown.id, shown.bounds});
        }
    }
    for (Display& shown : census.displays) {
        shown.mirrors = StandinDisplays::mirroredBy(online, census.main, shown.id);
    }
}

} // namespace DisplayShell

#include <tovrel/platform/display_directory.hpp>
#include <tovrel/standin/display_server.h>

namespace Platform {

std::optional<std::vector<NamedDisplay>> namedDisplays() {
    // The count may grow between the two calls (a display plugged in): ask until it fits.
    std::vector<TovrelConnectedDisplay> entries;
    uint32_t count = 0;
    for (;;) {
        if (TovrelStandinConnectedDisplays(0, nullptr, &count) != kCGErrorSuccess) {
            return std::nullopt;
        }
        entries.resize(count + 1);
        uint32_t filled = 0;
        if (TovrelStandinConnectedDisplays(static_cast<uint32_t>(entries.size()), entries.data(),
                                           &filled) != kCGErrorSuccess) {
            return std::nullopt;
        }
        if (filled < entries.size()) {
            entries.resize(filled);
            break;
        }
    }
    std::vector<NamedDisplay> displays;
    displays.reserve(entries.size());
    for (const TovrelConnectedDisplay& entry : entries) {
        displays.push_back({entry.id, entry.online, entry.name, entry.description});
    }
    return displays;
}

bool displayServerFound() {
    return TovrelStandinDisplayServer() != nullptr;
}

std::string displayServerSearch() {
    return TovrelStandinDisplayServerSearch();
}

} // namespace Platform

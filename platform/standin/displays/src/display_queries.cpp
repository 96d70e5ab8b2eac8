// The read side of the state-file back end: the census, the main display, bounds and mirroring,
// each read from the state file.
#include "faults.hpp"
#include "state_file.hpp"
#include "state_file_backend.hpp"

#include <tovrel/standin/callers_array.hpp>

#include <ranges>

namespace StandinDisplays::StateFileBackend {

CGError getOnlineDisplayList(uint32_t maxDisplays, CGDirectDisplayID* onlineDisplays,
                             uint32_t* displayCount) {
    if (displayCount == nullptr) {
        return kCGErrorIllegalArgument;
    }
    *displayCount = 0;
    CGError result = kCGErrorSuccess;
    const bool read = withStateFile([&](Json& document, const State& state) {
        bool used = false;
        if (const auto code = takeFault(document, state, "CGGetOnlineDisplayList", {}, used)) {
            result = *code;
            return used;
        }
        *displayCount =
            fillCallersArray(state.displays | std::views::filter(&Display::online), maxDisplays,
                             onlineDisplays, [](const Display& display) { return display.id; });
        return false;
    });
    return read ? result : kCGErrorFailure;
}

CGDirectDisplayID mainDisplayID() {
    CGDirectDisplayID main = 0;
    withStateFile([&](Json&, const State& state) {
        main = state.main;
        return false;
    });
    return main;
}

CGRect displayBounds(CGDirectDisplayID display) {
    CGRect bounds{};
    withStateFile([&](Json&, const State& state) {
        if (const Display* found = findDisplay(state, display)) {
            bounds = CGRect{{found->x, found->y}, {found->width, found->height}};
        }
        return false;
    });
    return bounds;
}

CGDirectDisplayID displayMirrorsDisplay(CGDirectDisplayID display) {
    CGDirectDisplayID mirrored = 0;
    withStateFile([&](Json&, const State& state) {
        if (const Display* found = findDisplay(state, display)) {
            mirrored = found->mirrorOf;
        }
        return false;
    });
    return mirrored;
}

bool switchAvailable() {
    bool available = false;
    withStateFile([&](Json&, const State& state) {
        available = state.skyLight;
        return false;
    });
    return available;
}

CGError connectedDisplays(uint32_t maxDisplays, TovrelConnectedDisplay* displays,
                          uint32_t* displayCount) {
    if (displayCount == nullptr) {
        return kCGErrorIllegalArgument;
    }
    *displayCount = 0;
    const bool read = withStateFile([&](Json&, const State& state) {
        // A display that is not attached has gone: it is not connected.
        *displayCount = fillCallersArray(state.displays | std::views::filter(&Display::attached),
                                         maxDisplays, displays, [](const Display& display) {
                                             TovrelConnectedDisplay entry{};
                                             entry.id = display.id;
                                             entry.online = display.online;
                                             TovrelCopyDisplayName(entry.name, sizeof entry.name,
                                                                   display.name.c_str());
                                             return entry;
                                         });
        return false;
    });
    return read ? kCGErrorSuccess : kCGErrorFailure;
}

bool settingsLost(CGDirectDisplayID display, char* what, size_t whatSize) {
    bool lost = false;
    withStateFile([&](Json&, const State& state) {
        const Display* found = findDisplay(state, display);
        if (found != nullptr && found->online && !found->settingsLost.empty()) {
            lost = true;
            if (what != nullptr && whatSize > 0) {
                const std::string line = found->name + ": " + found->settingsLost;
                TovrelCopyDisplayName(what, whatSize, line.c_str());
            }
        }
        return false;
    });
    return lost;
}

} // namespace StandinDisplays::StateFileBackend

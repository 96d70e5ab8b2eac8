// The read side of the state-file back end: the census, the main display, bounds and mirroring,
// each read from the state file.
#include "faults.hpp"
#include "state_file.hpp"
#include "state_file_backend.hpp"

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
        uint32_t count = 0;
        for (const Display& display : state.displays) {
            if (!display.online) {
                continue;
            }
            if (onlineDisplays != nullptr) {
                if (count == maxDisplays) {
                    break;
                }
                onlineDisplays[count] = display.id;
            }
            ++count;
        }
        *displayCount = count;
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
        uint32_t count = 0;
        for (const Display& display : state.displays) {
            if (!display.attached) {
                continue; // gone, not connected
            }
            if (displays != nullptr) {
                if (count == maxDisplays) {
                    break;
                }
                TovrelConnectedDisplay& entry = displays[count];
                entry = TovrelConnectedDisplay{};
                entry.id = display.id;
                entry.online = display.online;
                TovrelCopyDisplayName(entry.name, sizeof entry.name, display.name.c_str());
            }
            ++count;
        }
        *displayCount = count;
        return false;
    });
    return read ? kCGErrorSuccess : kCGErrorFailure;
}

} // namespace StandinDisplays::StateFileBackend

// The read side of the stand-in display services: the census, the main display, bounds and
// mirroring, each read from the state file.
#include <CoreGraphics/CoreGraphics.h>
#include <tovrel/standin/display_server.h>

#include "faults.hpp"
#include "state_file.hpp"

#include <algorithm>

using namespace StandinDisplays;

CGError CGGetOnlineDisplayList(uint32_t maxDisplays, CGDirectDisplayID* onlineDisplays,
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

CGDirectDisplayID CGMainDisplayID(void) {
    CGDirectDisplayID main = 0;
    withStateFile([&](Json&, const State& state) {
        main = state.main;
        return false;
    });
    return main;
}

CGRect CGDisplayBounds(CGDirectDisplayID display) {
    CGRect bounds{};
    withStateFile([&](Json&, const State& state) {
        if (const Display* found = findDisplay(state, display)) {
            bounds = CGRect{{found->x, found->y}, {found->width, found->height}};
        }
        return false;
    });
    return bounds;
}

// A rectangle with a negative size extends to the left of (or above) its origin.
CGFloat CGRectGetMinX(CGRect rect) {
    return std::min(rect.origin.x, rect.origin.x + rect.size.width);
}

CGFloat CGRectGetMinY(CGRect rect) {
    return std::min(rect.origin.y, rect.origin.y + rect.size.height);
}

CGDirectDisplayID CGDisplayMirrorsDisplay(CGDirectDisplayID display) {
    CGDirectDisplayID mirrored = 0;
    withStateFile([&](Json&, const State& state) {
        if (const Display* found = findDisplay(state, display)) {
            mirrored = found->mirrorOf;
        }
        return false;
    });
    return mirrored;
}

bool TovrelStandinSkyLightAvailable(void) {
    bool available = false;
    withStateFile([&](Json&, const State& state) {
        available = state.skyLight;
        return false;
    });
    return available;
}

// The exported display services: each call goes to the back end this process chose on first
// use. TOVREL_STANDIN_DISPLAYS names a state file; otherwise an X server named by DISPLAY that
// speaks RandR 1.3 or later; otherwise the state file at its default place.
#include <CoreGraphics/CoreGraphics.h>
#include <tovrel/standin/display_backend.h>
#include <tovrel/standin/display_server.h>

#include "state_file.hpp"
#include "state_file_backend.hpp"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>

namespace StandinDisplays {

namespace {

constexpr TovrelDisplayBackend stateFileBackend{
    StateFileBackend::getOnlineDisplayList,
    StateFileBackend::mainDisplayID,
    StateFileBackend::displayBounds,
    StateFileBackend::displayMirrorsDisplay,
    StateFileBackend::beginConfiguration,
    StateFileBackend::configureOrigin,
    StateFileBackend::configureEnabled,
    StateFileBackend::completeConfiguration,
    StateFileBackend::cancelConfiguration,
    StateFileBackend::switchAvailable,
    nullptr,
};

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// The X module sits beside this library, in the build tree and the install tree alike. It is
// loaded only by processes that pick an X server, so the others never need the X libraries.
const TovrelDisplayBackend* openX11() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&CGMainDisplayID), &info) == 0 ||
        info.dli_fname == nullptr) {
        return nullptr;
    }
    const auto module =
        std::filesystem::path(info.dli_fname).parent_path() / "libTovrelX11Displays.so";
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return nullptr;
    }
    // Kept loaded for the life of the process, like the back end it gives.
    auto open =
        reinterpret_cast<TovrelX11DisplaysOpenFunction>(::dlsym(handle, TOVREL_X11_DISPLAYS_OPEN));
    return open != nullptr ? open() : nullptr;
}

const TovrelDisplayBackend& choose() {
    if (!isSet("TOVREL_STANDIN_DISPLAYS") && isSet("DISPLAY")) {
        if (const TovrelDisplayBackend* x11 = openX11()) {
            return *x11;
        }
    }
    return stateFileBackend;
}

const TovrelDisplayBackend& backend() {
    // Chosen once per process, safely across threads.
    static const TovrelDisplayBackend& chosen = choose();
    return chosen;
}

} // namespace
} // namespace StandinDisplays

using StandinDisplays::backend;

CGError CGGetOnlineDisplayList(uint32_t maxDisplays, CGDirectDisplayID* onlineDisplays,
                               uint32_t* displayCount) {
    return backend().getOnlineDisplayList(maxDisplays, onlineDisplays, displayCount);
}

CGDirectDisplayID CGMainDisplayID(void) {
    return backend().mainDisplayID();
}

CGRect CGDisplayBounds(CGDirectDisplayID display) {
    return backend().displayBounds(display);
}

// A rectangle with a negative size extends to the left of (or above) its origin.
CGFloat CGRectGetMinX(CGRect rect) {
    return std::min(rect.origin.x, rect.origin.x + rect.size.width);
}

CGFloat CGRectGetMinY(CGRect rect) {
    return std::min(rect.origin.y, rect.origin.y + rect.size.height);
}

CGDirectDisplayID CGDisplayMirrorsDisplay(CGDirectDisplayID display) {
    return backend().displayMirrorsDisplay(display);
}

CGError CGBeginDisplayConfiguration(CGDisplayConfigRef* config) {
    return backend().beginConfiguration(config);
}

CGError CGConfigureDisplayOrigin(CGDisplayConfigRef config, CGDirectDisplayID display, int32_t x,
                                 int32_t y) {
    return backend().configureOrigin(config, display, x, y);
}

CGError TovrelStandinConfigureDisplayEnabled(CGDisplayConfigRef config, CGDirectDisplayID display,
                                             bool enabled) {
    return backend().configureEnabled(config, display, enabled);
}

CGError CGCompleteDisplayConfiguration(CGDisplayConfigRef config, CGConfigureOption option) {
    return backend().completeConfiguration(config, option);
}

CGError CGCancelDisplayConfiguration(CGDisplayConfigRef config) {
    return backend().cancelConfiguration(config);
}

bool TovrelStandinSkyLightAvailable(void) {
    return backend().switchAvailable();
}

#include "no_server_backend.hpp"

namespace StandinDisplays::NoServerBackend {

CGError getOnlineDisplayList(uint32_t, CGDirectDisplayID*, uint32_t* displayCount) {
    if (displayCount != nullptr) {
        *displayCount = 0;
    }
    return kCGErrorFailure;
}

CGDirectDisplayID mainDisplayID() {
    return 0;
}

CGRect displayBounds(CGDirectDisplayID) {
    return CGRect{};
}

CGDirectDisplayID displayMirrorsDisplay(CGDirectDisplayID) {
    return 0;
}

CGError beginConfiguration(CGDisplayConfigRef* config) {
    if (config != nullptr) {
        *config = nullptr;
    }
    return kCGErrorFailure;
}

CGError configureOrigin(CGDisplayConfigRef, CGDirectDisplayID, int32_t, int32_t) {
    return kCGErrorFailure;
}

CGError configureEnabled(CGDisplayConfigRef, CGDirectDisplayID, bool) {
    return kCGErrorFailure;
}

CGError completeConfiguration(CGDisplayConfigRef, CGConfigureOption) {
    return kCGErrorFailure;
}

CGError cancelConfiguration(CGDisplayConfigRef) {
    return kCGErrorFailure;
}

bool switchAvailable() {
    return false;
}

CGError connectedDisplays(uint32_t, TovrelConnectedDisplay*, uint32_t* displayCount) {
    if (displayCount != nullptr) {
        *displayCount = 0;
    }
    return kCGErrorFailure;
}

bool settingsLost(CGDirectDisplayID, char*, size_t) {
    return false;
}

} // namespace StandinDisplays::NoServerBackend

#pragma once

#include <tovrel/standin/display_backend.h>

// The display services of a process that found no display server: every call fails, so that
// nothing is shown, saved or changed on displays that do not exist.
namespace StandinDisplays::NoServerBackend {

CGError getOnlineDisplayList(uint32_t maxDisplays, CGDirectDisplayID* onlineDisplays,
                             uint32_t* displayCount);
CGDirectDisplayID mainDisplayID();
CGRect displayBounds(CGDirectDisplayID display);
CGDirectDisplayID displayMirrorsDisplay(CGDirectDisplayID display);
CGError beginConfiguration(CGDisplayConfigRef* config);
CGError configureOrigin(CGDisplayConfigRef config, CGDirectDisplayID display, int32_t x, int32_t y);
CGError configureEnabled(CGDisplayConfigRef config, CGDirectDisplayID display, bool enabled);
CGError completeConfiguration(CGDisplayConfigRef config, CGConfigureOption option);
CGError cancelConfiguration(CGDisplayConfigRef config);
bool switchAvailable();
CGError connectedDisplays(uint32_t maxDisplays, TovrelConnectedDisplay* displays,
                          uint32_t* displayCount);
bool settingsLost(CGDirectDisplayID display, char* what, size_t whatSize);

} // namespace StandinDisplays::NoServerBackend

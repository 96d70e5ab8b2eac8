#pragma once

#include <tovrel/standin/display_backend.h>

// The state-file back end: the stand-in display server whose whole state is one JSON file.
namespace StandinDisplays::StateFileBackend {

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

} // namespace StandinDisplays::StateFileBackend

// Entry points of the stand-in display server that exist only on the stand-in: the enable switch
// library adds its changes through them. Product code never includes this header.
#pragma once

#include <CoreGraphics/CoreGraphics.h>

// Adds a switch-on or switch-off of `display` to the pending transaction, after consulting the
// state file's faults for "SLSConfigureDisplayEnabled". Switching on a display that is no
// longer attached fails with kCGErrorFailure.
CG_EXTERN CGError TovrelStandinConfigureDisplayEnabled(CGDisplayConfigRef config,
                                                       CGDirectDisplayID display, bool enabled);

// Whether the state file lets the display-enable switch be bound ("skyLight").
CG_EXTERN bool TovrelStandinSkyLightAvailable(void);

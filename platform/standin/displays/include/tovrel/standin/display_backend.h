// The display services of a process come from one back end, chosen once on first use: the
// state file, or an X server through the RandR module that sits beside this library. Both fill
// in this table; the exported Quartz calls forward to it. Product code never includes this.
#pragma once

#include <CoreGraphics/CoreGraphics.h>

typedef struct TovrelDisplayBackend {
    CGError (*getOnlineDisplayList)(uint32_t maxDisplays, CGDirectDisplayID* onlineDisplays,
                                    uint32_t* displayCount);
    CGDirectDisplayID (*mainDisplayID)(void);
    CGRect (*displayBounds)(CGDirectDisplayID display);
    CGDirectDisplayID (*displayMirrorsDisplay)(CGDirectDisplayID display);
    CGError (*beginConfiguration)(CGDisplayConfigRef* config);
    CGError (*configureOrigin)(CGDisplayConfigRef config, CGDirectDisplayID display, int32_t x,
                               int32_t y);
    CGError (*configureEnabled)(CGDisplayConfigRef config, CGDirectDisplayID display, bool enabled);
    CGError (*completeConfiguration)(CGDisplayConfigRef config, CGConfigureOption option);
    CGError (*cancelConfiguration)(CGDisplayConfigRef config);
    // Whether a process may bind the display-enable switch.
    bool (*switchAvailable)(void);
} TovrelDisplayBackend;

// The X back end's one entry point (libTovrelX11Displays.so): connects to the server named by
// DISPLAY and answers its table, or null when no server there speaks RandR 1.3 or later.
#define TOVREL_X11_DISPLAYS_OPEN "TovrelX11DisplaysOpen"
typedef const TovrelDisplayBackend* (*TovrelX11DisplaysOpenFunction)(void);

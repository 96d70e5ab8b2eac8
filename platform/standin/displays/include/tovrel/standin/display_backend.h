// The display services of a process come from one back end, chosen once on first use: the
// state file, or an X server through the RandR module that sits beside this library. Both fill
// in this table; the exported Quartz calls forward to it. Product code never includes this.
#pragma once

#include <CoreGraphics/CoreGraphics.h>

typedef struct TovrelConnectedDisplay {
    CGDirectDisplayID id;
    bool online;          // switched on (part of the arrangement)
    char name[64];        // the name a person knows, NUL-terminated UTF-8, cut to 63 bytes
    char description[64]; // a second name, maybe empty
} TovrelConnectedDisplay;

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
    // Connected displays, online or switched off, in the server's order, with their names.
    CGError (*connectedDisplays)(uint32_t maxDisplays, TovrelConnectedDisplay* displays,
                                 uint32_t* displayCount);
} TovrelDisplayBackend;

// Every real back-end module exports this one C entry point. It connects to its server (with
// a time limit: a stopped server must not hang it) and returns its table, or null when its
// server is not there or does not answer. It never exits or aborts the process.
#define TOVREL_DISPLAYS_OPEN "TovrelDisplaysOpen"
typedef const TovrelDisplayBackend* (*TovrelDisplaysOpenFunction)(void);

// The X back end's one entry point (libTovrelX11Displays.so): connects to the server named by
// DISPLAY and answers its table, or null when no server there speaks RandR 1.3 or later.
#define TOVREL_X11_DISPLAYS_OPEN "TovrelX11DisplaysOpen"
typedef const TovrelDisplayBackend* (*TovrelX11DisplaysOpenFunction)(void);

// The display services of a process come from one back end, chosen once on first use: the
// state file, or a real display server through a module that sits beside this library. Each
// fills in this table; the exported Quartz calls forward to it. Product code never includes this.
#pragma once

#include <CoreGraphics/CoreGraphics.h>
#include <tovrel/standin/display_server.h>

#include <stddef.h>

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
    // Whether `display`, online now, lacks a mode, scale or rotation that this back end recorded
    // for it when it was switched off (in this process or another); then `what` gets one line for
    // people, such as "DP-1: scale 1 instead of 2". False when it has them, when nothing was
    // recorded, and for a back end whose server puts them back itself.
    bool (*settingsLost)(CGDirectDisplayID display, char* what, size_t whatSize);
} TovrelDisplayBackend;

// Copies a name into a TovrelConnectedDisplay field, cut at a character boundary to fit.
static inline void TovrelCopyDisplayName(char* field, size_t fieldSize, const char* name) {
    size_t length = 0;
    while (name[length] != '\0' && length + 1 < fieldSize) {
        ++length;
    }
    if (name[length] != '\0') {
        // Cut: drop a UTF-8 sequence that would be left incomplete.
        while (length > 0 && (name[length] & 0xC0) == 0x80) {
            --length;
        }
    }
    for (size_t i = 0; i < length; ++i) {
        field[i] = name[i];
    }
    field[length] = '\0';
}

// The one entry point of every real server's module (libTovrelX11Displays.so, ...): connects to
// its server, within a time limit, and answers its table; null when that server is not there or
// does not answer. It never ends the process.
#define TOVREL_DISPLAYS_OPEN "TovrelDisplaysOpen"
typedef const TovrelDisplayBackend* (*TovrelDisplaysOpenFunction)(void);
// Optional beside it: a short static text of why the last TovrelDisplaysOpen answered null
// ("no answer in 10 s"), for the message that no display server was found.
#define TOVREL_DISPLAYS_WHY_NOT "TovrelDisplaysWhyNot"
typedef const char* (*TovrelDisplaysWhyNotFunction)(void);
// Optional beside them, in the modules of Wayland compositors: the interface names of the
// globals that the display services saw the compositor at `socketPath` offer just now, handed
// over right before TovrelDisplaysOpen, so that the module's open does not ask the compositor the
// same question again. The strings are copied.
#define TOVREL_DISPLAYS_OFFERED "TovrelDisplaysOffered"
typedef void (*TovrelDisplaysOfferedFunction)(const char* socketPath, const char* const* interfaces,
                                              size_t count);

// Entry points of the Linux display services that the Mac has no counterpart for: the enable
// switch library adds its changes through them, and tools ask which server answers and which
// displays it has. Product code never includes this header.
#pragma once

#include <CoreGraphics/CoreGraphics.h>

#include <stddef.h>

// Adds a switch-on or switch-off of `display` to the pending transaction, after consulting the
// state file's faults for "SLSConfigureDisplayEnabled". Switching on a display that is no
// longer attached fails with kCGErrorFailure.
CG_EXTERN CGError TovrelStandinConfigureDisplayEnabled(CGDisplayConfigRef config,
                                                       CGDirectDisplayID display, bool enabled);

// Whether the state file lets the display-enable switch be bound ("skyLight").
CG_EXTERN bool TovrelStandinSkyLightAvailable(void);

// One connected display, online or switched off, with the names a person knows it by.
typedef struct TovrelConnectedDisplay {
    CGDirectDisplayID id;
    bool online;
    char name[64];        // unique: the output's or connector's name; NUL-terminated UTF-8
    char description[64]; // a second name, such as the product; may be empty
} TovrelConnectedDisplay;

// The connected displays, online or not, in the server's order. With `displays` null, only the
// count. Fails like the online list when there is no display server.
CG_EXTERN CGError TovrelStandinConnectedDisplays(uint32_t maxDisplays,
                                                 TovrelConnectedDisplay* displays,
                                                 uint32_t* displayCount);

// Whether `display` came back on without the mode, scale or rotation recorded when it was
// switched off; `what` then says which (see TovrelDisplayBackend::settingsLost).
CG_EXTERN bool TovrelStandinDisplaySettingsLost(CGDirectDisplayID display, char* what,
                                                size_t whatSize);

// Which display server this process answers from ("state file", "X11", ...), or null when it
// found none.
CG_EXTERN const char* TovrelStandinDisplayServer(void);

// Where no display server was found: each variable tried and what it led to, a line each
// ("WAYLAND_DISPLAY=wayland-0: KWin: no answer in 10 s"); empty otherwise.
CG_EXTERN const char* TovrelStandinDisplayServerSearch(void);

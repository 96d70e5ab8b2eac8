// The stand-in for the private display-enable switch. Product code binds it at run time with
// dlopen and dlsym, exactly as on the Mac; it adds its change to the open transaction of the
// stand-in display server.
#include <CoreGraphics/CoreGraphics.h>
#include <tovrel/standin/display_server.h>

CG_EXTERN CGError SLSConfigureDisplayEnabled(CGDisplayConfigRef config, uint32_t display,
                                             bool enabled);

CGError SLSConfigureDisplayEnabled(CGDisplayConfigRef config, uint32_t display, bool enabled) {
    return TovrelStandinConfigureDisplayEnabled(config, display, enabled);
}

#pragma once

#include "monitors_config.hpp"

#include <systemd/sd-bus.h>

// The bodies of org.gnome.Mutter.DisplayConfig's two calls that the display services use.
namespace MutterDisplays {

// Reads GetCurrentState's reply, (u a((ssss)a(siiddada{sv})a{sv}) a(iiduba(ssss)a{sv}) a{sv}),
// into `state`, passing over properties it does not know. A negative errno when the reply is
// not of that form, or holds what no monitors can have (see plausible).
int readMonitorState(sd_bus_message* reply, MonitorState& state);

// Appends ApplyMonitorsConfig's logical monitors and properties,
// a(iiduba(ssa{sv})) a{sv}, to a call that already holds the serial and the method.
int appendMonitorsConfig(sd_bus_message* call, const MonitorsConfig& config);

} // namespace MutterDisplays

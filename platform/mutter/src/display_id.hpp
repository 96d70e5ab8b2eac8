#pragma once

#include "monitor_state.hpp"

// A monitor's display identifier: the 32-bit FNV-1a hash of its connector, vendor, product and
// serial (each followed by a NUL byte), 1 in place of 0. It is the same in every process and
// for as long as the monitor stays on that connector, switched on or off, and even across a
// restart of Mutter; two monitors of one model on two connectors differ by the connector.
namespace MutterDisplays {

CGDirectDisplayID displayId(const MonitorKey& key);

} // namespace MutterDisplays

#pragma once

// The devices hosted in a running PipeWire server as its own sinks and sources, until SIGINT
// or SIGTERM (status 0) or until the server goes away (status 1). A server that cannot be
// reached, or whose graph runs at another rate than the devices, is refused with one line and
// status 1.

#include "served_device.hpp"
#include "stop_notice.hpp"

#include <optional>
#include <string>
#include <vector>

namespace AudioHost {

// `remote`: none for the default server. The stop signals must be blocked already (notice).
int serveInPipeWire(AudioServerPlugInDriverRef driver, const std::vector<ServedDevice>& devices,
                    const std::optional<std::string>& remote, StopNotice& notice);

} // namespace AudioHost

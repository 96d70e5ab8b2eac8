#pragma once

// The devices hosted in a running JACK server, one client per device, until SIGINT or SIGTERM
// (status 0) or until the server goes away (status 1). A server that cannot be joined or runs
// at another rate than the devices is refused with one line and status 1.

#include "served_device.hpp"
#include "stop_notice.hpp"

#include <optional>
#include <string>
#include <vector>

namespace AudioHost {

// `server`: none for the default server. The stop signals must be blocked already (notice).
int serveInJack(AudioServerPlugInDriverRef driver, const std::vector<ServedDevice>& devices,
                const std::optional<std::string>& server, StopNotice& notice);

} // namespace AudioHost

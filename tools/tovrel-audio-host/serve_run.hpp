#pragma once

// `tovrel-audio-host serve`: the driver module hosted in a running JACK server, one client per
// device, until SIGINT or SIGTERM (status 0) or until the server goes away (status 1). A server
// that cannot be joined, runs at another rate than the devices, or a module that does not load
// is refused with one line and status 1.

#include <optional>
#include <string>

namespace AudioHost {

struct ServeRequest {
    std::string modulePath;
    std::optional<std::string> server; // none: the default server
};

int runServe(const ServeRequest& request);

} // namespace AudioHost

#pragma once

// `tovrel-audio-host serve`: the driver module loaded, its devices read from its properties, and
// the devices hosted in the running sound server until a stop signal or the server's going.
// A module that does not load is refused with one line and status 1.

#include <optional>
#include <string>

namespace AudioHost {

struct ServeRequest {
    std::string modulePath;
    std::optional<std::string> server; // none: the default server
};

int runServe(const ServeRequest& request);

} // namespace AudioHost

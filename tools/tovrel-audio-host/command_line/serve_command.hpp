#pragma once

// `tovrel-audio-host serve`: the driver module loaded, its devices read from its properties, and
// the devices hosted in the running sound server until a stop signal or the server's going:
// natively in PipeWire, or as JACK clients. A module that does not load is refused with one line
// and status 1.

#include <optional>
#include <string>

namespace AudioHost {

// Which server hosts the devices.
enum class ServerChoice {
    automatic, // PipeWire when it answers (the desktop's sound server), JACK otherwise
    jack,
    pipewire,
};

struct ServeRequest {
    std::string modulePath;
    std::optional<std::string> server; // JACK's server name, or PipeWire's remote; none: default
    ServerChoice choice = ServerChoice::automatic;
};

int runServe(const ServeRequest& request);

} // namespace AudioHost

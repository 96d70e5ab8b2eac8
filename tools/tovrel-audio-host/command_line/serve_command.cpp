#include "serve_command.hpp"

#include "driver_client.hpp"
#include "jack_serve.hpp"
#include "pipewire_serve.hpp"
#include "pipewire_session.hpp"
#include "serve_lines.hpp"
#include "served_devices.hpp"
#include "stop_notice.hpp"

#include <tovrel/speakers/driver_loader.hpp>

#include <csignal>

namespace AudioHost {
namespace {

// A server name alone keeps its old meaning, a JACK server's; otherwise the desktop's own sound
// server, PipeWire, when one answers.
bool hostedInPipeWire(const ServeRequest& request) {
    switch (request.choice) {
    case ServerChoice::jack:
        return false;
    case ServerChoice::pipewire:
        return true;
    case ServerChoice::automatic:
        break;
    }
    return !request.server && pipewireAnswers(std::nullopt);
}

} // namespace

int runServe(const ServeRequest& request) {
    // A server that dies closes its sockets under the clients; a write to one must fail with an
    // error that serve reports, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any server library starts a thread, so that none of them takes the stop signals.
    blockStopSignals();
    StopNotice notice;

    const auto driver = SpeakersLoader::loadDriver(request.modulePath);
    if (!driver) {
        return refuse(driver.error());
    }
    const auto devices = servedDevices(DriverClient(*driver));
    if (!devices) {
        return refuse(devices.error());
    }
    if (hostedInPipeWire(request)) {
        return serveInPipeWire(*driver, *devices, request.server, notice);
    }
    return serveInJack(*driver, *devices, request.server, notice);
}

} // namespace AudioHost

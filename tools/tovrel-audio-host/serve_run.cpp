#include "serve_run.hpp"

#include "device_client.hpp"
#include "driver_client.hpp"
#include "jack_connection.hpp"
#include "served_devices.hpp"
#include "stop_notice.hpp"

#include <tovrel/speakers/driver_loader.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace AudioHost {
namespace {

int refuse(const std::string& message) {
    std::cerr << "tovrel-audio-host: " << message << std::endl;
    return 1;
}

std::string quotedNames(const std::vector<DeviceClient>& clients) {
    std::string text;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == clients.size() ? " and " : ", ");
        text += "\"" + clients[i].device().name + "\"";
    }
    return text;
}

// A loop: a device that gives back on its capture ports what its playback ports take.
bool loops(const ServedDevice& device) {
    return device.outputChannels != 0 && device.inputChannels != 0;
}

void printLatencies(const std::vector<DeviceClient>& clients, Float64 rate) {
    for (const DeviceClient& client : clients) {
        const ServedDevice& device = client.device();
        if (!loops(device)) {
            continue;
        }
        const UInt32 latency = client.state().cycle.latency.load();
        std::printf("\"%s\" loop latency: %u frames (%.3f ms) from its playback ports to its "
                    "capture ports\n",
                    device.name.c_str(), latency, latency * 1000.0 / rate);
    }
}

void printSummary(const DeviceClient& client) {
    const DeviceClientState& state = client.state();
    const CycleCounters& counters = state.cycle.counters;
    std::string line = "\"" + client.device().name +
                       "\": " + std::to_string(counters.cycles.load()) + " cycles, " +
                       std::to_string(state.xruns.load()) + " xruns, " +
                       std::to_string(counters.gaps.load()) + " gaps in the frame clock, ";
    if (const auto drift = cycleDriftPpm(state.cycle)) {
        char ppm[32];
        std::snprintf(ppm, sizeof ppm, "%+.2f", *drift);
        line += "drift " + std::string(ppm) + " ppm";
    } else {
        line += "drift not measured (shorter than one zero time stamp period)";
    }
    if (const UInt32 latency = state.cycle.latency.load();
        loops(client.device()) && latency != state.startLatency) {
        line += ", loop latency grew to " + std::to_string(latency) + " frames with longer cycles";
    }
    if (const auto oversized = counters.oversized.load(); oversized != 0) {
        line += ", " + std::to_string(oversized) + " cycles too long to carry, passed over";
    }
    if (const auto failed = counters.failedOperations.load(); failed != 0) {
        line += ", " + std::to_string(failed) + " IO operations failed";
    }
    std::printf("%s\n", line.c_str());
}

} // namespace

int runServe(const ServeRequest& request) {
    silenceJackMessages();
    // A server that dies closes its sockets under the clients; a write to one must fail with an
    // error that serve reports, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any JACK thread exists, so that none of them takes the stop signals.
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
    std::vector<DeviceClient> clients;
    clients.reserve(devices->size());
    for (const ServedDevice& device : *devices) {
        auto client = DeviceClient::open(*driver, device, request.server, &notice);
        if (!client) {
            return refuse(client.error());
        }
        clients.push_back(std::move(*client));
    }
    notice.clients = static_cast<int>(clients.size());
    const ClockPairing pairing = pairHostAndServerClocks();
    for (DeviceClient& client : clients) {
        if (auto started = client.start(pairing); !started) {
            return refuse(started.error());
        }
    }

    const jack_nframes_t period = jack_get_buffer_size(clients.front().handle());
    const jack_nframes_t rate = jack_get_sample_rate(clients.front().handle());
    printLatencies(clients, rate);
    std::printf("running: %s on %s at %u Hz, %u frames a cycle\n", quotedNames(clients).c_str(),
                serverLabel(request.server).c_str(), rate, period);
    std::fflush(stdout);

    const StopReason reason = waitForStop(notice);
    for (DeviceClient& client : clients) {
        client.stop();
    }
    for (const DeviceClient& client : clients) {
        printSummary(client);
    }
    std::fflush(stdout);
    if (reason == StopReason::serverGone) {
        refuse(serverLabel(request.server) + " went away");
        // Closing a client whose server has gone can deadlock inside libjack (1.9.21: the close
        // and the library's own thread wait on one lock), so the clients are not closed: IO is
        // stopped and everything is written, the process ends here and the system takes back
        // the rest.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    if (reason == StopReason::clientDropped) {
        return refuse(serverLabel(request.server) + " dropped a client that kept it waiting");
    }
    return 0;
}

} // namespace AudioHost

#include "pipewire_serve.hpp"

#include "clock_pairing.hpp"
#include "device_nodes.hpp"
#include "graph_settings.hpp"
#include "pipewire_session.hpp"
#include "profiler_watch.hpp"
#include "serve_lines.hpp"
#include "session_manager_watch.hpp"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace AudioHost {
namespace {

// The graph's clock: the monotonic clock, in microseconds.
std::uint64_t monotonicUsecs() {
    // 2 s and 5,000,999 ns give 2,000,000 + 5,000 = 2,005,000; the part below a microsecond is
    // dropped.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

// Joins the sinks and the sources there are, in device order: a; a and b; a, b and c. The test for
// the first name comes before the one for the last, so a single name gets no "and" before it.
std::string nodeList(const std::vector<DeviceNodes>& nodes) {
    std::vector<std::string> names;
    for (const DeviceNodes& node : nodes) {
        names.push_back(node.names().sink);
        if (!node.names().source.empty()) {
            names.push_back(node.names().source);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

// A refusal once nodes exist: they are removed and the device's IO stopped first, with the
// session's loop locked.
int refuseWithNodes(std::vector<DeviceNodes>& nodes, const std::string& message) {
    // The caller's vector outlives its lock, so the nodes are destroyed here, while the lock their
    // destructor needs is still held.
    for (DeviceNodes& node : nodes) {
        node.stop();
    }
    nodes.clear();
    return refuse(message);
}

// Until every stream is connected, or one failed, or the server went, or serve was told to stop;
// with the loop locked. What went wrong with a stream, or nothing.
std::string waitUntilConnected(PipeWireSession& session, const std::vector<DeviceNodes>& nodes) {
    for (;;) {
        session.roundTrip();
        const bool allReady =
            std::all_of(nodes.begin(), nodes.end(), [](const DeviceNodes& n) { return n.ready(); });
        for (const DeviceNodes& node : nodes) {
            if (std::string problem = node.streamProblem(); !problem.empty()) {
                return problem;
            }
        }
        if (allReady || session.serverGone() || session.stopSignalled()) {
            return {};
        }
    }
}

// Every device's nodes made anew and connected, their xruns followed under their new ids; with
// the loop locked. What went wrong, or nothing.
std::string renewNodes(PipeWireSession& session, std::vector<DeviceNodes>& nodes,
                       std::vector<XrunTally>& tallies) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        tallies[i].forget(nodes[i].sinkNodeId());
        tallies[i].forget(nodes[i].sourceNodeId());
        if (auto renewed = nodes[i].renew(session); !renewed) {
            return renewed.error();
        }
    }
    if (std::string problem = waitUntilConnected(session, nodes); !problem.empty()) {
        return problem;
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        tallies[i].watch(nodes[i].sinkNodeId());
        tallies[i].watch(nodes[i].sourceNodeId());
    }
    return {};
}

} // namespace

int serveInPipeWire(AudioServerPlugInDriverRef driver, const std::vector<ServedDevice>& devices,
                    const std::optional<std::string>& remote, StopNotice& notice) {
    notice.clients = 1; // the one connection
    auto session = PipeWireSession::connect(remote, &notice);
    if (!session) {
        return refuse(session.error());
    }
    std::vector<DeviceNodes> nodes;
    nodes.reserve(devices.size());
    UInt32 rate = 0;
    {
        const PipeWireSession::Lock lock(**session);
        const auto settings = readGraphSettings(**session);
        if (!settings && (*session)->stopSignalled()) {
            return 0; // stopped before anything was served
        }
        if (!settings) {
            return refuse(pipewireLabel(remote) + " tells nothing of its graph's rate");
        }
        rate = settings->runningRate();
        for (const ServedDevice& device : devices) {
            if (static_cast<Float64>(rate) != device.nominalRate) {
                return refuse(pipewireLabel(remote) + " runs its graph at " + std::to_string(rate) +
                              " Hz; \"" + device.name + "\" runs at " +
                              std::to_string(static_cast<long long>(device.nominalRate)) +
                              " Hz only");
            }
            // Two nodes of one name would leave players and recorders guessing.
            for (const std::string& name : {nodeNamesOf(device).sink, nodeNamesOf(device).source}) {
                if (!name.empty() &&
                    std::find(settings->nodeNames.begin(), settings->nodeNames.end(), name) !=
                        settings->nodeNames.end()) {
                    return refuseWithNodes(nodes, pipewireLabel(remote) +
                                                      " already has a node named " + name +
                                                      " (is serve running already?)");
                }
            }
            auto made = DeviceNodes::create(**session, driver, device, &notice);
            if (!made) {
                return refuseWithNodes(nodes, made.error());
            }
            nodes.push_back(std::move(*made));
        }
        const ClockPairing pairing = pairHostClockWith(monotonicUsecs);
        for (DeviceNodes& node : nodes) {
            if (auto started = node.start(pairing); !started) {
                return refuseWithNodes(nodes, started.error());
            }
        }
        if (const std::string problem = waitUntilConnected(**session, nodes); !problem.empty()) {
            return refuseWithNodes(nodes, problem);
        }
    }
    // Told to stop before the devices ran: they are removed, and the summary says what ran.
    const bool stoppedEarly = (*session)->stopSignalled();

    // The xruns of each device: those of the drivers its nodes follow, as the server counts
    // them. Unknown when the server has no profiler.
    std::vector<XrunTally> tallies(nodes.size());
    std::unique_ptr<ProfilerWatch> profiler;
    if (!stoppedEarly) {
        const PipeWireSession::Lock lock(**session);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            tallies[i].watch(nodes[i].sinkNodeId());
            tallies[i].watch(nodes[i].sourceNodeId());
        }
        auto watch = ProfilerWatch::start(**session, [&tallies](const ProfiledCycle& cycle) {
            for (XrunTally& tally : tallies) {
                tally.note(cycle);
            }
        });
        if (watch) {
            profiler = std::move(*watch);
        }
    }

    for (const DeviceNodes& node : nodes) {
        if (loops(node.device()) && !stoppedEarly) {
            std::printf("%s\n", latencyLine(node.device(), kLoopLatencyFrames, rate,
                                            "from its sink " + node.names().sink +
                                                " to its source " + node.names().source)
                                    .c_str());
        }
    }
    if (!stoppedEarly) {
        std::printf("running: %s on %s at %u Hz as nodes %s\n", quotedNames(devices).c_str(),
                    pipewireLabel(remote).c_str(), rate, nodeList(nodes).c_str());
    }
    const auto unwritten = outputFailure();

    // WirePlumber 0.4 (with PipeWire 0.3) restarted sets again the format and port configuration
    // of each node it finds and waits until the node's ports are made anew. A stream that has
    // carried sound keeps the format it ran with, so the same format and configuration change
    // nothing, no port is made again, and WirePlumber waits for ever and holds back every link of
    // the desktop. The nodes are made anew once the session manager has gone, so that the next
    // one meets them as when serve starts before it, and finds a stream that was linked to them
    // waiting for its target. WirePlumber 0.5 takes up the nodes it finds.
    std::unique_ptr<SessionManagerWatch> sessionManager;
    if (!stoppedEarly && !unwritten && !pipewireLibraryIsOneOrLater()) {
        const PipeWireSession::Lock lock(**session);
        if (auto watch = SessionManagerWatch::start(**session, notice); watch) {
            sessionManager = std::move(*watch);
        }
    }
    StopReason reason = unwritten ? StopReason::outputFailed : waitForStop(notice);
    while (reason == StopReason::sessionManagerGone) {
        {
            const PipeWireSession::Lock lock(**session);
            if (const std::string problem = renewNodes(**session, nodes, tallies);
                !problem.empty()) {
                profiler.reset();
                sessionManager.reset();
                return refuseWithNodes(nodes, problem);
            }
        }
        reason = waitForStop(notice);
    }
    if (sessionManager) {
        const PipeWireSession::Lock lock(**session);
        sessionManager.reset();
    }
    if (reason == StopReason::signal && profiler) {
        const PipeWireSession::Lock lock(**session);
        profiler->awaitNextProfile();
    }
    if (reason == StopReason::serverGone) {
        for (DeviceNodes& node : nodes) {
            node.stopWithoutServer();
        }
    } else {
        const PipeWireSession::Lock lock(**session);
        for (DeviceNodes& node : nodes) {
            node.stop();
        }
    }
    {
        const PipeWireSession::Lock lock(**session);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const auto xruns = profiler ? std::optional(tallies[i].xruns()) : std::nullopt;
            std::printf("%s\n", summaryLine(nodes[i].state().cycle, xruns).c_str());
        }
        profiler.reset();
        nodes.clear();
    }
    std::fflush(stdout);
    if (reason == StopReason::outputFailed) {
        return refuse("could not write the output: " + *unwritten);
    }
    if (reason == StopReason::serverGone) {
        return refuse(pipewireLabel(remote) + " went away");
    }
    if (reason == StopReason::rateChanged) {
        return refuse(pipewireLabel(remote) + " changed its graph's rate to " +
                      std::to_string(notice.leftRate.load()) + " Hz; the devices run at " +
                      std::to_string(rate) + " Hz only: they were removed");
    }
    return 0;
}

} // namespace AudioHost

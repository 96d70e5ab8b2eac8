// The cost per cycle of named PipeWire nodes, as the server's profiler reports it (what pw-top
// shows as BUSY: from a node's wake-up to its finish), over some seconds of the running graph,
// with the cycles in which any of them was still running when the driver looked (its xruns).
//   pipewire_node_cost SECONDS NODE...
// One line per node: "NAME cycles N busy-mean-us M busy-median-us P busy-p99-us Q late L".

#include "pipewire_session.hpp"
#include "profiler_watch.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

struct NodeCost {
    std::vector<double> busyUsecs;
    std::size_t late = 0;
};

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[at];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pipewire_node_cost SECONDS NODE...\n");
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    std::map<std::string, NodeCost> costs;
    for (int i = 2; i < argc; ++i) {
        costs[argv[i]];
    }
    AudioHost::StopNotice notice;
    auto session = AudioHost::PipeWireSession::connect(std::nullopt, &notice);
    if (!session) {
        std::fprintf(stderr, "%s\n", session.error().c_str());
        return 1;
    }
    std::unique_ptr<AudioHost::ProfilerWatch> watch;
    {
        const AudioHost::PipeWireSession::Lock lock(**session);
        auto started = AudioHost::ProfilerWatch::start(
            **session, [&costs](const AudioHost::ProfiledCycle& cycle) {
                for (const AudioHost::ProfiledFollower& follower : cycle.followers) {
                    const auto found = costs.find(follower.name);
                    if (found == costs.end()) {
                        continue;
                    }
                    if (!follower.finished) {
                        ++found->second.late;
                    } else if (follower.finishNsec >= follower.awakeNsec) {
                        found->second.busyUsecs.push_back(
                            static_cast<double>(follower.finishNsec - follower.awakeNsec) / 1000.0);
                    }
                }
            });
        if (!started) {
            std::fprintf(stderr, "%s\n", started.error().c_str());
            return 1;
        }
        watch = std::move(*started);
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const AudioHost::PipeWireSession::Lock lock(**session);
    watch.reset();
    for (const auto& [name, cost] : costs) {
        const double mean = cost.busyUsecs.empty() ? 0
                                                   : std::accumulate(cost.busyUsecs.begin(),
                                                                     cost.busyUsecs.end(), 0.0) /
                                                         static_cast<double>(cost.busyUsecs.size());
        std::printf(
            "%s cycles %zu busy-mean-us %.2f busy-median-us %.2f busy-p99-us %.2f late %zu\n",
            name.c_str(), cost.busyUsecs.size() + cost.late, mean, percentile(cost.busyUsecs, 0.5),
            percentile(cost.busyUsecs, 0.99), cost.late);
    }
    return 0;
}

#pragma once

// The server's own account of its cycles, as pw-top reads it: PipeWire's profiler tells, for
// each cycle of each driver, the driver's xrun count so far and when each follower node was
// signalled, woke and finished. serve counts the xruns of the drivers its nodes follow from it;
// the benchmark takes the nodes' cost per cycle from it.

#include "pipewire_session.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace AudioHost {

struct ProfiledFollower {
    std::uint32_t id = 0;
    std::string name;
    std::int64_t signalNsec = 0; // when the node was told to run
    std::int64_t awakeNsec = 0;  // when it started
    std::int64_t finishNsec = 0; // when it was done
    bool finished = true;        // false: still running when the driver looked, it was late
    // The node's own xruns since it started, as the server counts them (PipeWire 1.x sends it
    // with each block); none from 0.3, which counts only the driver's.
    std::optional<std::uint32_t> xrunCount;
};

struct ProfiledCycle {
    std::uint32_t driverId = 0;
    std::string driverName;
    std::int32_t xrunCount = 0; // the driver's xruns since it started
    std::uint64_t duration = 0; // the cycle's frames
    ProfiledFollower driver;    // the driver's own block
    std::vector<ProfiledFollower> followers;
};

// Each profiled cycle in the server's order, on the session's loop thread.
using ProfileSink = std::function<void(const ProfiledCycle&)>;

class ProfilerWatch {
public:
    // Binds the server's profiler with the session's loop locked; refused when the server has
    // none (its profiler module is not loaded).
    static std::expected<std::unique_ptr<ProfilerWatch>, std::string>
    start(PipeWireSession& session, ProfileSink sink);

    ProfilerWatch(const ProfilerWatch&) = delete;
    ProfilerWatch& operator=(const ProfilerWatch&) = delete;
    ~ProfilerWatch(); // with the session's loop locked

    // The profiler sends what it gathered about once a second: waits, with the session's loop
    // locked, for the next sending, so that the cycles run until now have all been seen; false
    // when none came within one and a half seconds (an idle graph sends none).
    bool awaitNextProfile();

private:
    ProfilerWatch() = default;
    static void noteGlobal(void* data, uint32_t id, uint32_t permissions, const char* type,
                           uint32_t version, const spa_dict* props);
    static void noteProfile(void* data, const spa_pod* pod);

    ProfileSink sink_;
    pw_thread_loop* loop_ = nullptr;
    std::uint64_t profiles_ = 0;
    pw_registry* registry_ = nullptr;
    spa_hook registryListener_{};
    pw_proxy* profiler_ = nullptr;
    spa_hook profilerListener_{};
};

// The xruns of some nodes as the server reports them, what pw-top shows as their errors. From
// PipeWire 1.x each node's own count comes with its block: the tally is the sum of the watched
// nodes' counts. 0.3 sends only the driver's count and each node's state when the driver looked:
// the tally is then the cycles with one of the nodes in which a node of the graph had not
// finished, or in which the driver counted an xrun of its own.
class XrunTally {
public:
    void watch(std::uint32_t nodeId) { nodes_.push_back(nodeId); }
    void watchName(const std::string& nodeName) { names_.push_back(nodeName); }
    // Stops following `nodeId`, a node that was destroyed: what it counted stays, and a node the
    // server makes later under the same id (it reuses them) is not taken for it.
    void forget(std::uint32_t nodeId);
    void note(const ProfiledCycle& cycle);
    std::uint64_t xruns() const;

private:
    struct DriverCount {
        std::uint32_t driver;
        std::int32_t count;
    };
    struct NodeCount {
        std::uint32_t node;
        std::uint32_t count;
    };
    bool isWatched(const ProfiledFollower& block) const;

    std::vector<std::uint32_t> nodes_;
    std::vector<std::string> names_;
    std::vector<DriverCount> drivers_;
    std::vector<NodeCount> nodeCounts_; // the latest count of each watched node (1.x)
    std::uint64_t lateCycles_ = 0;      // 0.3's tally
    std::uint64_t forgotten_ = 0;       // what the nodes no longer followed counted
};

} // namespace AudioHost

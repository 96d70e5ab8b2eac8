/*
 * Turns the profiler's binary reports into ProfiledCycle values and counts xruns from them.
 * ProfilerWatch finds the server's profiler through the registry, and each report it receives is
 * parsed object by object and passed to the sink given at the start. XrunTally is independent of
 * the connection: it is given cycles one at a time and picks out the blocks of the nodes it
 * follows. Registry and profiler events arrive on the session's loop thread, which shares the
 * watch's state with callers holding the loop's lock. Where blocks carry a node's own xrun count
 * the tally uses it; otherwise it counts disturbed cycles.
 */
#include "profiler_watch.hpp"

#include "pipewire_calls.hpp"

#include <spa/param/profiler.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

#include <algorithm>
#include <cstring>

namespace AudioHost {
namespace {

// A node's state when the driver looked: done with the cycle (the states before it are
// not triggered, triggered and awake).
constexpr std::int32_t kFinished = 3;

// Struct(Long counter, Float, Float, Float, Int xrun-count)
void readInfo(const spa_pod* value, ProfiledCycle& cycle) {
    spa_pod_parser parser;
    spa_pod_parser_pod(&parser, value);
    spa_pod_frame frame;
    std::int64_t counter = 0;
    float load = 0;
    if (spa_pod_parser_push_struct(&parser, &frame) < 0 ||
        spa_pod_parser_get_long(&parser, &counter) < 0) {
        return;
    }
    // The parser reads by position, so the three loads are read only to reach the count behind
    // them.
    for (int i = 0; i < 3; ++i) {
        spa_pod_parser_get_float(&parser, &load);
    }
    spa_pod_parser_get_int(&parser, &cycle.xrunCount);
}

// Struct(Int flags, Int id, String name, Long nsec, Fraction rate, Long position, Long duration…)
void readClock(const spa_pod* value, ProfiledCycle& cycle) {
    spa_pod_parser parser;
    spa_pod_parser_pod(&parser, value);
    spa_pod_frame frame;
    std::int32_t number = 0;
    const char* name = nullptr;
    std::int64_t nsec = 0;
    spa_fraction rate{};
    std::int64_t position = 0;
    std::int64_t duration = 0;
    // The fields before the duration are read only to step over them. If one of them cannot be
    // read, the cycle keeps the duration it had.
    if (spa_pod_parser_push_struct(&parser, &frame) >= 0 &&
        spa_pod_parser_get_int(&parser, &number) >= 0 &&
        spa_pod_parser_get_int(&parser, &number) >= 0 &&
        spa_pod_parser_get_string(&parser, &name) >= 0 &&
        spa_pod_parser_get_long(&parser, &nsec) >= 0 &&
        spa_pod_parser_get_fraction(&parser, &rate) >= 0 &&
        spa_pod_parser_get_long(&parser, &position) >= 0 &&
        spa_pod_parser_get_long(&parser, &duration) >= 0) {
        cycle.duration = static_cast<std::uint64_t>(duration);
    }
}

// Struct(Int id, String name, Long prev_signal, Long signal, Long awake, Long finish, Int
// status, Fraction latency, Int xrun-count), for the driver and for each follower alike; the
// count is there from 1.x on.
bool readBlock(const spa_pod* value, ProfiledFollower& block) {
    spa_pod_parser parser;
    spa_pod_parser_pod(&parser, value);
    spa_pod_frame frame;
    std::int32_t id = 0;
    const char* name = nullptr;
    std::int64_t previousSignal = 0;
    std::int32_t status = 0;
    // A failure may leave the block partly filled, so the caller must drop it when this returns
    // false.
    if (spa_pod_parser_push_struct(&parser, &frame) < 0 ||
        spa_pod_parser_get_int(&parser, &id) < 0 || spa_pod_parser_get_string(&parser, &name) < 0 ||
        spa_pod_parser_get_long(&parser, &previousSignal) < 0 ||
        spa_pod_parser_get_long(&parser, &block.signalNsec) < 0 ||
        spa_pod_parser_get_long(&parser, &block.awakeNsec) < 0 ||
        spa_pod_parser_get_long(&parser, &block.finishNsec) < 0 ||
        spa_pod_parser_get_int(&parser, &status) < 0) {
        return false;
    }
    block.finished = status == kFinished;
    block.id = static_cast<std::uint32_t>(id);
    block.name = name != nullptr ? name : "";
    spa_fraction latency{};
    std::int32_t xruns = 0;
    // The count stays unset, not zero, when the block ends before it; XrunTally::note relies on
    // the difference to choose how it counts.
    if (spa_pod_parser_get_fraction(&parser, &latency) >= 0 &&
        spa_pod_parser_get_int(&parser, &xruns) >= 0) {
        block.xrunCount = static_cast<std::uint32_t>(xruns);
    }
    return true;
}

ProfiledCycle readCycle(const spa_pod_object& object) {
    ProfiledCycle cycle;
    // Properties are told apart by key, so their order does not matter and unknown ones are
    // skipped. A follower block that cannot be read is left out while the rest of the cycle is
    // kept.
    for (const spa_pod_prop* prop = spa_pod_prop_first(&object.body);
         spa_pod_prop_is_inside(&object.body, object.pod.size, prop);
         prop = spa_pod_prop_next(prop)) {
        switch (prop->key) {
        case SPA_PROFILER_info:
            readInfo(&prop->value, cycle);
            break;
        case SPA_PROFILER_clock:
            readClock(&prop->value, cycle);
            break;
        case SPA_PROFILER_driverBlock: {
            ProfiledFollower driver;
            if (readBlock(&prop->value, driver)) {
                // The id and name are copied out first, because the move on the last line empties
                // the block's name.
                cycle.driverId = driver.id;
                cycle.driverName = driver.name;
                cycle.driver = std::move(driver);
            }
            break;
        }
        case SPA_PROFILER_followerBlock: {
            ProfiledFollower follower;
            if (readBlock(&prop->value, follower)) {
                cycle.followers.push_back(std::move(follower));
            }
            break;
        }
        default:
            break;
        }
    }
    return cycle;
}

} // namespace

// Call with the session's loop locked, as the round trip needs. The sink is stored before any
// listener is added, since cycles may arrive once the profiler is bound. Listeners hold the
// watch's address, which stays the same when the unique_ptr is handed to the caller.
std::expected<std::unique_ptr<ProfilerWatch>, std::string>
ProfilerWatch::start(PipeWireSession& session, ProfileSink sink) {
    std::unique_ptr<ProfilerWatch> watch(new ProfilerWatch());
    watch->sink_ = std::move(sink);
    watch->loop_ = session.loop();
    watch->registry_ = pw_core_get_registry(session.core(), PW_VERSION_REGISTRY, 0);
    if (watch->registry_ == nullptr) {
        return std::unexpected(std::string("cannot list the server's objects"));
    }
    static const pw_registry_events events = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = noteGlobal;
        return e;
    }();
    PipeWireCalls::addRegistryListener(watch->registry_, &watch->registryListener_, &events,
                                       watch.get());
    // The server announces its existing objects before it answers the sync, so after a completed
    // round trip a null profiler_ means none was bound. On this failure the destructor removes the
    // listener again.
    if (!session.roundTrip() || watch->profiler_ == nullptr) {
        return std::unexpected(std::string("the server has no profiler"));
    }
    return watch;
}

// Destroy with the loop locked and before the session. Each hook is removed before its proxy is
// destroyed, and null members are skipped because start may fail halfway.
ProfilerWatch::~ProfilerWatch() {
    if (profiler_ != nullptr) {
        spa_hook_remove(&profilerListener_);
        pw_proxy_destroy(profiler_);
    }
    if (registry_ != nullptr) {
        spa_hook_remove(&registryListener_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
}

// Runs for every object the registry announces; the first profiler that binds is kept and later
// ones are ignored.
void ProfilerWatch::noteGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                               const spa_dict*) {
    auto& watch = *static_cast<ProfilerWatch*>(data);
    if (watch.profiler_ != nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Profiler) != 0) {
        return;
    }
    watch.profiler_ = static_cast<pw_proxy*>(
        pw_registry_bind(watch.registry_, id, PW_TYPE_INTERFACE_Profiler, PW_VERSION_PROFILER, 0));
    if (watch.profiler_ == nullptr) {
        return;
    }
    static const pw_profiler_events events = [] {
        pw_profiler_events e{};
        e.version = PW_VERSION_PROFILER_EVENTS;
        e.profile = noteProfile;
        return e;
    }();
    PipeWireCalls::addProfilerListener(reinterpret_cast<pw_profiler*>(watch.profiler_),
                                       &watch.profilerListener_, &events, &watch);
}

// The profiler sends the cycles it gathered in one struct of objects.
void ProfilerWatch::noteProfile(void* data, const spa_pod* pod) {
    auto& watch = *static_cast<ProfilerWatch*>(data);
    spa_pod_parser parser;
    spa_pod_parser_pod(&parser, pod);
    spa_pod_frame frame;
    if (spa_pod_parser_push_struct(&parser, &frame) < 0) {
        return;
    }
    while (const spa_pod* object = spa_pod_parser_next(&parser)) {
        if (spa_pod_is_object_type(object, SPA_TYPE_OBJECT_Profiler)) {
            watch.sink_(readCycle(*reinterpret_cast<const spa_pod_object*>(object)));
        }
    }
    // Counted after the sink has seen every cycle of the report, so whoever awaitNextProfile wakes
    // finds the tallies up to date.
    ++watch.profiles_;
    pw_thread_loop_signal(watch.loop_, false);
}

// Call with the loop locked; waiting releases the lock so that the loop thread can deliver the
// report. Returns false if none comes within 1.5 seconds.
bool ProfilerWatch::awaitNextProfile() {
    const std::uint64_t seen = profiles_;
    timespec deadline{};
    pw_thread_loop_get_time(loop_, &deadline, 1'500'000'000);
    // The loop's signal also serves round trips, so a wakeup alone proves nothing and the counter
    // is checked again. The deadline is absolute, so such wakeups do not lengthen the wait.
    while (profiles_ == seen) {
        if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) {
            return false;
        }
    }
    return true;
}

// Either match is enough: a node can be followed by its id or by its name.
bool XrunTally::isWatched(const ProfiledFollower& block) const {
    return std::find(nodes_.begin(), nodes_.end(), block.id) != nodes_.end() ||
           std::find(names_.begin(), names_.end(), block.name) != names_.end();
}

// Takes the nodes' own counts when any watched block has one. Otherwise the cycle adds at most one
// xrun, however many watched nodes it holds.
void XrunTally::note(const ProfiledCycle& cycle) {
    bool watchedHere = false;
    bool countedByNode = false;
    const auto noteBlock = [&](const ProfiledFollower& block) {
        if (!isWatched(block)) {
            return;
        }
        watchedHere = true;
        if (!block.xrunCount) {
            return;
        }
        countedByNode = true;
        const auto known = std::find_if(nodeCounts_.begin(), nodeCounts_.end(),
                                        [&](const NodeCount& n) { return n.node == block.id; });
        if (known == nodeCounts_.end()) {
            nodeCounts_.push_back({block.id, *block.xrunCount});
        } else {
            // The reported count is a running total, so it replaces the old one: reports of 2 and
            // then 5 leave 5, not 7.
            known->count = *block.xrunCount;
        }
    };
    noteBlock(cycle.driver);
    for (const ProfiledFollower& follower : cycle.followers) {
        noteBlock(follower);
    }
    if (!watchedHere || countedByNode) {
        return;
    }
    // Any unfinished follower makes the cycle late, not only a watched one.
    const bool late =
        std::any_of(cycle.followers.begin(), cycle.followers.end(),
                    [](const ProfiledFollower& follower) { return !follower.finished; });
    bool driverXrun = false;
    const auto known = std::find_if(drivers_.begin(), drivers_.end(), [&](const DriverCount& d) {
        return d.driver == cycle.driverId;
    });
    if (known == drivers_.end()) {
        // The first count seen from a driver is only a baseline. With counts 7, 7 and 9 and all
        // followers finished, only the third cycle adds to lateCycles_, and it adds one although
        // the count rose by two.
        drivers_.push_back({cycle.driverId, cycle.xrunCount});
    } else {
        driverXrun = cycle.xrunCount > known->count;
        known->count = cycle.xrunCount;
    }
    if (late || driverXrun) {
        ++lateCycles_;
    }
}

// Keeps the node's last count in forgotten_ so that the total does not fall when a node is
// replaced. If the old id had 5 and its successor, once watched, reports 2, xruns() gives 7.
void XrunTally::forget(std::uint32_t nodeId) {
    std::erase(nodes_, nodeId);
    const auto known = std::find_if(nodeCounts_.begin(), nodeCounts_.end(),
                                    [&](const NodeCount& n) { return n.node == nodeId; });
    if (known != nodeCounts_.end()) {
        forgotten_ += known->count;
        nodeCounts_.erase(known);
    }
}

// Sums the counts of current nodes, those of forgotten ones and the cycles counted without node
// counts; note adds each cycle to one kind only, so none is counted both ways.
std::uint64_t XrunTally::xruns() const {
    std::uint64_t total = lateCycles_ + forgotten_;
    for (const NodeCount& node : nodeCounts_) {
        total += node.count;
    }
    return total;
}

} // namespace AudioHost

// The xruns of serve's nodes as the server's profiler tells them.
#include "profiler_watch.hpp"

#include <gtest/gtest.h>

namespace AudioHost {
namespace {

// A cycle on PipeWire 1.x: each follower block carries the node's own xruns since it started.
ProfiledCycle cycleWith(std::vector<std::pair<std::uint32_t, std::uint32_t>> nodeXruns) {
    ProfiledCycle cycle;
    cycle.driverId = 30;
    cycle.driver.id = 30;
    for (const auto& [id, xruns] : nodeXruns) {
        ProfiledFollower follower;
        follower.id = id;
        follower.xrunCount = xruns;
        cycle.followers.push_back(follower);
    }
    return cycle;
}

TEST(XrunTally, ANodeMadeAgainKeepsWhatTheOneBeforeCountedAndIsNotTakenForAnother) {
    XrunTally tally;
    tally.watch(43);
    tally.watch(44);
    tally.note(cycleWith({{43, 2}, {44, 1}}));
    EXPECT_EQ(tally.xruns(), 3u);

    // The nodes are made again: 43 is given back by the server to another client's node, ours
    // come back as 50 and 51.
    tally.forget(43);
    tally.forget(44);
    tally.watch(50);
    tally.watch(51);
    tally.note(cycleWith({{43, 9}, {50, 0}, {51, 1}}));
    EXPECT_EQ(tally.xruns(), 4u);

    // Made again under an id it had before: counted from the new node's own start.
    tally.forget(50);
    tally.watch(50);
    tally.note(cycleWith({{50, 1}, {51, 1}}));
    EXPECT_EQ(tally.xruns(), 5u);
}

} // namespace
} // namespace AudioHost

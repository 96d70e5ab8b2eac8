// The recovery loop against scripted restore and check results: the order of calls, the pause
// before each check, the lines on standard error and the exit status.

#include "child_process.hpp"
#include "fake_display_layout.hpp"
#include "recovery.hpp"

#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string failureLine = "Tovrel recovery: Restore display 3 failed (1000).\n";
const std::string finalMessage =
    "Tovrel display recovery could not verify the original main display.\n";

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

struct LoopCase {
    const char* name;
    int remaining;
    int failingRestores;
    int restoredAtCheck; // 0: never
    std::string calls;   // 'R' restore, 'C' check, in order
    std::string standardError;
    int exitStatus;
};

void PrintTo(const LoopCase& c, std::ostream* out) {
    *out << c.name;
}

class RecoveryRun : public testing::TestWithParam<LoopCase> {};

TEST_P(RecoveryRun, CallsWritesAndExitsAsScripted) {
    const LoopCase& c = GetParam();
    const ChildOutcome outcome = runInChild([&](int report) {
        FakeDisplayLayout::follow({c.failingRestores, c.restoredAtCheck, report});
        const DisplayLayoutSnapshot snapshot(1, 5, {{1, 0, 0}, {5, 1512, 0}});
        Recovery::run(snapshot, c.remaining);
        dispatch_main();
    });

    EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    EXPECT_EQ(outcome.standardError, c.standardError);

    ASSERT_EQ(outcome.report.size() % sizeof(FakeDisplayLayout::Event), 0u);
    std::vector<FakeDisplayLayout::Event> events(outcome.report.size() /
                                                 sizeof(FakeDisplayLayout::Event));
    std::memcpy(events.data(), outcome.report.data(), outcome.report.size());
    std::string calls;
    for (std::size_t i = 0; i < events.size(); ++i) {
        calls += events[i].call;
        // Each check waits its 0.3 seconds after the restore before it.
        if (events[i].call == 'C' && i > 0) {
            EXPECT_GE(events[i].at - events[i - 1].at, 0.3 - 1e-3) << "check " << i;
        }
    }
    EXPECT_EQ(calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Loop, RecoveryRun,
    testing::Values(
        LoopCase{"FirstAttemptVerified", 8, 0, 1, "RC", "", 0},
        LoopCase{"VerifiedAtTheThirdCheck", 8, 0, 3, "RCRCRC", "", 0},
        LoopCase{"FailedRestoreVerifiedAnyway", 8, 1, 1, "RC", failureLine, 0},
        LoopCase{"FailsTwiceThenVerified", 8, 2, 3, "RCRCRC", repeated(failureLine, 2), 0},
        LoopCase{"NeverVerified", 8, 0, 0, repeated("RC", 9), finalMessage, 1},
        LoopCase{"KeepsFailing", 8, 100, 0, repeated("RC", 9),
                 repeated(failureLine, 9) + finalMessage, 1},
        LoopCase{"NoneRemainingMakesOneAttempt", 0, 0, 0, "RC", finalMessage, 1},
        LoopCase{"NegativeRemainingIsLikeNone", -3, 1, 0, "RC", failureLine + finalMessage, 1}),
    [](const testing::TestParamInfo<LoopCase>& param) { return param.param.name; });

} // namespace

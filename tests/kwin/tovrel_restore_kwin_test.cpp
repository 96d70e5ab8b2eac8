// The built TovrelRestore on a private KWin that is stopped while the guard watches and never
// comes back: the back end waits for it within its bound, then every attempt fails with the
// lost-server code, and the guard ends with status 1 instead of hanging or dying in a library.
// The shared table of cases is in tests/recovery/tovrel_restore_backends_test.cpp.
#include "display_world.hpp"
#include "guard_process.hpp"

#include <gtest/gtest.h>

namespace {

// The wait for a KWin that went away (15 s), then nine short attempts and their pauses.
constexpr double neverBackSeconds = 40.0;

TEST(TovrelRestoreOnKWin, KWinThatNeverComesBackGivesNineFailedAttemptsAndStatus1) {
    DisplayWorld world(Backend::kwin);
    ASSERT_EQ(world.problem(), "");
    const auto layout = [&](const std::vector<std::string>& arguments) {
        return runProgram(TOVREL_LAYOUT_PROGRAM, arguments, world.environment());
    };
    std::string argument = layout({"snapshot", "--session", "Virtual-2"}).out;
    ASSERT_FALSE(argument.empty());
    argument.pop_back();
    ASSERT_EQ(layout({"exclusive", "Virtual-2", argument}).status, 0);
    world.forgetLastSwitchOff();

    GuardProcess guard({argument}, world.environment());
    ASSERT_TRUE(guard.waitForOutput(readyLine.size(), startSeconds));
    world.kwin()->stop();
    guard.closeHeartbeat();
    EXPECT_EQ(guard.waitForExit(neverBackSeconds), 1);
    std::string expected;
    for (int attempt = 0; attempt < 9; ++attempt) {
        expected += "Tovrel recovery: Read displays failed (1002).\n";
    }
    EXPECT_EQ(guard.error(), expected + finalMessage);
    EXPECT_EQ(guard.output(), readyLine);
}

} // namespace

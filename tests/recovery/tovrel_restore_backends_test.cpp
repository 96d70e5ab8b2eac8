// The built TovrelRestore on each display back end (the state file, a private Xorg, a private
// Mutter, a private KWin), one table of cases: the host app saved the arrangement and made the
// session display the only one (with tovrel-layout, as another process), started the guard, and
// then went away. Then a server that dies under the guard (Mutter's own cases are in
// tests/mutter/).
#include "display_world.hpp"
#include "guard_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <thread>

namespace {

struct GuardCase {
    const char* name;
    GuardStreams streams;
    enum class HostEnd { inputAtEnd, killed, closed } end;
};

struct Param {
    Backend backend;
    GuardCase guardCase;
};

std::string nameOf(const testing::TestParamInfo<Param>& param) {
    return nameOf(param.param.backend) + "_" + param.param.guardCase.name;
}
void PrintTo(const Param& param, std::ostream* out) {
    *out << nameOf(param.backend) << " " << param.guardCase.name;
}

class TovrelRestoreOn : public testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        world_ = std::make_unique<DisplayWorld>(GetParam().backend);
        ASSERT_EQ(world_->problem(), "");
        before_ = world_->arrangement();
        argument_ = layout({"snapshot", "--session", std::to_string(world_->session())}).out;
        ASSERT_FALSE(argument_.empty());
        argument_.pop_back();
        ASSERT_EQ(layout({"exclusive", std::to_string(world_->session()), argument_}).status, 0);
        ASSERT_NE(world_->arrangement(), before_);
        world_->forgetLastSwitchOff();
    }

    ProgramOutcome layout(const std::vector<std::string>& arguments) const {
        return runProgram(TOVREL_LAYOUT_PROGRAM, arguments, world_->environment());
    }

    void expectRestored() const {
        EXPECT_EQ(layout({"is-restored", argument_}).out, "restored\n");
        EXPECT_EQ(world_->arrangement(), before_);
    }

    std::unique_ptr<DisplayWorld> world_;
    nlohmann::json before_;
    std::string argument_;
};

TEST_P(TovrelRestoreOn, RestoresWhenTheHostGoes) {
    const GuardCase& guardCase = GetParam().guardCase;
    GuardProcess guard({argument_}, world_->environment(), guardCase.streams);
    if (guardCase.streams.output == GuardStream::pipe) {
        ASSERT_TRUE(guard.waitForOutput(readyLine.size(), startSeconds));
        EXPECT_EQ(guard.output(), readyLine);
    }
    switch (guardCase.end) {
    case GuardCase::HostEnd::inputAtEnd:
        break;
    case GuardCase::HostEnd::killed: {
        const pid_t host = guard.startHost(0.5);
        guard.collectFor(1.2);
        EXPECT_EQ(guard.waitForExit(0), std::nullopt) << "the guard did not wait for the host";
        EXPECT_NE(world_->arrangement(), before_);
        killHost(host);
        break;
    }
    case GuardCase::HostEnd::closed:
        ASSERT_TRUE(guard.beat());
        guard.collectFor(0.3);
        EXPECT_EQ(guard.waitForExit(0), std::nullopt) << "the guard died while watching";
        guard.closeHeartbeat();
        break;
    }
    EXPECT_EQ(guard.waitForExit(recoverySeconds), 0);
    EXPECT_EQ(guard.error(), "");
    expectRestored();
}

using HostEnd = GuardCase::HostEnd;
const GuardCase guardCases[] = {
    {"InputIsTheNullDevice", {.input = GuardStream::nullDevice}, HostEnd::inputAtEnd},
    {"InputClosed", {.input = GuardStream::closed}, HostEnd::inputAtEnd},
    {"HostKilled", {}, HostEnd::killed},
    {"HostClosedItsEnd", {}, HostEnd::closed},
    {"StdoutClosed", {.output = GuardStream::closed}, HostEnd::closed},
    {"StdoutBrokenPipe", {.output = GuardStream::brokenPipe}, HostEnd::closed},
    {"AllOutputClosed",
     {.output = GuardStream::closed, .error = GuardStream::closed},
     HostEnd::closed},
};

std::vector<Param> everyCaseOn(std::initializer_list<Backend> backends) {
    std::vector<Param> params;
    for (const Backend backend : backends) {
        for (const GuardCase& guardCase : guardCases) {
            params.push_back({backend, guardCase});
        }
    }
    return params;
}

// sway runs from the Debian 13 root, where that is there (tests/support/debian13_servers.cmake).
#ifdef TOVREL_DEBIAN13_SERVERS
const auto tableBackends = {Backend::stateFile, Backend::xServer, Backend::mutter, Backend::kwin,
                            Backend::sway};
#else
const auto tableBackends = {Backend::stateFile, Backend::xServer, Backend::mutter, Backend::kwin};
#endif

INSTANTIATE_TEST_SUITE_P(Backends, TovrelRestoreOn, testing::ValuesIn(everyCaseOn(tableBackends)),
                         nameOf);

// ---- An X server that dies while the guard watches: every attempt fails at once with the
// server's code, and the guard ends with status 1 instead of hanging or dying in the X library.
class TovrelRestoreOnX : public TovrelRestoreOn {};

TEST_P(TovrelRestoreOnX, AServerThatDiesGivesNineFailedAttemptsAndStatus1) {
    GuardProcess guard({argument_}, world_->environment());
    ASSERT_TRUE(guard.waitForOutput(readyLine.size(), startSeconds));
    world_->xServer()->stop();
    guard.closeHeartbeat();
    EXPECT_EQ(guard.waitForExit(recoverySeconds), 1);
    std::string expected;
    for (int attempt = 0; attempt < 9; ++attempt) {
        expected += "Tovrel recovery: Read displays failed (1002).\n";
    }
    EXPECT_EQ(guard.error(), expected + finalMessage);
    EXPECT_EQ(guard.output(), readyLine);
}

// ---- An X server that cannot answer when the guard starts: stopped (SIGSTOP), or held by
// another client's grab. The guard cannot see the displays it would protect, so it refuses
// (status 2, not a byte written) once the connection's time limit has passed, signals or not.
struct HeldCase {
    const char* name;
    bool stopped; // else grabbed
    int signal;   // sent while it waits for the server; 0: none
};
void PrintTo(const HeldCase& held, std::ostream* out) {
    *out << held.name;
}

class TovrelRestoreOnHeldX : public testing::TestWithParam<HeldCase> {};

TEST_P(TovrelRestoreOnHeldX, RefusesAtStartInsteadOfWaiting) {
    const DisplayWorld world(Backend::xServer);
    ASSERT_EQ(world.problem(), "");
    std::string argument = runProgram(TOVREL_LAYOUT_PROGRAM, {"snapshot"}, world.environment()).out;
    ASSERT_FALSE(argument.empty());
    argument.pop_back();
    std::optional<PrivateXServer::Grab> grab;
    if (GetParam().stopped) {
        world.xServer()->pause();
    } else {
        grab.emplace(*world.xServer());
    }
    GuardProcess guard({argument}, world.environment());
    if (GetParam().signal != 0) {
        guard.collectFor(0.3);
        ASSERT_EQ(::kill(guard.pid(), GetParam().signal), 0);
    }
    EXPECT_EQ(guard.waitForExit(startSeconds), 2);
    EXPECT_EQ(guard.output(), "");
    EXPECT_EQ(guard.error(), "");
    world.xServer()->resume();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TovrelRestoreOnHeldX,
    testing::Values(HeldCase{"Stopped", true, 0}, HeldCase{"StoppedThenTerm", true, SIGTERM},
                    HeldCase{"StoppedThenInt", true, SIGINT},
                    HeldCase{"StoppedThenHup", true, SIGHUP}, HeldCase{"Grabbed", false, 0},
                    HeldCase{"GrabbedThenTerm", false, SIGTERM}),
    [](const testing::TestParamInfo<HeldCase>& param) { return std::string(param.param.name); });

// Nine displays in a column and the session display beside the top one: switched back on one
// at a time, side by side they would pass the largest screen the server takes.
TEST(TovrelRestoreOnStackedX, RestoresAColumnThatWouldNotFitInARow) {
    const DisplayWorld world(TOVREL_XORG_STACKED_CONFIG, "DUMMY9");
    ASSERT_EQ(world.problem(), "");
    const auto layout = [&](const std::vector<std::string>& arguments) {
        return runProgram(TOVREL_LAYOUT_PROGRAM, arguments, world.environment());
    };
    const nlohmann::json before = world.arrangement();
    std::string argument = layout({"snapshot", "--session", std::to_string(world.session())}).out;
    ASSERT_FALSE(argument.empty());
    argument.pop_back();
    ASSERT_EQ(layout({"exclusive", std::to_string(world.session()), argument}).status, 0);
    world.forgetLastSwitchOff();

    GuardProcess guard({argument}, world.environment());
    ASSERT_TRUE(guard.waitForOutput(readyLine.size(), startSeconds));
    guard.closeHeartbeat();
    EXPECT_EQ(guard.waitForExit(recoverySeconds), 0);
    EXPECT_EQ(guard.error(), "");
    EXPECT_EQ(world.arrangement(), before);
    EXPECT_EQ(layout({"is-restored", argument}).out, "restored\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, TovrelRestoreOnX,
                         testing::Values(Param{Backend::xServer, guardCases[3]}),
                         [](const testing::TestParamInfo<Param>& param) {
                             return nameOf(param.param.backend);
                         });

} // namespace

// The built TovrelRestore on each display back end (the state file, Xorg, Mutter), one table of
// cases: the host app saved the arrangement and made the session display the only one (with
// tovrel-layout, as another process), started the guard, and then went away. Then a server that
// dies under the guard (Mutter's own cases are in tests/mutter/).
#include "display_world.hpp"
#include "guard_process.hpp"

#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(Backends, TovrelRestoreOn,
                         testing::ValuesIn(everyCaseOn({Backend::stateFile, Backend::xServer,
                                                        Backend::mutter})),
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

INSTANTIATE_TEST_SUITE_P(Backends, TovrelRestoreOnX,
                         testing::Values(Param{Backend::xServer, guardCases[3]}),
                         [](const testing::TestParamInfo<Param>& param) {
                             return nameOf(param.param.backend);
                         });

} // namespace

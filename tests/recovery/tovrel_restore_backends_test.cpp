// The built TovrelRestore on each display back end (the state file, a private Xorg, a private
// Mutter, a private KWin), one table of cases: the host app saved the arrangement and made the
// session display the only one (with tovrel-layout, as another process), started the guard, and
// then went away. Then a server that dies under the guard (Mutter's own cases are in
// tests/mutter/).
#include "display_world.hpp"
#include "guard_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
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

// The README's bound for a guard whose X server never comes back: the first wait of 10 s for it,
// then half a second for each later call, over nine attempts.
constexpr double neverBackSeconds = 30.0;

TEST_P(TovrelRestoreOnX, AServerThatDiesGivesNineFailedAttemptsAndStatus1) {
    GuardProcess guard({argument_}, world_->environment());
    ASSERT_TRUE(guard.waitForOutput(readyLine.size(), startSeconds));
    world_->xServer()->kill();
    guard.closeHeartbeat();
    EXPECT_EQ(guard.waitForExit(neverBackSeconds), 1);
    std::string expected;
    for (int attempt = 0; attempt < 9; ++attempt) {
        expected += "Tovrel recovery: Read displays failed (1002).\n";
    }
    EXPECT_EQ(guard.error(), expected + finalMessage);
    EXPECT_EQ(guard.output(), readyLine);
}

// A guard idle while another client changes the server a thousand times holds no connection
// the server could have dropped: it restores as one started a moment ago.
TEST_P(TovrelRestoreOnX, RestoresAfterAThousandChangesByAnotherClient) {
    GuardProcess guard({argument_}, world_->environment());
    ASSERT_TRUE(guard.waitForOutput(readyLine.size(), startSeconds));
    const pid_t host = guard.startHost(0.5);
    const PrivateXServer& server = *world_->xServer();
    for (int change = 0; change < 1000; ++change) {
        // A move down and back: events for every client that listens.
        ASSERT_EQ(server.xrandr({"--output", "DUMMY2", "--pos", change % 2 == 0 ? "0x10" : "0x0"}),
                  0);
    }
    EXPECT_EQ(guard.waitForExit(0), std::nullopt) << "the guard did not wait for the host";
    killHost(host);
    EXPECT_EQ(guard.waitForExit(recoverySeconds), 0);
    EXPECT_EQ(guard.error(), "");
    expectRestored();
}

// ---- An X server killed and started again on the same display: while the guard watches, or
// once it restores, back after a second or after a few. It comes back with its configuration's
// arrangement; the guard reaches it again and puts the saved one back.
struct RestartCase {
    const char* name;
    bool whileRestoring; // else while watching: back before the heartbeat ends
    double backAfter;    // seconds from the kill to the start of the new server
    // Sent while the guard waits for the server: it is already doing what the signal asks, so it
    // goes on, neither ended nor started over; 0: none.
    int signal = 0;
};
void PrintTo(const RestartCase& restart, std::ostream* out) {
    *out << restart.name;
}

class TovrelRestoreOnRestartingX : public testing::TestWithParam<RestartCase> {};

TEST_P(TovrelRestoreOnRestartingX, RestoresOnTheServerThatCameBack) {
    const DisplayWorld world(Backend::xServer);
    ASSERT_EQ(world.problem(), "");
    const auto layout = [&](const std::vector<std::string>& arguments) {
        return runProgram(TOVREL_LAYOUT_PROGRAM, arguments, world.environment());
    };
    PrivateXServer& server = *world.xServer();
    // Not what the server starts with, so that a server back with its defaults is not restored.
    ASSERT_EQ(server.xrandr({"--output", "DUMMY1", "--below", "DUMMY0"}), 0);
    const nlohmann::json before = world.arrangement();
    std::string argument = layout({"snapshot", "--session", std::to_string(world.session())}).out;
    ASSERT_FALSE(argument.empty());
    argument.pop_back();
    ASSERT_EQ(layout({"exclusive", std::to_string(world.session()), argument}).status, 0);
    world.forgetLastSwitchOff();

    GuardProcess guard({argument}, world.environment());
    ASSERT_TRUE(guard.waitForOutput(readyLine.size(), startSeconds));
    server.kill();
    bool back = false;
    std::thread restart([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(GetParam().backAfter));
        back = server.restart();
    });
    if (!GetParam().whileRestoring) {
        restart.join();
    }
    guard.closeHeartbeat();
    if (GetParam().signal != 0) {
        guard.collectFor(1.0);
        ASSERT_EQ(::kill(guard.pid(), GetParam().signal), 0);
    }
    const auto status = guard.waitForExit(recoverySeconds);
    if (restart.joinable()) {
        restart.join();
    }
    ASSERT_TRUE(back) << server.problem();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(guard.error(), "");
    EXPECT_EQ(world.arrangement(), before);
    EXPECT_EQ(layout({"is-restored", argument}).out, "restored\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TovrelRestoreOnRestartingX,
    testing::Values(RestartCase{"WhileWatchingBackAfter1s", false, 1.0},
                    RestartCase{"WhileRestoringBackAfter1s", true, 1.0},
                    RestartCase{"WhileRestoringBackAfter4s", true, 4.0},
                    RestartCase{"TermedWhileRestoringBackAfter4s", true, 4.0, SIGTERM}),
    [](const testing::TestParamInfo<RestartCase>& param) { return std::string(param.param.name); });

// What xrandr --verbose tells of the connected outputs: each one's line (place, mode, rotation,
// primary, panning) and its panning, tracking and border lines, field by field as xrandr
// writes them.
std::vector<std::string> xrandrAccount(const PrivateXServer& server) {
    const std::string command = "DISPLAY=" + server.display() + " xrandr --verbose";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<std::string> account;
    if (pipe == nullptr) {
        return account;
    }
    char line[4096];
    bool connected = false;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const std::string text(line);
        if (text[0] != ' ' && text[0] != '\t') {
            connected = text.find(" connected") != std::string::npos;
            if (connected) {
                account.push_back(text);
            }
        } else if (connected && (text.find("Panning:") != std::string::npos ||
                                 text.find("Tracking:") != std::string::npos ||
                                 text.find("Border:") != std::string::npos)) {
            account.push_back(text);
        }
    }
    ::pclose(pipe);
    return account;
}

// A panning area that lies over another display (xrandr puts it at +0+0 unless told): the
// server accepted it, so the guard puts it back, exactly as xrandr told it before.
TEST(TovrelRestoreOnPanningX, PutsBackAPanningAreaOverAnotherDisplayExactly) {
    const DisplayWorld world(Backend::xServer);
    ASSERT_EQ(world.problem(), "");
    const auto layout = [&](const std::vector<std::string>& arguments) {
        return runProgram(TOVREL_LAYOUT_PROGRAM, arguments, world.environment());
    };
    const PrivateXServer& server = *world.xServer();
    ASSERT_EQ(
        server.xrandr({"--output", "DUMMY2", "--pos", "0x0", "--output", "DUMMY0", "--pos",
                       "1366x0", "--output", "DUMMY1", "--mode", "1024x768", "--pos", "2878x0"}),
        0);
    ASSERT_EQ(server.xrandr({"--output", "DUMMY1", "--panning", "1600x1200"}), 0);
    const auto before = xrandrAccount(server);
    ASSERT_FALSE(before.empty());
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
    EXPECT_EQ(xrandrAccount(server), before);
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

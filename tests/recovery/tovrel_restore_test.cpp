// The built TovrelRestore seen from the host app: its argument, its pipes, the bytes it writes,
// its exit status and when recovery starts, against the stand-in display server. What needs no
// injected fault runs on both display back ends in tovrel_restore_backends_test.cpp.
//
// Where a test needs the moment recovery starts, the state file makes the first listing of
// displays fail once: the first restore then writes its failure line at once, and the line's
// arrival marks the start. The check after it finds the arrangement not yet back, the second
// attempt restores it, and the guard ends with status 0.

#include "guard_process.hpp"
#include "standin_folder.hpp"

#include "base64.hpp"

#include <gtest/gtest.h>
#include <tovrel/version.hpp>

#include <csignal>
#include <thread>

namespace {

using Stream = GuardStream;

const std::string readDisplaysFailed = "Tovrel recovery: Read displays failed (1000).\n";

constexpr double silenceWindow = 6.0;
constexpr double silenceGrain = 0.25;
constexpr double slack = 1.5;

void pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

class TovrelRestore : public testing::Test {
protected:
    // The host app has entered the exclusive mode; recovery starts with a failed listing
    // when `markRecoveryStart` is set (see the top of this file).
    void SetUp() override { arrange(exclusiveArrangement()); }

    void arrange(nlohmann::json state) {
        if (markRecoveryStart_) {
            state["faults"].push_back(fault("CGGetOnlineDisplayList", 1000, 1));
        }
        folder_.writeState(state);
    }

    std::unique_ptr<GuardProcess> start(GuardStreams streams = {}) {
        return std::make_unique<GuardProcess>(
            std::vector<std::string>{savedSnapshot().toArgument()}, folder_.environment(), streams);
    }

    // The guard is ready and watching.
    std::unique_ptr<GuardProcess> startWatching() {
        auto guard = start();
        EXPECT_TRUE(guard->waitForOutput(readyLine.size(), startSeconds));
        EXPECT_EQ(guard->output(), readyLine);
        return guard;
    }

    // Nothing has been restored and nothing written: the guard is still watching.
    void expectStillWatching(GuardProcess& guard) {
        guard.collectFor(0.05);
        EXPECT_EQ(guard.waitForExit(0), std::nullopt);
        EXPECT_EQ(guard.error(), "");
        EXPECT_EQ(folder_.readState().at("journal"), nlohmann::json::array());
    }

    // The guard restored the arrangement and ended with 0, having written `error`.
    void expectRestored(GuardProcess& guard, const std::string& error = readDisplaysFailed) {
        EXPECT_EQ(guard.waitForExit(recoverySeconds), 0);
        EXPECT_EQ(guard.output(), readyLine);
        EXPECT_EQ(guard.error(), error);
        EXPECT_TRUE(showsSavedArrangement(folder_.readState())) << folder_.readState().dump(2);
    }

    bool markRecoveryStart_ = true;
    StandinFolder folder_;
};

// ---- Start-up refusals: status 2 and not a byte on either stream.

struct Refusal {
    const char* name;
    std::vector<std::string> arguments;
};
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

class TovrelRestoreRefusal : public TovrelRestore, public testing::WithParamInterface<Refusal> {};

TEST_P(TovrelRestoreRefusal, EndsWithStatus2AndWritesNothing) {
    GuardProcess guard(GetParam().arguments, folder_.environment());
    EXPECT_EQ(guard.waitForExit(startSeconds), 2);
    EXPECT_EQ(guard.output(), "");
    EXPECT_EQ(guard.error(), "");
}

const std::string validArgument = savedSnapshot().toArgument();

INSTANTIATE_TEST_SUITE_P(
    Arguments, TovrelRestoreRefusal,
    testing::Values(Refusal{"NoArgument", {}},
                    Refusal{"TwoArguments", {validArgument, validArgument}}, Refusal{"Empty", {""}},
                    Refusal{"VersionAndASnapshot", {"--version", validArgument}},
                    Refusal{"HelpAndASnapshot", {"--help", validArgument}},
                    Refusal{"NotBase64", {"not base64!"}},
                    Refusal{"Unpadded", {validArgument.substr(0, validArgument.find('='))}},
                    Refusal{"TrailingLineBreak", {validArgument + "\n"}},
                    Refusal{"NotJson", {Base64::encode("hello")}},
                    Refusal{"NotASnapshot", {Base64::encode(R"({"main":1})")}},
                    Refusal{"MainAsText", {Base64::encode(R"({"main":"1","screens":[]})")}},
                    Refusal{"NulAfterTheJson",
                            {Base64::encode(savedSnapshot().toJson() + '\0' + "garbage")}}),
    [](const testing::TestParamInfo<Refusal>& param) { return param.param.name; });

// A person's question, alone, is answered with one line and 0, even where the guard could not
// start: it is no arrangement to guard.
TEST_F(TovrelRestore, AnswersVersionAndHelpAlone) {
    auto state = exclusiveArrangement();
    state["skyLight"] = false;
    arrange(state);
    GuardProcess version({"--version"}, folder_.environment());
    EXPECT_EQ(version.waitForExit(startSeconds), 0);
    EXPECT_EQ(version.output(), std::string("TovrelRestore ") + Tovrel::version + "\n");
    EXPECT_EQ(version.error(), "");
    GuardProcess help({"--help"}, folder_.environment());
    EXPECT_EQ(help.waitForExit(startSeconds), 0);
    EXPECT_EQ(help.output().rfind("usage: TovrelRestore SNAPSHOT", 0), 0u);
}

TEST_F(TovrelRestore, RefusesAValidArgumentWhenTheSwitchCannotBeBound) {
    auto state = exclusiveArrangement();
    state["skyLight"] = false;
    arrange(state);
    auto guard = start();
    EXPECT_EQ(guard->waitForExit(startSeconds), 2);
    EXPECT_EQ(guard->output(), "");
    EXPECT_EQ(guard->error(), "");
}

// ---- The end of the heartbeat.

TEST_F(TovrelRestore, HostKilledStartsRecoveryAtOnce) {
    auto guard = startWatching();
    const pid_t host = guard->startHost(0.5);
    pause(1.2);
    expectStillWatching(*guard);
    const double killedAt = uptime();
    killHost(host);
    expectRestored(*guard);
    ASSERT_TRUE(guard->firstErrorAt());
    EXPECT_LT(*guard->firstErrorAt() - killedAt, 1.0); // far inside the silence window
}

// ---- The silence window, counted from the last byte read; a burst is read whole.

class TovrelRestoreSilence : public TovrelRestore,
                             public testing::WithParamInterface<std::size_t> {};

TEST_P(TovrelRestoreSilence, RecoveryStartsSixSecondsAfterTheLastHeartbeat) {
    auto guard = startWatching();
    ASSERT_TRUE(guard->beat(std::string(GetParam(), 'x')));
    const double lastBeat = uptime();
    guard->waitForExit(silenceWindow + silenceGrain + slack + recoverySeconds);
    ASSERT_TRUE(guard->firstErrorAt()) << "recovery never started";
    const double silence = *guard->firstErrorAt() - lastBeat;
    EXPECT_GE(silence, silenceWindow);
    EXPECT_LE(silence, silenceWindow + silenceGrain + slack);
    expectRestored(*guard);
}

INSTANTIATE_TEST_SUITE_P(Heartbeat, TovrelRestoreSilence, testing::Values(1, 100),
                         [](const testing::TestParamInfo<std::size_t>& param) {
                             return "Bytes" + std::to_string(param.param);
                         });

TEST_F(TovrelRestore, HeartbeatEveryFiveSecondsKeepsItWatching) {
    auto guard = startWatching();
    for (int beat = 0; beat < 3; ++beat) {
        ASSERT_TRUE(guard->beat());
        guard->collectFor(beat < 2 ? 5.0 : 2.0);
    }
    expectStillWatching(*guard);
    guard->closeHeartbeat();
    expectRestored(*guard);
}

TEST_F(TovrelRestore, StopAndContinueWhileWatchingDoesNotStartRecovery) {
    auto guard = startWatching();
    ASSERT_TRUE(guard->beat());
    pause(0.5);
    ASSERT_EQ(::kill(guard->pid(), SIGSTOP), 0);
    // Stopped for longer than the silence window while the host goes on beating.
    for (int second = 0; second < 7; ++second) {
        ASSERT_TRUE(guard->beat());
        pause(1.0);
    }
    ASSERT_EQ(::kill(guard->pid(), SIGCONT), 0);
    for (int beat = 0; beat < 3; ++beat) {
        ASSERT_TRUE(guard->beat());
        guard->collectFor(0.5);
    }
    expectStillWatching(*guard);
    guard->closeHeartbeat();
    expectRestored(*guard);
}

// ---- The recovery loop's outcomes.

TEST_F(TovrelRestore, RestoreThatKeepsFailingGivesNineLinesThenTheFinalMessage) {
    markRecoveryStart_ = false;
    auto state = exclusiveArrangement();
    state["faults"].push_back(fault("SLSConfigureDisplayEnabled", 1000, 0, 1));
    arrange(state);
    auto guard = start({.input = Stream::nullDevice});
    EXPECT_EQ(guard->waitForExit(recoverySeconds), 1);
    std::string expected;
    for (int attempt = 0; attempt < 9; ++attempt) {
        expected += "Tovrel recovery: Restore display 1 failed (1000).\n";
    }
    EXPECT_EQ(guard->error(), expected + finalMessage);
    EXPECT_EQ(guard->output(), readyLine);
    EXPECT_FALSE(showsSavedArrangement(folder_.readState()));
}

TEST_F(TovrelRestore, ADisplayBackWithoutItsSettingsIsNeverVerified) {
    markRecoveryStart_ = false;
    auto state = exclusiveArrangement();
    for (auto& display : state["displays"]) {
        display["settingsLost"] = "scale 1 instead of 2";
    }
    arrange(state);
    auto guard = start({.input = Stream::nullDevice});
    EXPECT_EQ(guard->waitForExit(recoverySeconds), 1);
    // Every attempt finds the origins back and says what is still missing.
    const std::string line = "Tovrel recovery: Display not restored as it was: ";
    const std::string error = guard->error();
    std::size_t lines = 0;
    for (std::size_t at = error.find(line); at != std::string::npos;
         at = error.find(line, at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 9u) << error;
    EXPECT_TRUE(error.ends_with(finalMessage)) << error;
    EXPECT_TRUE(showsSavedArrangement(folder_.readState()));
}

TEST_F(TovrelRestore, RestoreThatFailsOnceThenVerifiesGivesOneLine) {
    auto guard = start({.input = Stream::nullDevice});
    expectRestored(*guard, readDisplaysFailed);
}

} // namespace

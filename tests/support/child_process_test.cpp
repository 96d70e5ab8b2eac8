// The child processes that the private servers and clients of the tests are: how they end, what
// is read of them, and that none is left behind.
#include "child_process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;

std::vector<std::string> shell(const std::string& script) {
    return {"sh", "-c", script};
}

// Whether `pid` was a child of this process that has been reaped: no zombie, nothing running.
bool reaped(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

struct Ending {
    const char* name;
    const char* script; // says "ready" once it is in the state the case is about
    bool stopped;       // SIGSTOP before it is ended
    int status;         // once ended: the exit status, -1 for a signal
};

class ChildEnding : public testing::TestWithParam<Ending> {};

TEST_P(ChildEnding, TerminateEndsAndReapsIt) {
    ChildProcess child({.arguments = shell(GetParam().script), .output = ChildStream::pipe()});
    ASSERT_TRUE(child.running());
    ASSERT_EQ(child.readLine(ChildProcess::Clock::now() + 20s), "ready");
    const pid_t pid = child.pid();
    if (GetParam().stopped) {
        child.signal(SIGSTOP);
    }
    if (GetParam().status >= 0) {
        // Ended by itself before it is terminated, not yet reaped: its own status stays.
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    }
    child.terminate(200ms);
    EXPECT_FALSE(child.running());
    EXPECT_TRUE(reaped(pid));
    EXPECT_EQ(child.waitUntil(ChildProcess::Clock::now()), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Children, ChildEnding,
    testing::Values(Ending{"EndsOnTerm", "echo ready; exec sleep 30", false, -1},
                    Ending{"IgnoresTerm", "trap '' TERM; echo ready; exec sleep 30", false, -1},
                    Ending{"Stopped", "echo ready; exec sleep 30", true, -1},
                    Ending{"ExitsAtOnce", "echo ready; exit 3", false, 3}),
    [](const auto& param) { return std::string(param.param.name); });

struct Lines {
    const char* name;
    const char* script;
    bool announces; // the lines come on the announcement pipe ({fd}), else on standard output
    std::vector<std::string> expected; // each readLine() in turn, within a short deadline
};

class ChildLines : public testing::TestWithParam<Lines> {};

TEST_P(ChildLines, ReadLineGivesWholeLinesOrNothingByTheDeadline) {
    ChildProcess child({.arguments = shell(GetParam().script),
                        .output = GetParam().announces ? ChildStream::null() : ChildStream::pipe(),
                        .announces = GetParam().announces});
    ASSERT_TRUE(child.running());
    for (const std::string& expected : GetParam().expected) {
        // Long enough for a line that comes; one that never comes is given up at the deadline.
        const auto wait = expected.empty() ? 300ms : 20s;
        EXPECT_EQ(child.readLine(ChildProcess::Clock::now() + wait), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Children, ChildLines,
    testing::Values(
        Lines{"Announced", "echo noise; echo :7 >&{fd}; exec sleep 30", true, {":7", ""}},
        Lines{"TwoInOneWrite",
              "printf 'node 4\\nstreaming\\n'; exec sleep 30",
              false,
              {"node 4", "streaming", ""}},
        Lines{"NeverWithinTheDeadline", "exec sleep 30", false, {""}},
        Lines{"HalfALineThenSilence", "printf half; exec sleep 30", false, {""}},
        Lines{"ExitsAtOnce", "exit 0", false, {""}},
        Lines{"ExitsAtOnceUnannounced", "exit 0", true, {""}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ChildProcess, WritesToItsInput) {
    ChildProcess child({.arguments = shell("read line; echo \"got $line\""),
                        .input = ChildStream::pipe(),
                        .output = ChildStream::pipe()});
    ASSERT_TRUE(child.write("stop\n"));
    EXPECT_EQ(child.readLine(ChildProcess::Clock::now() + 20s), "got stop");
    EXPECT_EQ(child.waitUntil(ChildProcess::Clock::now() + 20s), 0);
}

struct Refusal {
    const char* name;
    ChildStart start;
    int error;
};

class ChildNotStarted : public testing::TestWithParam<Refusal> {};

TEST_P(ChildNotStarted, SaysWhyAndHasNothingToRead) {
    ChildProcess child(GetParam().start);
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.startError(), GetParam().error);
    EXPECT_EQ(child.readLine(ChildProcess::Clock::now() + 20s), "");
    EXPECT_EQ(child.waitUntil(ChildProcess::Clock::now()), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Children, ChildNotStarted,
    testing::Values(
        Refusal{"Missing", {.arguments = {"tovrel-no-such-program"}, .announces = true}, ENOENT},
        Refusal{"NoArguments", {.output = ChildStream::pipe()}, EINVAL},
        // A pipe that nothing here reads would break the child's first write on it.
        Refusal{"ErrorsToAPipe",
                {.arguments = shell("echo never"),
                 .output = ChildStream::pipe(),
                 .errors = ChildStream::pipe()},
                EINVAL}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ChildProcess, IsEndedWhenItsOwnerGoesOrTakesAnother) {
    pid_t first = -1;
    pid_t second = -1;
    {
        ChildProcess child({.arguments = shell("exec sleep 30")});
        first = child.pid();
        child = ChildProcess({.arguments = shell("exec sleep 30")});
        second = child.pid();
        EXPECT_TRUE(reaped(first));
        EXPECT_TRUE(child.running());
    }
    EXPECT_TRUE(reaped(second));
}

struct Run {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::vector<std::string>> environment;
    std::optional<std::chrono::milliseconds> limit;
    int status;
    std::string out;
    std::string err;
};

class ChildRunToItsEnd : public testing::TestWithParam<Run> {};

TEST_P(ChildRunToItsEnd, GivesItsStatusAndWhatItWrote) {
    const ChildRun run = ChildProcess::run(
        {.arguments = GetParam().arguments, .environment = GetParam().environment},
        GetParam().limit);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Children, ChildRunToItsEnd,
    testing::Values(
        Run{"BothStreams", shell("echo out; echo err >&2; exit 4"), {}, {}, 4, "out\n", "err\n"},
        Run{"EnvironmentGivenWhole",
            shell("echo \"$ONLY ${HOME:-no home}\""),
            std::vector<std::string>{"ONLY=this"},
            {},
            0,
            "this no home\n",
            ""},
        Run{"PastItsLimit", shell("echo started; exec sleep 30"), {}, 200ms, -1, "started\n", ""},
        Run{"Missing", {"tovrel-no-such-program"}, {}, {}, -1, "", ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ChildProcess, RunIsNotHeldUpByWhatTheChildLeavesRunning) {
    // The one left running holds the child's output open; the run ends with the child.
    const ChildRun run =
        ChildProcess::run({.arguments = shell("sleep 30 & echo $!; echo done >&2")}, 20s);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "done\n");
    const pid_t left = std::stoi(run.out);
    EXPECT_EQ(::kill(left, 0), 0);
    ::kill(left, SIGKILL);
}

} // namespace

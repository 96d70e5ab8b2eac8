// SIGTERM, SIGINT and SIGHUP sent to the built TovrelRestore: the ways a host's session ends
// (Ctrl-C in its terminal, a hang-up, a log-out that signals its process group). Each starts
// recovery as the end of the heartbeat does, once, and the guard ends with recovery's status.
//
// The host keeps beating throughout, so that only the signal can have started the recovery.

#include "guard_process.hpp"
#include "standin_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// How long a guard that ignores a signal is watched for not starting recovery on it.
constexpr double ignoredSignalWatch = 0.5;

struct Termination {
    const char* name;
    int signal;
};
void PrintTo(const Termination& termination, std::ostream* out) {
    *out << termination.name;
}

const Termination terminations[] = {{"Term", SIGTERM}, {"Int", SIGINT}, {"Hup", SIGHUP}};

std::string restoreFailedLines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += "Tovrel recovery: Restore display 1 failed (1000).\n";
    }
    return lines;
}

class GuardSignal : public testing::Test {
protected:
    void SetUp() override { folder_.writeState(exclusiveArrangement()); }

    // The host app has started the guard and beats every half second.
    std::unique_ptr<GuardProcess> startGuarded() {
        auto guard = std::make_unique<GuardProcess>(
            std::vector<std::string>{savedSnapshot().toArgument()}, folder_.environment());
        EXPECT_TRUE(guard->waitForOutput(readyLine.size(), startSeconds));
        host_ = guard->startHost(0.5);
        return guard;
    }

    void TearDown() override {
        if (host_ > 0) {
            killHost(host_);
        }
    }

    StandinFolder folder_;
    pid_t host_ = -1;
};

// ---- A signal while the guard watches a host that still beats.

class GuardSignalWhileWatching : public GuardSignal,
                                 public testing::WithParamInterface<Termination> {};

TEST_P(GuardSignalWhileWatching, StartsRecoveryAndEndsWithItsStatus) {
    auto guard = startGuarded();
    ASSERT_EQ(::kill(guard->pid(), GetParam().signal), 0);
    EXPECT_EQ(guard->waitForExit(recoverySeconds), 0);
    EXPECT_EQ(guard->output(), readyLine);
    EXPECT_EQ(guard->error(), "");
    EXPECT_TRUE(showsSavedArrangement(folder_.readState())) << folder_.readState().dump(2);
}

INSTANTIATE_TEST_SUITE_P(Signals, GuardSignalWhileWatching, testing::ValuesIn(terminations),
                         [](const testing::TestParamInfo<Termination>& param) {
                             return std::string(param.param.name);
                         });

// Recovery that never verifies makes nine attempts and ends with 1. Signals that come while it
// runs start no second recovery: still nine lines, then the final message, then status 1.
TEST_F(GuardSignal, FurtherSignalsDuringRecoveryChangeNothing) {
    auto state = exclusiveArrangement();
    state["faults"].push_back(fault("SLSConfigureDisplayEnabled", 1000, 0, 1));
    folder_.writeState(state);
    auto guard = startGuarded();
    ASSERT_EQ(::kill(guard->pid(), SIGTERM), 0);
    // The first failure line says that recovery runs.
    while (guard->error().empty() && !guard->waitForExit(0)) {
        guard->collectFor(0.02);
    }
    for (const Termination& termination : terminations) {
        ASSERT_EQ(::kill(guard->pid(), termination.signal), 0) << termination.name;
    }
    ASSERT_EQ(::kill(guard->pid(), SIGTERM), 0);
    EXPECT_EQ(guard->waitForExit(recoverySeconds), 1);
    EXPECT_EQ(guard->error(), restoreFailedLines(9) + finalMessage);
    EXPECT_EQ(guard->output(), readyLine);
}

// ---- Signals from the very start: the guard started with one pending (it came before the
// guard could install anything), or with one ignored by the host that started it.

enum class AtStart { pending, ignored };

// The guard started by hand, so that a signal can be pending or ignored across the exec. Its
// output streams go to files; its input is a pipe that this object beats into while it waits.
class HandStartedGuard {
public:
    HandStartedGuard(const std::vector<std::string>& arguments, const StandinFolder& folder,
                     int signal, AtStart how)
        : outPath_(folder.statePath().parent_path() / "guard.out"),
          errPath_(folder.statePath().parent_path() / "guard.err") {
        std::vector<std::string> argumentCopies{TOVREL_RESTORE_PATH};
        argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : argumentCopies) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> environment = folder.environment();
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        int input[2];
        if (::pipe(input) != 0) {
            throw std::runtime_error("cannot make a pipe");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe between fork and exec.
            ::dup2(input[0], STDIN_FILENO);
            ::close(input[0]);
            ::close(input[1]);
            const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            for (const Termination& termination : terminations) {
                ::signal(termination.signal, SIG_DFL);
            }
            sigset_t mask;
            sigemptyset(&mask);
            if (how == AtStart::pending) {
                sigaddset(&mask, signal);
            } else {
                ::signal(signal, SIG_IGN);
            }
            ::sigprocmask(SIG_SETMASK, &mask, nullptr);
            if (how == AtStart::pending) {
                ::kill(::getpid(), signal); // blocked: it waits, across the exec
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(input[0]);
        heartbeat_ = input[1];
        // A guard that stopped reading must not block the beats, nor end this process.
        ::fcntl(heartbeat_, F_SETFL, O_NONBLOCK);
        std::signal(SIGPIPE, SIG_IGN);
        if (pid_ < 0) {
            throw std::runtime_error("cannot fork");
        }
    }
    ~HandStartedGuard() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(heartbeat_);
    }
    HandStartedGuard(const HandStartedGuard&) = delete;
    HandStartedGuard& operator=(const HandStartedGuard&) = delete;

    pid_t pid() const { return pid_; }

    // The exit status, -signal when a signal ended it, nothing while it still runs.
    std::optional<int> waitForExit(double seconds) {
        const double until = uptime() + seconds;
        while (!status_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            } else if (uptime() >= until) {
                break;
            } else {
                beatAndPause();
            }
        }
        return status_;
    }

    // Whether the ready line came within `seconds`.
    bool waitForReady(double seconds) const {
        const double until = uptime() + seconds;
        while (output() != readyLine && uptime() < until) {
            beatAndPause();
        }
        return output() == readyLine;
    }

    std::string output() const { return contents(outPath_); }
    std::string error() const { return contents(errPath_); }

private:
    void beatAndPause() const {
        static_cast<void>(::write(heartbeat_, "h", 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    static std::string contents(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path outPath_;
    std::filesystem::path errPath_;
    pid_t pid_ = -1;
    int heartbeat_ = -1;
    std::optional<int> status_;
};

struct StartCase {
    std::string name;
    int signal;
    bool validArgument;
    int status;
    std::string output;
};
void PrintTo(const StartCase& start, std::ostream* out) {
    *out << start.name;
}

std::vector<StartCase> startCases() {
    std::vector<StartCase> cases;
    for (const Termination& termination : terminations) {
        // A refusal stays a refusal: status 2, not a byte written.
        cases.push_back(
            {std::string("Refused") + termination.name, termination.signal, false, 2, ""});
        // An accepted start says ready and restores at once, with its input still open.
        cases.push_back(
            {std::string("Accepted") + termination.name, termination.signal, true, 0, readyLine});
    }
    return cases;
}

class GuardSignalPendingAtStart : public GuardSignal,
                                  public testing::WithParamInterface<StartCase> {};

TEST_P(GuardSignalPendingAtStart, IsTakenOnceTheGuardCanTakeIt) {
    const StartCase& start = GetParam();
    const std::vector<std::string> arguments{start.validArgument ? savedSnapshot().toArgument()
                                                                 : "not base64!"};
    HandStartedGuard guard(arguments, folder_, start.signal, AtStart::pending);
    EXPECT_EQ(guard.waitForExit(recoverySeconds), start.status);
    EXPECT_EQ(guard.output(), start.output);
    EXPECT_EQ(guard.error(), "");
    EXPECT_EQ(showsSavedArrangement(folder_.readState()), start.validArgument)
        << folder_.readState().dump(2);
}

INSTANTIATE_TEST_SUITE_P(Signals, GuardSignalPendingAtStart, testing::ValuesIn(startCases()),
                         [](const testing::TestParamInfo<StartCase>& param) {
                             return param.param.name;
                         });

// A host that started the guard with a signal ignored (nohup, for one) outlives that signal
// itself; recovery then would undo the arrangement of a host that still runs.
TEST_F(GuardSignal, ASignalIgnoredAtStartStaysIgnored) {
    HandStartedGuard guard({savedSnapshot().toArgument()}, folder_, SIGHUP, AtStart::ignored);
    ASSERT_TRUE(guard.waitForReady(startSeconds));
    ASSERT_EQ(::kill(guard.pid(), SIGHUP), 0);
    EXPECT_EQ(guard.waitForExit(ignoredSignalWatch), std::nullopt);
    EXPECT_EQ(folder_.readState().at("journal"), nlohmann::json::array());
    // The other signals still start recovery.
    ASSERT_EQ(::kill(guard.pid(), SIGTERM), 0);
    EXPECT_EQ(guard.waitForExit(recoverySeconds), 0);
    EXPECT_EQ(guard.output(), readyLine);
    EXPECT_TRUE(showsSavedArrangement(folder_.readState())) << folder_.readState().dump(2);
}

} // namespace

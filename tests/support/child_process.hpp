#pragma once

// A program that a test starts and must not leave behind: spawned with its arguments and
// environment, its standard streams where the test says, and ended (SIGTERM, then SIGKILL after
// a grace period) and reaped by the destructor if it still runs.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Where one of a child's standard streams goes.
struct ChildStream {
    enum class Kind { inherited, null, truncated, appended, pipe, descriptor, sameAsOutput };
    Kind kind = Kind::inherited;
    std::filesystem::path file{}; // truncated, appended
    int descriptor = -1;          // descriptor: this process's, given to the child as the stream

    static ChildStream inherited() { return {}; }
    static ChildStream null() { return {.kind = Kind::null}; }
    // A file made empty first, or one written on at its end; made (mode 600) when missing.
    static ChildStream truncating(std::filesystem::path file) {
        return {.kind = Kind::truncated, .file = std::move(file)};
    }
    static ChildStream appending(std::filesystem::path file) {
        return {.kind = Kind::appended, .file = std::move(file)};
    }
    // Standard output read here with readLine(), standard input written with write(); not
    // offered for standard error, which goes to a file or this process's own.
    static ChildStream pipe() { return {.kind = Kind::pipe}; }
    static ChildStream to(int descriptor) {
        return {.kind = Kind::descriptor, .descriptor = descriptor};
    }
    // Standard error only: where standard output goes.
    static ChildStream sameAsOutput() { return {.kind = Kind::sameAsOutput}; }
};

// How to start a child.
struct ChildStart {
    // The first one is argv[0] and, unless `program` is given, the program: looked up on PATH
    // when it has no '/'. "{fd}" in any of them stands for the number of the announcement pipe.
    std::vector<std::string> arguments{};
    std::filesystem::path program{};
    // "NAME=value" entries, given whole; this process's own when none.
    std::optional<std::vector<std::string>> environment{};
    ChildStream input{};
    ChildStream output{};
    ChildStream errors{};
    // A pipe of its own on which the child says it is ready (Xorg's -displayfd, dbus-daemon's
    // --print-address): read with readLine() instead of standard output.
    bool announces = false;
};

// A child run to its end, with what it wrote.
struct ChildRun {
    int status = -1; // the exit status; -1 when it did not start, exit normally or end in time
    std::string out{};
    std::string err{};
};

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;
    // Long enough for a server to end the way it ends on SIGTERM, on a loaded machine.
    static constexpr std::chrono::milliseconds defaultGrace{5000};

    ChildProcess() = default; // none
    // Starts it; running() tells whether it started, startError() why not.
    explicit ChildProcess(const ChildStart& start);
    ~ChildProcess(); // terminate(), and closes this end of its pipes
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept; // ends the one it held first
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Started and not reaped yet (it may have ended without ended() having looked).
    bool running() const { return held_.pid > 0; }
    pid_t pid() const { return held_.pid; }
    // The errno of a start that failed (of the pipe or of the spawn), else 0.
    int startError() const { return held_.startError; }

    // The next line (without its newline) on the announcement pipe, or else on standard output
    // when that is a pipe; empty when no whole line came by `deadline` or the stream ended.
    std::string readLine(Clock::time_point deadline);
    // All of `text` to standard input when that is a pipe; whether it went.
    bool write(std::string_view text) const;

    // A signal while it runs (SIGSTOP and SIGCONT: a server that hangs and goes on).
    void signal(int number) const;
    // Whether it has ended (reaped then, without waiting); also true when there is none.
    bool ended();
    // Waits until it ends or `deadline` passes: its exit status (-1 when a signal ended it or
    // there was none), nothing when it still runs.
    std::optional<int> waitUntil(Clock::time_point deadline);
    // SIGTERM (and SIGCONT: a stopped child takes it only once it runs); SIGKILL when it has
    // not ended within `grace`. Reaped either way.
    void terminate(std::chrono::milliseconds grace = defaultGrace);
    // SIGKILL at once, reaped: a crash.
    void kill();

    // Runs `start` to its end, its standard output and error collected (in files of no name, so
    // that something it leaves running neither holds the run up nor loses its writes). Killed
    // when it still runs after `limit`; none waits as long as it takes.
    static ChildRun run(ChildStart start, std::optional<Clock::duration> limit = std::nullopt);

private:
    // What it holds, plain values, so that a move hands them over whole.
    struct Held {
        pid_t pid = -1;
        int status = -1;
        int startError = 0;
        int input = -1;        // write end of its standard input
        int output = -1;       // read end of its standard output
        int announcement = -1; // read end of its announcement pipe
        std::string pending;   // read past the last line given
    };
    void closeDescriptors();

    Held held_;
};

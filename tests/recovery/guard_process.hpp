#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Seconds on the monotonic clock, the clock the guard measures its silence window with.
double uptime();

// What the guard writes, to the byte: its start line, and its last line when the arrangement
// could not be verified.
inline const std::string readyLine = "ready\n";
inline const std::string finalMessage =
    "Tovrel display recovery could not verify the original main display.\n";

// Generous bounds for a loaded machine; they bound waiting, they measure nothing (the
// benchmark measures the real figures).
inline constexpr double startSeconds = 10.0;
inline constexpr double recoverySeconds = 20.0;

// What each standard stream of the guard is connected to.
enum class GuardStream {
    pipe,       // a pipe held by the GuardProcess
    nullDevice, // /dev/null
    closed,     // no descriptor at all
    brokenPipe, // a pipe whose other end is already closed
};
// For test names: the streams a test case runs with.
inline void PrintTo(GuardStream stream, std::ostream* out) {
    *out << (stream == GuardStream::pipe         ? "pipe"
             : stream == GuardStream::nullDevice ? "/dev/null"
             : stream == GuardStream::closed     ? "closed"
                                                 : "broken pipe");
}

struct GuardStreams {
    GuardStream input = GuardStream::pipe;
    GuardStream output = GuardStream::pipe;
    GuardStream error = GuardStream::pipe;
};

// The built TovrelRestore run as the host app runs it: argument, environment, pipes on its
// standard streams. Everything it writes is collected with the time its first error byte came.
class GuardProcess {
public:
    GuardProcess(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, GuardStreams streams = {});
    ~GuardProcess(); // ends and reaps a guard still running
    GuardProcess(const GuardProcess&) = delete;
    GuardProcess& operator=(const GuardProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The write end of the heartbeat pipe. Writes, closes, or hands it over to a host process
    // (which then holds the only write end: this object closes its own).
    bool beat(std::string_view bytes = "x");
    void closeHeartbeat();
    pid_t startHost(double secondsBetweenBeats);

    // Collects output for `seconds`, or until `output` holds `count` bytes.
    void collectFor(double seconds);
    bool waitForOutput(std::size_t count, double seconds);
    // Collects until the guard exits; its exit status, -signal when a signal ended it, nothing
    // when it still runs after `seconds`.
    std::optional<int> waitForExit(double seconds);

    const std::string& output() const { return output_; }
    const std::string& error() const { return error_; }
    std::optional<double> firstErrorAt() const { return firstErrorAt_; }

private:
    void pump(double until, std::size_t outputCount);
    bool reap(int options);

    pid_t pid_ = -1;
    int heartbeat_ = -1;
    int outputPipe_ = -1;
    int errorPipe_ = -1;
    std::optional<int> exitStatus_;
    std::string output_;
    std::string error_;
    std::optional<double> firstErrorAt_;
};

// Ends a host process started by startHost at once, as a crash would, and reaps it.
void killHost(pid_t host);

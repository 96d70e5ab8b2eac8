#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

// One TovrelRestore process started as the host app starts it: the snapshot as its argument, a
// heartbeat pipe on its standard input, its standard output and error read here. It inherits
// this process's environment (the stand-in's state file and the Application Support folder).
class GuardChild {
public:
    explicit GuardChild(const std::string& snapshotArgument);
    ~GuardChild(); // kills and reaps a guard still running
    GuardChild(const GuardChild&) = delete;
    GuardChild& operator=(const GuardChild&) = delete;

    // Reads standard output until `text` has come whole, for at most `seconds`.
    bool waitForOutput(const std::string& text, double seconds);
    // The host goes away: the heartbeat pipe closes.
    void closeHeartbeat();
    void kill(int signal);
    // The exit status, -signal when a signal ended it, nothing when it still runs after
    // `seconds`.
    std::optional<int> waitForExit(double seconds);

    const std::string& output() const { return output_; }
    const std::string& errors() const { return errors_; }

private:
    void drain(int& descriptor, std::string& into);

    pid_t pid_ = -1;
    int heartbeat_ = -1;
    int output_fd_ = -1;
    int errors_fd_ = -1;
    std::string output_;
    std::string errors_;
    std::optional<int> status_;
};

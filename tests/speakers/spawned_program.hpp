#pragma once

// A program that a test starts and must not leave behind: in a process group of its own, so
// that it and whatever it starts end together, with standard input from /dev/null and its
// output in files. The destructor ends the group (SIGTERM, then SIGKILL) if it still runs.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace SpeakersTesting {

// How a program ended: its exit status, or the signal that ended it.
struct ProgramEnd {
    std::optional<int> status;
    std::optional<int> signal;
};

class SpawnedProgram {
public:
    // `environment` is given whole, as "NAME=value" entries.
    SpawnedProgram(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment,
                   const std::filesystem::path& outputFile, const std::filesystem::path& errorFile);
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;
    ~SpawnedProgram() { end(); }

    bool started() const { return pid_ > 0; }
    // True while the program runs; reaps it once it has ended.
    bool running();
    void signal(int number) const;
    // Waits up to `limit` for the program to end; none when it still runs.
    std::optional<ProgramEnd> waitForEnd(std::chrono::milliseconds limit);
    // Ends the whole group if the program still runs and reaps it; how the program ended.
    std::optional<ProgramEnd> end();

    std::string output() const;
    std::string errors() const;
    // The command line and both outputs, for a failure message.
    std::string describe() const;

private:
    std::vector<std::string> arguments_;
    std::filesystem::path outputFile_;
    std::filesystem::path errorFile_;
    pid_t pid_ = -1;
    std::optional<ProgramEnd> end_;
};

// The test's own environment with `changes` ("NAME=value") put in place of the same names.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

// Asks `condition` every few milliseconds until it holds or `limit` passes; the limits are
// generous: they only keep a broken run from hanging.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string fileText(const std::filesystem::path& path);

} // namespace SpeakersTesting

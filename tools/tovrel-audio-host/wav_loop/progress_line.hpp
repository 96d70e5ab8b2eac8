#pragma once

// A one-line account of a long run for a person at a terminal: how far it is and how long it
// has to go, redrawn in place on standard error a few times a second. Silent when standard
// error is not a terminal, so logs and pipes get only the final report.

#include <chrono>
#include <cstdint>

namespace AudioHost {

class ProgressLine {
public:
    // `totalFrames` at 48 kHz; runs shorter than a few seconds show nothing.
    explicit ProgressLine(std::int64_t totalFrames);
    ~ProgressLine(); // clears the line

    void update(std::int64_t framesDone);

private:
    std::int64_t total_;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDrawn_{};
};

} // namespace AudioHost

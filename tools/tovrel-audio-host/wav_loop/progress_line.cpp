#include "progress_line.hpp"

#include <unistd.h>

#include <cstdio>

namespace AudioHost {
namespace {

constexpr double kFramesPerSecond = 48000.0;
constexpr std::int64_t kShortestShown = 3 * 48000;
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

} // namespace

ProgressLine::ProgressLine(std::int64_t totalFrames)
    : total_(totalFrames), shown_(totalFrames >= kShortestShown && ::isatty(STDERR_FILENO)) {}

ProgressLine::~ProgressLine() {
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
    }
}

void ProgressLine::update(std::int64_t framesDone) {
    const auto now = std::chrono::steady_clock::now();
    if (!shown_ || (drawn_ && now - lastDrawn_ < kRedrawEvery)) {
        return;
    }
    lastDrawn_ = now;
    drawn_ = true;
    const double done = static_cast<double>(framesDone) / kFramesPerSecond;
    const double total = static_cast<double>(total_) / kFramesPerSecond;
    std::fprintf(
        stderr, "\r\033[Klooping back: %.1f s of %.1f s (%d%%)", done, total,
        static_cast<int>(100.0 * static_cast<double>(framesDone) / static_cast<double>(total_)));
}

} // namespace AudioHost

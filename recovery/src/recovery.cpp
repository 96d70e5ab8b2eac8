#include "recovery.hpp"

#include <tovrel/display_layout.hpp>

#include <dispatch/dispatch.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace Recovery {

namespace {

constexpr std::int64_t pauseBeforeCheckNanoseconds = 300 * NSEC_PER_MSEC;
constexpr const char* failurePrefix = "Tovrel recovery: ";
constexpr const char* finalMessage =
    "Tovrel display recovery could not verify the original main display.\n";
constexpr int statusRestored = 0;
constexpr int statusNotVerified = 1;

// What a check carries from its attempt.
struct Attempt {
    DisplayLayoutSnapshot snapshot;
    int remaining;
};

void check(void* context) {
    const std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(context));
    // Restored means the origins and main display, and every display switched back on with the
    // mode, scale and rotation it had.
    if (DisplayLayout::isRestored(attempt->snapshot) &&
        DisplayLayout::lostSettings(attempt->snapshot).empty()) {
        std::exit(statusRestored);
    }
    if (attempt->remaining > 0) {
        run(attempt->snapshot, attempt->remaining - 1);
        return;
    }
    std::fputs(finalMessage, stderr);
    std::exit(statusNotVerified);
}

} // namespace

void run(const DisplayLayoutSnapshot& snapshot, int remaining) {
    if (const auto restored = DisplayLayout::restore(snapshot); !restored) {
        // One fputs per line, so that each line reaches unbuffered standard error whole.
        const std::string line = failurePrefix + restored.error().errorDescription() + "\n";
        std::fputs(line.c_str(), stderr);
    }
    // The pause is a delayed work item, not a sleep, so the main queue stays free meanwhile. A
    // failed restore is checked all the same: the arrangement may be back regardless.
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, pauseBeforeCheckNanoseconds),
                     dispatch_get_main_queue(), new Attempt{snapshot, remaining}, check);
}

} // namespace Recovery

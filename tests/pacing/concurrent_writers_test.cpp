#include <tovrel/display_switch_clock.hpp>

#include "atomic_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Two processes note switches as fast as they can while this process reads the file: the
// replacement in one step means every read is a whole, valid record.
TEST(DisplaySwitchClockConcurrency, ReadersNeverSeeATornFileWhileTwoProcessesWrite) {
    const fs::path folder =
        fs::temp_directory_path() / ("tovrel-concurrent-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    const fs::path file = folder / "Tovrel" / "display-switch.json";
    DisplaySwitchClock::noteOff(1.0, file);

    constexpr int notesPerWriter = 400;
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            for (int i = 0; i < notesPerWriter; ++i) {
                const double at = 725760000.0 + w * 1e6 + i + 0.125;
                if (i % 2 == 0) {
                    DisplaySwitchClock::noteOff(at, file);
                } else {
                    DisplaySwitchClock::noteOn(at, file);
                }
            }
            ::_exit(0);
        }
    }

    int reads = 0;
    int invalid = 0;
    bool done[2] = {false, false};
    while (!done[0] || !done[1]) {
        const auto bytes = AtomicFile::read(file);
        ++reads;
        if (!bytes || !DisplaySwitchPacer::fromJson(*bytes)) {
            ++invalid;
        }
        for (int w = 0; w < 2; ++w) {
            int status = 0;
            if (!done[w] && ::waitpid(writers[w], &status, WNOHANG) == writers[w]) {
                done[w] = true;
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
        }
    }
    EXPECT_GT(reads, 10);
    EXPECT_EQ(invalid, 0) << "of " << reads << " reads";

    const DisplaySwitchPacer last = DisplaySwitchClock::load(file);
    EXPECT_TRUE(last.lastOff.has_value());
    EXPECT_TRUE(last.lastOn.has_value());
    // Only the target remains: every auxiliary file was renamed or removed.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
    fs::remove_all(folder);
}

} // namespace

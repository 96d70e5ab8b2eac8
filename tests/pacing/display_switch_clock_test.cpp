#include <tovrel/display_switch_clock.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class DisplaySwitchClockTest : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("tovrel-clock-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        file = folder / "Tovrel" / "display-switch.json";
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
    fs::path file;
};

TEST_F(DisplaySwitchClockTest, UrlIsInApplicationSupportAndMadeOnce) {
    const fs::path expected =
        fs::path(std::getenv("XDG_DATA_HOME")) / "Tovrel" / "display-switch.json";
    std::vector<std::thread> threads;
    std::vector<const fs::path*> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &DisplaySwitchClock::url(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const fs::path* location : seen) {
        EXPECT_EQ(location, seen.front());
    }
    EXPECT_EQ(DisplaySwitchClock::url(), expected);
}

TEST_F(DisplaySwitchClockTest, MissingFileLoadsEmptyAndNoteOffCreatesTheFolder) {
    EXPECT_EQ(DisplaySwitchClock::load(file), DisplaySwitchPacer());
    DisplaySwitchClock::noteOff(725760000.0, file);
    EXPECT_TRUE(fs::is_directory(folder / "Tovrel"));
    EXPECT_EQ(contents(file), R"({"lastOff":725760000.0})");
    EXPECT_EQ(DisplaySwitchClock::load(file), DisplaySwitchPacer(725760000.0, std::nullopt));
}

TEST_F(DisplaySwitchClockTest, NotesKeepTheOtherTimeAndReplaceTheirOwn) {
    write(file, R"({"lastOn":100.5})");
    DisplaySwitchClock::noteOff(200.0, file);
    EXPECT_EQ(DisplaySwitchClock::load(file), DisplaySwitchPacer(200.0, 100.5));
    DisplaySwitchClock::noteOff(300.0, file);
    EXPECT_EQ(DisplaySwitchClock::load(file), DisplaySwitchPacer(300.0, 100.5));
    DisplaySwitchClock::noteOn(400.25, file);
    EXPECT_EQ(DisplaySwitchClock::load(file), DisplaySwitchPacer(300.0, 400.25));
    EXPECT_EQ(contents(file), R"({"lastOff":300.0,"lastOn":400.25})");
}

TEST_F(DisplaySwitchClockTest, DamagedFilesLoadEmptyAndAreReplacedByTheNextNote) {
    const char* damaged[] = {"",    "not json",      "{}", R"({"lastOff":"5","lastOn":7})",
                             "[1]", "{\"lastOff\":1"};
    for (const char* text : damaged) {
        write(file, text);
        EXPECT_EQ(DisplaySwitchClock::load(file), DisplaySwitchPacer()) << text;
        DisplaySwitchClock::noteOn(9.0, file);
        EXPECT_EQ(contents(file), R"({"lastOn":9.0})") << text;
    }
}

TEST_F(DisplaySwitchClockTest, UnwritableLocationsWriteNothingAndReportNothing) {
    // A plain file where the folder should be.
    std::ofstream(folder / "Tovrel") << "in the way";
    DisplaySwitchClock::noteOff(1.0, file);
    EXPECT_EQ(contents(folder / "Tovrel"), "in the way");
    EXPECT_EQ(DisplaySwitchClock::load(file), DisplaySwitchPacer());

    // No location at all.
    DisplaySwitchClock::noteOn(1.0, fs::path());
    EXPECT_EQ(DisplaySwitchClock::load(fs::path()), DisplaySwitchPacer());
}

TEST_F(DisplaySwitchClockTest, AFolderAtTheFilePathIsLeftAlone) {
    fs::create_directories(file);
    DisplaySwitchClock::noteOff(1.0, file);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(DisplaySwitchClock::load(file), DisplaySwitchPacer());
    // No auxiliary file is left behind by the failed replacement.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder / "Tovrel")) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

} // namespace

// Where the Mutter back end keeps what switched-off monitors showed, for other processes.
#include "saved_modes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace MutterDisplays;

class SavedModesFile : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tovrel-saved-modes-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        file_ = folder_ / "tovrel-mutter-switched-off.json";
        state_.monitors = {Monitor{{"DP-1", "GSM", "Wide", "1"}, {}, std::nullopt},
                           Monitor{{"DP-2", "GSM", "Wide", "2"}, {}, std::nullopt}};
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void write(const std::string& text) const { std::ofstream(file_) << text; }

    std::filesystem::path folder_;
    std::filesystem::path file_;
    MonitorState state_;
};

TEST_F(SavedModesFile, KeepsWhatWasSwitchedOffUntilItIsSwitchedOnAgain) {
    const MonitorKey first = state_.monitors[0].key;
    const MonitorKey second = state_.monitors[1].key;
    ConfigChange off;
    off.switchedOff = {{first, SavedMode{"1024x768@60.000", 2.0, 1}},
                       {second, SavedMode{"1920x1080@60.000", 1.0, 0}}};
    SavedModes::update(file_, off);
    EXPECT_EQ(SavedModes::read(file_, state_),
              (std::map<std::string, SavedMode>{{"DP-1", {"1024x768@60.000", 2.0, 1}},
                                                {"DP-2", {"1920x1080@60.000", 1.0, 0}}}));
    ConfigChange on;
    on.switchedOn = {first};
    SavedModes::update(file_, on);
    EXPECT_EQ(SavedModes::read(file_, state_),
              (std::map<std::string, SavedMode>{{"DP-2", {"1920x1080@60.000", 1.0, 0}}}));
}

TEST_F(SavedModesFile, ARecordOfAnotherMonitorOnTheSameConnectorIsNotUsed) {
    ConfigChange off;
    off.switchedOff = {{{"DP-1", "GSM", "Wide", "9"}, SavedMode{"1024x768@60.000", 1.0, 0}}};
    SavedModes::update(file_, off);
    EXPECT_TRUE(SavedModes::read(file_, state_).empty());
}

TEST_F(SavedModesFile, AFileOfAnotherFormIsPassedOverAndReplaced) {
    for (const char* text :
         {"not json", "[]", R"({"monitors": 5})",
          R"({"monitors": [7, {"connector": 5}, {"connector": "DP-1", "vendor": "GSM",
              "product": "Wide", "serial": "1", "mode": "m", "scale": 1.0, "transform": 9}]})"}) {
        write(text);
        EXPECT_TRUE(SavedModes::read(file_, state_).empty()) << text;
        ConfigChange off;
        off.switchedOff = {{state_.monitors[1].key, SavedMode{"m", 1.0, 3}}};
        SavedModes::update(file_, off);
        EXPECT_EQ(SavedModes::read(file_, state_),
                  (std::map<std::string, SavedMode>{{"DP-2", {"m", 1.0, 3}}}))
            << text;
    }
}

TEST(SavedModesLocation, IsTheSessionsRuntimeFolderOrNowhere) {
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    const std::string kept = before != nullptr ? before : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(SavedModes::location(), "/run/user/1000/tovrel-mutter-switched-off.json");
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);
    EXPECT_EQ(SavedModes::location(), std::nullopt);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SavedModes::location(), std::nullopt);
    if (before != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
    }
}

} // namespace

// A test main for programs that touch the pacing file: its default location is made once per
// process from XDG_DATA_HOME, so the run points it at a folder of its own before anything asks.
// The display services these programs use are the state file's, never a person's X server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
    std::string folder = (std::filesystem::temp_directory_path() / "tovrel-data-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr || ::setenv("XDG_DATA_HOME", folder.c_str(), 1) != 0) {
        return 1;
    }
    ::unsetenv("DISPLAY");
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}

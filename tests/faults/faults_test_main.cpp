// The pacing file's location is made once per process from XDG_DATA_HOME, so the tests point it
// at a folder of their own before anything asks for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    std::string folder =
        (std::filesystem::temp_directory_path() / "tovrel-faults-data-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr || ::setenv("XDG_DATA_HOME", folder.c_str(), 1) != 0) {
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}

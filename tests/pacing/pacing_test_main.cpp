#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// The pacing file's default location comes from the environment once per process: point it at
// a folder of this run's own before any test asks for it.
int main(int argc, char** argv) {
    std::string folder =
        (std::filesystem::temp_directory_path() / "tovrel-pacing-tests-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        return 1;
    }
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::filesystem::remove_all(folder);
    return status;
}

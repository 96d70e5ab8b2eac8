// Records on disk are read without blocking, within a size, and checked for depth before any
// parser sees them: whatever stands in their place.
#include <tovrel/platform/bounded_read.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class BoundedReadTest : public testing::Test {
protected:
    void SetUp() override {
        // The name holds only the process id, so tests of one process use the same folder in turn
        // and rely on it being emptied around each.
        folder_ = fs::temp_directory_path() / ("bounded-read-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    // The temporary stream closes the file before the path is returned, so the result can be read
    // at once.
    fs::path write(const std::string& name, const std::string& bytes) const {
        std::ofstream(folder_ / name, std::ios::binary) << bytes;
        return folder_ / name;
    }
    fs::path folder_;
};

TEST_F(BoundedReadTest, ReadsARegularFileWhole) {
    const auto result = BoundedRead::file(write("record", R"({"a":1})"), 64);
    EXPECT_EQ(result.outcome, BoundedRead::Outcome::read);
    EXPECT_EQ(result.bytes, R"({"a":1})");
}

TEST_F(BoundedReadTest, AMissingFileIsMissing) {
    // Kept apart from unreadable, so a caller can tell that nothing was there.
    EXPECT_EQ(BoundedRead::file(folder_ / "none", 64).outcome, BoundedRead::Outcome::missing);
}

TEST_F(BoundedReadTest, WhatIsNotARegularFileOfTheSizeIsUnreadable) {
    struct Case {
        const char* name;
        fs::path path;
        const char* why;
    };
    const fs::path fifo = folder_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder_ / "folder");
    fs::create_symlink("/dev/zero", folder_ / "zero");
    // The big file is written while this table is built. At 65 bytes it is one over the limit of
    // 64 used below.
    const Case cases[] = {
        {"FIFO, which would block a reader for good", fifo, "a FIFO"},
        {"folder", folder_ / "folder", "a folder"},
        {"link to an endless device", folder_ / "zero", "not a regular file"},
        {"file over the limit", write("big", std::string(65, 'x')), "larger than 64 bytes"},
    };
    for (const Case& c : cases) {
        const auto result = BoundedRead::file(c.path, 64);
        EXPECT_EQ(result.outcome, BoundedRead::Outcome::unreadable) << c.name;
        EXPECT_EQ(result.why, c.why) << c.name;
    }
}

// A link is judged by what it leads to: the one to /dev/zero above is refused, this one is read.
TEST_F(BoundedReadTest, ALinkToARegularFileIsFollowed) {
    fs::create_symlink(write("target", "[1]"), folder_ / "link");
    EXPECT_EQ(BoundedRead::file(folder_ / "link", 64).bytes, "[1]");
}

TEST(JsonDepth, CountsNestingOutsideStrings) {
    // Object, array and inner object make three levels, so a limit of 3 passes and 2 fails.
    EXPECT_TRUE(BoundedRead::jsonDepthWithin(R"({"a":[1,{"b":2}]})", 3));
    EXPECT_FALSE(BoundedRead::jsonDepthWithin(R"({"a":[1,{"b":2}]})", 2));
    // Brackets inside a string do not count, and the escaped quote must not end it, or the three
    // brackets after it would count as nesting.
    EXPECT_TRUE(BoundedRead::jsonDepthWithin(R"({"a":"[[[[[[\"[[["})", 1));
    // The brackets are never closed: the check looks at depth and needs no well-formed text to
    // refuse it.
    EXPECT_FALSE(BoundedRead::jsonDepthWithin(std::string(100000, '['), 64));
}

} // namespace

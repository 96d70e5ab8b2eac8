// The private KWin that the KWin tests share: its outputs as kscreen-doctor sees them, a change
// by kscreen-doctor, and that nothing of it is left once it is gone.
#include "private_kwin.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

std::string variable(const std::vector<std::string>& environment, const std::string& name) {
    const auto found = std::ranges::find_if(
        environment, [&](const std::string& entry) { return entry.starts_with(name + "="); });
    return found == environment.end() ? "" : found->substr(name.size() + 1);
}

TEST(PrivateKWin, ShowsItsOutputsSideBySideAndTakesChangesFromKscreenDoctor) {
    PrivateKWin kwin(1366, 1024, 3);
    ASSERT_EQ(kwin.problem(), "");
    auto outputs = kwin.outputs();
    ASSERT_EQ(outputs.size(), 3u);
    int x = 0;
    for (const char* name : {"Virtual-0", "Virtual-1", "Virtual-2"}) {
        const PrivateKWin::Output& output = outputs.at(name);
        EXPECT_TRUE(output.enabled) << name;
        EXPECT_EQ(output.x, x) << name;
        EXPECT_EQ(output.width, 1366) << name;
        EXPECT_EQ(output.height, 1024) << name;
        x += 1366;
    }
    EXPECT_EQ(outputs.at("Virtual-0").priority, 1);

    EXPECT_EQ(kwin.kscreenDoctor({"output.Virtual-1.disable"}), 0);
    outputs = kwin.outputs();
    EXPECT_FALSE(outputs.at("Virtual-1").enabled);
    EXPECT_EQ(outputs.at("Virtual-1").priority, 0);
}

TEST(PrivateKWin, LeavesNothingBehind) {
    std::filesystem::path runtime;
    {
        PrivateKWin kwin(800, 600, 1);
        ASSERT_EQ(kwin.problem(), "");
        const auto environment = kwin.environment();
        runtime = variable(environment, "XDG_RUNTIME_DIR");
        EXPECT_EQ(variable(environment, "DISPLAY"), "");
        EXPECT_TRUE(std::filesystem::exists(runtime / kwin.socketName()));
        EXPECT_EQ(std::filesystem::status(runtime).permissions(),
                  std::filesystem::perms::owner_all);
        kwin.stop();
        EXPECT_EQ(kwin.outputs().size(), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(runtime.parent_path()));
}

} // namespace

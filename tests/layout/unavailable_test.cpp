// A process that starts while the state file says the display-enable switch is missing. The
// switch is bound once per process, so this runs as a program of its own.
#include "standin_fixture.hpp"

#include <tovrel/display_layout.hpp>

namespace {

using Json = nlohmann::json;
using Screen = DisplayLayoutSnapshot::Screen;

const DisplayLayoutSnapshot saved(1, 5, {Screen(1, 0, 0), Screen(5, 1000, 0)});

class UnavailableTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        Json state = arrangement(
            5, Json::array({{{"id", 1}, {"x", -1000}, {"y", 0}}, {{"id", 5}, {"x", 0}, {"y", 0}}}));
        state["skyLight"] = false;
        writeState(state);
    }
};

TEST_F(UnavailableTest, TheSwitchCannotBeBound) {
    EXPECT_FALSE(DisplayLayout::isSupported());
    // Later changes of the state file do not bring it back within this process.
    Json state = readState();
    state["skyLight"] = true;
    writeState(state);
    EXPECT_FALSE(DisplayLayout::isSupported());
}

TEST_F(UnavailableTest, ExclusiveAndRestoreFailBeforeReadingAnything) {
    addFault("CGGetOnlineDisplayList", 1000);
    const Json before = readState();
    const auto exclusive = DisplayLayout::makeExclusive(5, saved);
    ASSERT_FALSE(exclusive);
    EXPECT_EQ(exclusive.error(), DisplayLayoutFailure::unavailable());
    const auto restored = DisplayLayout::restore(saved);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), DisplayLayoutFailure::unavailable());
    // The fault was never consulted: nothing read the display list.
    EXPECT_EQ(readState(), before);
}

TEST_F(UnavailableTest, MainSwitchAndVerificationStillWork) {
    EXPECT_FALSE(DisplayLayout::isRestored(saved));
    ASSERT_TRUE(DisplayLayout::makeMain(1, saved));
    EXPECT_TRUE(DisplayLayout::isRestored(saved));
}

} // namespace

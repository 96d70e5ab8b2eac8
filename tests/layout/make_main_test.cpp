#include "standin_fixture.hpp"

#include <tovrel/display_layout.hpp>

namespace {

using Json = nlohmann::json;
using Screen = DisplayLayoutSnapshot::Screen;

// The Mac display 1 is main; the iPad 5 sits to its right, display 2 below.
const DisplayLayoutSnapshot taken(1, 5, {Screen(1, 0, 0), Screen(5, 1000, 0), Screen(2, 0, 800)});

class MakeMainTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        writeState(arrangement(1, Json::array({{{"id", 1}, {"x", 0}, {"y", 0}},
                                               {{"id", 5}, {"x", 1000}, {"y", 0}},
                                               {{"id", 2}, {"x", 0}, {"y", 800}}})));
    }
};

TEST_F(MakeMainTest, MovesEveryDisplaySoThatTheChosenOneIsMain) {
    ASSERT_TRUE(DisplayLayout::makeMain(5, taken));
    EXPECT_EQ(arrangementOnDisk(),
              (Json{{"main", 5},
                    {"displays", {{1, -1000, 0, true}, {5, 0, 0, true}, {2, -1000, 800, true}}}}));
    ASSERT_EQ(journal().size(), 1u);
    EXPECT_EQ(journal()[0]["option"], 0);
    EXPECT_EQ(journal()[0]["changes"], (Json{{{"origin", {1, -1000, 0}}},
                                             {{"origin", {5, 0, 0}}},
                                             {{"origin", {2, -1000, 800}}}}));
    EXPECT_FALSE(pacingFile());
}

TEST_F(MakeMainTest, ConfiguresAgainWhenNothingWouldChange) {
    ASSERT_TRUE(DisplayLayout::makeMain(1, taken));
    ASSERT_EQ(journal().size(), 1u);
    EXPECT_EQ(journal()[0]["changes"].size(), 3u);
}

TEST_F(MakeMainTest, SkipsDisplaysGoneOfflineAndConfiguresRepeatsTwice) {
    Json state = readState();
    state["displays"][2]["online"] = false;
    writeState(state);
    const DisplayLayoutSnapshot repeated(
        1, 5, {Screen(5, 1000, 0), Screen(2, 0, 800), Screen(1, 0, 0), Screen(5, 1000, 0)});
    ASSERT_TRUE(DisplayLayout::makeMain(5, repeated));
    EXPECT_EQ(
        journal()[0]["changes"],
        (Json{{{"origin", {5, 0, 0}}}, {{"origin", {1, -1000, 0}}}, {{"origin", {5, 0, 0}}}}));
}

TEST_F(MakeMainTest, AnOnlineDisplayWithoutAnEntryGetsNoOrigin) {
    const DisplayLayoutSnapshot partial(1, 5, {Screen(1, 0, 0), Screen(5, 1000, 0)});
    ASSERT_TRUE(DisplayLayout::makeMain(5, partial));
    EXPECT_EQ(journal()[0]["changes"],
              (Json{{{"origin", {1, -1000, 0}}}, {{"origin", {5, 0, 0}}}}));
}

struct MainFailure {
    const char* name;
    std::uint32_t display;
    const char* call; // the call that fails, or "" for none
    std::optional<std::uint32_t> faultDisplay;
    bool withoutHandle;
    DisplayLayoutFailure failure;
    bool cancelled;
};

class MakeMainFailureTest : public MakeMainTest,
                            public ::testing::WithParamInterface<MainFailure> {};

TEST_P(MakeMainFailureTest, LeavesTheArrangementAsItWas) {
    const MainFailure& failure = GetParam();
    if (*failure.call != '\0') {
        addFault(failure.call, 1000, failure.faultDisplay);
    }
    if (failure.withoutHandle) {
        Json state = readState();
        state["beginWithoutHandle"] = true;
        writeState(state);
    }
    const Json before = arrangementOnDisk();
    const auto made = DisplayLayout::makeMain(failure.display, taken);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), failure.failure);
    EXPECT_EQ(arrangementOnDisk(), before);
    if (failure.cancelled) {
        ASSERT_EQ(journal().size(), 1u);
        EXPECT_EQ(journal()[0]["result"], "cancelled");
    } else {
        for (const auto& entry : journal()) {
            EXPECT_NE(entry["result"], "completed");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MakeMainFailureTest,
    ::testing::Values(
        MainFailure{"read",
                    5,
                    "CGGetOnlineDisplayList",
                    {},
                    false,
                    DisplayLayoutFailure::operation("Read displays", 1000),
                    false},
        MainFailure{"notOnline", 9, "", {}, false, DisplayLayoutFailure::unsafeLayout(), false},
        MainFailure{"begin",
                    5,
                    "CGBeginDisplayConfiguration",
                    {},
                    false,
                    DisplayLayoutFailure::operation("Begin display change", 1000),
                    false},
        MainFailure{"withoutHandle", 5, "", {}, true, DisplayLayoutFailure::unsafeLayout(), false},
        MainFailure{"secondOrigin", 5, "CGConfigureDisplayOrigin", 5, false,
                    DisplayLayoutFailure::operation("Make iPad the main display", 1000), true},
        MainFailure{"complete",
                    5,
                    "CGCompleteDisplayConfiguration",
                    {},
                    false,
                    DisplayLayoutFailure::operation("Apply display change", 1000),
                    false}),
    ByName());

TEST_F(MakeMainTest, AnOnlineDisplayMissingFromTheSnapshotIsUnsafe) {
    const DisplayLayoutSnapshot withoutSession(1, 5, {Screen(1, 0, 0)});
    EXPECT_EQ(DisplayLayout::makeMain(5, withoutSession).error(),
              DisplayLayoutFailure::unsafeLayout());
    EXPECT_TRUE(journal().empty());
}

TEST_F(MakeMainTest, DistancesBeyondThirtyTwoBitsAreUnsafe) {
    const DisplayLayoutSnapshot far(1, 5, {Screen(1, 2147483647, 0), Screen(5, -1, 0)});
    EXPECT_EQ(DisplayLayout::makeMain(5, far).error(), DisplayLayoutFailure::unsafeLayout());
    EXPECT_TRUE(journal().empty());
}

} // namespace

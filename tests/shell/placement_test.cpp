// Where a change puts each display, the same on every server.
#include <tovrel/shell/placement.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using DisplayShell::Placed;
using StandinDisplays::Change;

// The last field is the switch state, which means nothing for an origin; enabled() leaves the
// coordinates at 0 in the same way.
Change origin(CGDirectDisplayID id, std::int32_t x, std::int32_t y) {
    return {Change::Kind::origin, id, x, y, false};
}
Change enabled(CGDirectDisplayID id, bool on) {
    return {Change::Kind::enabled, id, 0, 0, on};
}

// A main display 1920x1080 at (0, 0), a second 1280x720 on its right, a third switched off.
std::vector<Placed> threeDisplays() {
    // The third display has no size while it is off; one comes from the steps when it is switched
    // on.
    return {{1, true, 0, 0, {1920, 1080}}, {2, true, 1920, 0, {1280, 720}}, {3, false, 0, 0, {}}};
}

struct PlacementCase {
    const char* name;
    std::vector<Change> changes;
    std::vector<Placed> after; // id, enabled, x, y of each; sizes as before, 800x600 switched on
};

class PlacementTest : public testing::TestWithParam<PlacementCase> {};

// The first step plays the server's part in switching a display on and gives the size it comes up
// with, 800x600 here. The other two steps are left null.
TEST_P(PlacementTest, ChangesPutEachDisplayWhereTheMacWould) {
    std::vector<Placed> placed = threeDisplays();
    const DisplayShell::PlacementSteps steps{
        [](std::size_t) -> std::expected<DisplayShell::Size, CGError> {
            return DisplayShell::Size{800, 600};
        },
        nullptr, nullptr};
    ASSERT_TRUE(DisplayShell::placeChanges(placed, GetParam().changes, steps));
    ASSERT_EQ(placed.size(), GetParam().after.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Placed& want = GetParam().after[i];
        SCOPED_TRACE("display " + std::to_string(want.id));
        EXPECT_EQ(placed[i].enabled, want.enabled);
        // Where a display that is off would lie is not compared, so the positions given for those
        // are fillers.
        if (want.enabled) {
            EXPECT_EQ(placed[i].x, want.x);
            EXPECT_EQ(placed[i].y, want.y);
        }
    }
}

// A display switched on without an origin goes to the right edge of the others: 1920 + 1280 =
// 3200. Its y is the higher of their tops, -200 in the first case. In the second case the origin
// given while it was off is kept, so it lands at -800; in the third the switch-off in between
// drops that origin and it goes to 3200 again. With the others off there is no edge to join, and
// it goes to (0, 0).
INSTANTIATE_TEST_SUITE_P(
    DisplayShellPlacement, PlacementTest,
    testing::Values(
        PlacementCase{"switchedOnBesideTheOthersLevelWithTheTop",
                      {origin(2, 1920, -200), enabled(3, true)},
                      {{1, true, 0, 0, {}}, {2, true, 1920, -200, {}}, {3, true, 3200, -200, {}}}},
        PlacementCase{"anOriginWaitsForItsDisplayToBeSwitchedOn",
                      {origin(3, -800, 0), enabled(3, true)},
                      {{1, true, 0, 0, {}}, {2, true, 1920, 0, {}}, {3, true, -800, 0, {}}}},
        PlacementCase{"aSwitchOffForgetsAnOriginWaiting",
                      {origin(3, -800, 0), enabled(3, false), enabled(3, true)},
                      {{1, true, 0, 0, {}}, {2, true, 1920, 0, {}}, {3, true, 3200, 0, {}}}},
        PlacementCase{"aloneItGoesToTheOrigin",
                      {enabled(1, false), enabled(2, false), enabled(3, true)},
                      {{1, false, 0, 0, {}}, {2, false, 0, 0, {}}, {3, true, 0, 0, {}}}}),
    [](const testing::TestParamInfo<PlacementCase>& which) {
        // GoogleTest takes letters and digits in these names, and each has to be unique within the
        // suite.
        return std::string(which.param.name);
    });

// The codes match those the configure calls give at once for a display that is not connected:
// failure for switching it on, illegal argument for moving it.
TEST(DisplayShellPlacement, AChangeOfADisplayGoneSinceGivesTheCodeItWouldHaveGivenThen) {
    std::vector<Placed> placed = threeDisplays();
    const DisplayShell::PlacementSteps steps{
        [](std::size_t) -> std::expected<DisplayShell::Size, CGError> {
            return DisplayShell::Size{800, 600};
        },
        nullptr, nullptr};
    EXPECT_EQ(DisplayShell::placeChanges(placed, {enabled(9, true)}, steps).error(),
              kCGErrorFailure);
    EXPECT_EQ(DisplayShell::placeChanges(placed, {origin(9, 0, 0)}, steps).error(),
              kCGErrorIllegalArgument);
}

// The error from the step comes out unchanged as the result of placeChanges.
TEST(DisplayShellPlacement, ASwitchOnTheServerCannotMakeFailsTheWholeChange) {
    std::vector<Placed> placed = threeDisplays();
    const DisplayShell::PlacementSteps steps{
        [](std::size_t) -> std::expected<DisplayShell::Size, CGError> {
            return std::unexpected(kCGErrorCannotComplete);
        },
        nullptr, nullptr};
    EXPECT_EQ(DisplayShell::placeChanges(placed, {enabled(3, true)}, steps).error(),
              kCGErrorCannotComplete);
}

TEST(DisplayShellPlacement, CoordinatesAreTheMainDisplaysAndTheMainSettlesAtTheOrigin) {
    std::vector<Placed> placed = {{1, true, 100, 50, {1920, 1080}}, {2, true, 2020, 50, {}}};
    // Subtracts the main display's position from each: 2020 - 100 = 1920 and 50 - 50 = 0.
    DisplayShell::placeFromMain(placed, 1);
    EXPECT_EQ(placed[1].x, 1920);
    EXPECT_EQ(placed[1].y, 0);
    DisplayShell::placeFromMain(placed, 9); // not among them: unmoved
    EXPECT_EQ(placed[1].x, 1920);

    // The one at the origin is main, the one asked for first when several are.
    placed = {{1, true, -1920, 0, {}}, {2, true, 0, 0, {}}, {3, true, 0, 0, {}}};
    // Displays 2 and 3 both lie at the origin. With nothing asked for, the first in the list wins;
    // asking for 3 picks 3. The old main, 1, is on but lies elsewhere, so it loses.
    EXPECT_EQ(DisplayShell::settledMain(placed, {}, 1)->id, 2u);
    EXPECT_EQ(DisplayShell::settledMain(placed, {3}, 1)->id, 3u);
    // None there: the old main while it is on, else the first on.
    placed = {{1, true, -1920, 0, {}}, {2, true, 10, 0, {}}};
    EXPECT_EQ(DisplayShell::settledMain(placed, {}, 2)->id, 2u);
    // 7 is not in the list, so the first display that is on takes over.
    EXPECT_EQ(DisplayShell::settledMain(placed, {}, 7)->id, 1u);
    placed = {{1, false, 0, 0, {}}};
    // With no display on there is no main, so the result can be null and a caller has to check it.
    EXPECT_EQ(DisplayShell::settledMain(placed, {}, 1), nullptr);
}

} // namespace

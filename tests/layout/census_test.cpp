#include "standin_fixture.hpp"

#include <tovrel/display_layout.hpp>

#include <limits>

namespace {

using Json = nlohmann::json;
using Screen = DisplayLayoutSnapshot::Screen;

class CensusTest : public StandinTest {};

TEST_F(CensusTest, ListsTheOnlineDisplaysInFileOrder) {
    writeState(arrangement(3, Json::array({{{"id", 7}, {"x", 0}, {"y", 0}},
                                           {{"id", 2}, {"x", 1000}, {"y", 0}, {"online", false}},
                                           {{"id", 3}, {"x", -1000}, {"y", 0}}})));
    EXPECT_EQ(DisplayLayout::online(), (std::vector<std::uint32_t>{7, 3}));
}

TEST_F(CensusTest, KeepsAtMostThirtyTwoDisplays) {
    Json displays = Json::array();
    for (int id = 1; id <= 40; ++id) {
        displays.push_back({{"id", id}, {"x", (id - 1) * 1000}, {"y", 0}});
    }
    writeState(arrangement(1, displays));
    const auto listed = DisplayLayout::online();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 32u);
    EXPECT_EQ(listed->back(), 32u);
}

TEST_F(CensusTest, NoDisplayOnlineGivesAnEmptyListAndAnEmptySnapshot) {
    writeState(arrangement(4, Json::array({{{"id", 4}, {"x", 0}, {"y", 0}, {"online", false}}})));
    EXPECT_EQ(DisplayLayout::online(), std::vector<std::uint32_t>{});
    EXPECT_EQ(DisplayLayout::snapshot(std::nullopt), DisplayLayoutSnapshot(4, std::nullopt, {}));
}

TEST_F(CensusTest, AReadFailureCarriesThePlatformCode) {
    writeState(arrangement(1, Json::array({{{"id", 1}, {"x", 0}, {"y", 0}}})));
    addFault("CGGetOnlineDisplayList", -42);
    EXPECT_EQ(DisplayLayout::online().error(),
              DisplayLayoutFailure::operation("Read displays", -42));
    EXPECT_EQ(DisplayLayout::snapshot(5).error(),
              DisplayLayoutFailure::operation("Read displays", -42));
}

TEST_F(CensusTest, SnapshotTakesMainOriginsAndTheSessionDisplayAsGiven) {
    writeState(arrangement(1, Json::array({{{"id", 1}, {"x", 0}, {"y", 0}},
                                           {{"id", 5}, {"x", 1512.75}, {"y", -0.5}},
                                           {{"id", 6}, {"x", -1.5}, {"y", -300.9}}})));
    EXPECT_EQ(
        DisplayLayout::snapshot(9),
        DisplayLayoutSnapshot(1, 9, {Screen(1, 0, 0), Screen(5, 1512, 0), Screen(6, -1, -300)}));
}

TEST_F(CensusTest, AnyMirroringMakesTheSnapshotUnsafe) {
    writeState(arrangement(1, Json::array({{{"id", 1}, {"x", 0}, {"y", 0}},
                                           {{"id", 5}, {"x", 0}, {"y", 0}, {"mirrorOf", 1}}})));
    EXPECT_EQ(DisplayLayout::snapshot(5).error(), DisplayLayoutFailure::unsafeLayout());
}

// Bounds that no origin can hold: nothing is saved rather than a wrong origin.
TEST_F(CensusTest, BoundsBeyondThirtyTwoBitsMakeTheSnapshotUnsafe) {
    for (const double x : {2147483648.0, -2147483649.0, 1e300}) {
        writeState(arrangement(
            1, Json::array({{{"id", 1}, {"x", 0}, {"y", 0}}, {{"id", 5}, {"x", x}, {"y", 0}}})));
        EXPECT_EQ(DisplayLayout::snapshot(5).error(), DisplayLayoutFailure::unsafeLayout()) << x;
    }
    writeState(
        arrangement(1, Json::array({{{"id", 5}, {"x", 2147483647.9}, {"y", -2147483648.5}}})));
    EXPECT_EQ(DisplayLayout::snapshot(5)->screens(),
              std::vector<Screen>{Screen(5, 2147483647, -2147483648)});
}

struct OriginsCase {
    const char* name;
    std::uint32_t withMain;
    std::vector<Screen> screens;
    std::optional<std::vector<Screen>> expected;
};

class OriginsTest : public ::testing::TestWithParam<OriginsCase> {};

TEST_P(OriginsTest, ShiftsEveryEntryByTheChosenDisplay) {
    const DisplayLayoutSnapshot snapshot(99, 98, GetParam().screens);
    EXPECT_EQ(DisplayLayout::origins(GetParam().withMain, snapshot), GetParam().expected);
}

constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Cases, OriginsTest,
    ::testing::Values(
        OriginsCase{"toTheRight",
                    5,
                    {Screen(1, 0, 0), Screen(5, 1512, 0)},
                    std::vector{Screen(1, -1512, 0), Screen(5, 0, 0)}},
        OriginsCase{"alreadyMain",
                    1,
                    {Screen(1, 0, 0), Screen(5, 1512, -20)},
                    std::vector{Screen(1, 0, 0), Screen(5, 1512, -20)}},
        OriginsCase{"listedTwiceUsesTheFirst",
                    5,
                    {Screen(5, 10, 20), Screen(1, 0, 0), Screen(5, 30, 40)},
                    std::vector{Screen(5, 0, 0), Screen(1, -10, -20), Screen(5, 20, 20)}},
        OriginsCase{"noEntry", 7, {Screen(1, 0, 0)}, std::nullopt},
        OriginsCase{"emptySnapshot", 1, {}, std::nullopt},
        OriginsCase{"extremesThatFit",
                    5,
                    {Screen(1, int32Max, 0), Screen(5, 0, int32Min + 1)},
                    std::vector{Screen(1, int32Max, int32Max), Screen(5, 0, 0)}},
        // Distances that do not fit in 32 bits cannot be placed: no result, as for no entry.
        OriginsCase{
            "distanceOverflows", 5, {Screen(1, int32Max, 0), Screen(5, -1, 0)}, std::nullopt},
        OriginsCase{
            "distanceUnderflows", 5, {Screen(1, 0, int32Min), Screen(5, 0, 1)}, std::nullopt}),
    ByName());

} // namespace

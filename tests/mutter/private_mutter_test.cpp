// The tests' private Mutter and their reading of what gdbus prints: what the Mutter tests compare
// the display services with.
#include "gvariant_text.hpp"
#include "private_mutter.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace {

using Json = nlohmann::json;

// GetCurrentState of a headless Mutter with two virtual monitors, as gdbus printed it.
constexpr char printedState[] =
    "(uint32 2, [(('Meta-0', 'MetaVendor', 'MetaVirtualMonitor', '0x00'), [('1512x982@60.000', "
    "1512, 982, 60.0, 1.0, [1.0], {'is-current': <true>, 'is-preferred': <true>})], "
    "{'is-builtin': <false>, 'display-name': <'MetaVendor'>}), (('Meta-1', 'MetaVendor', "
    "'MetaVirtualMonitor', '0x01'), [('1920x1080@60.000', 1920, 1080, 60.0, 1.0, [1.0, 2.0], "
    "{'is-preferred': <true>})], {'is-builtin': <false>, 'display-name': <'MetaVendor'>})], "
    "[(0, 0, 1.0, uint32 0, true, [('Meta-0', 'MetaVendor', 'MetaVirtualMonitor', '0x00')], "
    "@a{sv} {})], {'layout-mode': <uint32 2>, 'legacy-ui-scaling-factor': <1>})\n";

// Parses real gdbus output, then reads single values by position: tuples and arrays both become
// JSON arrays, and dictionaries become objects with the angle brackets around their values gone.
// The ASSERT has to come first because every later line dereferences the result.
TEST(GVariantText, ReadsWhatGdbusPrintsForGetCurrentState) {
    const auto state = parseGVariantText(printedState);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->at(0), 2);
    // The path walks state, monitor list, second monitor (Meta-1), its modes, the first mode, and
    // item 5, the supported scales.
    EXPECT_EQ(state->at(1).at(1).at(1).at(0).at(5), Json::parse("[1.0, 2.0]"));
    // nlohmann::json holds 60 and 60.0 to be equal, so only the type shows that the refresh rate
    // was kept as a floating-point number.
    EXPECT_TRUE(state->at(1).at(1).at(1).at(0).at(3).is_number_float());
    EXPECT_EQ(state->at(3).at("layout-mode"), 2);
    // Meta-1 stands in the monitor list but in none of the logical monitors, hence offline with no
    // other fields. The mode of Meta-0 is the one marked is-current.
    EXPECT_EQ(mutterArrangement(*state),
              Json::parse(R"({"Meta-0": {"online": true, "x": 0, "y": 0, "mode": "1512x982@60.000",
                                          "scale": 1.0, "transform": 0, "primary": true},
                              "Meta-1": {"online": false}})"));
}

TEST(GVariantText, RefusesTextOfAnotherForm) {
    // In order: nothing at all, an unclosed tuple, an unclosed array, a dictionary entry without
    // its colon, text after a complete value, and an unclosed string.
    for (const char* text : {"", "(uint32 2", "[1, 2", "{'a' <true>}", "(1, 2) x", "'open"}) {
        EXPECT_FALSE(parseGVariantText(text)) << text;
    }
    // The forms a plain JSON parser would not take: an escaped quote, an empty array with its type
    // in front, and a tuple of one with its trailing comma.
    EXPECT_EQ(parseGVariantText("('a\\'b', -1920, @as [], (true,))"),
              Json::parse(R"(["a'b", -1920, [], [true]])"));
}

TEST(GVariantText, WritesAnArrangementBackAsLogicalMonitors) {
    const Json arrangement = Json::parse(
        R"({"A": {"online": true, "x": 0, "y": 0, "mode": "m1", "scale": 1.0, "transform": 0,
                  "primary": false},
            "B": {"online": true, "x": 0, "y": 0, "mode": "m1", "scale": 1.0, "transform": 0,
                  "primary": false},
            "C": {"online": true, "x": 1024, "y": 0, "mode": "m2", "scale": 2.0, "transform": 1,
                  "primary": true},
            "D": {"online": false}})");
    // A and B agree in position, scale, transform and primary, so they become one logical monitor
    // with two connectors; C gets its own and D, being offline, is left out. The uint32 matters,
    // since GVariant text reads a bare 0 as a signed integer.
    EXPECT_EQ(logicalMonitorsText(arrangement),
              "[(0, 0, 1.0, uint32 0, false, [('A', 'm1', @a{sv} {}), ('B', 'm1', @a{sv} {})]), "
              "(1024, 0, 2.0, uint32 1, true, [('C', 'm2', @a{sv} {})])]");
}

struct FixtureCase {
    const char* name;
    MutterMonitors monitors;
    const char* first; // the connectors of its two monitors, and their modes at start
    const char* second;
    const char* firstMode;
    const char* secondMode;
};

// GoogleTest finds this by argument type and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const FixtureCase& fixture, std::ostream* out) {
    *out << fixture.name;
}

class PrivateMutterOf : public testing::TestWithParam<FixtureCase> {};

TEST_P(PrivateMutterOf, ShowsItsMonitorsTakesChangesAndLeavesNothingBehind) {
    const FixtureCase& fixture = GetParam();
    // Declared outside the block so that the path outlives the Mutter whose cleanup is checked at
    // the end.
    std::filesystem::path runtime;
    {
        const PrivateMutter mutter(fixture.monitors);
        ASSERT_EQ(mutter.problem(), "");
        runtime = mutter.runtimeFolder();
        const auto state = mutter.currentState();
        ASSERT_TRUE(state);
        const Json arrangement = mutterArrangement(*state);
        EXPECT_EQ(arrangement.size(), 2u);
        EXPECT_EQ(arrangement.at(fixture.first).at("mode"), fixture.firstMode);
        EXPECT_EQ(arrangement.at(fixture.second).at("mode"), fixture.secondMode);
        EXPECT_TRUE(std::filesystem::exists(runtime));
        // Changed through its bus by another client, gdbus: the second one under the first.
        Json moved = arrangement;
        moved[fixture.first].update({{"x", 0}, {"y", 0}, {"primary", true}});
        // The first monitor is 982 high at scale 1 in both kinds, so y = 982 puts the second
        // directly below it with their edges touching.
        moved[fixture.second].update({{"x", 0}, {"y", 982}, {"primary", false}});
        EXPECT_EQ(mutter.apply(logicalMonitorsText(moved)), 0);
        EXPECT_EQ(mutterArrangement(*mutter.currentState()), moved);
    }
    // Looks at the parent as well as the runtime folder itself: the destructor has to take the
    // whole tree away.
    EXPECT_FALSE(std::filesystem::exists(runtime.parent_path()));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PrivateMutterOf,
    testing::Values(FixtureCase{"Headless", MutterMonitors::headless({"1512x982", "1920x1080"}),
                                "Meta-0", "Meta-1", "1512x982@60.000", "1920x1080@60.000"},
                    FixtureCase{"Nested", MutterMonitors::nested(2, "1512x982:1024x768"), "LVDS1",
                                "LVDS2", "1512x982@60.000", "1512x982@60.000"}),
    [](const testing::TestParamInfo<FixtureCase>& param) { return param.param.name; });

} // namespace

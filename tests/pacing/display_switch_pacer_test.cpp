/*
 * Checks DisplaySwitchPacer as a plain value holding two optional times, with the current time
 * passed in, so no file or real clock takes part. The waits come first: 5 seconds from the last
 * switch-off before switching on, and 20 seconds from the last switch-on before switching off. The
 * rest covers equality and the JSON form, where toJson and fromJson must give back the same times
 * and malformed text must give no value at all.
 */
#include <tovrel/display_switch_pacer.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace {

// This is 8400 days of 86400 seconds after the start of 2001 UTC, so times here count in seconds
// from that date.
constexpr double now = 725760000.0; // 2024-01-01 00:00:00 UTC

TEST(DisplaySwitchPacer, WaitsCountFromTheirOwnFieldOnly) {
    struct Case {
        std::optional<double> lastOff, lastOn;
        double beforeOn, beforeOff;
    };
    // Each wait is what is left of its interval, never below zero. In the last row, 0.5 seconds
    // after a switch-off leaves 5 - 0.5 = 4.5 before switching on, while 30 seconds after a
    // switch-on is past the 20 and leaves 0.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0.0, 0.0},
        {now, std::nullopt, 5.0, 0.0},
        {now - 2.0, std::nullopt, 3.0, 0.0},
        {now - 5.0, std::nullopt, 0.0, 0.0},
        {now - 100.0, std::nullopt, 0.0, 0.0},
        {now + 3.0, std::nullopt, 0.0, 0.0}, // a switch-off in the future cancels the wait
        {std::nullopt, now - 5.0, 0.0, 15.0},
        {std::nullopt, now - 20.0, 0.0, 0.0},
        {std::nullopt, now, 0.0, 20.0},
        {std::nullopt, now + 1.0, 0.0, 0.0},
        {now - 1.0, now - 1.0, 4.0, 19.0},
        {now - 0.5, now - 30.0, 4.5, 0.0},
    };
    for (const Case& c : cases) {
        const DisplaySwitchPacer pacer(c.lastOff, c.lastOn);
        EXPECT_DOUBLE_EQ(pacer.waitBeforeOn(now), c.beforeOn);
        EXPECT_DOUBLE_EQ(pacer.waitBeforeOff(now), c.beforeOff);
    }
}

// An infinite past time has waited long enough and an infinite future one counts as being in the
// future, so both give 0. NaN must do the same, whether it is a stored time or the current one,
// although it compares false with every number.
TEST(DisplaySwitchPacer, NonFiniteTimesGiveNoWait) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(DisplaySwitchPacer(nan, nan).waitBeforeOn(now), 0.0);
    EXPECT_EQ(DisplaySwitchPacer(now, now).waitBeforeOn(nan), 0.0);
    EXPECT_EQ(DisplaySwitchPacer(-inf, inf).waitBeforeOn(now), 0.0);
    EXPECT_EQ(DisplaySwitchPacer(-inf, inf).waitBeforeOff(now), 0.0);
}

TEST(DisplaySwitchPacer, Equality) {
    EXPECT_EQ(DisplaySwitchPacer(), DisplaySwitchPacer(std::nullopt, std::nullopt));
    EXPECT_EQ(DisplaySwitchPacer(1.5, 2.0), DisplaySwitchPacer(1.5, 2.0));
    EXPECT_NE(DisplaySwitchPacer(1.5, 2.0), DisplaySwitchPacer(1.5, 2.5));
    // An absent time differs from any present one, in either field.
    EXPECT_NE(DisplaySwitchPacer(1.5, 2.0), DisplaySwitchPacer(1.5, std::nullopt));
    EXPECT_NE(DisplaySwitchPacer(std::nullopt, 2.0), DisplaySwitchPacer(1.5, 2.0));
}

TEST(DisplaySwitchPacer, WritesCompactJsonWithAbsentFieldsLeftOut) {
    EXPECT_EQ(DisplaySwitchPacer().toJson(), "{}");
    EXPECT_EQ(DisplaySwitchPacer(std::nullopt, 12.25).toJson(), R"({"lastOn":12.25})");
    // lastOff is written first. The order is fixed on writing, though reading accepts either.
    EXPECT_EQ(DisplaySwitchPacer(725760000.5, 1.0).toJson(),
              R"({"lastOff":725760000.5,"lastOn":1.0})");
}

TEST(DisplaySwitchPacer, PresentTimesReadBackAsTheSameDouble) {
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> times(-1e10, 1e10);
    for (int i = 0; i < 10000; ++i) {
        // Neighbouring doubles differ by the smallest possible step, so text with too few digits
        // would read back as the wrong one of the two.
        const DisplaySwitchPacer original(times(random), std::nextafter(times(random), 0.0));
        const auto read = DisplaySwitchPacer::fromJson(original.toJson());
        // Must stop the test here, since the next line dereferences the optional.
        ASSERT_TRUE(read.has_value());
        ASSERT_EQ(*read, original) << original.toJson();
    }
    // Edges of the format: 0.1 has no exact binary form, 5e-324 is the smallest positive double
    // and the last value is the largest finite one.
    const double awkward[] = {0.1, 1e-300, 5e-324, 725760000.1, -0.0, 1.7976931348623157e308};
    for (double t : awkward) {
        const auto read = DisplaySwitchPacer::fromJson(DisplaySwitchPacer(t, t).toJson());
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->lastOff, t);
    }
}

TEST(DisplaySwitchPacer, ReadsTheJsonForm) {
    struct Case {
        const char* json;
        // nullopt means the read fails, while an empty DisplaySwitchPacer means it succeeds and
        // finds no times.
        std::optional<DisplaySwitchPacer> expected;
    };
    // A null time counts as absent, and unknown keys are ignored. Key names are case-sensitive, so
    // "LastOff" is just an unknown key and gives an empty record. A known key with a value of
    // another type fails the whole read, even when the other time is valid.
    const Case cases[] = {
        {"{}", DisplaySwitchPacer()},
        {R"({"lastOff":725760000})", DisplaySwitchPacer(725760000.0, std::nullopt)},
        {R"({"lastOn":725760000.5,"lastOff":-3})", DisplaySwitchPacer(-3.0, 725760000.5)},
        {R"({"lastOff":null,"lastOn":2})", DisplaySwitchPacer(std::nullopt, 2.0)},
        {R"({"lastOn":1e3,"extra":"kept out"})", DisplaySwitchPacer(std::nullopt, 1000.0)},
        {R"({"LastOff":1})", DisplaySwitchPacer()},
        {R"({"lastOff":"5","lastOn":2})", std::nullopt},
        {R"({"lastOff":true})", std::nullopt},
        {R"({"lastOn":[1]})", std::nullopt},
        {R"({"lastOn":{}})", std::nullopt},
        {"[]", std::nullopt},
        {"5", std::nullopt},
        {"", std::nullopt},
        {"{\"lastOff\":1", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DisplaySwitchPacer::fromJson(c.json), c.expected) << c.json;
    }
}

// A NUL byte belongs to no JSON text: the record before it is not read.
TEST(DisplaySwitchPacer, ANulByteAnywhereFailsTheRead) {
    // Built by count, because a std::string made from the literal "\0" would be empty.
    const std::string nul(1, '\0');
    const std::string texts[] = {
        R"({"lastOff":1})" + nul + "junk",
        R"({"lastOff":1})" + nul,
        nul + R"({"lastOff":1})",
        R"({"lastOff":1)" + nul + "}",
    };
    for (const std::string& text : texts) {
        // PrintToString escapes the NUL, so that a failure message shows where it stands.
        EXPECT_EQ(DisplaySwitchPacer::fromJson(text), std::nullopt) << testing::PrintToString(text);
    }
}

} // namespace

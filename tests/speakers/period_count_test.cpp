// The constant-time catch-up of the period count against single stepping, over idles that
// single stepping can still walk, and its defining property over idles that it cannot.

#include "period_count.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using TovrelSpeakers::kPeriodCountLimit;
using TovrelSpeakers::settledPeriodCount;

std::uint64_t singleStepped(double elapsed, double ticksPerPeriod, std::uint64_t stored) {
    std::uint64_t k = stored;
    while (elapsed >= static_cast<double>(k + 1) * ticksPerPeriod) {
        ++k;
    }
    return k;
}

TEST(PeriodCountTest, EqualsSingleSteppingForRandomAndBoundaryIdles) {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> periodLength(0.5, 5e10);
    for (int i = 0; i < 5000; ++i) {
        const double ticksPerPeriod = i % 3 == 0 ? 341333333.3333333 : periodLength(random);
        const std::uint64_t stored = random() % 1'000'000;
        const std::uint64_t target = stored + random() % 3000;
        // Land on a boundary, a tick either side of it, or anywhere in the period.
        const double boundary = static_cast<double>(target) * ticksPerPeriod;
        const double elapsedChoices[] = {boundary,
                                         std::nextafter(boundary, 0.0),
                                         std::nextafter(boundary, 1e300),
                                         boundary - 1,
                                         boundary + 1,
                                         boundary + ticksPerPeriod / 2};
        for (double elapsed : elapsedChoices) {
            elapsed = std::floor(elapsed); // elapsed ticks are whole numbers
            ASSERT_EQ(settledPeriodCount(elapsed, ticksPerPeriod, stored),
                      singleStepped(elapsed, ticksPerPeriod, stored))
                << "elapsed " << elapsed << " period " << ticksPerPeriod << " stored " << stored;
        }
    }
}

TEST(PeriodCountTest, NeverGoesBelowTheStoredCount) {
    EXPECT_EQ(settledPeriodCount(0.0, 1000.0, 42), 42u);
    EXPECT_EQ(settledPeriodCount(5000.0, 1000.0, 42), 42u);
    EXPECT_EQ(settledPeriodCount(43000.0, 1000.0, 42), 43u);
}

// Beyond what single stepping can walk: the answer k is still the first count whose step
// fails, with the step into it taken.
TEST(PeriodCountTest, LongIdlesGiveTheFirstCountWhoseStepFails) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        const double ticksPerPeriod =
            std::ldexp(1.0 + (random() % 1000) / 1000.0, static_cast<int>(3 + random() % 40));
        const auto elapsed = static_cast<double>(random() >> (random() % 20));
        const std::uint64_t k = settledPeriodCount(elapsed, ticksPerPeriod, 0);
        ASSERT_LT(elapsed, static_cast<double>(k + 1) * ticksPerPeriod);
        if (k > 0) {
            ASSERT_GE(elapsed, static_cast<double>(k) * ticksPerPeriod);
        }
    }
}

TEST(PeriodCountTest, StopsAtTheLimitInsteadOfOverflowing) {
    EXPECT_EQ(settledPeriodCount(1.8e19, 1e-3, 0), kPeriodCountLimit);
    EXPECT_EQ(settledPeriodCount(1.8e19, 1e-3, kPeriodCountLimit), kPeriodCountLimit);
}

} // namespace

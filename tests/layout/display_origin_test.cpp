// Truncation of floating-point bounds to the 32-bit origins that snapshots hold, including the
// values the state file cannot express (infinities, NaN).
#include "display_origin.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(TruncatedCoordinateTest, TruncatesTowardZeroWithinThirtyTwoBits) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, std::optional<std::int32_t>>> cases = {
        {12.5, 12},
        {-0.5, 0},
        {-1.5, -1},
        {0.0, 0},
        {2147483647.99, 2147483647},
        {-2147483648.99, -2147483648},
        {2147483648.0, std::nullopt},
        {-2147483649.0, std::nullopt},
        {1e300, std::nullopt},
        {infinity, std::nullopt},
        {-infinity, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& [bound, origin] : cases) {
        EXPECT_EQ(DisplayLayout::truncatedCoordinate(bound), origin) << bound;
    }
}

} // namespace

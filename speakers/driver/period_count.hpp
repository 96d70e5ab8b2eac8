#pragma once

// The zero time stamp's period count, caught up in constant time.
//
// Stepping one period at a time from the stored count k takes a step while
// elapsed >= double(k + 1) * ticksPerPeriod. That product never decreases as k grows (the
// conversion and the multiplication both round monotonically), so the steps stop at the first
// k whose step fails. settledPeriodCount estimates that k by one division, then settles the
// estimate with the very comparison of a single step, which makes the answer identical to
// single stepping however long the device was idle.

#include <cstdint>

namespace TovrelSpeakers {

// Counts stop here rather than overflow; at any real tick rate this lies centuries away.
inline constexpr std::uint64_t kPeriodCountLimit = std::uint64_t{1} << 62;

// elapsed: host ticks since the anchor; ticksPerPeriod: finite and above zero.
inline std::uint64_t settledPeriodCount(double elapsed, double ticksPerPeriod,
                                        std::uint64_t stored) {
    const auto steps = [&](std::uint64_t k) {
        return elapsed >= static_cast<double>(k + 1) * ticksPerPeriod;
    };
    if (stored >= kPeriodCountLimit || !steps(stored)) {
        return stored;
    }
    const double estimate = elapsed / ticksPerPeriod;
    std::uint64_t k = estimate >= static_cast<double>(kPeriodCountLimit)
                          ? kPeriodCountLimit
                          : static_cast<std::uint64_t>(estimate);
    if (k < stored) {
        k = stored;
    }
    while (k > stored && !steps(k - 1)) {
        --k;
    }
    while (k < kPeriodCountLimit && steps(k)) {
        ++k;
    }
    return k;
}

} // namespace TovrelSpeakers

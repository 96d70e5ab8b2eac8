#pragma once

// Test control of the stand-in host clock. The clock lives in one shared library that the test
// process and every module it loads link, so a manual time set here is what a loaded driver
// reads. Ticks follow the monotonic clock at time base 1/1 until a test says otherwise.

#include <cstdint>

namespace StandinHostTime {

// From now on mach_absolute_time answers the manual time, starting at `ticks`.
void useManualClock(std::uint64_t ticks);
void setManualTime(std::uint64_t ticks);
void advanceManualTime(std::uint64_t ticks);
// Back to the monotonic clock.
void useMonotonicClock();

// The time base that mach_timebase_info reports (numer and denom of ticks to nanoseconds); the
// monotonic clock counts ticks at this rate too.
void setTimebase(std::uint32_t numer, std::uint32_t denom);

} // namespace StandinHostTime

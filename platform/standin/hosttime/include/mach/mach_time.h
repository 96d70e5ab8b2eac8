#pragma once

// Host time of the stand-in platform: ticks of a monotonic clock and the time base that turns
// ticks into nanoseconds (nanoseconds = ticks × numer ÷ denom), with the Mac's names.

#include <cstdint>

using kern_return_t = int;
inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;

struct mach_timebase_info {
    std::uint32_t numer;
    std::uint32_t denom;
};
using mach_timebase_info_data_t = mach_timebase_info;
using mach_timebase_info_t = mach_timebase_info*;

// The function shares its name with the struct, as on the Mac.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
extern "C" {
std::uint64_t mach_absolute_time(void);
kern_return_t mach_timebase_info(mach_timebase_info_t info);
}
#pragma GCC diagnostic pop

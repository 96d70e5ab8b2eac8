/*
 * Pairs the two clocks by reading the server's between two host reads, sixteen times over, and
 * keeping the pair least stretched by delays.
 */
#include "clock_pairing.hpp"

#include <mach/mach_time.h>

namespace AudioHost {

ClockPairing pairHostClockWith(std::uint64_t (*serverUsecs)()) {
    mach_timebase_info_data_t timeBase{};
    mach_timebase_info(&timeBase);
    ClockPairing best;
    // numer / denom is nanoseconds a tick, so a base of 125/3 gives about 0.0417 microseconds.
    best.usecsPerHostTick = static_cast<double>(timeBase.numer) / timeBase.denom / 1000.0;
    // The middle of the narrowest bracket stands for the instant of the server's read.
    std::uint64_t narrowest = UINT64_MAX;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::uint64_t before = mach_absolute_time();
        const std::uint64_t server = serverUsecs();
        const std::uint64_t after = mach_absolute_time();
        if (after - before < narrowest) {
            narrowest = after - before;
            // The midpoint is off by at most half the bracket, and halving the difference avoids
            // overflowing a sum.
            best.hostTime = before + (after - before) / 2;
            best.serverUsecs = server;
        }
    }
    return best;
}

} // namespace AudioHost

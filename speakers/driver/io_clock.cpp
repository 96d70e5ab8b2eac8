/*
 * Counts the starts of each device and derives its time line from the host clock. The first start
 * sets the anchor, and zeroTimeStamp reports the latest whole period since then. gLock covers the
 * counts, the anchors and the tick rate, so calls from different threads see them consistently.
 * takeHostTimeBase has to run before a time stamp can be given.
 */
#include "io_clock.hpp"

#include "driver_state.hpp"
#include "period_count.hpp"

#include <mach/mach_time.h>

#include <cmath>
#include <cstring>

namespace TovrelSpeakers {
namespace {

// A tick count held in a double, truncated toward zero; beyond 64 bits it stays at the top.
UInt64 truncatedTicks(double ticks) {
    constexpr double kBeyond64Bits = 18446744073709551616.0; // 2^64
    // Written as a negated comparison so that a NaN, which fails the test, gives 0 as well.
    if (!(ticks >= 0.0)) {
        return 0;
    }
    // Converting a double of 2^64 or more to UInt64 would be undefined.
    if (ticks >= kBeyond64Bits) {
        return UINT64_MAX;
    }
    return static_cast<UInt64>(ticks);
}

} // namespace

void takeHostTimeBase() {
    mach_timebase_info_data_t timeBase{};
    mach_timebase_info(&timeBase);
    // A tick lasts numer / denom nanoseconds. With 125 / 3 that is 24,000,000 ticks a second,
    // hence 500 per frame at 48,000 Hz.
    const double ticksPerFrame =
        (static_cast<double>(timeBase.denom) / timeBase.numer) * 1'000'000'000.0 / kSampleRate;
    const HeldLock lock;
    gHostTicksPerFrame = ticksPerFrame;
}

OSStatus startIO(AudioObjectID device) {
    const std::optional<std::size_t> index = clockIndex(device);
    if (!index) {
        return kAudioHardwareBadObjectError;
    }
    const HeldLock lock;
    DeviceClock& clock = gClock[*index];
    // Only a start from zero moves the anchor; a later one must not, or clients already running
    // would see their time line jump.
    if (clock.startCount == 0) {
        clock.anchorHostTime = mach_absolute_time();
        clock.periodCount = 0;
        if (device == kMicrophoneDeviceID) {
            std::memset(gRing, 0, sizeof gRing);
        }
    }
    ++clock.startCount;
    return kAudioHardwareNoError;
}

OSStatus stopIO(AudioObjectID device) {
    const std::optional<std::size_t> index = clockIndex(device);
    if (!index) {
        return kAudioHardwareBadObjectError;
    }
    const HeldLock lock;
    DeviceClock& clock = gClock[*index];
    // An unmatched stop is ignored, so the count cannot wrap below zero.
    if (clock.startCount != 0) {
        --clock.startCount;
    }
    return kAudioHardwareNoError;
}

OSStatus zeroTimeStamp(AudioObjectID device, Float64* outSampleTime, UInt64* outHostTime,
                       UInt64* outSeed) {
    const std::optional<std::size_t> index = clockIndex(device);
    if (!index) {
        return kAudioHardwareBadObjectError;
    }
    if (outSampleTime == nullptr || outHostTime == nullptr || outSeed == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    const HeldLock lock;
    const double ticksPerPeriod = gHostTicksPerFrame * kRingFrames;
    // Before Initialize (or with a time base that gives no ticks) there is no time line: a
    // period of zero ticks would never end the count.
    if (!(ticksPerPeriod > 0.0 && std::isfinite(ticksPerPeriod))) {
        return kAudioHardwareNotRunningError;
    }
    DeviceClock& clock = gClock[*index];
    const double elapsed = static_cast<double>(mach_absolute_time() - clock.anchorHostTime);
    const UInt64 periods = settledPeriodCount(elapsed, ticksPerPeriod, clock.periodCount);
    clock.periodCount = periods;
    *outSampleTime = static_cast<double>(periods) * kRingFrames;
    *outHostTime =
        clock.anchorHostTime + truncatedTicks(ticksPerPeriod * static_cast<double>(periods));
    *outSeed = 1;
    return kAudioHardwareNoError;
}

} // namespace TovrelSpeakers

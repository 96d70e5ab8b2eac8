#include <mach/mach_time.h>
#include <tovrel/standin/host_time_control.hpp>

#include <atomic>
#include <ctime>

namespace {

std::atomic<bool> gManual{false};
std::atomic<std::uint64_t> gManualTicks{0};
// Numerator in the high half, denominator in the low half, so a reader never sees a torn pair.
std::atomic<std::uint64_t> gTimebase{(std::uint64_t{1} << 32) | 1};

std::uint64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace

extern "C" std::uint64_t mach_absolute_time(void) {
    if (gManual.load(std::memory_order_acquire)) {
        return gManualTicks.load(std::memory_order_acquire);
    }
    const std::uint64_t packed = gTimebase.load(std::memory_order_relaxed);
    const auto numer = static_cast<std::uint32_t>(packed >> 32);
    const auto denom = static_cast<std::uint32_t>(packed);
    if (numer == denom || numer == 0) {
        return monotonicNanoseconds();
    }
    // ticks = nanoseconds × denom ÷ numer, split so that no product overflows.
    const std::uint64_t nanoseconds = monotonicNanoseconds();
    return nanoseconds / numer * denom + nanoseconds % numer * denom / numer;
}

extern "C" kern_return_t mach_timebase_info(mach_timebase_info_t info) {
    if (info == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    const std::uint64_t packed = gTimebase.load(std::memory_order_relaxed);
    info->numer = static_cast<std::uint32_t>(packed >> 32);
    info->denom = static_cast<std::uint32_t>(packed);
    return KERN_SUCCESS;
}

namespace StandinHostTime {

void useManualClock(std::uint64_t ticks) {
    gManualTicks.store(ticks, std::memory_order_release);
    gManual.store(true, std::memory_order_release);
}

void setManualTime(std::uint64_t ticks) {
    gManualTicks.store(ticks, std::memory_order_release);
}

void advanceManualTime(std::uint64_t ticks) {
    gManualTicks.fetch_add(ticks, std::memory_order_acq_rel);
}

void useMonotonicClock() {
    gManual.store(false, std::memory_order_release);
}

void setTimebase(std::uint32_t numer, std::uint32_t denom) {
    gTimebase.store((std::uint64_t{numer} << 32) | denom, std::memory_order_relaxed);
}

} // namespace StandinHostTime

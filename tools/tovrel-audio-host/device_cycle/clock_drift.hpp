#pragma once

// How fast the server's frame clock runs against the driver's own time line (its zero time
// stamps: sample time k·16384 at a host time). Each new zero time stamp is marked with the
// server frame that its host time falls on; the slope of the line through the marks, less one,
// is the drift.

#include <cstdint>
#include <optional>

namespace AudioHost {

// Ties the host clock (mach_absolute_time ticks) to the server's microsecond clock: both were
// read at one instant.
struct ClockPairing {
    std::uint64_t hostTime = 0;
    std::uint64_t serverUsecs = 0;
    double usecsPerHostTick = 0.001; // from the host time base; 1 ns ticks on the stand-in
};

// The server's own account of one cycle: its first frame (on our 64-bit count) and the server
// microseconds at its start and at the next cycle's start.
struct ServerCycleTime {
    double frame = 0;
    std::uint64_t startUsecs = 0;
    std::uint64_t nextUsecs = 0;
    std::uint32_t frames = 0;
    double nominalRate = 48000.0; // frames a second when the server gives no usable span
};

// The server frame at `hostTime`, from the cycle's frames-to-time line.
double serverFrameAt(std::uint64_t hostTime, const ClockPairing& pairing,
                     const ServerCycleTime& cycle);

// A zero time stamp and where the server's frame clock stood at its host time.
struct ZeroStampMark {
    double sampleTime = 0;
    double serverFrame = 0;
};

// The least-squares line through the marks, kept as running sums so that a mark costs a few
// additions on the real-time thread. x is the sample time since the first mark and y the
// server's lead over the driver since then, so the sums stay small and exact enough for a
// fraction of a part per million; a line through many marks smooths the wake-up jitter that
// two marks alone would carry.
struct DriftSums {
    double count = 0;
    double x = 0;
    double y = 0;
    double xy = 0;
    double xx = 0;
};

DriftSums withMark(const DriftSums& sums, const ZeroStampMark& first, const ZeroStampMark& mark);

// Parts per million by which the server's clock runs faster (positive) than the driver's time
// line; none until the marks span at least one period.
std::optional<double> driftPpm(const DriftSums& sums);

} // namespace AudioHost

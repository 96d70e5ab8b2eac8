#pragma once

// One IO cycle of a device, done the way the audio server does it, between the server's port
// buffers and the driver: the cycle description, then for each operation WillDoIOOperation and
// Begin, Do and EndIOOperation, the channels interleaved into and
// out of the driver's buffers. WriteMix comes first and ReadInput then reads the same sample
// time, so what is played into a loop comes back in the same cycle and nothing written is left in
// the driver's ring once the cycle ends. It runs on the server's real-time thread: no allocation,
// no lock but the driver's own, no system call, no printing; its buffers are sized in advance.

#include "clock_drift.hpp"
#include "served_device.hpp"

#include <CoreAudio/AudioServerPlugIn.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace AudioHost {

// The longest cycle PipeWire runs (its largest clock.max-quantum); one cycle at a time is in the
// loopback ring of 16384 frames.
inline constexpr UInt32 kMaxServedFrames = 8192;

// What is played into a loop in a cycle is read back in that cycle, at the same sample time: the
// loop adds no latency to what the server has on either side of it.
inline constexpr UInt32 kLoopLatencyFrames = 0;

// What the server says of the cycle it runs.
struct ServerCycle {
    std::uint32_t frameTime = 0; // the server's frame clock at the cycle's start; wraps at 2^32
    std::uint32_t frames = 0;
    std::uint64_t startUsecs = 0; // server microseconds at this cycle's start
    std::uint64_t nextUsecs = 0;  // and at the next one's, as the server estimates it
};

// The port buffers of one cycle; a null playback buffer is silence.
struct CyclePorts {
    std::array<const Float32*, kMaxServedChannels> playback{}; // the device's output
    std::array<Float32*, kMaxServedChannels> capture{};        // the device's input
};

// Read by the main thread while cycles run.
struct CycleCounters {
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> gaps{0}; // cycles that did not start where the last one ended
    // Cycles that started where the last one ended but long after the server had said they
    // would: its frame clock stood still meanwhile (the nodes idled, the driver suspended).
    std::atomic<std::uint64_t> pauses{0};
    std::atomic<std::uint64_t> oversized{0}; // cycles over kMaxServedFrames, passed over in silence
    std::atomic<std::uint64_t> failedOperations{
        0}; // IO operations the driver answered with an error
};

struct DeviceCycle {
    DeviceCycle(AudioServerPlugInDriverRef driverRef, const ServedDevice& served,
                const ClockPairing& clocks);

    AudioServerPlugInDriverRef driver;
    ServedDevice device;
    ClockPairing pairing;
    double hostTicksPerFrame;

    // The device's sample time counts the frames the cycles carried, on 64 bits: a gap in the
    // server's frame clock does not move it. The server's frame clock is followed apart from
    // it, for the drift.
    bool started = false;
    std::uint32_t lastFrameTime = 0;
    std::uint32_t lastFrames = 0;
    std::uint64_t sampleTime = 0;
    std::uint64_t serverFrame = 0; // the server's frame clock counted from the first cycle
    std::uint64_t lastStartUsecs = 0;
    std::uint64_t lastNextUsecs = 0; // when the server said the next cycle would start

    // Zero time stamps marked with the server frame at their host times (real-time thread only),
    // and the line through them as the main thread may read it at any time. The line is drawn
    // through the marks of one span of cycles without a gap or a pause: across either (frames
    // skipped, the server's clock restarted, or stood still while the nodes idled) the server
    // frames say nothing of the time that went by, while the zero time stamps follow the host
    // clock all along. The published line is that of the span with the most marks so far.
    Float64 lastZeroSampleTime = -1;
    std::optional<ZeroStampMark> firstMark;
    DriftSums driftSums;
    DriftSums longestSpanSums;
    std::array<std::atomic<double>, 5> publishedDriftSums{};

    CycleCounters counters;

    // The frames of the last cycle's input, interleaved in `input` until the next cycle; none
    // when the cycle read nothing.
    UInt32 inputFrames = 0;

    alignas(64) std::array<Float32, kMaxServedFrames * kMaxServedChannels> output{};
    alignas(64) std::array<Float32, kMaxServedFrames * kMaxServedChannels> input{};
};

// One cycle: the played ports through WriteMix, then ReadInput of the same frames into the
// capture ports that are there.
void runDeviceCycle(DeviceCycle& cycle, const ServerCycle& server,
                    const CyclePorts& ports) noexcept;

// The last cycle's input into capture buffers that a host has only after the cycle: `frames` of
// each, silence beyond what the cycle read. Straight from the driver's buffer, with no copy of
// its own between.
void giveInput(const DeviceCycle& cycle, UInt32 frames,
               const std::array<Float32*, kMaxServedChannels>& capture) noexcept;

// Drift of the server's clock against the device's time line over the longest span of cycles
// without a gap or a pause; none when no span reached two zero time stamps.
std::optional<double> cycleDriftPpm(const DeviceCycle& cycle);

} // namespace AudioHost

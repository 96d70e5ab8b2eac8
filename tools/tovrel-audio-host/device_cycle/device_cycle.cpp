#include "device_cycle.hpp"

#include <mach/mach_time.h>

#include <algorithm>
#include <cmath>

namespace AudioHost {
namespace {

const AudioServerPlugInDriverInterface& table(const DeviceCycle& cycle) {
    return **cycle.driver;
}

double ticksPerFrame(Float64 rate) {
    mach_timebase_info_data_t timeBase{};
    mach_timebase_info(&timeBase);
    return (static_cast<double>(timeBase.denom) / timeBase.numer) * 1e9 / rate;
}

// Keeps the line of the span that ends here when it has more marks than the longest before,
// and starts a new span.
void endDriftSpan(DeviceCycle& cycle) {
    if (cycle.driftSums.count > cycle.longestSpanSums.count) {
        cycle.longestSpanSums = cycle.driftSums;
    }
    cycle.driftSums = {};
    cycle.firstMark.reset();
}

void publishDrift(DeviceCycle& cycle) {
    const DriftSums& sums = cycle.driftSums.count > cycle.longestSpanSums.count
                                ? cycle.driftSums
                                : cycle.longestSpanSums;
    const double fields[] = {sums.count, sums.x, sums.y, sums.xy, sums.xx};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        cycle.publishedDriftSums[i].store(fields[i], std::memory_order_relaxed);
    }
}

// How a cycle that follows on from the last one, by the frame clock, stands with the server's
// own time.
enum class ClockAndTime { together, stoodStill, parted };

// The frames the clock moved on, against the frames the server's microseconds went by since the
// last cycle. Time that ran on more than a cycle beyond the frames: the clock stood still (a
// suspended driver resumes its count where it stopped). Frames that ran away from the time by a
// quarter cycle or more: the clock jumped against its time (PipeWire 0.3's timer runs the first
// cycle of a larger quantum in the old quantum's time). Less is the jitter of the time stamps.
ClockAndTime clockAgainstTime(const DeviceCycle& cycle, const ServerCycle& server,
                              std::uint32_t step) {
    const bool timed =
        cycle.lastNextUsecs > cycle.lastStartUsecs && server.nextUsecs > server.startUsecs;
    if (!timed) {
        return ClockAndTime::together;
    }
    const double elapsedFrames =
        static_cast<double>(static_cast<std::int64_t>(server.startUsecs - cycle.lastStartUsecs)) *
        cycle.device.nominalRate / 1e6;
    const double apart = elapsedFrames - step;
    if (apart > cycle.lastFrames) {
        return ClockAndTime::stoodStill;
    }
    return std::abs(apart) * 4 >= cycle.lastFrames ? ClockAndTime::parted : ClockAndTime::together;
}

// Moves the sample time on by the frames of the last cycle and the server frame on with the
// server's frame clock; a cycle that does not start where the last one ended is a gap. One that
// does, after the clock stood still, is a pause: no frame is missing, so it is no gap, but the
// drift's span ends there as at a gap, and as where the clock jumped against its time.
void advanceSampleTime(DeviceCycle& cycle, const ServerCycle& server) {
    if (cycle.started) {
        const std::uint32_t step = server.frameTime - cycle.lastFrameTime; // across the wrap too
        if (step != cycle.lastFrames) {
            cycle.counters.gaps.fetch_add(1, std::memory_order_relaxed);
            endDriftSpan(cycle);
        } else if (const ClockAndTime clock = clockAgainstTime(cycle, server, step);
                   clock != ClockAndTime::together) {
            if (clock == ClockAndTime::stoodStill) {
                cycle.counters.pauses.fetch_add(1, std::memory_order_relaxed);
            }
            endDriftSpan(cycle);
        }
        cycle.sampleTime += cycle.lastFrames;
        // A clock that went back would make the drift's frames repeat: carry on from the last
        // cycle.
        constexpr std::uint32_t kBackwards = std::uint32_t{1} << 31;
        cycle.serverFrame += step < kBackwards ? step : cycle.lastFrames;
    }
    cycle.started = true;
    cycle.lastFrameTime = server.frameTime;
    cycle.lastFrames = server.frames;
    cycle.lastStartUsecs = server.startUsecs;
    cycle.lastNextUsecs = server.nextUsecs;
}

// Each new zero time stamp is marked with the server frame at its host time.
void markZeroTimeStamp(DeviceCycle& cycle, const ServerCycle& server) {
    Float64 zeroSample = 0;
    UInt64 zeroHost = 0;
    UInt64 seed = 0;
    if (table(cycle).GetZeroTimeStamp(cycle.driver, cycle.device.id, 0, &zeroSample, &zeroHost,
                                      &seed) != kAudioHardwareNoError ||
        zeroSample == cycle.lastZeroSampleTime) {
        return;
    }
    cycle.lastZeroSampleTime = zeroSample;
    const ServerCycleTime time{static_cast<double>(cycle.serverFrame), server.startUsecs,
                               server.nextUsecs, server.frames, cycle.device.nominalRate};
    const ZeroStampMark mark{zeroSample, serverFrameAt(zeroHost, cycle.pairing, time)};
    if (!cycle.firstMark) {
        cycle.firstMark = mark;
    }
    cycle.driftSums = withMark(cycle.driftSums, *cycle.firstMark, mark);
    publishDrift(cycle);
}

// A host time held in a double, within what 64 bits hold.
UInt64 hostTicks(double ticks) {
    constexpr double kBeyond64Bits = 18446744073709551616.0; // 2^64
    if (!(ticks > 0)) {
        return 0;
    }
    return ticks < kBeyond64Bits ? static_cast<UInt64>(ticks) : UINT64_MAX;
}

AudioServerPlugInIOCycleInfo describeCycle(const DeviceCycle& cycle, const ServerCycle& server) {
    const double now = static_cast<double>(cycle.sampleTime);
    // Host times only where the server told when the cycle began.
    const bool timed = server.nextUsecs > server.startUsecs;
    const auto sinceServerPairing = static_cast<double>(
        static_cast<std::int64_t>(server.startUsecs - cycle.pairing.serverUsecs));
    const double hostNow = static_cast<double>(cycle.pairing.hostTime) +
                           sinceServerPairing / cycle.pairing.usecsPerHostTick;
    const auto stamp = [&](double sampleTime, double hostTime) {
        AudioTimeStamp time{};
        time.mSampleTime = sampleTime;
        time.mRateScalar = 1.0;
        time.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampRateScalarValid;
        if (timed) {
            time.mHostTime = hostTicks(hostTime);
            time.mFlags |= kAudioTimeStampHostTimeValid;
        }
        return time;
    };
    AudioServerPlugInIOCycleInfo info{};
    info.mIOCycleCounter = cycle.counters.cycles.load(std::memory_order_relaxed);
    info.mNominalIOBufferFrameSize = server.frames;
    info.mCurrentTime = stamp(now, hostNow);
    // Output and input of this cycle are at one sample time: the read takes back what the write
    // just put in the ring, and clears it.
    info.mInputTime = stamp(now, hostNow);
    info.mOutputTime = stamp(now, hostNow);
    info.mMainHostTicksPerFrame = cycle.hostTicksPerFrame;
    info.mDeviceHostTicksPerFrame = cycle.hostTicksPerFrame;
    return info;
}

// One operation as the audio server performs it: asked first, then, when the device does it
// and has the stream for it, begun, done and ended. False when nothing was done.
bool perform(DeviceCycle& cycle, UInt32 operation, AudioObjectID stream,
             const AudioServerPlugInIOCycleInfo& info, Float32* buffer) {
    const AudioObjectID device = cycle.device.id;
    const UInt32 frames = info.mNominalIOBufferFrameSize;
    Boolean willDo = 0;
    Boolean inPlace = 0;
    if (table(cycle).WillDoIOOperation(cycle.driver, device, 0, operation, &willDo, &inPlace) !=
            kAudioHardwareNoError ||
        willDo == 0 || stream == kAudioObjectUnknown) {
        return false;
    }
    table(cycle).BeginIOOperation(cycle.driver, device, 0, operation, frames, &info);
    const OSStatus done = table(cycle).DoIOOperation(cycle.driver, device, stream, 0, operation,
                                                     frames, &info, buffer, nullptr);
    table(cycle).EndIOOperation(cycle.driver, device, 0, operation, frames, &info);
    if (done != kAudioHardwareNoError) {
        cycle.counters.failedOperations.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

// Two channels into one interleaved buffer, and back: four frames a step, which the compiler
// turns into vector shuffles at -O2; the buffers never overlap.
void interleaveStereo(const Float32* __restrict left, const Float32* __restrict right,
                      UInt32 frames, Float32* __restrict interleaved) {
    UInt32 f = 0;
    for (; f + 4 <= frames; f += 4) {
        Float32* out = interleaved + 2 * std::size_t{f};
        out[0] = left[f];
        out[1] = right[f];
        out[2] = left[f + 1];
        out[3] = right[f + 1];
        out[4] = left[f + 2];
        out[5] = right[f + 2];
        out[6] = left[f + 3];
        out[7] = right[f + 3];
    }
    for (; f < frames; ++f) {
        interleaved[2 * std::size_t{f}] = left[f];
        interleaved[2 * std::size_t{f} + 1] = right[f];
    }
}

void deinterleaveStereo(const Float32* __restrict interleaved, UInt32 frames,
                        Float32* __restrict left, Float32* __restrict right) {
    UInt32 f = 0;
    for (; f + 4 <= frames; f += 4) {
        const Float32* in = interleaved + 2 * std::size_t{f};
        left[f] = in[0];
        right[f] = in[1];
        left[f + 1] = in[2];
        right[f + 1] = in[3];
        left[f + 2] = in[4];
        right[f + 2] = in[5];
        left[f + 3] = in[6];
        right[f + 3] = in[7];
    }
    for (; f < frames; ++f) {
        left[f] = interleaved[2 * std::size_t{f}];
        right[f] = interleaved[2 * std::size_t{f} + 1];
    }
}

// The interleaved frames of the ports, one port a channel; a missing port is silence.
void interleave(const CyclePorts& ports, UInt32 channels, UInt32 frames, Float32* interleaved) {
    if (channels == 2 && ports.playback[0] != nullptr && ports.playback[1] != nullptr) {
        interleaveStereo(ports.playback[0], ports.playback[1], frames, interleaved);
        return;
    }
    for (UInt32 c = 0; c < channels; ++c) {
        const Float32* port = ports.playback[c];
        for (UInt32 f = 0; f < frames; ++f) {
            interleaved[std::size_t{f} * channels + c] = port != nullptr ? port[f] : 0.0f;
        }
    }
}

// The first `frames` interleaved frames into the capture ports that are there.
void deinterleave(const Float32* interleaved, UInt32 channels, UInt32 frames,
                  const std::array<Float32*, kMaxServedChannels>& capture) {
    if (channels == 2 && capture[0] != nullptr && capture[1] != nullptr) {
        deinterleaveStereo(interleaved, frames, capture[0], capture[1]);
        return;
    }
    for (UInt32 c = 0; c < channels; ++c) {
        Float32* port = capture[c];
        if (port == nullptr) {
            continue;
        }
        for (UInt32 f = 0; f < frames; ++f) {
            port[f] = interleaved[std::size_t{f} * channels + c];
        }
    }
}

void readInput(DeviceCycle& cycle, const AudioServerPlugInIOCycleInfo& info,
               const CyclePorts& ports) {
    const UInt32 channels = cycle.device.inputChannels;
    const UInt32 frames = info.mNominalIOBufferFrameSize;
    Float32* interleaved = cycle.input.data();
    // Whatever the driver leaves unwritten is silence, never the last cycle's audio.
    std::fill_n(interleaved, std::size_t{frames} * channels, 0.0f);
    perform(cycle, kAudioServerPlugInIOOperationReadInput, cycle.device.inputStream, info,
            interleaved);
    cycle.inputFrames = frames;
    deinterleave(interleaved, channels, frames, ports.capture);
}

void writeMix(DeviceCycle& cycle, const AudioServerPlugInIOCycleInfo& info,
              const CyclePorts& ports) {
    Float32* interleaved = cycle.output.data();
    interleave(ports, cycle.device.outputChannels, info.mNominalIOBufferFrameSize, interleaved);
    perform(cycle, kAudioServerPlugInIOOperationWriteMix, cycle.device.outputStream, info,
            interleaved);
}

void silenceCapture(const DeviceCycle& cycle, const ServerCycle& server, const CyclePorts& ports) {
    for (UInt32 c = 0; c < cycle.device.inputChannels; ++c) {
        if (ports.capture[c] != nullptr) {
            std::fill_n(ports.capture[c], server.frames, 0.0f);
        }
    }
}

} // namespace

DeviceCycle::DeviceCycle(AudioServerPlugInDriverRef driverRef, const ServedDevice& served,
                         const ClockPairing& clocks)
    : driver(driverRef), device(served), pairing(clocks),
      hostTicksPerFrame(ticksPerFrame(served.nominalRate)) {
    device.outputChannels = std::min(device.outputChannels, kMaxServedChannels);
    device.inputChannels = std::min(device.inputChannels, kMaxServedChannels);
}

void runDeviceCycle(DeviceCycle& cycle, const ServerCycle& server,
                    const CyclePorts& ports) noexcept {
    advanceSampleTime(cycle, server);
    cycle.inputFrames = 0;
    if (server.frames > kMaxServedFrames) {
        cycle.counters.oversized.fetch_add(1, std::memory_order_relaxed);
        silenceCapture(cycle, server, ports);
    } else {
        markZeroTimeStamp(cycle, server);
        const AudioServerPlugInIOCycleInfo info = describeCycle(cycle, server);
        writeMix(cycle, info, ports);
        readInput(cycle, info, ports);
    }
    cycle.counters.cycles.fetch_add(1, std::memory_order_relaxed);
}

void giveInput(const DeviceCycle& cycle, UInt32 frames,
               const std::array<Float32*, kMaxServedChannels>& capture) noexcept {
    const UInt32 read = std::min(frames, cycle.inputFrames);
    deinterleave(cycle.input.data(), cycle.device.inputChannels, read, capture);
    for (UInt32 c = 0; c < cycle.device.inputChannels; ++c) {
        if (capture[c] != nullptr) {
            std::fill_n(capture[c] + read, frames - read, 0.0f);
        }
    }
}

std::optional<double> cycleDriftPpm(const DeviceCycle& cycle) {
    const auto& sums = cycle.publishedDriftSums;
    return driftPpm(
        {sums[0].load(std::memory_order_relaxed), sums[1].load(std::memory_order_relaxed),
         sums[2].load(std::memory_order_relaxed), sums[3].load(std::memory_order_relaxed),
         sums[4].load(std::memory_order_relaxed)});
}

} // namespace AudioHost

/*
 * Plays a WAV file into the driver's microphone device and records what the device gives back into
 * another WAV file, driving the IO cycles itself through the driver's function table.
 * runLoopback() checks the request, the device and both files before it starts IO. It then feeds
 * Loopback one buffer a cycle, drops the leading latency and keeps exactly as many frames as the
 * input has. Failures inside the loop are gathered as text, so that IO is stopped and the output
 * closed before they are reported; the target is replaced only after a complete run.
 */
#include "loopback_run.hpp"

#include "interruption.hpp"
#include "progress_line.hpp"
#include "replacing_file.hpp"
#include "wav_file.hpp"

#include <mach/mach_time.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace AudioHost {
namespace {

constexpr Float64 kSampleRate = 48000.0;

// The device that carries the loopback, found as a client finds it: by its UID.
std::expected<AudioObjectID, std::string> microphoneDevice(const DriverClient& client) {
    // The qualifier is the CFStringRef itself, so its address and the size of the reference are
    // passed, not the characters. An unknown UID may come back as a successful read of
    // kAudioObjectUnknown, hence the second test below.
    const CFStringRef uid = CFSTR("TovrelMicrophone_UID");
    const PropertyRead found =
        client.read(kAudioObjectPlugInObject,
                    globalAddress(kAudioPlugInPropertyTranslateUIDToDevice), &uid, sizeof uid);
    if (!found.ok() || found.as<UInt32>() == kAudioObjectUnknown) {
        return std::unexpected(std::string("the driver has no device TovrelMicrophone_UID"));
    }
    return found.as<UInt32>();
}

// Each of the device's streams in `scope` must carry the WAV file's format.
std::expected<void, std::string> checkStreamFormat(const DriverClient& client, AudioObjectID device,
                                                   AudioObjectPropertyScope scope) {
    const auto streams =
        client.objectList(device, globalAddress(kAudioDevicePropertyStreams, scope));
    if (streams.size() != 1) {
        return std::unexpected(
            "the microphone device should have one " +
            std::string(scope == kAudioObjectPropertyScopeInput ? "input" : "output") + " stream");
    }
    const auto format = client.read(streams[0], globalAddress(kAudioStreamPropertyVirtualFormat))
                            .as<AudioStreamBasicDescription>();
    // The loop hands its float buffers straight to the driver with no conversion, two interleaved
    // samples a frame, so another layout would be misread.
    if (format.mSampleRate != kSampleRate || format.mChannelsPerFrame != 2 ||
        format.mBitsPerChannel != 32 || (format.mFormatFlags & kAudioFormatFlagIsFloat) == 0 ||
        (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0) {
        return std::unexpected(std::string("the microphone device's streams are not 48 kHz "
                                           "interleaved stereo 32-bit float"));
    }
    return {};
}

// Host clock ticks in one frame, from the host time base.
double hostTicksPerFrame() {
    mach_timebase_info_data_t timeBase{};
    mach_timebase_info(&timeBase);
    // The time base turns ticks into nanoseconds as numer / denom, so its inverse gives ticks per
    // nanosecond. With 125/3 that is 0.024 ticks, or 24,000,000 a second, which makes 500 ticks a
    // frame at 48 kHz.
    return (static_cast<double>(timeBase.denom) / timeBase.numer) * 1e9 / kSampleRate;
}

// Sleeps until the host clock reaches `hostTime`.
void sleepUntil(UInt64 hostTime) {
    mach_timebase_info_data_t timeBase{};
    mach_timebase_info(&timeBase);
    const UInt64 now = mach_absolute_time();
    // A time already past returns at once; the unsigned subtraction below would otherwise wrap
    // around to an enormous sleep.
    if (hostTime <= now) {
        return;
    }
    const double nanoseconds =
        static_cast<double>(hostTime - now) * timeBase.numer / timeBase.denom;
    std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds)));
}

// Performs IO cycles against the device's own clock. With 512 frames, cycle 3 waits for sample
// 2048, reads from 1536 and writes at 2560, which cycle 5 then reads back. It needs StartIO to
// have succeeded and the cycle index to rise by one from 0.
class Loopback {
public:
    Loopback(const DriverClient& client, AudioObjectID device, UInt32 framesPerCycle)
        : client_(client), device_(device), frames_(framesPerCycle),
          ticksPerFrame_(hostTicksPerFrame()) {}

    // One IO cycle. Cycle c reads the input of sample time c·N (the frames just recorded) and
    // writes the output of sample time c·N + latency, after sleeping until the device's time
    // line says that the cycle's input frames have passed.
    OSStatus cycle(UInt64 index, std::vector<float>& output, std::vector<float>& input) {
        const UInt64 inputSample = index * frames_;
        // The input must already have passed before it is read, so the wait is for the end of the
        // cycle's frames, not their beginning.
        OSStatus status = waitForSample(inputSample + frames_);
        if (status != kAudioHardwareNoError) {
            return status;
        }
        AudioServerPlugInIOCycleInfo info{};
        info.mIOCycleCounter = index;
        info.mNominalIOBufferFrameSize = frames_;
        info.mInputTime.mSampleTime = static_cast<Float64>(inputSample);
        info.mInputTime.mFlags = kAudioTimeStampSampleTimeValid;
        info.mOutputTime.mSampleTime = static_cast<Float64>(inputSample + latency());
        info.mOutputTime.mFlags = kAudioTimeStampSampleTimeValid;
        info.mMainHostTicksPerFrame = ticksPerFrame_;
        info.mDeviceHostTicksPerFrame = ticksPerFrame_;
        // The operations run in this order, input before output, and the first failure ends the
        // cycle.
        for (auto [operation, buffer] :
             {std::pair{kAudioServerPlugInIOOperationReadInput, input.data()},
              std::pair{kAudioServerPlugInIOOperationWriteMix, output.data()}}) {
            status = perform(operation, info, buffer);
            if (status != kAudioHardwareNoError) {
                return status;
            }
        }
        return kAudioHardwareNoError;
    }

    // Two cycles: one because a cycle wakes only when its input has passed, and one more so that
    // the output lies a full buffer ahead of the device's present time.
    UInt32 latency() const { return 2 * frames_; }

private:
    OSStatus waitForSample(UInt64 sample) {
        Float64 zeroSample = 0;
        UInt64 zeroHost = 0;
        UInt64 seed = 0;
        // Asked anew in each cycle, so the wait follows the device's latest time stamp and errors
        // of the nominal tick rate do not add up over a long run.
        const OSStatus status = client_.table().GetZeroTimeStamp(client_.driver(), device_, 0,
                                                                 &zeroSample, &zeroHost, &seed);
        if (status != kAudioHardwareNoError) {
            return status;
        }
        // With a zero stamp at sample 0 and 500 ticks a frame, sample 2048 lies 1,024,000 ticks
        // after zeroHost. A sample before the stamp gives a negative number, which must be raised
        // to 0 before the conversion to unsigned.
        const double ticks = (static_cast<double>(sample) - zeroSample) * ticksPerFrame_;
        sleepUntil(zeroHost + static_cast<UInt64>(std::max(ticks, 0.0)));
        return kAudioHardwareNoError;
    }

    OSStatus perform(UInt32 operation, const AudioServerPlugInIOCycleInfo& info, float* buffer) {
        const auto& table = client_.table();
        Boolean willDo = 0;
        Boolean inPlace = 0;
        OSStatus status =
            table.WillDoIOOperation(client_.driver(), device_, 0, operation, &willDo, &inPlace);
        // The loopback needs both operations, so a driver that declines one without an error is
        // still treated as a failure.
        if (status != kAudioHardwareNoError || !willDo) {
            return status != kAudioHardwareNoError ? status : kAudioHardwareUnspecifiedError;
        }
        table.BeginIOOperation(client_.driver(), device_, 0, operation, frames_, &info);
        status = table.DoIOOperation(client_.driver(), device_, 0, 0, operation, frames_, &info,
                                     buffer, nullptr);
        // Begin and End stay paired even when the operation fails; the status returned is that of
        // DoIOOperation.
        table.EndIOOperation(client_.driver(), device_, 0, operation, frames_, &info);
        return status;
    }

    // Held by reference, so the client must outlive this object.
    const DriverClient& client_;
    AudioObjectID device_;
    UInt32 frames_;
    double ticksPerFrame_;
};

} // namespace

// Everything that can be refused is refused before StartIO. From there on the loop leaves only by
// its condition or a break, so StopIO and the close are reached in each case. An input without
// frames runs no cycle and still produces an output.
std::expected<LoopbackReport, std::string> runLoopback(const DriverClient& client,
                                                       const LoopbackRequest& request) {
    const UInt32 n = request.framesPerCycle;
    if (n == 0 || n > kMaxFramesPerCycle) {
        return std::unexpected("frames per cycle must be between 1 and " +
                               std::to_string(kMaxFramesPerCycle));
    }
    auto in = WavFile::openForReading(request.inputPath);
    if (!in) {
        return std::unexpected(in.error());
    }
    const auto device = microphoneDevice(client);
    if (!device) {
        return std::unexpected(device.error());
    }
    for (AudioObjectPropertyScope scope :
         {kAudioObjectPropertyScopeOutput, kAudioObjectPropertyScopeInput}) {
        if (auto fits = checkStreamFormat(client, *device, scope); !fits) {
            return std::unexpected(fits.error());
        }
    }
    // Written under a temporary name and renamed over the target at the end: the target never
    // holds a partial recording, and an output that is the input is refused before anything
    // is written.
    auto target = ReplacingFile::create(request.outputPath, request.inputPath);
    if (!target) {
        return std::unexpected(target.error());
    }
    auto out = WavFile::createForWriting(target->descriptor(), request.outputPath);
    if (!out) {
        return std::unexpected(out.error());
    }
    // Installed before IO starts, so that a signal during the loop ends it through the normal
    // clean-up.
    catchInterruptions();
    ProgressLine progress(in->frames());

    const auto started = std::chrono::steady_clock::now();
    if (const OSStatus status = client.table().StartIO(client.driver(), *device, 0); status != 0) {
        return std::unexpected("StartIO failed: " + statusText(status));
    }
    Loopback loopback(client, *device, n);
    LoopbackReport report;
    report.frames = in->frames();
    report.latencyFrames = loopback.latency();

    // Frame j of the file comes back in the input of sample time j + latency; the first
    // `latency` input frames are the silence before it and are dropped.
    std::vector<float> output(std::size_t{n} * 2);
    std::vector<float> input(std::size_t{n} * 2);
    std::int64_t toSkip = loopback.latency();
    std::int64_t toWrite = report.frames;
    std::string failure;
    while (toWrite > 0) {
        // Checked once a cycle, so a signal takes effect after the current cycle's wait and IO are
        // over.
        if (interrupted()) {
            failure = "interrupted; " + request.outputPath + " was not written";
            break;
        }
        progress.update(report.frames - toWrite);
        // Cleared first so that a short read at the end of the file is followed by silence, not by
        // frames of the cycle before.
        std::fill(output.begin(), output.end(), 0.0f);
        in->read(output); // after the end, silence
        if (const OSStatus status = loopback.cycle(report.cycles++, output, input); status != 0) {
            failure = "IO failed: " + statusText(status);
            break;
        }
        // With n = 512 and a file of 1000 frames, toSkip starts at 1024. Cycles 0 and 1 skip 512
        // frames each and keep none, cycle 2 keeps 512 and cycle 3 the last 488, so the run takes
        // four cycles.
        const std::int64_t skipped = std::min<std::int64_t>(toSkip, n);
        toSkip -= skipped;
        const std::int64_t keep = std::min<std::int64_t>(n - skipped, toWrite);
        // Offsets and lengths are in frames and are doubled here for the two channels.
        if (keep > 0 &&
            !out->write(std::span<const float>(input).subspan(
                static_cast<std::size_t>(skipped) * 2, static_cast<std::size_t>(keep) * 2))) {
            failure = request.outputPath + ": " + out->error();
            break;
        }
        toWrite -= keep;
    }
    client.table().StopIO(client.driver(), *device, 0);
    // close() runs even after a failure, but its own error is reported only when there was no
    // earlier one, which would be the cause worth knowing.
    if (!out->close() && failure.empty()) {
        failure = request.outputPath + ": could not be completed";
    }
    if (!failure.empty()) {
        return std::unexpected(failure);
    }
    // Reached only when all frames were written and the file was closed without error; each
    // earlier return leaves the target uncommitted.
    if (auto committed = target->commit(); !committed) {
        return std::unexpected(committed.error());
    }
    // Measured from just before StartIO, so it includes stopping IO and completing the file.
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

} // namespace AudioHost

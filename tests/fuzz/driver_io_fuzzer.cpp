// Drives the driver's IO entry points with whatever the input decodes to, the way an audio
// server with bugs, or a hostile one, could: any device and operation, any frame count, any
// sample time (negative, NaN, infinite, beyond 64 bits), null cycle descriptions and buffers,
// starts and stops in any order, and a host clock that jumps forwards, backwards and across its
// whole range under any time base, with Initialize taking a new one.
//
// Every audio buffer ends at an inaccessible page and holds exactly the frames the call names,
// so a copy past it faults at once. A write of the output mix must leave the caller's buffer as
// it was, no call may write before or beyond the buffer, a refused call writes nothing, and a
// zero time stamp is always a whole number of periods.
#include "fuzz_require.hpp"
#include "guarded_buffer.hpp"

#include <tovrel/speakers/driver_loader.hpp>
#include <tovrel/standin/host_time_control.hpp>

#include <CoreAudio/AudioServerPlugIn.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr UInt32 kRingFrames = 16384;
constexpr std::size_t kFrameBytes = 8;

enum class Entry : std::uint8_t {
    moveClock,
    initialize,
    startIO,
    stopIO,
    zeroTimeStamp,
    willDo,
    doIO,
    kMaxValue = doIO,
};

AudioServerPlugInDriverRef driver() {
    return SpeakersLoader::loadDriverOnceOrAbort(TOVREL_SPEAKERS_MODULE);
}

const AudioServerPlugInDriverInterface& table() {
    return **driver();
}

AudioServerPlugInDriverRef pickReference(FuzzedDataProvider& in) {
    static AudioServerPlugInDriverInterface* elsewhere = *driver();
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 0:
        return nullptr;
    case 1:
        return &elsewhere;
    default:
        return driver();
    }
}

AudioObjectID pickDevice(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) {
        return in.ConsumeBool() ? 2 : 4;
    }
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<AudioObjectID>(0, 8)
                            : in.ConsumeIntegral<AudioObjectID>();
}

UInt32 pickOperation(FuzzedDataProvider& in) {
    return in.PickValueInArray<UInt32>(
        {kAudioServerPlugInIOOperationReadInput, kAudioServerPlugInIOOperationWriteMix,
         kAudioServerPlugInIOOperationReadInput, kAudioServerPlugInIOOperationWriteMix,
         kAudioServerPlugInIOOperationThread, kAudioServerPlugInIOOperationMixOutput,
         in.ConsumeIntegral<UInt32>()});
}

UInt32 pickFrames(FuzzedDataProvider& in) {
    return in.PickValueInArray<UInt32>({0, 1, 511, 512, 4096, kRingFrames - 1, kRingFrames,
                                        kRingFrames + 1, std::numeric_limits<UInt32>::max(),
                                        in.ConsumeIntegralInRange<UInt32>(0, kRingFrames + 1)});
}

double pickSampleTime(FuzzedDataProvider& in) {
    constexpr double kTwo64 = 18446744073709551616.0;
    return in.PickValueInArray<double>(
        {0.0,
         -0.0,
         16000.0,
         49157.0,
         0.5,
         -0.5,
         -1.0,
         -1e300,
         9007199254740992.0,
         9223372036854775808.0,
         kTwo64 - 4096.0,
         kTwo64,
         1e300,
         std::numeric_limits<double>::denorm_min(),
         std::numeric_limits<double>::quiet_NaN(),
         -std::numeric_limits<double>::quiet_NaN(),
         std::numeric_limits<double>::infinity(),
         -std::numeric_limits<double>::infinity(),
         static_cast<double>(in.ConsumeIntegralInRange<std::uint64_t>(0, 1ull << 53)),
         in.ConsumeFloatingPoint<double>()});
}

void moveClock(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: // a few cycles on
        StandinHostTime::advanceManualTime(in.ConsumeIntegralInRange<std::uint64_t>(0, 1ull << 32));
        break;
    case 1: // a long idle, possibly wrapping the clock
        StandinHostTime::advanceManualTime(in.ConsumeIntegral<std::uint64_t>());
        break;
    default: // anywhere, backwards included
        StandinHostTime::setManualTime(in.ConsumeIntegral<std::uint64_t>());
        break;
    }
}

void initialize(FuzzedDataProvider& in) {
    const UInt32 numer = in.PickValueInArray<UInt32>({1, 125, 3, 0, in.ConsumeIntegral<UInt32>()});
    const UInt32 denom = in.PickValueInArray<UInt32>({1, 3, 125, 0, in.ConsumeIntegral<UInt32>()});
    StandinHostTime::setTimebase(numer, denom);
    table().Initialize(pickReference(in), nullptr);
}

void zeroTimeStamp(FuzzedDataProvider& in) {
    const AudioServerPlugInDriverRef reference = pickReference(in);
    const AudioObjectID device = pickDevice(in);
    constexpr Float64 kUntouchedSample = -12345.0;
    constexpr UInt64 kUntouched = 0xA5A5A5A5A5A5A5A5;
    Float64 sampleTime = kUntouchedSample;
    UInt64 hostTime = kUntouched;
    UInt64 seed = kUntouched;
    const bool nulls = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    const OSStatus status = table().GetZeroTimeStamp(
        reference, device, 0, nulls ? nullptr : &sampleTime, nulls ? nullptr : &hostTime, &seed);
    if (status != kAudioHardwareNoError) {
        Fuzz::require(sampleTime == kUntouchedSample && hostTime == kUntouched &&
                          seed == kUntouched,
                      "a refused zero time stamp writes nothing");
        return;
    }
    Fuzz::require(!nulls && reference == driver() && (device == 2 || device == 4),
                  "a zero time stamp needs its driver, device and outputs");
    Fuzz::require(std::isfinite(sampleTime) && sampleTime >= 0.0 &&
                      std::fmod(sampleTime, static_cast<double>(kRingFrames)) == 0.0,
                  "the zero sample time is a whole number of periods");
    Fuzz::require(seed == 1, "the seed is 1");
}

void willDo(FuzzedDataProvider& in) {
    Boolean willDoIt = 7;
    Boolean inPlace = 7;
    const bool nulls = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    const OSStatus status =
        table().WillDoIOOperation(pickReference(in), pickDevice(in), 0, pickOperation(in),
                                  nulls ? nullptr : &willDoIt, nulls ? nullptr : &inPlace);
    if (status != kAudioHardwareNoError) {
        Fuzz::require(willDoIt == 7 && inPlace == 7, "a refused question writes nothing");
        return;
    }
    Fuzz::require(willDoIt <= 1 && inPlace <= 1, "the answers are Booleans");
}

void doIO(FuzzedDataProvider& in, Fuzz::GuardedBuffer& audio) {
    const AudioServerPlugInDriverRef reference = pickReference(in);
    const AudioObjectID device = pickDevice(in);
    const UInt32 operation = pickOperation(in);
    const UInt32 frames = pickFrames(in);
    AudioServerPlugInIOCycleInfo cycle{};
    cycle.mNominalIOBufferFrameSize = frames;
    cycle.mInputTime.mSampleTime = pickSampleTime(in);
    cycle.mOutputTime.mSampleTime = pickSampleTime(in);
    const bool nullCycle = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    const bool nullBuffer = in.ConsumeIntegralInRange<int>(0, 15) == 0;

    // The buffer holds exactly the frames named, up to what the guarded region holds; a count
    // beyond the ring gets the most the region holds, and the driver must copy nothing then.
    const std::size_t bytes = static_cast<std::size_t>(frames) * kFrameBytes;
    std::byte* buffer = nullBuffer ? nullptr : audio.place(bytes);
    const std::size_t placed = bytes < audio.capacity() ? bytes : audio.capacity();
    // Distinct frames, so that an output mix changed in place shows.
    std::vector<std::byte> sent(placed);
    for (std::size_t i = 0; i < placed; ++i) {
        sent[i] = static_cast<std::byte>(i * 7 + 1);
    }
    if (buffer != nullptr && placed > 0) {
        std::memcpy(buffer, sent.data(), placed);
    }

    table().BeginIOOperation(reference, device, 0, operation, frames, nullCycle ? nullptr : &cycle);
    table().DoIOOperation(reference, device, 0, 0, operation, frames, nullCycle ? nullptr : &cycle,
                          buffer, nullptr);
    table().EndIOOperation(reference, device, 0, operation, frames, nullCycle ? nullptr : &cycle);

    if (buffer == nullptr || placed == 0) {
        return;
    }
    Fuzz::require(audio.untouchedBeyond(placed), "IO stays within the caller's buffer");
    if (operation != kAudioServerPlugInIOOperationReadInput || device != 4 || nullCycle ||
        reference != driver() || frames > kRingFrames) {
        Fuzz::require(std::memcmp(buffer, sent.data(), placed) == 0,
                      "only a read of the microphone's input changes the caller's buffer");
    }
}

constexpr std::uint64_t kStartTicks = 1'000'000'000;

bool running(AudioObjectID device) {
    const AudioObjectPropertyAddress address{kAudioDevicePropertyDeviceIsRunning,
                                             kAudioObjectPropertyScopeGlobal, 0};
    UInt32 value = 0;
    UInt32 size = 0;
    table().GetPropertyData(driver(), device, 0, &address, 0, nullptr, sizeof value, &size, &value);
    return value != 0;
}

// Every input starts from the same driver: time base 1/1, both devices stopped with their time
// lines anchored at the same host time, the ring silent. Only the stream flags, which IO never
// reads, carry over.
void resetDriver() {
    StandinHostTime::setTimebase(1, 1);
    StandinHostTime::setManualTime(kStartTicks);
    table().Initialize(driver(), nullptr);
    for (const AudioObjectID device : {AudioObjectID{2}, AudioObjectID{4}}) {
        while (running(device)) {
            table().StopIO(driver(), device, 0);
        }
        table().StartIO(driver(), device, 0);
        table().StopIO(driver(), device, 0);
    }
}

} // namespace

// Loads the driver, on the manual host clock, before fuzzing starts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StandinHostTime::useManualClock(kStartTicks);
    driver();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    // One more frame than the ring, so that a copy of a too-long cycle would reach the guard.
    static Fuzz::GuardedBuffer audio((kRingFrames + 1) * kFrameBytes);
    resetDriver();
    FuzzedDataProvider in(bytes, size);
    for (int call = 0; call < 24 && in.remaining_bytes() > 0; ++call) {
        switch (in.ConsumeEnum<Entry>()) {
        case Entry::moveClock:
            moveClock(in);
            break;
        case Entry::initialize:
            initialize(in);
            break;
        case Entry::startIO:
            table().StartIO(pickReference(in), pickDevice(in), 0);
            break;
        case Entry::stopIO:
            table().StopIO(pickReference(in), pickDevice(in), 0);
            break;
        case Entry::zeroTimeStamp:
            zeroTimeStamp(in);
            break;
        case Entry::willDo:
            willDo(in);
            break;
        case Entry::doIO:
            doIO(in, audio);
            break;
        }
    }
    return 0;
}

// Both devices run for 24 hours of host time on the manual host clock, in IO cycles of 512
// frames, as the audio server would run them. Each cycle asks each device for its zero time
// stamp, reads the microphone's input, then writes both devices' output mix.
//
// The time line must follow anchor + period count × period exactly, as the driver defines it in
// double precision, and stay within one host tick below the exact rational time, so that a day
// of periods adds no drift. The loopback must give back every frame written, bit for bit (the
// frames are random bit patterns, NaNs and denormals included), from the frame the output
// started at to the last one written.
#include <tovrel/speakers/driver_loader.hpp>
#include <tovrel/standin/host_time_control.hpp>

#include <CoreAudio/AudioServerPlugIn.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr AudioObjectID kSpeakers = 2;
constexpr AudioObjectID kMicrophone = 4;
constexpr std::uint64_t kSampleRate = 48000;
constexpr std::uint64_t kPeriodFrames = 16384;
constexpr std::uint32_t kCycleFrames = 512;
constexpr std::size_t kFrameBytes = 8; // two channels of 32-bit float
constexpr std::uint64_t kSoakFrames = 24ull * 60 * 60 * kSampleRate;
// The output runs this many frames ahead of the input, as a real device's output does; not a
// multiple of the cycle, so that writes straddle the ring's seam.
constexpr std::uint64_t kOutputLead = 1000;

__extension__ using Int128 = __int128;

AudioServerPlugInDriverRef driver() {
    return SpeakersLoader::loadDriverOnceOrAbort(TOVREL_SPEAKERS_MODULE);
}

const AudioServerPlugInDriverInterface& table() {
    return **driver();
}

// The audio every frame carries: random 64-bit patterns, repeating after a prime number of
// frames that shares no factor with the ring, so that a frame landing in the wrong place, or an
// old frame left in the ring, reads back as different bits. The last cycle's worth of frames is
// repeated at the end, so that any cycle's frames lie in one piece.
class Signal {
public:
    Signal() : frames_(kLength + kCycleFrames) {
        std::mt19937_64 random(20261216);
        for (std::size_t i = 0; i < kLength; ++i) {
            frames_[i] = random();
        }
        std::memcpy(&frames_[kLength], &frames_[0], kCycleFrames * kFrameBytes);
    }
    // The 512 frames from `frame` on.
    const std::uint64_t* cycleFrom(std::uint64_t frame) const { return &frames_[frame % kLength]; }

private:
    static constexpr std::size_t kLength = 40009;
    std::vector<std::uint64_t> frames_;
};

// One device's zero time stamps, checked against the driver's definition.
class TimeLine {
public:
    TimeLine(AudioObjectID device, std::uint64_t anchor, double ticksPerPeriod, std::uint32_t numer,
             std::uint32_t denom)
        : device_(device), anchor_(anchor), ticksPerPeriod_(ticksPerPeriod), numer_(numer),
          denom_(denom) {}

    // Asks for the zero time stamp at host time `now` and compares; counts what differs.
    void check(std::uint64_t now) {
        Float64 sampleTime = -1;
        UInt64 hostTime = 0;
        UInt64 seed = 0;
        const OSStatus status =
            table().GetZeroTimeStamp(driver(), device_, 0, &sampleTime, &hostTime, &seed);
        // The period count as single steps from the last one reach it.
        const double elapsed = static_cast<double>(now - anchor_);
        while (elapsed >= static_cast<double>(periods_ + 1) * ticksPerPeriod_) {
            ++periods_;
        }
        const double expectedSample = static_cast<double>(periods_ * kPeriodFrames);
        const std::uint64_t expectedHost =
            anchor_ + static_cast<std::uint64_t>(ticksPerPeriod_ * static_cast<double>(periods_));
        if (status != 0 || seed != 1 || sampleTime != expectedSample || hostTime != expectedHost) {
            note("zero time stamp " + std::to_string(sampleTime) + " at " +
                 std::to_string(hostTime) + ", expected " + std::to_string(expectedSample) +
                 " at " + std::to_string(expectedHost));
        }
        // Exactly, k periods last k × 16384 × 10^9 × denom / (48000 × numer) ticks. The stamp
        // truncates the driver's double product to whole ticks, so it may lie below the exact
        // time by less than one tick, or by one tick when the exact time is whole and the
        // product falls a hair short of it; never more, and never above it, however many
        // periods have passed.
        const Int128 exactScaled =
            static_cast<Int128>(periods_) * kPeriodFrames * 1'000'000'000 * denom_;
        const Int128 scale = static_cast<Int128>(kSampleRate) * numer_;
        const Int128 offset = static_cast<Int128>(hostTime - anchor_) * scale - exactScaled;
        if (offset < -scale || offset > 0) {
            note("zero time stamp drifted from the exact period at period " +
                 std::to_string(periods_));
        }
        ++checks_;
    }

    std::uint64_t periods() const { return periods_; }
    std::uint64_t checks() const { return checks_; }
    std::uint64_t mismatches() const { return mismatches_; }
    const std::string& firstMismatch() const { return firstMismatch_; }

private:
    void note(const std::string& what) {
        if (mismatches_++ == 0) {
            firstMismatch_ = what;
        }
    }

    AudioObjectID device_;
    std::uint64_t anchor_;
    double ticksPerPeriod_;
    std::uint32_t numer_;
    std::uint32_t denom_;
    std::uint64_t periods_ = 0;
    std::uint64_t checks_ = 0;
    std::uint64_t mismatches_ = 0;
    std::string firstMismatch_;
};

struct TimeBase {
    const char* name;
    std::uint32_t numer;
    std::uint32_t denom;
};

// Test names show the time base's name rather than its bytes.
void PrintTo(const TimeBase& base, std::ostream* out) {
    *out << base.name << " (" << base.numer << "/" << base.denom << ")";
}

class IOSoak : public ::testing::TestWithParam<TimeBase> {
protected:
    void TearDown() override {
        table().StopIO(driver(), kSpeakers, 0);
        table().StopIO(driver(), kMicrophone, 0);
        StandinHostTime::useMonotonicClock();
        StandinHostTime::setTimebase(1, 1);
    }

    // Host ticks from a device's anchor to `frame`, exactly, rounded down to whole ticks.
    std::uint64_t ticksAt(std::uint64_t frame) const {
        const TimeBase& base = GetParam();
        return static_cast<std::uint64_t>(static_cast<Int128>(frame) * 1'000'000'000 * base.denom /
                                          (static_cast<Int128>(kSampleRate) * base.numer));
    }

    // One IO operation of one device, as the audio server makes it.
    static void io(AudioObjectID device, UInt32 operation, double sampleTime, void* buffer) {
        AudioServerPlugInIOCycleInfo cycle{};
        cycle.mNominalIOBufferFrameSize = kCycleFrames;
        cycle.mInputTime.mSampleTime = sampleTime;
        cycle.mOutputTime.mSampleTime = sampleTime;
        table().BeginIOOperation(driver(), device, 0, operation, kCycleFrames, &cycle);
        table().DoIOOperation(driver(), device, 0, 0, operation, kCycleFrames, &cycle, buffer,
                              nullptr);
        table().EndIOOperation(driver(), device, 0, operation, kCycleFrames, &cycle);
    }
};

TEST_P(IOSoak, ADayOfCyclesKeepsTheTimeLineExactAndLosesNoFrame) {
    const TimeBase& base = GetParam();
    constexpr std::uint64_t kStart = 1'000'000'007;
    constexpr std::uint64_t kMicrophoneLater = 12'345;
    StandinHostTime::setTimebase(base.numer, base.denom);
    StandinHostTime::useManualClock(kStart);
    ASSERT_EQ(table().Initialize(driver(), nullptr), 0); // takes the time base
    const double ticksPerPeriod = (static_cast<double>(base.denom) / base.numer) * 1'000'000'000.0 /
                                  kSampleRate * static_cast<double>(kPeriodFrames);

    ASSERT_EQ(table().StartIO(driver(), kSpeakers, 0), 0);
    StandinHostTime::setManualTime(kStart + kMicrophoneLater);
    ASSERT_EQ(table().StartIO(driver(), kMicrophone, 0), 0);
    TimeLine speakers(kSpeakers, kStart, ticksPerPeriod, base.numer, base.denom);
    TimeLine microphone(kMicrophone, kStart + kMicrophoneLater, ticksPerPeriod, base.numer,
                        base.denom);

    const Signal signal;
    std::array<std::uint64_t, kCycleFrames> input{};
    std::array<std::uint64_t, kCycleFrames> output{};
    std::uint64_t framesCompared = 0;
    std::uint64_t framesWrong = 0;
    std::uint64_t firstWrongFrame = 0;
    // The frames from `frame` on, as read: silence before the output began, the signal after.
    const auto compareRead = [&](std::uint64_t frame) {
        for (std::uint64_t i = 0; i < kCycleFrames; ++i) {
            const std::uint64_t at = frame + i;
            const std::uint64_t expected = at < kOutputLead ? 0 : signal.cycleFrom(at)[0];
            if (input[i] != expected && framesWrong++ == 0) {
                firstWrongFrame = at;
            }
        }
        framesCompared += kCycleFrames;
    };

    for (std::uint64_t frame = 0; frame < kSoakFrames; frame += kCycleFrames) {
        // The cycle starts when the microphone's time line reaches `frame`.
        const std::uint64_t now = kStart + kMicrophoneLater + ticksAt(frame);
        StandinHostTime::setManualTime(now);
        speakers.check(now);
        microphone.check(now);

        input.fill(0x5A5A5A5A5A5A5A5A);
        io(kMicrophone, kAudioServerPlugInIOOperationReadInput, static_cast<double>(frame),
           input.data());
        if (frame >= kOutputLead &&
            std::memcmp(input.data(), signal.cycleFrom(frame), sizeof input) == 0) {
            framesCompared += kCycleFrames;
        } else {
            compareRead(frame);
        }

        const std::uint64_t outputFrame = frame + kOutputLead;
        std::memcpy(output.data(), signal.cycleFrom(outputFrame), sizeof output);
        io(kMicrophone, kAudioServerPlugInIOOperationWriteMix, static_cast<double>(outputFrame),
           output.data());
        io(kSpeakers, kAudioServerPlugInIOOperationWriteMix, static_cast<double>(outputFrame),
           output.data());
    }
    // The frames still in the ring after the last cycle come back too.
    for (std::uint64_t frame = kSoakFrames; frame < kSoakFrames + kOutputLead;
         frame += kCycleFrames) {
        input.fill(0x5A5A5A5A5A5A5A5A);
        io(kMicrophone, kAudioServerPlugInIOOperationReadInput, static_cast<double>(frame),
           input.data());
        const std::uint64_t written = kSoakFrames + kOutputLead - frame;
        for (std::uint64_t i = 0; i < kCycleFrames && i < written; ++i) {
            if (input[i] != signal.cycleFrom(frame + i)[0] && framesWrong++ == 0) {
                firstWrongFrame = frame + i;
            }
            ++framesCompared;
        }
    }

    const std::uint64_t periods = kSoakFrames / kPeriodFrames;
    EXPECT_GE(microphone.periods(), periods - 1);
    EXPECT_LE(microphone.periods(), periods);
    EXPECT_EQ(speakers.mismatches(), 0u) << speakers.firstMismatch();
    EXPECT_EQ(microphone.mismatches(), 0u) << microphone.firstMismatch();
    EXPECT_EQ(framesCompared, kSoakFrames + kOutputLead);
    EXPECT_EQ(framesWrong, 0u) << "first wrong frame " << firstWrongFrame;
    RecordProperty("periods", std::to_string(microphone.periods()));
    RecordProperty("zeroTimeStampChecks", std::to_string(speakers.checks() + microphone.checks()));
}

INSTANTIATE_TEST_SUITE_P(
    TimeBases, IOSoak,
    ::testing::Values(TimeBase{"Nanoseconds", 1, 1},            // a period of 341333333.33 ticks
                      TimeBase{"TwentyFourMegahertz", 125, 3}), // exactly 8192000 ticks
    [](const ::testing::TestParamInfo<TimeBase>& param) { return std::string(param.param.name); });

} // namespace

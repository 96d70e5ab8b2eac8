// Each device's time line on the manual host clock: starts and stops, the zero time stamp, and
// its catch-up after long idle, which must answer exactly as stepping period by period does.

#include "driver_testing.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace SpeakersTesting;

// One period is 341333333.33 ticks, not a whole number, so the expected host times are truncated:
// two periods come to 682666666.67 and are expected as 682666666.
constexpr double kTicksPerPeriod11 = 20833.333333333332 * 16384.0; // time base 1/1

// The starting values -7 and 7 are none that the time line gives in these tests, so a test can
// tell an output the driver left alone from one it wrote.
struct ZeroTimeStamp {
    OSStatus status = 0;
    Float64 sampleTime = -7;
    UInt64 hostTime = 7;
    UInt64 seed = 7;
};

ZeroTimeStamp zeroTimeStamp(AudioObjectID device, AudioServerPlugInDriverRef d = driver()) {
    ZeroTimeStamp stamp;
    stamp.status =
        table().GetZeroTimeStamp(d, device, 0, &stamp.sampleTime, &stamp.hostTime, &stamp.seed);
    return stamp;
}

// Each test begins at host time kStart on a clock that moves only when the test moves it, which is
// why host times can be compared exactly. The driver is loaded once per process, so the reset on
// both sides keeps one test's starts from reaching the next.
class IOClockTest : public ::testing::Test {
protected:
    static constexpr UInt64 kStart = 5'000'000'000;

    void SetUp() override {
        resetDriver();
        StandinHostTime::useManualClock(kStart);
    }
    void TearDown() override { resetDriver(); }
};

TEST_F(IOClockTest, TheTimeLineStartsAtTheFirstStartAndMovesByWholePeriods) {
    ASSERT_EQ(table().StartIO(driver(), kMicrophone, 0), 0);
    ZeroTimeStamp stamp = zeroTimeStamp(kMicrophone);
    EXPECT_EQ(stamp.status, 0);
    EXPECT_EQ(stamp.sampleTime, 0.0);
    EXPECT_EQ(stamp.hostTime, kStart);
    EXPECT_EQ(stamp.seed, 1u);

    // 2.5 periods in, the stamp is that of the last whole period, the second: sample time 2 *
    // 16384 = 32768. The half period already gone does not show.
    StandinHostTime::advanceManualTime(static_cast<UInt64>(2.5 * kTicksPerPeriod11));
    stamp = zeroTimeStamp(kMicrophone);
    EXPECT_EQ(stamp.sampleTime, 32768.0);
    EXPECT_EQ(stamp.hostTime, kStart + 682666666u);
    EXPECT_EQ(stamp.seed, 1u);
}

TEST_F(IOClockTest, ASecondStartKeepsTheFirstAnchorAndOneStopKeepsTheDeviceRunning) {
    table().StartIO(driver(), kSpeakers, 0);
    StandinHostTime::advanceManualTime(1'000'000);
    table().StartIO(driver(), kSpeakers, 0);
    // Two starts and one stop leave one user, so the device still runs. The second start came
    // 1'000'000 ticks later, yet the stamp keeps the host time of the first.
    table().StopIO(driver(), kSpeakers, 0);
    EXPECT_EQ(readU32(kSpeakers, fourCC("goin")), 1u);
    EXPECT_EQ(zeroTimeStamp(kSpeakers).hostTime, kStart);

    table().StopIO(driver(), kSpeakers, 0);
    EXPECT_EQ(readU32(kSpeakers, fourCC("goin")), 0u);
    // A stop too many succeeds and must not take the count below 0. At -1 the single start that
    // follows would only bring it back to 0, and "goin" would not read 1.
    EXPECT_EQ(table().StopIO(driver(), kSpeakers, 0), 0);
    EXPECT_EQ(readU32(kSpeakers, fourCC("goin")), 0u);
    table().StartIO(driver(), kSpeakers, 0);
    EXPECT_EQ(readU32(kSpeakers, fourCC("goin")), 1u); // one start runs it again: the count was 0
}

TEST_F(IOClockTest, AStartFromStoppedBeginsANewTimeLineAtSampleZero) {
    table().StartIO(driver(), kMicrophone, 0);
    StandinHostTime::advanceManualTime(static_cast<UInt64>(3.2 * kTicksPerPeriod11));
    EXPECT_EQ(zeroTimeStamp(kMicrophone).sampleTime, 3.0 * 16384);
    table().StopIO(driver(), kMicrophone, 0);

    // Stopped, the time line goes on from the old anchor.
    StandinHostTime::advanceManualTime(static_cast<UInt64>(kTicksPerPeriod11));
    EXPECT_EQ(zeroTimeStamp(kMicrophone).sampleTime, 4.0 * 16384);

    // This lies 16 ticks short of the old time line's 100th boundary. Had the old anchor been
    // kept, the sample time would be 99 * 16384 = 1622016, so the expected 0 proves a new anchor.
    const UInt64 restart = kStart + 100 * static_cast<UInt64>(kTicksPerPeriod11) + 17;
    StandinHostTime::setManualTime(restart);
    table().StartIO(driver(), kMicrophone, 0);
    const ZeroTimeStamp stamp = zeroTimeStamp(kMicrophone);
    EXPECT_EQ(stamp.sampleTime, 0.0);
    EXPECT_EQ(stamp.hostTime, restart);
    EXPECT_EQ(stamp.seed, 1u);
}

TEST_F(IOClockTest, TheTwoDevicesKeepTheirOwnClocks) {
    table().StartIO(driver(), kMicrophone, 0);
    StandinHostTime::advanceManualTime(static_cast<UInt64>(1.5 * kTicksPerPeriod11));
    table().StartIO(driver(), kSpeakers, 0);
    // The microphone is 1.5 periods along and so stands at its first boundary, while the speakers,
    // started at this very moment, are at 0. A shared anchor would give both the same answer.
    EXPECT_EQ(zeroTimeStamp(kMicrophone).sampleTime, 16384.0);
    EXPECT_EQ(zeroTimeStamp(kMicrophone).hostTime, kStart + 341333333u);
    EXPECT_EQ(zeroTimeStamp(kSpeakers).sampleTime, 0.0);
    EXPECT_EQ(readU32(kMicrophone, fourCC("goin")), 1u);
    table().StopIO(driver(), kSpeakers, 0);
    EXPECT_EQ(readU32(kMicrophone, fourCC("goin")), 1u);
    EXPECT_EQ(readU32(kSpeakers, fourCC("goin")), 0u);
}

TEST_F(IOClockTest, TheClockEntriesRefuseOtherDevicesAndForeignDriversAndChangeNothing) {
    int foreign = 0;
    // This points at a plain int, not at an interface table, so the entries have to tell it apart
    // by comparing the reference, not by calling through it.
    const auto foreignDriver = reinterpret_cast<AudioServerPlugInDriverRef>(&foreign);
    for (AudioObjectID object : {0u, 1u, 3u, 5u, 6u, 7u}) {
        EXPECT_EQ(table().StartIO(driver(), object, 0), kAudioHardwareBadObjectError);
        EXPECT_EQ(table().StopIO(driver(), object, 0), kAudioHardwareBadObjectError);
        const ZeroTimeStamp stamp = zeroTimeStamp(object);
        EXPECT_EQ(stamp.status, kAudioHardwareBadObjectError);
        EXPECT_EQ(stamp.sampleTime, -7.0);
        EXPECT_EQ(stamp.hostTime, 7u);
        EXPECT_EQ(stamp.seed, 7u);
    }
    EXPECT_EQ(table().StartIO(foreignDriver, kMicrophone, 0), kAudioHardwareBadObjectError);
    EXPECT_EQ(table().StartIO(nullptr, kSpeakers, 0), kAudioHardwareBadObjectError);
    EXPECT_EQ(readU32(kMicrophone, fourCC("goin")), 0u);
    EXPECT_EQ(readU32(kSpeakers, fourCC("goin")), 0u);
    // The device has to run here, or a refused stop that lowered the count all the same would go
    // unnoticed.
    table().StartIO(driver(), kMicrophone, 0);
    EXPECT_EQ(table().StopIO(foreignDriver, kMicrophone, 0), kAudioHardwareBadObjectError);
    EXPECT_EQ(readU32(kMicrophone, fourCC("goin")), 1u);
    const ZeroTimeStamp stamp = zeroTimeStamp(kMicrophone, foreignDriver);
    EXPECT_EQ(stamp.status, kAudioHardwareBadObjectError);
    EXPECT_EQ(stamp.hostTime, 7u);
}

TEST_F(IOClockTest, NullOutputsOfTheZeroTimeStampAreRefused) {
    table().StartIO(driver(), kMicrophone, 0);
    Float64 sample = -7;
    UInt64 host = 7;
    UInt64 seed = 7;
    // One output is null per call and the other two are real. Those must keep -7 and 7 at the end,
    // so the driver has to check all three before it writes to one.
    EXPECT_EQ(table().GetZeroTimeStamp(driver(), kMicrophone, 0, nullptr, &host, &seed),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(table().GetZeroTimeStamp(driver(), kMicrophone, 0, &sample, nullptr, &seed),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(table().GetZeroTimeStamp(driver(), kMicrophone, 0, &sample, &host, nullptr),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(sample, -7.0);
    EXPECT_EQ(host, 7u);
    EXPECT_EQ(seed, 7u);
}

// A time base that gives no ticks per frame (denominator 0: ticks per frame 0, as before
// Initialize; numerator 0: infinitely many) has no time line; the call returns at once.
TEST_F(IOClockTest, WithoutTicksPerFrameTheZeroTimeStampReturnsNotRunning) {
    // The start comes first, so the refusals below are due to the time base and not to a stopped
    // device. For 0/0 the ratio of denominator to numerator is not a number, which compares false
    // with everything, so a test for zero or infinity alone would miss it.
    table().StartIO(driver(), kMicrophone, 0);
    for (auto [numer, denom] : {std::pair{1u, 0u}, std::pair{0u, 1u}, std::pair{0u, 0u}}) {
        StandinHostTime::setTimebase(numer, denom);
        ASSERT_EQ(table().Initialize(driver(), nullptr), 0);
        StandinHostTime::advanceManualTime(123456789);
        const ZeroTimeStamp stamp = zeroTimeStamp(kMicrophone);
        EXPECT_EQ(stamp.status, kAudioHardwareNotRunningError);
        EXPECT_EQ(stamp.sampleTime, -7.0);
        EXPECT_EQ(stamp.hostTime, 7u);
    }
}

// The reference: the period count reached by single steps, as the time line was first
// described, with the host time and sample time derived from it.
struct SingleStepper {
    // Host time of sample 0. `at` subtracts it from an unsigned time, so `now` must never lie
    // before it.
    UInt64 anchor;
    double ticksPerPeriod;
    // Only ever grows, so `at` must be called with times that do not go back.
    UInt64 periods = 0;

    ZeroTimeStamp at(UInt64 now) {
        const double elapsed = static_cast<double>(now - anchor);
        // Each boundary is a fresh product and not a running sum, so rounding errors do not pile
        // up over millions of periods.
        while (elapsed >= static_cast<double>(periods + 1) * ticksPerPeriod) {
            ++periods;
        }
        ZeroTimeStamp stamp;
        stamp.sampleTime = static_cast<double>(periods) * 16384;
        stamp.hostTime =
            anchor + static_cast<UInt64>(ticksPerPeriod * static_cast<double>(periods));
        stamp.seed = 1;
        return stamp;
    }
};

struct CatchUpCase {
    UInt32 numer;
    UInt32 denom;
};

std::ostream& operator<<(std::ostream& out, const CatchUpCase& c) {
    return out << "time base " << c.numer << "/" << c.denom;
}

// Host ticks in one period of 16384 frames at 48000 frames a second, in double precision.
double ticksPerPeriod(const CatchUpCase& c) {
    // Denominator over numerator is ticks per nanosecond: 125/3 gives 0.024 and a period of
    // 8192000 ticks. Regrouping the factors can change the last bit of the result, and the test
    // compares host times exactly.
    return (static_cast<double>(c.denom) / c.numer) * 1'000'000'000.0 / 48000.0 * 16384.0;
}

constexpr UInt64 kPeriodAnchor = 1'000'000'007;

class CatchUpTest : public ::testing::TestWithParam<CatchUpCase> {
protected:
    void TearDown() override { resetDriver(); }
};

TEST_P(CatchUpTest, MatchesSingleSteppingOverShortAndLongIdles) {
    const CatchUpCase& c = GetParam();
    resetDriver();
    StandinHostTime::setTimebase(c.numer, c.denom);
    StandinHostTime::useManualClock(kPeriodAnchor);
    // Initialize follows setTimebase so that the driver works with the new ratio, and StartIO
    // follows the clock setting so that its anchor is kPeriodAnchor, the one the reference uses.
    ASSERT_EQ(table().Initialize(driver(), nullptr), 0);
    ASSERT_EQ(table().StartIO(driver(), kMicrophone, 0), 0);
    SingleStepper reference{kPeriodAnchor, ticksPerPeriod(c)};

    // The fixed seed gives the same steps in each run, so a failure can be repeated.
    std::mt19937_64 random(2026);
    const auto periods = [&](double count) {
        return static_cast<UInt64>(count * ticksPerPeriod(c));
    };
    // Idles of every length: none, parts of a period, a few periods, a million, and landings
    // exactly on and one tick either side of a period boundary.
    std::vector<UInt64> steps = {0,
                                 1,
                                 periods(0.5),
                                 periods(1),
                                 periods(1) + 1,
                                 periods(7.3),
                                 periods(1'000'000),
                                 periods(1'000'000.5),
                                 0};
    for (int i = 0; i < 200; ++i) {
        steps.push_back(random() % periods(3));
    }
    UInt64 now = kPeriodAnchor;
    for (UInt64 step : steps) {
        now += step;
        StandinHostTime::setManualTime(now);
        const ZeroTimeStamp expected = reference.at(now);
        const ZeroTimeStamp got = zeroTimeStamp(kMicrophone);
        ASSERT_EQ(got.status, 0);
        ASSERT_EQ(got.sampleTime, expected.sampleTime) << "at " << now;
        ASSERT_EQ(got.hostTime, expected.hostTime) << "at " << now;
        // The next boundary exactly, and a tick before it.
        const auto boundary =
            reference.anchor +
            static_cast<UInt64>(static_cast<double>(reference.periods + 1) * ticksPerPeriod(c));
        // The boundary is truncated to a whole tick, so with a fractional period it still belongs
        // to the period before: at 1/1 the first is tick 341333333, short of 341333333.33. Driver
        // and reference must agree on that too.
        for (UInt64 probe : {boundary - 1, boundary}) {
            // The step may already have landed on or next to the boundary. Neither the clock nor
            // the reference may go back, so such a probe is left out.
            if (probe <= now) {
                continue;
            }
            now = probe;
            StandinHostTime::setManualTime(now);
            const ZeroTimeStamp exact = reference.at(now);
            const ZeroTimeStamp answer = zeroTimeStamp(kMicrophone);
            ASSERT_EQ(answer.sampleTime, exact.sampleTime) << "at " << now;
            ASSERT_EQ(answer.hostTime, exact.hostTime) << "at " << now;
        }
    }
    // Shows that the two long idles took place: a million periods and a million and a half period
    // more, plus the short steps.
    EXPECT_GT(reference.periods, 2'000'000u);
}

// At 3/125 a period is about 14.2 billion ticks, so a million of them pass 2^53, beyond which a
// double cannot hold each tick. There the driver's catch-up has to round just as the reference
// does.
INSTANTIATE_TEST_SUITE_P(TimeBases, CatchUpTest,
                         ::testing::Values(CatchUpCase{1, 1}, CatchUpCase{125, 3},
                                           CatchUpCase{3, 125}, CatchUpCase{7, 9}));

} // namespace

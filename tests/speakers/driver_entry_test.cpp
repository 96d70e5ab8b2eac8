// The driver's door: factory, QueryInterface, AddRef, Release, Initialize and the entries with
// fixed results, all reached as the audio server reaches them.

#include "driver_testing.hpp"

#include <gtest/gtest.h>

namespace {

using namespace SpeakersTesting;

// The factory takes a UUID reference, but QueryInterface takes the sixteen bytes by value.
CFUUIDBytes bytesOf(CFUUIDRef uuid) {
    return CFUUIDGetUUIDBytes(uuid);
}

// The reference count as it stands, read without changing it.
ULONG referenceCount() {
    // AddRef returns the new count, one above the count asked for, and Release puts it back.
    // Another thread counting in between would not spoil the balance, but could make the answer
    // out of date.
    const ULONG raised = table().AddRef(driver());
    table().Release(driver());
    return raised - 1;
}

int gForeign = 0;
// A pointer that is not null and not the driver. An int lies behind it and no method table, so the
// driver has to refuse it by its address and not call through it.
AudioServerPlugInDriverRef foreignDriver() {
    return reinterpret_cast<AudioServerPlugInDriverRef>(&gForeign);
}

// resetDriver() restores the devices, streams, clock and time base but not the reference count, so
// each test must leave the count as it found it.
class DriverEntryTest : public ::testing::Test {
protected:
    void SetUp() override { resetDriver(); }
    void TearDown() override { resetDriver(); }
};

TEST_F(DriverEntryTest, FactoryHandsOutTheDriverForTheDriverTypeOnlyAndDoesNotCount) {
    const auto factory = SpeakersLoader::openFactory(kModulePath);
    ASSERT_TRUE(factory.has_value()) << factory.error();
    const ULONG before = referenceCount();

    // Asked twice, to show that a repeated call gives the same driver and still adds no reference.
    EXPECT_EQ((*factory)(nullptr, kAudioServerPlugInTypeUUID), driver());
    EXPECT_EQ((*factory)(nullptr, kAudioServerPlugInTypeUUID), driver());
    EXPECT_EQ(referenceCount(), before);

    // Interface UUIDs are no plug-in types: the two that QueryInterface accepts are refused by the
    // factory.
    const CFUUIDRef others[] = {
        kAudioServerPlugInDriverInterfaceUUID,
        IUnknownUUID,
        CFUUIDGetConstantUUIDWithBytes(nullptr, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A,
                                       0xB9, 0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDC),
    };
    for (CFUUIDRef other : others) {
        EXPECT_EQ((*factory)(nullptr, other), nullptr);
    }
    EXPECT_EQ((*factory)(nullptr, nullptr), nullptr);
    EXPECT_EQ(referenceCount(), before);
}

TEST_F(DriverEntryTest, QueryInterfaceGivesOneDriverForBothInterfacesAndCountsEach) {
    const ULONG before = referenceCount();
    for (CFUUIDRef interface : {IUnknownUUID, kAudioServerPlugInDriverInterfaceUUID}) {
        // Cleared for each interface, so the second answer cannot be left over from the first.
        void* answer = nullptr;
        EXPECT_EQ(table().QueryInterface(driver(), bytesOf(interface), &answer), S_OK);
        EXPECT_EQ(answer, driver());
    }
    EXPECT_EQ(referenceCount(), before + 2);
    // One release for each successful query, which brings the count back for the tests that
    // follow.
    table().Release(driver());
    table().Release(driver());
}

TEST_F(DriverEntryTest, QueryInterfaceRefusalsChangeNothing) {
    const ULONG before = referenceCount();
    // Its address marks the answer as untouched. Starting from null would not show whether a
    // refusal had written null.
    int sentinel = 0;
    void* answer = &sentinel;

    // The type UUID opens the factory but names no interface. This is the one refusal with
    // E_NOINTERFACE; a null answer pointer or a wrong driver gives the bad object error.
    EXPECT_EQ(table().QueryInterface(driver(), bytesOf(kAudioServerPlugInTypeUUID), &answer),
              E_NOINTERFACE);
    EXPECT_EQ(answer, &sentinel);
    EXPECT_EQ(table().QueryInterface(driver(), bytesOf(IUnknownUUID), nullptr),
              kAudioHardwareBadObjectError);
    EXPECT_EQ(table().QueryInterface(foreignDriver(), bytesOf(IUnknownUUID), &answer),
              kAudioHardwareBadObjectError);
    EXPECT_EQ(table().QueryInterface(nullptr, bytesOf(IUnknownUUID), &answer),
              kAudioHardwareBadObjectError);
    EXPECT_EQ(answer, &sentinel);
    EXPECT_EQ(referenceCount(), before);
}

TEST_F(DriverEntryTest, AddRefAndReleaseCountAndReleaseStopsAtZero) {
    const ULONG before = referenceCount();
    EXPECT_EQ(table().AddRef(driver()), before + 1);
    EXPECT_EQ(table().Release(driver()), before);

    // Releases every reference held: from a count of 3 the answers are 2, 1 and 0.
    for (ULONG count = before; count > 0; --count) {
        EXPECT_EQ(table().Release(driver()), count - 1);
    }
    // The count is unsigned, so going below zero would wrap to a huge number. The AddRef that
    // follows must give 1, which shows that the extra releases left it at zero.
    EXPECT_EQ(table().Release(driver()), 0u);
    EXPECT_EQ(table().Release(driver()), 0u);
    EXPECT_EQ(table().AddRef(driver()), 1u);
    // A count that reached zero tore nothing down.
    EXPECT_EQ(readU32(kMicrophone, fourCC("livn")), 1u);
    // Starts at 1 because the AddRef above already restored one reference; for an earlier count of
    // 3, two more are added.
    for (ULONG count = 1; count < before; ++count) {
        table().AddRef(driver());
    }
    EXPECT_EQ(referenceCount(), before);
}

TEST_F(DriverEntryTest, ForeignDriverReferencesAreRefusedByTheCountingEntries) {
    // These two entries return a count and no error code, so a refusal shows as 0, with the real
    // count unchanged.
    const ULONG before = referenceCount();
    EXPECT_EQ(table().AddRef(foreignDriver()), 0u);
    EXPECT_EQ(table().Release(foreignDriver()), 0u);
    EXPECT_EQ(table().AddRef(nullptr), 0u);
    EXPECT_EQ(referenceCount(), before);
    EXPECT_EQ(table().Initialize(foreignDriver(), nullptr), kAudioHardwareBadObjectError);
}

// Initialize turns the host time base into ticks per frame; the zero time stamp shows it: a
// period is 16384 frames, and the device's time line moves on only after a whole period.
struct TimeBaseCase {
    // Nanoseconds are ticks times numer / denom, so a frame at 48000 Hz lasts 1e9 * denom / (numer
    // * 48000) ticks. For 125/3 that is 24 million ticks a second, or 500 a frame.
    UInt32 numer;
    UInt32 denom;
    // The largest whole number of ticks that does not complete a period. At 1/1 the next tick
    // passes the fractional end; at 125/3 it lands exactly on it, which must already count as
    // complete.
    UInt64 ticksJustShortOfAPeriod;
    UInt64 periodHostTicks; // the period in ticks, truncated
};

std::ostream& operator<<(std::ostream& out, const TimeBaseCase& c) {
    return out << "time base " << c.numer << "/" << c.denom;
}

class InitializeTimeBaseTest : public ::testing::TestWithParam<TimeBaseCase> {
protected:
    // Also stops the device, which the test starts and leaves running, and takes the host clock
    // off manual time.
    void TearDown() override { resetDriver(); }
};

TEST_P(InitializeTimeBaseTest, SetsTicksPerFrameFromTheHostTimeBase) {
    const TimeBaseCase& c = GetParam();
    // The time base must be set before Initialize, which derives the ticks per frame from it, and
    // the manual clock before StartIO, so that the time line starts at 1,000,000.
    StandinHostTime::setTimebase(c.numer, c.denom);
    StandinHostTime::useManualClock(1'000'000);
    ASSERT_EQ(table().Initialize(driver(), nullptr), kAudioHardwareNoError);
    ASSERT_EQ(table().StartIO(driver(), kSpeakers, 0), kAudioHardwareNoError);

    // Starts at -1 so that a time stamp left unwritten is not mistaken for the expected 0.
    Float64 sampleTime = -1;
    UInt64 hostTime = 0;
    UInt64 seed = 0;
    StandinHostTime::advanceManualTime(c.ticksJustShortOfAPeriod);
    ASSERT_EQ(table().GetZeroTimeStamp(driver(), kSpeakers, 0, &sampleTime, &hostTime, &seed), 0);
    EXPECT_EQ(sampleTime, 0.0);
    EXPECT_EQ(hostTime, 1'000'000u);

    StandinHostTime::advanceManualTime(1);
    ASSERT_EQ(table().GetZeroTimeStamp(driver(), kSpeakers, 0, &sampleTime, &hostTime, &seed), 0);
    EXPECT_EQ(sampleTime, 16384.0);
    // The period is added to the start time and not to the current time, which at 1/1 is already
    // one tick further on.
    EXPECT_EQ(hostTime, 1'000'000u + c.periodHostTicks);
    EXPECT_EQ(seed, 1u);
}

// 1/1: 20833.333333333332 ticks a frame, 341333333.3333333 a period. 125/3: exactly 500 a
// frame, 8192000 a period.
INSTANTIATE_TEST_SUITE_P(TimeBases, InitializeTimeBaseTest,
                         ::testing::Values(TimeBaseCase{1, 1, 341333333, 341333333},
                                           TimeBaseCase{125, 3, 8191999, 8192000}));

TEST_F(DriverEntryTest, FixedResultEntriesAnswerWithoutLookingAtTheirArguments) {
    const AudioServerPlugInDriverInterface& t = table();
    EXPECT_EQ(t.CreateDevice(nullptr, nullptr, nullptr, nullptr),
              kAudioHardwareUnsupportedOperationError);
    // An arbitrary value that must survive, since the refused call may not write a device ID.
    AudioObjectID made = 77;
    EXPECT_EQ(t.CreateDevice(driver(), nullptr, nullptr, &made),
              kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(made, 77u);
    EXPECT_EQ(t.DestroyDevice(nullptr, kMicrophone), kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(t.DestroyDevice(driver(), kMicrophone), kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(t.AddDeviceClient(nullptr, 99, nullptr), kAudioHardwareNoError);
    EXPECT_EQ(t.RemoveDeviceClient(foreignDriver(), 0, nullptr), kAudioHardwareNoError);
    EXPECT_EQ(t.PerformDeviceConfigurationChange(nullptr, 0, 5, nullptr), kAudioHardwareNoError);
    EXPECT_EQ(t.AbortDeviceConfigurationChange(nullptr, 0, 5, nullptr), kAudioHardwareNoError);
    EXPECT_EQ(t.BeginIOOperation(nullptr, 0, 0, 0, 0, nullptr), kAudioHardwareNoError);
    EXPECT_EQ(t.EndIOOperation(nullptr, 0, 0, 0, 0, nullptr), kAudioHardwareNoError);
    EXPECT_EQ(t._reserved, nullptr);
}

} // namespace

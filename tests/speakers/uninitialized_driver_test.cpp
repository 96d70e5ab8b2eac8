// A driver asked for a zero time stamp before Initialize: its time line has no ticks per frame
// yet, and the call must return rather than count periods of zero ticks for ever. Its own
// process, since every other test initialises the module.

#include "driver_under_test.hpp"

#include <gtest/gtest.h>

namespace {

TEST(UninitializedDriverTest, AZeroTimeStampBeforeInitializeReturnsNotRunning) {
    const auto factory = SpeakersLoader::openFactory(SpeakersTesting::kModulePath);
    ASSERT_TRUE(factory.has_value()) << factory.error();
    auto* unknown =
        static_cast<AudioServerPlugInDriverRef>((*factory)(nullptr, kAudioServerPlugInTypeUUID));
    ASSERT_NE(unknown, nullptr);
    void* answer = nullptr;
    ASSERT_EQ((*unknown)->QueryInterface(
                  unknown, CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID), &answer),
              S_OK);
    auto* driver = static_cast<AudioServerPlugInDriverRef>(answer);

    ASSERT_EQ((*driver)->StartIO(driver, 4, 0), kAudioHardwareNoError);
    Float64 sampleTime = -7;
    UInt64 hostTime = 7;
    UInt64 seed = 7;
    EXPECT_EQ((*driver)->GetZeroTimeStamp(driver, 4, 0, &sampleTime, &hostTime, &seed),
              kAudioHardwareNotRunningError);
    EXPECT_EQ(sampleTime, -7.0);
    EXPECT_EQ(hostTime, 7u);
    EXPECT_EQ(seed, 7u);

    // Initialize gives the time line its ticks.
    ASSERT_EQ((*driver)->Initialize(driver, nullptr), kAudioHardwareNoError);
    EXPECT_EQ((*driver)->GetZeroTimeStamp(driver, 4, 0, &sampleTime, &hostTime, &seed),
              kAudioHardwareNoError);
    EXPECT_EQ(seed, 1u);
}

} // namespace

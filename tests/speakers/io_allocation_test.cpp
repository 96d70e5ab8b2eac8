// The IO path allocates nothing. This executable replaces malloc and its relatives with
// counting versions (the loaded module's calls reach them too), arms the counter around a loop
// of IO cycles on both devices, and expects zero.

#include "allocation_counter.hpp"
#include "driver_testing.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

using namespace SpeakersTesting;

// Counts the allocations that `work` makes.
template <typename Work>
std::size_t allocationsOf(Work work) {
    AllocationCounter::startCounting();
    work();
    return AllocationCounter::stopCounting();
}

TEST(IOAllocationTest, TheCounterSeesAllocationsMadeInsideTheModule) {
    // QueryInterface makes a CFUUID of the requested interface, on the heap.
    void* answer = nullptr;
    const CFUUIDBytes bytes = CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID);
    EXPECT_GT(allocationsOf([&] { table().QueryInterface(driver(), bytes, &answer); }), 0u);
    table().Release(driver());
}

TEST(IOAllocationTest, IOCyclesOnBothDevicesAllocateNothing) {
    resetDriver();
    ASSERT_EQ(table().StartIO(driver(), kMicrophone, 0), 0);
    ASSERT_EQ(table().StartIO(driver(), kSpeakers, 0), 0);
    constexpr UInt32 kFrames = 512;
    std::vector<Float32> output(kFrames * 2, 0.5f);
    std::vector<Float32> input(kFrames * 2);

    const std::size_t allocations = allocationsOf([&] {
        for (UInt64 cycle = 0; cycle < 20000; ++cycle) {
            for (AudioObjectID device : {kMicrophone, kSpeakers}) {
                Float64 sampleTime = 0;
                UInt64 hostTime = 0;
                UInt64 seed = 0;
                table().GetZeroTimeStamp(driver(), device, 0, &sampleTime, &hostTime, &seed);
                const auto info = cycleAt(static_cast<Float64>(cycle * kFrames),
                                          static_cast<Float64>((cycle + 2) * kFrames), kFrames);
                for (UInt32 operation : {fourCC("read"), fourCC("rite")}) {
                    Boolean willDo = 0;
                    Boolean inPlace = 0;
                    table().WillDoIOOperation(driver(), device, 0, operation, &willDo, &inPlace);
                    table().BeginIOOperation(driver(), device, 0, operation, kFrames, &info);
                    void* buffer = operation == fourCC("read") ? input.data() : output.data();
                    doIO(device, operation, kFrames, &info, buffer);
                    table().EndIOOperation(driver(), device, 0, operation, kFrames, &info);
                }
            }
        }
    });
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(input[0], 0.5f); // the loop did move audio
    resetDriver();
}

} // namespace

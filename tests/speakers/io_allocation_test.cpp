// The IO path allocates nothing. This executable replaces malloc and its relatives with
// counting versions (the loaded module's calls reach them too), arms the counter around a loop
// of IO cycles on both devices, and expects zero.

#include "driver_testing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <vector>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<bool> gCounting{false};
std::atomic<std::size_t> gAllocations{0};

void count() {
    if (gCounting.load(std::memory_order_relaxed)) {
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

extern "C" {
void* malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* block, std::size_t size) {
    count();
    return __libc_realloc(block, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    count();
    *out = __libc_memalign(alignment, size);
    return *out != nullptr || size == 0 ? 0 : 12; // ENOMEM
}
void free(void* block) {
    __libc_free(block);
}
}

namespace {

using namespace SpeakersTesting;

// Counts the allocations that `work` makes.
template <typename Work>
std::size_t allocationsOf(Work work) {
    gAllocations.store(0);
    gCounting.store(true);
    work();
    gCounting.store(false);
    return gAllocations.load();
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

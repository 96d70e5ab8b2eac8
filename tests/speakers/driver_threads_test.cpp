// The driver called as the audio server calls it, from many threads at once: property reads
// and writes from any thread, StartIO and StopIO from client threads, and each device's IO on
// its own thread. Run under the thread sanitizer, it shows that every shared access is guarded;
// in any build, the microphone's IO thread checks that its loopback stays exact meanwhile.

#include "driver_testing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace {

using namespace SpeakersTesting;

constexpr UInt32 kFrames = 256;
constexpr int kCycles = 1500;

void ioCycle(AudioObjectID device, UInt64 cycle, std::vector<Float32>& output,
             std::vector<Float32>& input) {
    Float64 sampleTime = 0;
    UInt64 hostTime = 0;
    UInt64 seed = 0;
    EXPECT_EQ(table().GetZeroTimeStamp(driver(), device, 0, &sampleTime, &hostTime, &seed), 0);
    // Input is the cycle just past, output two cycles ahead of it.
    const auto info = cycleAt(static_cast<Float64>(cycle * kFrames),
                              static_cast<Float64>((cycle + 2) * kFrames), kFrames);
    for (UInt32 f = 0; f < kFrames * 2; ++f) {
        output[f] = static_cast<Float32>((cycle + 2) * kFrames * 2 + f);
    }
    Boolean willDo = 0;
    Boolean inPlace = 0;
    table().WillDoIOOperation(driver(), device, 0, fourCC("read"), &willDo, &inPlace);
    if (willDo) {
        EXPECT_EQ(doIO(device, fourCC("read"), kFrames, &info, input.data()), 0);
    }
    EXPECT_EQ(doIO(device, fourCC("rite"), kFrames, &info, output.data()), 0);
}

TEST(DriverThreadsTest, PropertiesStartsStopsAndIOAtOnceStayConsistent) {
    resetDriver();
    std::latch ready(6);
    std::atomic<bool> ioDone{false};
    std::atomic<int> loopbackMismatches{0};
    std::vector<std::jthread> threads;

    // One IO thread per device, each holding its own start for the whole run.
    for (AudioObjectID device : {kMicrophone, kSpeakers}) {
        threads.emplace_back([&, device] {
            ready.arrive_and_wait();
            ASSERT_EQ(table().StartIO(driver(), device, 1), 0);
            std::vector<Float32> output(kFrames * 2);
            std::vector<Float32> input(kFrames * 2);
            for (UInt64 cycle = 0; cycle < kCycles; ++cycle) {
                ioCycle(device, cycle, output, input);
                if (device == kMicrophone && cycle >= 2) {
                    for (UInt32 f = 0; f < kFrames * 2; ++f) {
                        if (input[f] != static_cast<Float32>(cycle * kFrames * 2 + f)) {
                            loopbackMismatches.fetch_add(1);
                            break;
                        }
                    }
                }
            }
            EXPECT_EQ(table().StopIO(driver(), device, 1), 0);
        });
    }
    // Client threads start and stop both devices in balanced pairs.
    for (int client = 0; client < 2; ++client) {
        threads.emplace_back([&] {
            ready.arrive_and_wait();
            while (!ioDone.load()) {
                for (AudioObjectID device : {kMicrophone, kSpeakers}) {
                    EXPECT_EQ(table().StartIO(driver(), device, 2), 0);
                    EXPECT_EQ(readU32(device, fourCC("goin")), 1u);
                    EXPECT_EQ(table().StopIO(driver(), device, 2), 0);
                }
            }
        });
    }
    // Property threads read everything that changes and write the stream flags.
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&, reader] {
            ready.arrive_and_wait();
            const CFStringRef uid = CFSTR("TovrelMicrophone_UID");
            for (UInt32 i = 0; !ioDone.load(); ++i) {
                const AudioObjectID stream = reader == 0 ? kMicrophoneOutput : kSpeakersOutput;
                EXPECT_EQ(writeU32(stream, fourCC("sact"), i % 2), 0);
                EXPECT_LE(readU32(kMicrophoneInput, fourCC("sact")), 1u);
                EXPECT_LE(readU32(kSpeakers, fourCC("goin")), 1u);
                EXPECT_EQ(text(valueOf<CFStringRef>(read(kMicrophone, address(fourCC("lnam"))))),
                          "Tovrel Microphone");
                EXPECT_EQ(valueOf<UInt32>(read(kPlugIn, address(fourCC("uidd")), 4, 8, &uid)), 4u);
                EXPECT_EQ(read(kMicrophone, address(fourCC("stm#"))).size, 8u);
            }
        });
    }
    threads[0].join();
    threads[1].join();
    ioDone.store(true);
    threads.clear();

    EXPECT_EQ(loopbackMismatches.load(), 0);
    EXPECT_EQ(readU32(kMicrophone, fourCC("goin")), 0u);
    EXPECT_EQ(readU32(kSpeakers, fourCC("goin")), 0u);
    resetDriver();
}

} // namespace

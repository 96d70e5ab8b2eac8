// The IO operations: what each device will do, and the microphone device's loopback ring at
// its seams, its limits and on sample times that name no frame.

#include "driver_testing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace SpeakersTesting;

// The two operations the tests expect the microphone device to carry out: the first puts frames
// into the ring, the second takes them out.
constexpr UInt32 kWriteMix = fourCC("rite");
constexpr UInt32 kReadInput = fourCC("read");

// Interleaved stereo frames; frame f of a block marked m holds m + f + 0.25 and -(m + f).
std::vector<Float32> frames(UInt32 count, Float32 mark) {
    std::vector<Float32> out(count * 2);
    for (UInt32 f = 0; f < count; ++f) {
        // The quarter on the left sample and the minus sign on the right make swapped channels or
        // a shift by one frame show up: frame 2 of mark 1000 is 1002.25 and -1002. Such values are
        // exact in a Float32, so whole buffers can be compared for equality.
        out[2 * f] = mark + static_cast<Float32>(f) + 0.25f;
        out[2 * f + 1] = -(mark + static_cast<Float32>(f));
    }
    return out;
}

std::vector<Float32> silence(UInt32 count) {
    return std::vector<Float32>(count * 2, 0.0f);
}

// A buffer of the given frames filled with a sentinel value that no frame holds.
std::vector<Float32> untouched(UInt32 count) {
    // Frames are positive values ending in .25 or whole negative ones, so 1234.5 cannot come from
    // the ring. It also differs from 0, which tells a read that delivered silence from one that
    // wrote nothing.
    return std::vector<Float32>(count * 2, 1234.5f);
}

OSStatus writeMix(Float64 sampleTime, std::vector<Float32>& buffer) {
    // A write takes its position from the second time and a read from the first. The other stays
    // 0, so an operation that used the wrong one would land at frame 0 and fail the tests that
    // work elsewhere.
    const auto cycle = cycleAt(0, sampleTime);
    return doIO(kMicrophone, kWriteMix, static_cast<UInt32>(buffer.size() / 2), &cycle,
                buffer.data());
}

std::vector<Float32> readInput(Float64 sampleTime, UInt32 count) {
    // Starting from the sentinel proves that the samples came from the driver. Reading also
    // empties those ring frames, so a test that wants them twice has to write them again.
    std::vector<Float32> buffer = untouched(count);
    const auto cycle = cycleAt(sampleTime, 0);
    EXPECT_EQ(doIO(kMicrophone, kReadInput, count, &cycle, buffer.data()), 0);
    return buffer;
}

std::vector<Float32> slice(const std::vector<Float32>& all, UInt32 firstFrame, UInt32 count) {
    // Two samples per frame, end excluded: first frame 384 and count 128 select samples 768 to
    // 1023.
    return {all.begin() + 2 * firstFrame, all.begin() + 2 * (firstFrame + count)};
}

class LoopbackRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDriver();
        // This is the first start, so each test begins with a cleared ring and one start
        // outstanding on the microphone device. Tests that stop or restart it have to count this
        // one.
        ASSERT_EQ(table().StartIO(driver(), kMicrophone, 0), 0);
    }
    void TearDown() override { resetDriver(); }
};

TEST_F(LoopbackRingTest, AWriteAcrossTheEndWrapsToTheStartAndReadsBackOnce) {
    std::vector<Float32> played = frames(512, 1000);
    ASSERT_EQ(writeMix(16000, played), 0);

    // Buffer frames 0..383 sit at ring frames 16000..16383, 384..511 at ring frames 0..127.
    EXPECT_EQ(readInput(16000, 384), slice(played, 0, 384));
    EXPECT_EQ(readInput(0, 128), slice(played, 384, 128));
    // Both pieces were consumed above, so one read across the seam must find silence on either
    // side of it.
    EXPECT_EQ(readInput(16000, 512), silence(512));

    ASSERT_EQ(writeMix(16000, played), 0);
    // Here the read itself wraps, where the reads above each stayed on one side of the seam.
    EXPECT_EQ(readInput(16000, 512), played);
    EXPECT_EQ(readInput(16000, 512), silence(512)); // a read leaves silence behind
}

TEST_F(LoopbackRingTest, ThePositionIsTheSampleTimeModuloTheRing) {
    std::vector<Float32> played = frames(8, 77);
    // 3 * 16384 + 5 is 49157, whose remainder by 16384 is 5.
    ASSERT_EQ(writeMix(3.0 * 16384 + 5, played), 0);
    EXPECT_EQ(readInput(5, 8), played);

    // Fractions are truncated.
    ASSERT_EQ(writeMix(100.75, played), 0);
    EXPECT_EQ(readInput(100, 8), played);
}

TEST_F(LoopbackRingTest, NothingWrittenSinceTheStartReadsAsSilence) {
    EXPECT_EQ(readInput(9000, 256), silence(256));
}

TEST_F(LoopbackRingTest, AWholeRingMovesInOnePieceAndOneFrameMoreMovesNothing) {
    std::vector<Float32> whole = frames(16384, 5);
    ASSERT_EQ(writeMix(0, whole), 0);
    // Sample time 16384 is ring frame 0 again, one lap after the write.
    EXPECT_EQ(readInput(16384, 16384), whole);

    std::vector<Float32> tooMany = frames(16385, 9);
    ASSERT_EQ(writeMix(0, tooMany), 0);
    // The whole ring was emptied by the read before, so silence means that the oversized write
    // stored none of its 16385 frames, not even those that would fit. It still reported success.
    EXPECT_EQ(readInput(0, 16384), silence(16384));
    ASSERT_EQ(writeMix(0, whole), 0);
    EXPECT_EQ(readInput(0, 16385), untouched(16385)); // left as it was passed
    EXPECT_EQ(readInput(0, 16384), whole);            // and the ring kept its frames
}

TEST_F(LoopbackRingTest, AStartFromStoppedClearsTheRingAndASecondStartDoesNot) {
    std::vector<Float32> played = frames(64, 3);
    ASSERT_EQ(writeMix(200, played), 0);
    // A second start while the device is running must keep what clients already wrote.
    table().StartIO(driver(), kMicrophone, 0);
    EXPECT_EQ(readInput(200, 64), played);

    ASSERT_EQ(writeMix(200, played), 0);
    // Two stops balance the start in SetUp and the one above, which brings the device back to
    // stopped.
    table().StopIO(driver(), kMicrophone, 0);
    table().StopIO(driver(), kMicrophone, 0);
    table().StartIO(driver(), kSpeakers, 0); // the speakers device has nothing to do with it
    // Neither stopping nor starting the other device clears the ring. This read empties it, so the
    // frames are written once more to leave the microphone's start as the only thing that can
    // remove them.
    EXPECT_EQ(readInput(200, 64), played);
    ASSERT_EQ(writeMix(200, played), 0);
    table().StartIO(driver(), kMicrophone, 0);
    EXPECT_EQ(readInput(200, 64), silence(64));
}

TEST_F(LoopbackRingTest, TheSpeakersDeviceTakesTheMixAndSendsItNowhere) {
    // 7 is neither true nor false as the driver reports them, so a flag that was never set is
    // noticed.
    Boolean willDo = 7;
    Boolean inPlace = 7;
    ASSERT_EQ(table().WillDoIOOperation(driver(), kSpeakers, 0, kWriteMix, &willDo, &inPlace), 0);
    EXPECT_EQ(willDo, 1);
    EXPECT_EQ(inPlace, 1);
    ASSERT_EQ(table().WillDoIOOperation(driver(), kSpeakers, 0, kReadInput, &willDo, &inPlace), 0);
    EXPECT_EQ(willDo, 0);
    EXPECT_EQ(inPlace, 1);

    std::vector<Float32> played = frames(512, 11);
    const auto cycle = cycleAt(0, 0);
    EXPECT_EQ(doIO(kSpeakers, kWriteMix, 512, &cycle, played.data()), 0);
    EXPECT_EQ(readInput(0, 512), silence(512));
    std::vector<Float32> buffer = untouched(512);
    // An operation the device does not do still returns 0, and the buffer keeps its contents.
    EXPECT_EQ(doIO(kSpeakers, kReadInput, 512, &cycle, buffer.data()), 0);
    EXPECT_EQ(buffer, untouched(512));
}

TEST_F(LoopbackRingTest, TheMicrophoneDeviceWillDoWriteMixAndReadInputOnly) {
    const UInt32 operations[] = {fourCC("thrd"),
                                 fourCC("cycl"),
                                 fourCC("read"),
                                 fourCC("cinp"),
                                 fourCC("pinp"),
                                 fourCC("pout"),
                                 fourCC("mixo"),
                                 fourCC("pmix"),
                                 fourCC("cmix"),
                                 fourCC("rite"),
                                 0u};
    for (UInt32 operation : operations) {
        Boolean willDo = 7;
        Boolean inPlace = 7;
        ASSERT_EQ(table().WillDoIOOperation(driver(), kMicrophone, 0, operation, &willDo, &inPlace),
                  0);
        // Of the eleven codes only "rite" and "read" expect 1; the rest, 0 included, expect 0. The
        // code is printed on failure to tell which pass of the loop it was.
        EXPECT_EQ(willDo, operation == kWriteMix || operation == kReadInput ? 1 : 0) << operation;
        EXPECT_EQ(inPlace, 1);
    }

    // Other operations move nothing.
    std::vector<Float32> played = frames(32, 8);
    ASSERT_EQ(writeMix(0, played), 0);
    std::vector<Float32> buffer = untouched(32);
    const auto cycle = cycleAt(0, 0);
    EXPECT_EQ(doIO(kMicrophone, fourCC("pinp"), 32, &cycle, buffer.data()), 0);
    EXPECT_EQ(buffer, untouched(32));
    // The refused operation neither filled the buffer nor consumed the ring, so the frames are
    // still there to read.
    EXPECT_EQ(readInput(0, 32), played);
}

TEST_F(LoopbackRingTest, NullCycleOrBufferDoesNothing) {
    std::vector<Float32> played = frames(16, 4);
    EXPECT_EQ(doIO(kMicrophone, kWriteMix, 16, nullptr, played.data()), 0);
    const auto cycle = cycleAt(0, 0);
    EXPECT_EQ(doIO(kMicrophone, kWriteMix, 16, &cycle, nullptr), 0);
    EXPECT_EQ(doIO(kMicrophone, kReadInput, 16, &cycle, nullptr), 0);
    // Frame 0 is where a missing cycle taken as time 0 would have put the frames.
    EXPECT_EQ(readInput(0, 16), silence(16));
}

TEST_F(LoopbackRingTest, IOEntriesRefuseOtherObjectsAndForeignDrivers) {
    int foreign = 0;
    // The address of a local variable cannot equal the driver's own reference.
    const auto foreignDriver = reinterpret_cast<AudioServerPlugInDriverRef>(&foreign);
    std::vector<Float32> played = frames(16, 4);
    const auto cycle = cycleAt(0, 0);
    for (AudioObjectID object : {0u, 1u, 3u, 5u, 6u, 9u}) {
        Boolean willDo = 7;
        Boolean inPlace = 7;
        EXPECT_EQ(table().WillDoIOOperation(driver(), object, 0, kWriteMix, &willDo, &inPlace),
                  kAudioHardwareBadObjectError);
        // A refused call must leave the caller's flags as they were.
        EXPECT_EQ(willDo, 7);
        EXPECT_EQ(inPlace, 7);
        EXPECT_EQ(doIO(object, kWriteMix, 16, &cycle, played.data()), kAudioHardwareBadObjectError);
    }
    Boolean willDo = 7;
    Boolean inPlace = 7;
    EXPECT_EQ(
        table().WillDoIOOperation(foreignDriver, kMicrophone, 0, kWriteMix, &willDo, &inPlace),
        kAudioHardwareBadObjectError);
    EXPECT_EQ(willDo, 7);
    EXPECT_EQ(table().DoIOOperation(foreignDriver, kMicrophone, kMicrophoneOutput, 0, kWriteMix, 16,
                                    &cycle, played.data(), nullptr),
              kAudioHardwareBadObjectError);
    // With a valid driver and device, a null result pointer gets a different error from a wrong
    // object.
    EXPECT_EQ(table().WillDoIOOperation(driver(), kMicrophone, 0, kWriteMix, nullptr, &inPlace),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(readInput(0, 16), silence(16));
}

// Sample times that name no frame (negative, NaN, infinite, 2^64 and beyond) move nothing in
// either direction; the largest double below 2^64 is still a frame.
class SampleTimeTest : public LoopbackRingTest, public ::testing::WithParamInterface<double> {};

TEST_P(SampleTimeTest, ASampleTimeWithoutAFrameMovesNothing) {
    // Filling the whole ring lets the last read notice a stray write or a stray clearing at any
    // position.
    std::vector<Float32> resident = frames(16384, 2);
    ASSERT_EQ(writeMix(0, resident), 0);

    std::vector<Float32> played = frames(512, 50);
    // A time without a frame is not an error: the call returns 0 and skips the transfer.
    ASSERT_EQ(writeMix(GetParam(), played), 0);
    std::vector<Float32> buffer = untouched(512);
    const auto cycle = cycleAt(GetParam(), 0);
    ASSERT_EQ(doIO(kMicrophone, kReadInput, 512, &cycle, buffer.data()), 0);
    EXPECT_EQ(buffer, untouched(512));
    EXPECT_EQ(readInput(0, 16384), resident);
}

// Converting these values to an unsigned 64-bit integer is undefined in C++, so the range has to
// be checked before the conversion. NaN fails every ordered comparison, so a check that only looks
// for too small or too large would let it pass. -1.0 and 2^64 are the nearest refused values on
// each side.
INSTANTIATE_TEST_SUITE_P(NoFrame, SampleTimeTest,
                         ::testing::Values(-1.0, -1e9, -std::numeric_limits<double>::infinity(),
                                           std::numeric_limits<double>::infinity(),
                                           std::numeric_limits<double>::quiet_NaN(),
                                           18446744073709551616.0, 1e300,
                                           std::numeric_limits<double>::max()));

TEST_F(LoopbackRingTest, TheLargestSampleTimeBelow2To64StillNamesItsFrame) {
    const double largest = std::nextafter(18446744073709551616.0, 0.0); // 2^64 - 2048
    std::vector<Float32> played = frames(64, 6);
    ASSERT_EQ(writeMix(largest, played), 0);
    // 2^64 is a multiple of 16384, so 2^64 - 2048 falls on ring frame 14336.
    EXPECT_EQ(readInput(16384 - 2048, 64), played);

    // Just above -1 truncates to frame 0.
    ASSERT_EQ(writeMix(-0.5, played), 0);
    EXPECT_EQ(readInput(0, 64), played);
}

} // namespace

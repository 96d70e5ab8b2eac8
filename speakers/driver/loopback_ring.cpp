/*
 * Carries sound from the microphone device's output to its input through gRing. doIOOperation
 * turns the sample time of a cycle into a ring position, and moveFrames copies in or out there and
 * clears what it has read. The speakers device accepts its mix and drops it.
 */
#include "loopback_ring.hpp"

#include "driver_state.hpp"
#include "io_clock.hpp"
#include "sample_time.hpp"

#include <algorithm>
#include <cstring>

namespace TovrelSpeakers {
namespace {

Float32* ringFrame(UInt64 frame) {
    return gRing + frame * kChannelCount;
}

// Runs on the IO thread: no lock, no allocation, no system call; at most two copies and two
// clears of at most one ring's worth of frames.
void moveFrames(UInt32 operation, UInt64 position, UInt32 frameCount, std::byte* buffer) {
    // Frames up to the end of the ring; the rest restart at frame 0. At position 16000 a cycle of
    // 512 frames splits into 384 and 128, or 3072 and 1024 bytes.
    const UInt64 first = std::min<UInt64>(frameCount, kRingFrames - position);
    const UInt64 rest = frameCount - first;
    const std::size_t firstBytes = first * kBytesPerFrame;
    const std::size_t restBytes = rest * kBytesPerFrame;
    // The second piece exists only when the cycle wraps past the end of the ring.
    if (operation == kAudioServerPlugInIOOperationWriteMix) {
        std::memcpy(ringFrame(position), buffer, firstBytes);
        if (rest != 0) {
            std::memcpy(ringFrame(0), buffer + firstBytes, restBytes);
        }
    } else if (operation == kAudioServerPlugInIOOperationReadInput) {
        std::memcpy(buffer, ringFrame(position), firstBytes);
        // Frames are cleared once read, so if no new mix is written over them the next lap reads
        // silence instead of old sound.
        std::memset(ringFrame(position), 0, firstBytes);
        if (rest != 0) {
            std::memcpy(buffer + firstBytes, ringFrame(0), restBytes);
            std::memset(ringFrame(0), 0, restBytes);
        }
    }
}

} // namespace

OSStatus willDoIOOperation(AudioObjectID device, UInt32 operation, Boolean* outWillDo,
                           Boolean* outWillDoInPlace) {
    if (!clockIndex(device)) {
        return kAudioHardwareBadObjectError;
    }
    if (outWillDo == nullptr || outWillDoInPlace == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    // Both devices take the mix, but input is offered by the microphone device alone.
    const bool willDo =
        operation == kAudioServerPlugInIOOperationWriteMix ||
        (operation == kAudioServerPlugInIOOperationReadInput && device == kMicrophoneDeviceID);
    *outWillDo = willDo ? 1 : 0;
    *outWillDoInPlace = 1;
    return kAudioHardwareNoError;
}

OSStatus doIOOperation(AudioObjectID device, UInt32 operation, UInt32 frameCount,
                       const AudioServerPlugInIOCycleInfo* cycle, void* mainBuffer) {
    if (!clockIndex(device)) {
        return kAudioHardwareBadObjectError;
    }
    if (cycle == nullptr || device == kSpeakersDeviceID || mainBuffer == nullptr) {
        return kAudioHardwareNoError;
    }
    // Writes are placed by output time and reads by input time, so a frame is read back from where
    // its own sample time put it.
    const Float64 sampleTime = operation == kAudioServerPlugInIOOperationWriteMix
                                   ? cycle->mOutputTime.mSampleTime
                                   : cycle->mInputTime.mSampleTime;
    const std::optional<UInt64> frame = sampleFrame(sampleTime);
    if (!frame || frameCount > kRingFrames) {
        return kAudioHardwareNoError;
    }
    moveFrames(operation, *frame % kRingFrames, frameCount, static_cast<std::byte*>(mainBuffer));
    return kAudioHardwareNoError;
}

} // namespace TovrelSpeakers

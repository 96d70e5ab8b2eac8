#pragma once

// The driver's module-wide state. All of it is static, lives from load to unload and is zero
// at load unless a value is given; nothing in the driver allocates.

#include <CoreAudio/AudioServerPlugIn.h>

#include <pthread.h>

#include <atomic>
#include <cstddef>

namespace TovrelSpeakers {

// The fixed object tree.
inline constexpr AudioObjectID kPlugInID = 1;
inline constexpr AudioObjectID kSpeakersDeviceID = 2;
inline constexpr AudioObjectID kSpeakersOutputStreamID = 3;
inline constexpr AudioObjectID kMicrophoneDeviceID = 4;
inline constexpr AudioObjectID kMicrophoneOutputStreamID = 5;
inline constexpr AudioObjectID kMicrophoneInputStreamID = 6;
inline constexpr std::size_t kObjectCount = 7; // IDs 0 to 6; 0 names no object

inline constexpr Float64 kSampleRate = 48000.0;
inline constexpr UInt32 kChannelCount = 2;
inline constexpr UInt32 kBytesPerFrame = kChannelCount * sizeof(Float32);
// The loopback ring's length and the zero-time-stamp period are one number.
inline constexpr UInt32 kRingFrames = 16384;

struct DeviceClock {
    UInt32 startCount;     // StartIO calls not yet matched by StopIO
    UInt64 anchorHostTime; // host time of the last start from a count of zero
    UInt64 periodCount;    // zero-time-stamp periods counted since the anchor
};

extern std::atomic<UInt32> gRefCount;
// Written by Initialize, read by the zero time stamp; both hold gLock.
extern Float64 gHostTicksPerFrame;
// Guards gClock, gActive and the zeroing of the ring at a start. Statically initialised and
// never destroyed.
extern pthread_mutex_t gLock;
// Entry 0 is the speakers device's clock, entry 1 the microphone device's.
extern DeviceClock gClock[2];
// IsActive of the streams 3, 5 and 6, indexed by object ID.
extern UInt8 gActive[kObjectCount];
// The microphone device's loopback ring, interleaved frames of the stream format. Only the
// microphone device's IO thread touches it outside a start from zero.
extern Float32 gRing[kRingFrames * kChannelCount];

// Holds gLock for its scope.
class HeldLock {
public:
    HeldLock() { pthread_mutex_lock(&gLock); }
    ~HeldLock() { pthread_mutex_unlock(&gLock); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
};

} // namespace TovrelSpeakers

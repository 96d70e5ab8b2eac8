/*
 * Defines the module-wide state that the entry points, clocks, ring and property answers share.
 */
#include "driver_state.hpp"

namespace TovrelSpeakers {

std::atomic<UInt32> gRefCount{0};
Float64 gHostTicksPerFrame = 0.0;
pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
DeviceClock gClock[2] = {};
UInt8 gActive[kObjectCount] = {0, 0, 0, 1, 0, 1, 1};
alignas(64) Float32 gRing[kRingFrames * kChannelCount] = {};

} // namespace TovrelSpeakers

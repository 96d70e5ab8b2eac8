#pragma once

// Each device's IO state and time line on the host clock: StartIO, StopIO and the zero time
// stamp. A device's time line is its anchor plus whole periods of kRingFrames frames.

#include <CoreAudio/AudioServerPlugIn.h>

#include <optional>

namespace TovrelSpeakers {

// gClock entry of a device ID: 2 is entry 0, 4 is entry 1, every other ID has none.
std::optional<std::size_t> clockIndex(AudioObjectID device);

// The entry points after the driver reference has been checked.
OSStatus startIO(AudioObjectID device);
OSStatus stopIO(AudioObjectID device);
OSStatus zeroTimeStamp(AudioObjectID device, Float64* outSampleTime, UInt64* outHostTime,
                       UInt64* outSeed);
// Sets gHostTicksPerFrame from the host clock's time base.
void takeHostTimeBase();

} // namespace TovrelSpeakers

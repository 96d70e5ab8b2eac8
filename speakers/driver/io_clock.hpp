#pragma once

// Each device's IO state and time line on the host clock: StartIO, StopIO and the zero time
// stamp. A device's time line is its anchor plus whole periods of kRingFrames frames.

#include "driver_state.hpp"

#include <CoreAudio/AudioServerPlugIn.h>

#include <optional>

namespace TovrelSpeakers {

// gClock entry of a device ID: 2 is entry 0, 4 is entry 1, every other ID has none. Inline:
// every IO call asks it first, and a call returning an optional costs more than the answer.
constexpr std::optional<std::size_t> clockIndex(AudioObjectID device) {
    switch (device) {
    case kSpeakersDeviceID:
        return 0;
    case kMicrophoneDeviceID:
        return 1;
    default:
        return std::nullopt;
    }
}

// The entry points after the driver reference has been checked.
OSStatus startIO(AudioObjectID device);
OSStatus stopIO(AudioObjectID device);
OSStatus zeroTimeStamp(AudioObjectID device, Float64* outSampleTime, UInt64* outHostTime,
                       UInt64* outSeed);
// Sets gHostTicksPerFrame from the host clock's time base.
void takeHostTimeBase();

} // namespace TovrelSpeakers

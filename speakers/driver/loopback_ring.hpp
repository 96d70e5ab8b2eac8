#pragma once

// The IO operations: which ones the devices take, and the microphone device's loopback, whose
// output mix goes into the ring and whose input comes back out of it.

#include <CoreAudio/AudioServerPlugIn.h>

namespace TovrelSpeakers {

// The entry points after the driver reference has been checked.
OSStatus willDoIOOperation(AudioObjectID device, UInt32 operation, Boolean* outWillDo,
                           Boolean* outWillDoInPlace);
OSStatus doIOOperation(AudioObjectID device, UInt32 operation, UInt32 frameCount,
                       const AudioServerPlugInIOCycleInfo* cycle, void* mainBuffer);

} // namespace TovrelSpeakers

#pragma once

// A device of the driver as `serve` hosts it: its name and the channels each way. A plain
// record, read from the driver's properties before a host joins a server.

#include <CoreAudio/AudioServerPlugIn.h>

#include <string>

namespace AudioHost {

// The driver's streams are stereo; the port buffers of a cycle are sized for this many.
inline constexpr UInt32 kMaxServedChannels = 2;

struct ServedDevice {
    AudioObjectID id = kAudioObjectUnknown;
    std::string name;
    AudioObjectID outputStream = kAudioObjectUnknown; // unknown: the device has no output
    UInt32 outputChannels = 0;                        // what the device takes
    AudioObjectID inputStream = kAudioObjectUnknown;  // unknown: the device has no input
    UInt32 inputChannels = 0;                         // what the device gives
    Float64 nominalRate = 0;
};

} // namespace AudioHost

#pragma once

// The host's side of the driver's property entry points: reads made the way the audio server
// makes them (size first, then the data into a buffer of that size).

#include <CoreAudio/AudioServerPlugIn.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace AudioHost {

struct PropertyRead {
    OSStatus status = 0;
    std::vector<std::byte> bytes; // exactly what the driver reported as written

    bool ok() const { return status == kAudioHardwareNoError; }

    template <typename Value>
    Value as() const {
        Value value{};
        if (!bytes.empty()) {
            std::memcpy(&value, bytes.data(), std::min(sizeof value, bytes.size()));
        }
        return value;
    }
};

class DriverClient {
public:
    explicit DriverClient(AudioServerPlugInDriverRef driver) : driver_(driver) {}

    AudioServerPlugInDriverRef driver() const { return driver_; }
    const AudioServerPlugInDriverInterface& table() const { return **driver_; }

    bool has(AudioObjectID object, const AudioObjectPropertyAddress& address) const;
    bool settable(AudioObjectID object, const AudioObjectPropertyAddress& address) const;
    PropertyRead read(AudioObjectID object, const AudioObjectPropertyAddress& address,
                      const void* qualifier = nullptr, UInt32 qualifierSize = 0) const;

    std::vector<AudioObjectID> objectList(AudioObjectID object,
                                          const AudioObjectPropertyAddress& address) const;
    std::string string(AudioObjectID object, const AudioObjectPropertyAddress& address) const;

private:
    AudioServerPlugInDriverRef driver_;
};

AudioObjectPropertyAddress
globalAddress(AudioObjectPropertySelector selector,
              AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal);

// "'abcd'" for a four-character code, or its number when it is not printable.
std::string codeText(UInt32 code);
// A status as the platform's four-character code where it is one.
std::string statusText(OSStatus status);
// The text of a string reference ("" when it is none).
std::string cfText(CFStringRef string);

} // namespace AudioHost

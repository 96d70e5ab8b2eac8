#pragma once

// The fixed object tree and its property catalogue: which object has which property, its size
// and its value, and the reads and writes of the property entry points.

#include <CoreAudio/AudioServerPlugIn.h>

#include <array>
#include <cstddef>
#include <optional>

namespace TovrelSpeakers {

enum class PropertyShape : UInt8 {
    fixed, // the value has one size; a smaller buffer is refused
    list,  // object IDs; a smaller buffer truncates the list
    empty, // size 0 whatever the buffer
};

// Where a value comes from: the catalogue itself, or driver state read when asked.
enum class PropertySource : UInt8 {
    constant,
    streamActive,
    deviceRunning,
    deviceForUID,
};

struct Property {
    PropertyShape shape = PropertyShape::fixed;
    PropertySource source = PropertySource::constant;
    UInt32 size = 0; // for a list, the whole list
    alignas(8) std::array<std::byte, 56> value{};
};

// The property at `address` of `object`, or none when the object has no such property.
std::optional<Property> findProperty(AudioObjectID object,
                                     const AudioObjectPropertyAddress& address);

// The entry points after the driver reference has been checked.
OSStatus propertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                          UInt32* outDataSize);
OSStatus propertySettable(AudioObjectID object, const AudioObjectPropertyAddress* address,
                          Boolean* outIsSettable);
OSStatus propertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                      UInt32 qualifierSize, const void* qualifier, UInt32 dataSize,
                      UInt32* outDataSize, void* outData);
OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                         UInt32 dataSize, const void* data);

} // namespace TovrelSpeakers

/*
 * Answers the size, settable, read and write calls on the fixed object tree from a catalogue that
 * switch statements build on demand. findProperty picks the plug-in, device or stream table by
 * object ID and returns a Property that carries its bytes, or a mark for the live state that
 * supplies them. propertyData fills in that live value, under gLock where it comes from shared
 * state, and copies out by shape. Writes go through setPropertyData, where the active flag of a
 * stream is the one value that can change.
 */
#include "property_catalogue.hpp"

#include "driver_state.hpp"

#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace TovrelSpeakers {
namespace {

static_assert(sizeof(CFStringRef) == 8);

// Builds a property from a value known now. Its size is that of the deduced type, which is why
// callers spell out UInt32{...} to get 4 bytes. For a string the pointer is what gets copied;
// CFSTR constants are not freed, so no retain is needed.
template <typename Value>
Property fixed(const Value& value) {
    static_assert(sizeof(Value) <= sizeof(Property::value));
    Property property;
    property.size = sizeof(Value);
    std::memcpy(property.value.data(), &value, sizeof(Value));
    return property;
}

// Marks a property whose bytes are not known yet. stateValue supplies them when the data is read,
// while the size can be reported at once.
Property fromState(PropertySource source) {
    Property property;
    property.source = source;
    property.size = sizeof(UInt32);
    return property;
}

// Packs the IDs one after another, 4 bytes each, so two devices make a size of 8. The caller must
// keep the list within the room in value; those built here hold at most two IDs.
Property objectList(std::initializer_list<AudioObjectID> ids) {
    Property property;
    property.shape = PropertyShape::list;
    property.size = static_cast<UInt32>(ids.size() * sizeof(AudioObjectID));
    std::copy(ids.begin(), ids.end(), reinterpret_cast<AudioObjectID*>(property.value.data()));
    return property;
}

Property empty() {
    Property property;
    property.shape = PropertyShape::empty;
    return property;
}

// Interleaved 32-bit float: without the non-interleaved flag both channels share one buffer, and a
// frame takes 2 * 4 = 8 bytes. moveFrames copies by the same kBytesPerFrame, so the format and the
// copying have to change together.
AudioStreamBasicDescription streamFormat() {
    return AudioStreamBasicDescription{
        .mSampleRate = kSampleRate,
        .mFormatID = kAudioFormatLinearPCM,
        .mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
        .mBytesPerPacket = kBytesPerFrame,
        .mFramesPerPacket = 1,
        .mBytesPerFrame = kBytesPerFrame,
        .mChannelsPerFrame = kChannelCount,
        .mBitsPerChannel = 32,
        .mReserved = 0,
    };
}

AudioStreamRangedDescription rangedFormat() {
    return AudioStreamRangedDescription{streamFormat(), AudioValueRange{kSampleRate, kSampleRate}};
}

CFStringRef manufacturer() {
    return CFSTR("Tovrel");
}

enum class Scope : UInt8 { input, output, neither };

Scope scopeOf(const AudioObjectPropertyAddress& address) {
    switch (address.mScope) {
    case kAudioObjectPropertyScopeInput:
        return Scope::input;
    case kAudioObjectPropertyScopeOutput:
        return Scope::output;
    default:
        return Scope::neither;
    }
}

// Properties of the root of the object tree. An empty optional means that the selector is not
// known here, which the status calls below turn into an unknown property error.
std::optional<Property> plugInProperty(AudioObjectPropertySelector selector) {
    switch (selector) {
    case kAudioObjectPropertyBaseClass:
        return fixed(UInt32{kAudioObjectClassID});
    case kAudioObjectPropertyClass:
        return fixed(UInt32{kAudioPlugInClassID});
    case kAudioObjectPropertyOwner:
        return fixed(UInt32{kAudioObjectUnknown});
    case kAudioObjectPropertyManufacturer:
        return fixed(manufacturer());
    // The devices are the plug-in's only direct children, so both selectors share one answer.
    case kAudioObjectPropertyOwnedObjects:
    case kAudioPlugInPropertyDeviceList:
        return objectList({kSpeakersDeviceID, kMicrophoneDeviceID});
    case kAudioPlugInPropertyTranslateUIDToDevice:
        return fromState(PropertySource::deviceForUID);
    case kAudioPlugInPropertyResourceBundle:
        return fixed(CFSTR(""));
    default:
        return std::nullopt;
    }
}

// Selects a device's streams by scope. The speakers device has one output stream, which it lists
// unless input is asked for. The microphone device lists its stream of that direction, or both
// when the scope is neither, output first.
Property deviceStreams(bool speakers, Scope scope) {
    if (speakers) {
        return scope == Scope::input ? objectList({}) : objectList({kSpeakersOutputStreamID});
    }
    switch (scope) {
    case Scope::input:
        return objectList({kMicrophoneInputStreamID});
    case Scope::output:
        return objectList({kMicrophoneOutputStreamID});
    default:
        return objectList({kMicrophoneOutputStreamID, kMicrophoneInputStreamID});
    }
}

// Properties of either device. The scope counts only for the streams, the owned objects and the
// default role; the other answers are the same in any scope.
std::optional<Property> deviceProperty(AudioObjectID device,
                                       const AudioObjectPropertyAddress& address) {
    const bool speakers = device == kSpeakersDeviceID;
    // The speakers device is a default output only, the microphone device a default input only.
    const bool canBeDefault = (scopeOf(address) == Scope::input) != speakers;
    switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass:
        return fixed(UInt32{kAudioObjectClassID});
    case kAudioObjectPropertyClass:
        return fixed(UInt32{kAudioDeviceClassID});
    case kAudioObjectPropertyOwner:
        return fixed(UInt32{kPlugInID});
    case kAudioObjectPropertyName:
        return fixed(speakers ? CFSTR("Tovrel Speakers") : CFSTR("Tovrel Microphone"));
    case kAudioObjectPropertyManufacturer:
        return fixed(manufacturer());
    case kAudioObjectPropertyOwnedObjects:
    case kAudioDevicePropertyStreams:
        return deviceStreams(speakers, scopeOf(address));
    case kAudioObjectPropertyControlList:
        return empty();
    // deviceForUID compares with the same two UIDs, so a change here has to be made there too.
    case kAudioDevicePropertyDeviceUID:
        return fixed(speakers ? CFSTR("TovrelSpeakers_UID") : CFSTR("TovrelMicrophone_UID"));
    case kAudioDevicePropertyModelUID:
        return fixed(speakers ? CFSTR("TovrelSpeakers_Model") : CFSTR("TovrelMicrophone_Model"));
    case kAudioDevicePropertyTransportType:
        return fixed(UInt32{kAudioDeviceTransportTypeVirtual});
    case kAudioDevicePropertyRelatedDevices:
        return fixed(UInt32{device});
    case kAudioDevicePropertyClockDomain:
    case kAudioDevicePropertyLatency:
    case kAudioDevicePropertySafetyOffset:
    case kAudioDevicePropertyIsHidden:
        return fixed(UInt32{0});
    case kAudioDevicePropertyDeviceIsAlive:
        return fixed(UInt32{1});
    case kAudioDevicePropertyDeviceIsRunning:
        return fromState(PropertySource::deviceRunning);
    // For the speakers device this gives 0 in the input scope and 1 otherwise; for the microphone
    // device it is the reverse.
    case kAudioDevicePropertyDeviceCanBeDefaultDevice:
    case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
        return fixed(UInt32{canBeDefault ? 1u : 0u});
    case kAudioDevicePropertyNominalSampleRate:
        return fixed(kSampleRate);
    case kAudioDevicePropertyAvailableNominalSampleRates:
        return fixed(AudioValueRange{kSampleRate, kSampleRate});
    case kAudioDevicePropertyPreferredChannelsForStereo:
        return fixed(std::array<UInt32, 2>{1, 2});
    // zeroTimeStamp moves its sample time in steps of this same constant. The server learns the
    // spacing here, so the two have to agree: 16384 frames, about 0.34 seconds at 48,000 Hz.
    case kAudioDevicePropertyZeroTimeStampPeriod:
        return fixed(UInt32{kRingFrames});
    default:
        return std::nullopt;
    }
}

// Properties of the three streams. Scope is not passed in, because a stream has a single direction
// and answers alike in any scope.
std::optional<Property> streamProperty(AudioObjectID stream, AudioObjectPropertySelector selector) {
    const bool input = stream == kMicrophoneInputStreamID;
    switch (selector) {
    case kAudioObjectPropertyBaseClass:
        return fixed(UInt32{kAudioObjectClassID});
    case kAudioObjectPropertyClass:
        return fixed(UInt32{kAudioStreamClassID});
    case kAudioObjectPropertyOwner:
        return fixed(
            UInt32{stream == kSpeakersOutputStreamID ? kSpeakersDeviceID : kMicrophoneDeviceID});
    case kAudioObjectPropertyOwnedObjects:
        return empty();
    case kAudioStreamPropertyIsActive:
        return fromState(PropertySource::streamActive);
    case kAudioStreamPropertyDirection:
        return fixed(UInt32{input ? 1u : 0u});
    case kAudioStreamPropertyTerminalType:
        return fixed(
            UInt32{input ? kAudioStreamTerminalTypeMicrophone : kAudioStreamTerminalTypeSpeaker});
    case kAudioStreamPropertyStartingChannel:
        return fixed(UInt32{1});
    case kAudioStreamPropertyLatency:
        return fixed(UInt32{0});
    case kAudioStreamPropertyVirtualFormat:
    case kAudioStreamPropertyPhysicalFormat:
        return fixed(streamFormat());
    case kAudioStreamPropertyAvailableVirtualFormats:
    case kAudioStreamPropertyAvailablePhysicalFormats:
        return fixed(rangedFormat());
    default:
        return std::nullopt;
    }
}

bool isStream(AudioObjectID object) {
    return object == kSpeakersOutputStreamID || object == kMicrophoneOutputStreamID ||
           object == kMicrophoneInputStreamID;
}

bool isDevice(AudioObjectID object) {
    return object == kSpeakersDeviceID || object == kMicrophoneDeviceID;
}

// The device whose UID the qualifier names; 0 for any other qualifier, a null reference or one
// that is not a string included.
UInt32 deviceForUID(UInt32 qualifierSize, const void* qualifier) {
    if (qualifierSize != sizeof(CFStringRef) || qualifier == nullptr) {
        return kAudioObjectUnknown;
    }
    // The qualifier is the address of a CFStringRef, not the string itself, so the reference is
    // copied out first. It is borrowed and not released here.
    CFStringRef uid = nullptr;
    std::memcpy(&uid, qualifier, sizeof uid);
    // Only a string can be compared; anything else names no device.
    if (uid == nullptr || CFGetTypeID(uid) != CFStringGetTypeID()) {
        return kAudioObjectUnknown;
    }
    if (CFStringCompare(uid, CFSTR("TovrelSpeakers_UID"), 0) == kCFCompareEqualTo) {
        return kSpeakersDeviceID;
    }
    if (CFStringCompare(uid, CFSTR("TovrelMicrophone_UID"), 0) == kCFCompareEqualTo) {
        return kMicrophoneDeviceID;
    }
    return kAudioObjectUnknown;
}

// Reads a live value when it is asked for. The arrays are indexed without a check: streamProperty
// and deviceProperty are what assign these two sources, so object is 3, 5 or 6 for streamActive
// and 2 or 4 for deviceRunning.
UInt32 stateValue(AudioObjectID object, PropertySource source, UInt32 qualifierSize,
                  const void* qualifier) {
    switch (source) {
    case PropertySource::streamActive: {
        const HeldLock lock;
        return gActive[object];
    }
    case PropertySource::deviceRunning: {
        const HeldLock lock;
        return gClock[object == kSpeakersDeviceID ? 0 : 1].startCount != 0 ? 1u : 0u;
    }
    case PropertySource::deviceForUID:
        return deviceForUID(qualifierSize, qualifier);
    case PropertySource::constant:
        break;
    }
    return 0;
}

// Stores the flag as 0 or 1, so a written 7 reads back as 1. stream indexes gActive directly, and
// setPropertyData calls this only after isStream has accepted the ID.
OSStatus setStreamActive(AudioObjectID stream, UInt32 dataSize, const void* data) {
    if (dataSize != sizeof(UInt32) || data == nullptr) {
        return kAudioHardwareBadPropertySizeError;
    }
    UInt32 value = 0;
    std::memcpy(&value, data, sizeof value);
    const HeldLock lock;
    gActive[stream] = value != 0 ? 1 : 0;
    return kAudioHardwareNoError;
}

// The one format the streams run at is accepted and changes nothing; others are refused.
OSStatus setStreamFormat(UInt32 dataSize, const void* data) {
    if (dataSize != sizeof(AudioStreamBasicDescription) || data == nullptr) {
        return kAudioHardwareBadPropertySizeError;
    }
    AudioStreamBasicDescription format{};
    std::memcpy(&format, data, sizeof format);
    if (!(format.mSampleRate == kSampleRate) || format.mChannelsPerFrame != kChannelCount) {
        return kAudioDeviceUnsupportedFormatError;
    }
    return kAudioHardwareNoError;
}

// Accepts the current rate as a request that needs no work and stores nothing. A Float64 holds
// 48000 exactly, so plain equality is enough; 44100 or a NaN is refused.
OSStatus setNominalSampleRate(UInt32 dataSize, const void* data) {
    if (dataSize != sizeof(Float64) || data == nullptr) {
        return kAudioHardwareBadPropertySizeError;
    }
    Float64 rate = 0.0;
    std::memcpy(&rate, data, sizeof rate);
    return rate == kSampleRate ? kAudioHardwareNoError : kAudioDeviceUnsupportedFormatError;
}

} // namespace

// The single lookup behind the size, settable, read and write calls. ID 0 and IDs outside the tree
// give an empty optional, just as an unknown selector does. The element in the address is not
// looked at.
std::optional<Property> findProperty(AudioObjectID object,
                                     const AudioObjectPropertyAddress& address) {
    if (object == kPlugInID) {
        return plugInProperty(address.mSelector);
    }
    if (isDevice(object)) {
        return deviceProperty(object, address);
    }
    if (isStream(object)) {
        return streamProperty(object, address.mSelector);
    }
    return std::nullopt;
}

OSStatus propertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                          UInt32* outDataSize) {
    if (address == nullptr || outDataSize == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    const std::optional<Property> property = findProperty(object, *address);
    if (!property) {
        return kAudioHardwareUnknownPropertyError;
    }
    *outDataSize = property->size;
    return kAudioHardwareNoError;
}

// An unknown property is an error here, not a plain no. The active flag of a stream is the one
// property reported as settable.
OSStatus propertySettable(AudioObjectID object, const AudioObjectPropertyAddress* address,
                          Boolean* outIsSettable) {
    if (address == nullptr || outIsSettable == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    if (!findProperty(object, *address)) {
        return kAudioHardwareUnknownPropertyError;
    }
    *outIsSettable = isStream(object) && address->mSelector == kAudioStreamPropertyIsActive;
    return kAudioHardwareNoError;
}

// Copies a property out by shape: an empty one gives zero bytes, a list is cut to what fits, and a
// fixed one is copied whole or refused. The output pointers must be non-null even when there is
// nothing to copy.
OSStatus propertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                      UInt32 qualifierSize, const void* qualifier, UInt32 dataSize,
                      UInt32* outDataSize, void* outData) {
    if (address == nullptr || outDataSize == nullptr || outData == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    std::optional<Property> property = findProperty(object, *address);
    if (!property) {
        return kAudioHardwareUnknownPropertyError;
    }
    switch (property->shape) {
    case PropertyShape::empty:
        *outDataSize = 0;
        return kAudioHardwareNoError;
    case PropertyShape::list: {
        // Whole IDs are returned and a partial one is dropped: a list of 8 bytes and room for 6
        // gives 6 / 4 = 1 ID, so 4 bytes are written.
        const UInt32 count = std::min(property->size, dataSize) / sizeof(AudioObjectID);
        const auto bytes = static_cast<UInt32>(count * sizeof(AudioObjectID));
        std::memcpy(outData, property->value.data(), bytes);
        *outDataSize = bytes;
        return kAudioHardwareNoError;
    }
    case PropertyShape::fixed:
        break;
    }
    // property is a local copy, so the live value can be written into it and then handled like a
    // constant.
    if (property->source != PropertySource::constant) {
        const UInt32 value = stateValue(object, property->source, qualifierSize, qualifier);
        std::memcpy(property->value.data(), &value, sizeof value);
    }
    if (dataSize < property->size) {
        return kAudioHardwareBadPropertySizeError;
    }
    std::memcpy(outData, property->value.data(), property->size);
    *outDataSize = property->size;
    return kAudioHardwareNoError;
}

// Handles the properties that take a write first. Others are told apart by a lookup: a known one
// reports an unsupported operation and anything else an unknown property.
OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                         UInt32 dataSize, const void* data) {
    if (address == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    const AudioObjectPropertySelector selector = address->mSelector;
    if (isStream(object) && selector == kAudioStreamPropertyIsActive) {
        return setStreamActive(object, dataSize, data);
    }
    if (isStream(object) && (selector == kAudioStreamPropertyVirtualFormat ||
                             selector == kAudioStreamPropertyPhysicalFormat)) {
        return setStreamFormat(dataSize, data);
    }
    if (isDevice(object) && selector == kAudioDevicePropertyNominalSampleRate) {
        return setNominalSampleRate(dataSize, data);
    }
    return findProperty(object, *address) ? kAudioHardwareUnsupportedOperationError
                                          : kAudioHardwareUnknownPropertyError;
}

} // namespace TovrelSpeakers

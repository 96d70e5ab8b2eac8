/*
 * Holds the rows that drive the property listing, in one constant table each for the plug-in, a
 * device and a stream. Each row ties a selector to its label, to the kind that decides how the
 * answer's bytes are decoded, and to whether it is read by scope. Rows are printed in table order.
 * Nothing checks a kind against the property's real type: a number marked as a string would have
 * its bytes taken for a pointer.
 */
#include "property_names.hpp"

namespace AudioHost {
namespace {

// No row here is read by scope. The UID row is the only one of its kind in the three tables:
// showing it also reads the device list of the same object, so it belongs with the plug-in, which
// publishes that list.
constexpr PropertyName kPlugIn[] = {
    {kAudioObjectPropertyBaseClass, "base class", ValueKind::code, false},
    {kAudioObjectPropertyClass, "class", ValueKind::code, false},
    {kAudioObjectPropertyOwner, "owner", ValueKind::objectID, false},
    {kAudioObjectPropertyName, "name", ValueKind::string, false},
    {kAudioObjectPropertyManufacturer, "manufacturer", ValueKind::string, false},
    {kAudioObjectPropertyOwnedObjects, "owned objects", ValueKind::objectList, false},
    {kAudioPlugInPropertyBundleID, "bundle ID", ValueKind::string, false},
    {kAudioPlugInPropertyDeviceList, "devices", ValueKind::objectList, false},
    {kAudioPlugInPropertyTranslateUIDToDevice, "UID to device", ValueKind::uidToDevice, false},
    {kAudioPlugInPropertyResourceBundle, "resource bundle", ValueKind::string, false},
};

// Four rows are read by scope: owned objects, the two "can be default" flags and streams. Their
// answers can differ by direction; a device with one stream each way lists both IDs at the global
// scope and one at each of the others. Marking a row true costs three reads in place of one.
constexpr PropertyName kDevice[] = {
    {kAudioObjectPropertyBaseClass, "base class", ValueKind::code, false},
    {kAudioObjectPropertyClass, "class", ValueKind::code, false},
    {kAudioObjectPropertyOwner, "owner", ValueKind::objectID, false},
    {kAudioObjectPropertyName, "name", ValueKind::string, false},
    {kAudioObjectPropertyManufacturer, "manufacturer", ValueKind::string, false},
    {kAudioObjectPropertyOwnedObjects, "owned objects", ValueKind::objectList, true},
    {kAudioObjectPropertyControlList, "controls", ValueKind::objectList, false},
    {kAudioDevicePropertyDeviceUID, "UID", ValueKind::string, false},
    {kAudioDevicePropertyModelUID, "model UID", ValueKind::string, false},
    {kAudioDevicePropertyTransportType, "transport type", ValueKind::code, false},
    {kAudioDevicePropertyRelatedDevices, "related devices", ValueKind::objectList, false},
    {kAudioDevicePropertyClockDomain, "clock domain", ValueKind::number, false},
    {kAudioDevicePropertyDeviceIsAlive, "alive", ValueKind::flag, false},
    {kAudioDevicePropertyDeviceIsRunning, "running", ValueKind::flag, false},
    {kAudioDevicePropertyDeviceCanBeDefaultDevice, "can be default", ValueKind::flag, true},
    {kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, "can be default system", ValueKind::flag,
     true},
    {kAudioDevicePropertyLatency, "latency (frames)", ValueKind::number, false},
    {kAudioDevicePropertyStreams, "streams", ValueKind::objectList, true},
    {kAudioDevicePropertySafetyOffset, "safety offset (frames)", ValueKind::number, false},
    {kAudioDevicePropertyNominalSampleRate, "nominal sample rate", ValueKind::sampleRate, false},
    {kAudioDevicePropertyAvailableNominalSampleRates, "available sample rates",
     ValueKind::rateRanges, false},
    {kAudioDevicePropertyIsHidden, "hidden", ValueKind::flag, false},
    {kAudioDevicePropertyPreferredChannelsForStereo, "stereo channels", ValueKind::channelPair,
     false},
    {kAudioDevicePropertyZeroTimeStampPeriod, "zero time stamp period (frames)", ValueKind::number,
     false},
};

// A stream runs one way only, so no row is read by scope, not even the owned objects that a device
// splits up. The current formats hold a single description, while the available ones hold a list
// of descriptions, each with its rate range; hence the two different kinds.
constexpr PropertyName kStream[] = {
    {kAudioObjectPropertyBaseClass, "base class", ValueKind::code, false},
    {kAudioObjectPropertyClass, "class", ValueKind::code, false},
    {kAudioObjectPropertyOwner, "owner", ValueKind::objectID, false},
    {kAudioObjectPropertyOwnedObjects, "owned objects", ValueKind::objectList, false},
    {kAudioStreamPropertyIsActive, "active", ValueKind::flag, false},
    {kAudioStreamPropertyDirection, "direction", ValueKind::direction, false},
    {kAudioStreamPropertyTerminalType, "terminal type", ValueKind::code, false},
    {kAudioStreamPropertyStartingChannel, "starting channel", ValueKind::number, false},
    {kAudioStreamPropertyLatency, "latency (frames)", ValueKind::number, false},
    {kAudioStreamPropertyVirtualFormat, "virtual format", ValueKind::format, false},
    {kAudioStreamPropertyPhysicalFormat, "physical format", ValueKind::format, false},
    {kAudioStreamPropertyAvailableVirtualFormats, "available virtual formats",
     ValueKind::rangedFormats, false},
    {kAudioStreamPropertyAvailablePhysicalFormats, "available physical formats",
     ValueKind::rangedFormats, false},
};

} // namespace

// The array has static storage, so the span stays valid for the whole run. Its length comes from
// the array type, so a new row needs no count changed.
std::span<const PropertyName> plugInProperties() {
    return kPlugIn;
}

// A row may name a property that a given driver does not have: the listing asks first and skips
// it.
std::span<const PropertyName> deviceProperties() {
    return kDevice;
}

std::span<const PropertyName> streamProperties() {
    return kStream;
}

} // namespace AudioHost

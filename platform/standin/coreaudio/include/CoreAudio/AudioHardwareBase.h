#pragma once

// The audio object model shared by the HAL and its plug-ins: object and property types, the
// status codes, and the property selectors that the driver and its hosts use.

#include <CoreAudio/CoreAudioTypes.h>

#include <sys/types.h>

using AudioObjectID = UInt32;
using AudioClassID = UInt32;
using AudioObjectPropertySelector = UInt32;
using AudioObjectPropertyScope = UInt32;
using AudioObjectPropertyElement = UInt32;

struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};

enum : OSStatus {
    kAudioHardwareNoError = 0,
    kAudioHardwareNotRunningError = static_cast<OSStatus>(__TovrelFourCharCode("stop")),
    kAudioHardwareUnspecifiedError = static_cast<OSStatus>(__TovrelFourCharCode("what")),
    kAudioHardwareUnknownPropertyError = static_cast<OSStatus>(__TovrelFourCharCode("who?")),
    kAudioHardwareBadPropertySizeError = static_cast<OSStatus>(__TovrelFourCharCode("!siz")),
    kAudioHardwareIllegalOperationError = static_cast<OSStatus>(__TovrelFourCharCode("nope")),
    kAudioHardwareBadObjectError = static_cast<OSStatus>(__TovrelFourCharCode("!obj")),
    kAudioHardwareBadDeviceError = static_cast<OSStatus>(__TovrelFourCharCode("!dev")),
    kAudioHardwareBadStreamError = static_cast<OSStatus>(__TovrelFourCharCode("!str")),
    kAudioHardwareUnsupportedOperationError = static_cast<OSStatus>(__TovrelFourCharCode("unop")),
    kAudioDeviceUnsupportedFormatError = static_cast<OSStatus>(__TovrelFourCharCode("!dat")),
    kAudioDevicePermissionsError = static_cast<OSStatus>(__TovrelFourCharCode("!hog")),
};

enum : AudioObjectID {
    kAudioObjectUnknown = 0,
};

enum : AudioClassID {
    kAudioObjectClassID = __TovrelFourCharCode("aobj"),
    kAudioPlugInClassID = __TovrelFourCharCode("aplg"),
    kAudioDeviceClassID = __TovrelFourCharCode("adev"),
    kAudioStreamClassID = __TovrelFourCharCode("astr"),
};

enum : AudioObjectPropertyScope {
    kAudioObjectPropertyScopeGlobal = __TovrelFourCharCode("glob"),
    kAudioObjectPropertyScopeInput = __TovrelFourCharCode("inpt"),
    kAudioObjectPropertyScopeOutput = __TovrelFourCharCode("outp"),
    kAudioObjectPropertyScopePlayThrough = __TovrelFourCharCode("ptru"),
    kAudioObjectPropertyScopeWildcard = __TovrelFourCharCode("****"),
};

enum : AudioObjectPropertyElement {
    kAudioObjectPropertyElementMain = 0,
    kAudioObjectPropertyElementWildcard = 0xFFFFFFFF,
};

// Properties of every object.
enum : AudioObjectPropertySelector {
    kAudioObjectPropertySelectorWildcard = __TovrelFourCharCode("****"),
    kAudioObjectPropertyBaseClass = __TovrelFourCharCode("bcls"),
    kAudioObjectPropertyClass = __TovrelFourCharCode("clas"),
    kAudioObjectPropertyOwner = __TovrelFourCharCode("stdv"),
    kAudioObjectPropertyName = __TovrelFourCharCode("lnam"),
    kAudioObjectPropertyModelName = __TovrelFourCharCode("lmod"),
    kAudioObjectPropertyManufacturer = __TovrelFourCharCode("lmak"),
    kAudioObjectPropertyOwnedObjects = __TovrelFourCharCode("ownd"),
    kAudioObjectPropertyControlList = __TovrelFourCharCode("ctrl"),
};

// Properties of the plug-in object.
enum : AudioObjectPropertySelector {
    kAudioPlugInPropertyBundleID = __TovrelFourCharCode("piid"),
    kAudioPlugInPropertyDeviceList = __TovrelFourCharCode("dev#"),
    kAudioPlugInPropertyTranslateUIDToDevice = __TovrelFourCharCode("uidd"),
};

// Properties of devices.
enum : AudioObjectPropertySelector {
    kAudioDevicePropertyDeviceUID = __TovrelFourCharCode("uid "),
    kAudioDevicePropertyModelUID = __TovrelFourCharCode("muid"),
    kAudioDevicePropertyTransportType = __TovrelFourCharCode("tran"),
    kAudioDevicePropertyRelatedDevices = __TovrelFourCharCode("akin"),
    kAudioDevicePropertyClockDomain = __TovrelFourCharCode("clkd"),
    kAudioDevicePropertyDeviceIsAlive = __TovrelFourCharCode("livn"),
    kAudioDevicePropertyDeviceIsRunning = __TovrelFourCharCode("goin"),
    kAudioDevicePropertyDeviceCanBeDefaultDevice = __TovrelFourCharCode("dflt"),
    kAudioDevicePropertyDeviceCanBeDefaultSystemDevice = __TovrelFourCharCode("sflt"),
    kAudioDevicePropertyLatency = __TovrelFourCharCode("ltnc"),
    kAudioDevicePropertyStreams = __TovrelFourCharCode("stm#"),
    kAudioDevicePropertySafetyOffset = __TovrelFourCharCode("saft"),
    kAudioDevicePropertyNominalSampleRate = __TovrelFourCharCode("nsrt"),
    kAudioDevicePropertyAvailableNominalSampleRates = __TovrelFourCharCode("nsr#"),
    kAudioDevicePropertyIsHidden = __TovrelFourCharCode("hidn"),
    kAudioDevicePropertyPreferredChannelsForStereo = __TovrelFourCharCode("dch2"),
};

enum : UInt32 {
    kAudioDeviceTransportTypeBuiltIn = __TovrelFourCharCode("bltn"),
    kAudioDeviceTransportTypeVirtual = __TovrelFourCharCode("virt"),
};

// Properties of streams.
enum : AudioObjectPropertySelector {
    kAudioStreamPropertyIsActive = __TovrelFourCharCode("sact"),
    kAudioStreamPropertyDirection = __TovrelFourCharCode("sdir"),
    kAudioStreamPropertyTerminalType = __TovrelFourCharCode("term"),
    kAudioStreamPropertyStartingChannel = __TovrelFourCharCode("schn"),
    kAudioStreamPropertyLatency = __TovrelFourCharCode("ltnc"),
    kAudioStreamPropertyVirtualFormat = __TovrelFourCharCode("sfmt"),
    kAudioStreamPropertyAvailableVirtualFormats = __TovrelFourCharCode("sfma"),
    kAudioStreamPropertyPhysicalFormat = __TovrelFourCharCode("pft "),
    kAudioStreamPropertyAvailablePhysicalFormats = __TovrelFourCharCode("pfta"),
};

enum : UInt32 {
    kAudioStreamTerminalTypeSpeaker = __TovrelFourCharCode("spkr"),
    kAudioStreamTerminalTypeMicrophone = __TovrelFourCharCode("micr"),
};

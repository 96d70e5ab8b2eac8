#pragma once

// The properties a host asks of each class of object, with a name a person can read and how to
// show the value.

#include <CoreAudio/AudioServerPlugIn.h>

#include <span>

namespace AudioHost {

enum class ValueKind {
    code,          // a four-character code: class, transport type, terminal type
    number,        // a 32-bit unsigned number
    flag,          // 0 or 1, shown as no or yes
    direction,     // 0 output, 1 input
    objectID,      // one object ID
    objectList,    // object IDs
    string,        // a string reference
    sampleRate,    // a Float64 in Hz
    rateRanges,    // AudioValueRange entries
    channelPair,   // two channel numbers
    format,        // one AudioStreamBasicDescription
    rangedFormats, // AudioStreamRangedDescription entries
    uidToDevice,   // the plug-in's UID translation, asked with each device's UID
};

struct PropertyName {
    AudioObjectPropertySelector selector;
    const char* name;
    ValueKind kind;
    bool byScope; // the answer depends on the scope: ask global, input and output
};

std::span<const PropertyName> plugInProperties();
std::span<const PropertyName> deviceProperties();
std::span<const PropertyName> streamProperties();

} // namespace AudioHost

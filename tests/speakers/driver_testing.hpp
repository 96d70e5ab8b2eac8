#pragma once

// Helpers of the driver tests: addresses, reads as the audio server makes them, and a reset to
// the state at load, since the module's state lives as long as the test process.

#include "driver_under_test.hpp"

#include <tovrel/standin/host_time_control.hpp>

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace SpeakersTesting {

constexpr UInt32 fourCC(const char (&code)[5]) {
    return __TovrelFourCharCode(code);
}

// The code of four characters given at run time, such as a table's "stm#".
inline UInt32 code(const char* text) {
    return (UInt32{static_cast<unsigned char>(text[0])} << 24) |
           (UInt32{static_cast<unsigned char>(text[1])} << 16) |
           (UInt32{static_cast<unsigned char>(text[2])} << 8) |
           UInt32{static_cast<unsigned char>(text[3])};
}

inline constexpr AudioObjectID kPlugIn = 1;
inline constexpr AudioObjectID kSpeakers = 2;
inline constexpr AudioObjectID kSpeakersOutput = 3;
inline constexpr AudioObjectID kMicrophone = 4;
inline constexpr AudioObjectID kMicrophoneOutput = 5;
inline constexpr AudioObjectID kMicrophoneInput = 6;
inline constexpr UInt32 kRingFrames = 16384;

inline AudioObjectPropertyAddress address(AudioObjectPropertySelector selector,
                                          AudioObjectPropertyScope scope = fourCC("glob"),
                                          AudioObjectPropertyElement element = 0) {
    return AudioObjectPropertyAddress{selector, scope, element};
}

// One GetPropertyData into a buffer of `dataSize` bytes (at most 64), filled beforehand with
// 0xA5 so that what the driver did not write can be seen.
struct Reading {
    OSStatus status = 0;
    UInt32 size = 0xDEADBEEF;
    alignas(8) std::array<std::byte, 64> bytes{};
};

inline Reading read(AudioObjectID object, const AudioObjectPropertyAddress& where,
                    UInt32 dataSize = 64, UInt32 qualifierSize = 0,
                    const void* qualifier = nullptr) {
    Reading reading;
    reading.bytes.fill(std::byte{0xA5});
    reading.status = table().GetPropertyData(driver(), object, 0, &where, qualifierSize, qualifier,
                                             dataSize, &reading.size, reading.bytes.data());
    return reading;
}

template <typename Value>
Value valueOf(const Reading& reading) {
    Value value{};
    std::memcpy(&value, reading.bytes.data(), sizeof value);
    return value;
}

// The object IDs of a list reading, as many as its size holds.
inline std::vector<AudioObjectID> idsOf(const Reading& reading) {
    std::vector<AudioObjectID> ids(reading.size / sizeof(AudioObjectID));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::memcpy(&ids[i], reading.bytes.data() + i * sizeof(AudioObjectID),
                    sizeof(AudioObjectID));
    }
    return ids;
}

inline std::string text(CFStringRef string) {
    char buffer[256] = {};
    if (string == nullptr ||
        !CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8)) {
        return "<not a string>";
    }
    return buffer;
}

inline UInt32 readU32(AudioObjectID object, AudioObjectPropertySelector selector) {
    return valueOf<UInt32>(read(object, address(selector)));
}

inline OSStatus writeU32(AudioObjectID object, AudioObjectPropertySelector selector, UInt32 value) {
    const AudioObjectPropertyAddress where = address(selector);
    return table().SetPropertyData(driver(), object, 0, &where, 0, nullptr, sizeof value, &value);
}

// Both devices stopped, every stream active, the monotonic host clock at time base 1/1, and the
// driver initialised with it.
inline void resetDriver() {
    for (AudioObjectID device : {kSpeakers, kMicrophone}) {
        for (int i = 0; i < 1000 && readU32(device, fourCC("goin")) != 0; ++i) {
            table().StopIO(driver(), device, 0);
        }
    }
    for (AudioObjectID stream : {kSpeakersOutput, kMicrophoneOutput, kMicrophoneInput}) {
        writeU32(stream, fourCC("sact"), 1);
    }
    StandinHostTime::useMonotonicClock();
    StandinHostTime::setTimebase(1, 1);
    table().Initialize(driver(), nullptr);
}

// An IO cycle description with the given input and output sample times.
inline AudioServerPlugInIOCycleInfo cycleAt(Float64 inputSampleTime, Float64 outputSampleTime,
                                            UInt32 frames = 512) {
    AudioServerPlugInIOCycleInfo cycle{};
    cycle.mNominalIOBufferFrameSize = frames;
    cycle.mInputTime.mSampleTime = inputSampleTime;
    cycle.mInputTime.mFlags = kAudioTimeStampSampleTimeValid;
    cycle.mOutputTime.mSampleTime = outputSampleTime;
    cycle.mOutputTime.mFlags = kAudioTimeStampSampleTimeValid;
    return cycle;
}

inline OSStatus doIO(AudioObjectID device, UInt32 operation, UInt32 frames,
                     const AudioServerPlugInIOCycleInfo* cycle, void* buffer) {
    const AudioObjectID stream =
        device == kSpeakers ? kSpeakersOutput
                            : (operation == fourCC("read") ? kMicrophoneInput : kMicrophoneOutput);
    return table().DoIOOperation(driver(), device, stream, 0, operation, frames, cycle, buffer,
                                 nullptr);
}

} // namespace SpeakersTesting

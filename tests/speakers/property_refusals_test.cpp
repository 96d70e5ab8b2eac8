// What the property entry points refuse, with which code, and that a refusal changes nothing;
// and the writes that the driver accepts.

#include "driver_testing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace SpeakersTesting;

int gForeign = 0;
AudioServerPlugInDriverRef foreignDriver() {
    return reinterpret_cast<AudioServerPlugInDriverRef>(&gForeign);
}

struct RefusalCase {
    const char* what;
    std::function<OSStatus(UInt32* outSize, std::byte* outData, Boolean* outSettable)> call;
    OSStatus expected;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) {
    return out << c.what;
}

const AudioObjectPropertyAddress kName = address(fourCC("lnam"));
const AudioObjectPropertyAddress kActive = address(fourCC("sact"));

std::vector<RefusalCase> refusals() {
    const auto& t = table();
    const AudioServerPlugInDriverRef d = driver();
    const AudioServerPlugInDriverRef f = foreignDriver();
    constexpr OSStatus nope = kAudioHardwareIllegalOperationError;
    constexpr OSStatus who = kAudioHardwareUnknownPropertyError;
    return {
        {"size: foreign driver",
         [=, &t](UInt32* s, std::byte*, Boolean*) {
             return t.GetPropertyDataSize(f, kMicrophone, 0, &kName, 0, nullptr, s);
         },
         nope},
        {"size: null driver",
         [=, &t](UInt32* s, std::byte*, Boolean*) {
             return t.GetPropertyDataSize(nullptr, kMicrophone, 0, &kName, 0, nullptr, s);
         },
         nope},
        {"size: null address",
         [=, &t](UInt32* s, std::byte*, Boolean*) {
             return t.GetPropertyDataSize(d, kMicrophone, 0, nullptr, 0, nullptr, s);
         },
         nope},
        {"size: null out size",
         [=, &t](UInt32*, std::byte*, Boolean*) {
             return t.GetPropertyDataSize(d, kMicrophone, 0, &kName, 0, nullptr, nullptr);
         },
         nope},
        {"size: object 0",
         [=, &t](UInt32* s, std::byte*, Boolean*) {
             return t.GetPropertyDataSize(d, 0, 0, &kName, 0, nullptr, s);
         },
         who},
        {"size: object 7",
         [=, &t](UInt32* s, std::byte*, Boolean*) {
             return t.GetPropertyDataSize(d, 7, 0, &kName, 0, nullptr, s);
         },
         who},
        {"size: 'sact' of a device",
         [=, &t](UInt32* s, std::byte*, Boolean*) {
             return t.GetPropertyDataSize(d, kMicrophone, 0, &kActive, 0, nullptr, s);
         },
         who},
        {"settable: foreign driver",
         [=, &t](UInt32*, std::byte*, Boolean* b) {
             return t.IsPropertySettable(f, kMicrophoneInput, 0, &kActive, b);
         },
         nope},
        {"settable: null address",
         [=, &t](UInt32*, std::byte*, Boolean* b) {
             return t.IsPropertySettable(d, kMicrophoneInput, 0, nullptr, b);
         },
         nope},
        {"settable: null out",
         [=, &t](UInt32*, std::byte*, Boolean*) {
             return t.IsPropertySettable(d, kMicrophoneInput, 0, &kActive, nullptr);
         },
         nope},
        {"settable: unknown property",
         [=, &t](UInt32*, std::byte*, Boolean* b) {
             return t.IsPropertySettable(d, kMicrophone, 0, &kActive, b);
         },
         who},
        {"settable: object 9",
         [=, &t](UInt32*, std::byte*, Boolean* b) {
             return t.IsPropertySettable(d, 9, 0, &kActive, b);
         },
         who},
        {"data: foreign driver",
         [=, &t](UInt32* s, std::byte* o, Boolean*) {
             return t.GetPropertyData(f, kMicrophone, 0, &kName, 0, nullptr, 64, s, o);
         },
         nope},
        {"data: null address",
         [=, &t](UInt32* s, std::byte* o, Boolean*) {
             return t.GetPropertyData(d, kMicrophone, 0, nullptr, 0, nullptr, 64, s, o);
         },
         nope},
        {"data: null out size",
         [=, &t](UInt32*, std::byte* o, Boolean*) {
             return t.GetPropertyData(d, kMicrophone, 0, &kName, 0, nullptr, 64, nullptr, o);
         },
         nope},
        {"data: null out data",
         [=, &t](UInt32* s, std::byte*, Boolean*) {
             return t.GetPropertyData(d, kMicrophone, 0, &kName, 0, nullptr, 64, s, nullptr);
         },
         nope},
        {"data: object 0",
         [=, &t](UInt32* s, std::byte* o, Boolean*) {
             return t.GetPropertyData(d, 0, 0, &kName, 0, nullptr, 64, s, o);
         },
         who},
        {"data: 'lnam' of the plug-in",
         [=, &t](UInt32* s, std::byte* o, Boolean*) {
             return t.GetPropertyData(d, kPlugIn, 0, &kName, 0, nullptr, 64, s, o);
         },
         who},
        {"data: 'nsrt' into 4 bytes",
         [=, &t](UInt32* s, std::byte* o, Boolean*) {
             const AudioObjectPropertyAddress rate = address(fourCC("nsrt"));
             return t.GetPropertyData(d, kMicrophone, 0, &rate, 0, nullptr, 4, s, o);
         },
         kAudioHardwareBadPropertySizeError},
        {"data: 'nsr#' into 8 bytes",
         [=, &t](UInt32* s, std::byte* o, Boolean*) {
             const AudioObjectPropertyAddress rates = address(fourCC("nsr#"));
             return t.GetPropertyData(d, kSpeakers, 0, &rates, 0, nullptr, 8, s, o);
         },
         kAudioHardwareBadPropertySizeError},
    };
}

class PropertyRefusalTest : public ::testing::TestWithParam<RefusalCase> {
protected:
    void SetUp() override { resetDriver(); }
};

TEST_P(PropertyRefusalTest, IsRefusedWithItsCodeAndWritesNothing) {
    UInt32 size = 0xDEADBEEF;
    std::array<std::byte, 64> data{};
    data.fill(std::byte{0xA5});
    Boolean settable = 7;
    EXPECT_EQ(GetParam().call(&size, data.data(), &settable), GetParam().expected);
    EXPECT_EQ(size, 0xDEADBEEFu);
    EXPECT_EQ(settable, 7);
    for (std::byte b : data) {
        ASSERT_EQ(b, std::byte{0xA5});
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, PropertyRefusalTest, ::testing::ValuesIn(refusals()));

TEST(HasPropertyTest, IsFalseForAForeignDriverOrANullAddress) {
    EXPECT_EQ(table().HasProperty(foreignDriver(), kMicrophone, 0, &kName), 0);
    EXPECT_EQ(table().HasProperty(driver(), kMicrophone, 0, nullptr), 0);
    EXPECT_EQ(table().HasProperty(driver(), kMicrophone, 0, &kName), 1);
}

// SetPropertyData, one row per write: the status, then what a read shows afterwards.
struct WriteCase {
    const char* what;
    AudioObjectID object;
    const char* selector;
    std::vector<std::byte> data; // empty: a null pointer is passed
    UInt32 dataSize;
    OSStatus expected;
};

std::ostream& operator<<(std::ostream& out, const WriteCase& c) {
    return out << c.what;
}

template <typename Value>
std::vector<std::byte> bytes(const Value& value) {
    std::vector<std::byte> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

AudioStreamBasicDescription format(Float64 rate, UInt32 channels, UInt32 bits) {
    const UInt32 bytesPerFrame = channels * bits / 8;
    return {rate,
            fourCC("lpcm"),
            bits == 32 ? 9u : 12u,
            bytesPerFrame,
            1,
            bytesPerFrame,
            channels,
            bits,
            0};
}

std::vector<WriteCase> writes() {
    constexpr OSStatus size = kAudioHardwareBadPropertySizeError;
    constexpr OSStatus unsupported = kAudioDeviceUnsupportedFormatError;
    constexpr OSStatus unop = kAudioHardwareUnsupportedOperationError;
    constexpr OSStatus who = kAudioHardwareUnknownPropertyError;
    const Float64 nan = std::numeric_limits<Float64>::quiet_NaN();
    const auto ptr = static_cast<CFStringRef>(CFSTR("x"));
    return {
        {"'sact' 4 bytes of 7", 5, "sact", bytes(UInt32{7}), 4, 0},
        {"'sact' 8 bytes", 5, "sact", bytes(UInt64{0}), 8, size},
        {"'sact' 2 bytes", 5, "sact", bytes(UInt32{0}), 2, size},
        {"'sact' null data", 5, "sact", {}, 4, size},
        {"'nsrt' 48000", 4, "nsrt", bytes(48000.0), 8, 0},
        {"'nsrt' 44100", 4, "nsrt", bytes(44100.0), 8, unsupported},
        {"'nsrt' NaN", 2, "nsrt", bytes(nan), 8, unsupported},
        {"'nsrt' 4 bytes", 2, "nsrt", bytes(48000.0), 4, size},
        {"'nsrt' null data", 2, "nsrt", {}, 8, size},
        {"'sfmt' 16-bit stereo", 3, "sfmt", bytes(format(48000, 2, 16)), 40, 0},
        {"'pft ' 16-bit stereo", 6, "pft ", bytes(format(48000, 2, 16)), 40, 0},
        {"'sfmt' mono", 3, "sfmt", bytes(format(48000, 1, 16)), 40, unsupported},
        {"'sfmt' 44100", 5, "sfmt", bytes(format(44100, 2, 32)), 40, unsupported},
        {"'sfmt' NaN rate", 5, "sfmt", bytes(format(nan, 2, 32)), 40, unsupported},
        {"'sfmt' 39 bytes", 5, "sfmt", bytes(format(48000, 2, 32)), 39, size},
        {"'sfmt' null data", 5, "sfmt", {}, 40, size},
        {"'lnam' of a device", 4, "lnam", bytes(ptr), 8, unop},
        {"'lmak' of the plug-in", 1, "lmak", bytes(ptr), 8, unop},
        {"'sfma' of a stream", 5, "sfma", bytes(format(48000, 2, 32)), 40, unop},
        {"'sact' of a device", 4, "sact", bytes(UInt32{1}), 4, who},
        {"'nsrt' of a stream", 5, "nsrt", bytes(48000.0), 8, who},
        {"'nsrt' of the plug-in", 1, "nsrt", bytes(48000.0), 8, who},
        {"any property of object 9", 9, "lnam", bytes(ptr), 8, who},
        {"any property of object 0", 0, "sact", bytes(UInt32{1}), 4, who},
    };
}

class SetPropertyTest : public ::testing::TestWithParam<WriteCase> {
protected:
    void SetUp() override { resetDriver(); }
    void TearDown() override { resetDriver(); }
};

TEST_P(SetPropertyTest, AnswersWithItsCodeAndTheFormatAndRateStayFixed) {
    const WriteCase& c = GetParam();
    const AudioObjectPropertyAddress where = address(code(c.selector));
    EXPECT_EQ(table().SetPropertyData(driver(), c.object, 0, &where, 0, nullptr, c.dataSize,
                                      c.data.empty() ? nullptr : c.data.data()),
              c.expected);
    EXPECT_EQ(valueOf<Float64>(read(kSpeakers, address(fourCC("nsrt")))), 48000.0);
    EXPECT_EQ(valueOf<Float64>(read(kMicrophone, address(fourCC("nsrt")))), 48000.0);
    for (AudioObjectID stream : {kSpeakersOutput, kMicrophoneOutput, kMicrophoneInput}) {
        const auto format =
            valueOf<AudioStreamBasicDescription>(read(stream, address(fourCC("sfmt"))));
        EXPECT_EQ(format.mBitsPerChannel, 32u);
        EXPECT_EQ(format.mFormatFlags, 9u);
        EXPECT_EQ(readU32(stream, fourCC("sact")), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, SetPropertyTest, ::testing::ValuesIn(writes()));

TEST(SetPropertyRefusalTest, AForeignDriverOrANullAddressIsIllegal) {
    const UInt32 one = 1;
    EXPECT_EQ(table().SetPropertyData(foreignDriver(), 5, 0, &kActive, 0, nullptr, 4, &one),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(table().SetPropertyData(driver(), 5, 0, nullptr, 0, nullptr, 4, &one),
              kAudioHardwareIllegalOperationError);
}

TEST(StreamActiveTest, AWriteSetsOnlyItsOwnStreamAndAnyNonZeroValueIsOne) {
    resetDriver();
    EXPECT_EQ(writeU32(kMicrophoneOutput, fourCC("sact"), 0), 0);
    EXPECT_EQ(readU32(kMicrophoneOutput, fourCC("sact")), 0u);
    EXPECT_EQ(readU32(kSpeakersOutput, fourCC("sact")), 1u);
    EXPECT_EQ(readU32(kMicrophoneInput, fourCC("sact")), 1u);
    EXPECT_EQ(writeU32(kMicrophoneOutput, fourCC("sact"), 7), 0);
    EXPECT_EQ(readU32(kMicrophoneOutput, fourCC("sact")), 1u);
    EXPECT_EQ(writeU32(kMicrophoneInput, fourCC("sact"), 0x80000000u), 0);
    EXPECT_EQ(readU32(kMicrophoneInput, fourCC("sact")), 1u);

    // Starting and stopping IO leaves the flags alone.
    writeU32(kSpeakersOutput, fourCC("sact"), 0);
    table().StartIO(driver(), kSpeakers, 0);
    table().StopIO(driver(), kSpeakers, 0);
    EXPECT_EQ(readU32(kSpeakersOutput, fourCC("sact")), 0u);
    resetDriver();
}

// The plug-in's UID translation, by the qualifier it is given.
TEST(TranslateUIDTest, FindsADeviceOnlyByItsExactUID) {
    const AudioObjectPropertyAddress translate = address(fourCC("uidd"));
    const auto translated = [&](UInt32 qualifierSize, const void* qualifier) {
        const Reading reading = read(kPlugIn, translate, 4, qualifierSize, qualifier);
        EXPECT_EQ(reading.status, kAudioHardwareNoError);
        EXPECT_EQ(reading.size, 4u);
        return valueOf<UInt32>(reading);
    };
    const CFStringRef microphone = CFSTR("TovrelMicrophone_UID");
    const CFStringRef speakers = CFSTR("TovrelSpeakers_UID");
    const CFStringRef shouting = CFSTR("TOVRELMICROPHONE_UID");
    const CFStringRef made =
        CFStringCreateWithCString(nullptr, "TovrelMicrophone_UID", kCFStringEncodingUTF8);
    const CFStringRef none = nullptr;
    EXPECT_EQ(translated(8, &microphone), 4u);
    EXPECT_EQ(translated(8, &speakers), 2u);
    EXPECT_EQ(translated(8, &made), 4u);
    EXPECT_EQ(translated(8, &shouting), 0u);
    EXPECT_EQ(translated(4, &microphone), 0u);
    EXPECT_EQ(translated(16, &microphone), 0u);
    EXPECT_EQ(translated(8, nullptr), 0u);
    EXPECT_EQ(translated(0, nullptr), 0u);
    EXPECT_EQ(translated(8, &none), 0u);
    const CFUUIDRef notAString = IUnknownUUID;
    EXPECT_EQ(translated(8, &notAString), 0u);
    CFRelease(made);

    // A qualifier that does not sit on an 8-byte boundary is read all the same.
    alignas(8) std::byte unaligned[16] = {};
    std::memcpy(unaligned + 1, &microphone, sizeof microphone);
    EXPECT_EQ(translated(8, unaligned + 1), 4u);
}

} // namespace

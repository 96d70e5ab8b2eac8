// Calls the driver's property entry points with whatever the input decodes to: any object,
// selector, scope, element, qualifier (a string reference for the UID translation, raw bytes,
// or none) and sizes, null pointers and foreign driver references included, with IO starts and
// stops in between so that the running state changes. The driver is loaded as the audio server
// loads it and reached only through its interface table.
//
// Every buffer the driver may touch ends at an inaccessible page, so a read or write past the
// size the call names faults at once. Beyond that, each call must keep the promises every
// caller relies on: a refused call writes nothing, a read writes no more than it reports and
// reports no more than the buffer holds, a write never changes the caller's data, HasProperty
// agrees with GetPropertyDataSize, and every status is one of the documented codes.
#include "fuzz_require.hpp"
#include "guarded_buffer.hpp"

#include <tovrel/speakers/driver_loader.hpp>

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>

namespace {

// Besides the real selectors, the tail holds near misses: one more or one less than a real code,
// or the bit 0x20 of its last letter flipped, which turns "ring" into "rinG". The codes "nsrt",
// "sfmt" and "pft " are already listed above by name, so the nominal rate and the two current
// formats are picked twice as often as the others.
constexpr std::array<AudioObjectPropertySelector, 48> kSelectors = {
    kAudioObjectPropertyBaseClass,
    kAudioObjectPropertyClass,
    kAudioObjectPropertyOwner,
    kAudioObjectPropertyName,
    kAudioObjectPropertyModelName,
    kAudioObjectPropertyManufacturer,
    kAudioObjectPropertyOwnedObjects,
    kAudioObjectPropertyControlList,
    kAudioPlugInPropertyBundleID,
    kAudioPlugInPropertyDeviceList,
    kAudioPlugInPropertyTranslateUIDToDevice,
    kAudioPlugInPropertyResourceBundle,
    kAudioDevicePropertyDeviceUID,
    kAudioDevicePropertyModelUID,
    kAudioDevicePropertyTransportType,
    kAudioDevicePropertyRelatedDevices,
    kAudioDevicePropertyClockDomain,
    kAudioDevicePropertyDeviceIsAlive,
    kAudioDevicePropertyDeviceIsRunning,
    kAudioDevicePropertyDeviceCanBeDefaultDevice,
    kAudioDevicePropertyDeviceCanBeDefaultSystemDevice,
    kAudioDevicePropertyLatency,
    kAudioDevicePropertyStreams,
    kAudioDevicePropertySafetyOffset,
    kAudioDevicePropertyNominalSampleRate,
    kAudioDevicePropertyAvailableNominalSampleRates,
    kAudioDevicePropertyIsHidden,
    kAudioDevicePropertyPreferredChannelsForStereo,
    kAudioDevicePropertyZeroTimeStampPeriod,
    kAudioStreamPropertyIsActive,
    kAudioStreamPropertyDirection,
    kAudioStreamPropertyTerminalType,
    kAudioStreamPropertyStartingChannel,
    kAudioStreamPropertyLatency,
    kAudioStreamPropertyVirtualFormat,
    kAudioStreamPropertyAvailableVirtualFormats,
    kAudioStreamPropertyPhysicalFormat,
    kAudioStreamPropertyAvailablePhysicalFormats,
    kAudioObjectPropertySelectorWildcard,
    0,
    0xFFFFFFFF,
    __TovrelFourCharCode("lnam") + 1,
    __TovrelFourCharCode("sact") - 1,
    __TovrelFourCharCode("UIDD"),
    __TovrelFourCharCode("ring") ^ 0x20,
    __TovrelFourCharCode("nsrt"),
    __TovrelFourCharCode("sfmt"),
    __TovrelFourCharCode("pft "),
};

constexpr std::array<AudioObjectPropertyScope, 6> kScopes = {
    kAudioObjectPropertyScopeGlobal,   kAudioObjectPropertyScopeInput,
    kAudioObjectPropertyScopeOutput,   kAudioObjectPropertyScopePlayThrough,
    kAudioObjectPropertyScopeWildcard, 0,
};

// ConsumeEnum draws from 0 to kMaxValue, so the values must stay contiguous from 0 and kMaxValue
// must name the last one. An entry added after stopIO without moving kMaxValue would not be drawn.
enum class Entry : std::uint8_t {
    hasProperty,
    isSettable,
    dataSize,
    data,
    setData,
    startIO,
    stopIO,
    kMaxValue = stopIO,
};

enum class Reference : std::uint8_t { driver, null, foreign, kMaxValue = foreign };

// The driver, loaded once per process as the audio server loads it.
AudioServerPlugInDriverRef driver() {
    return SpeakersLoader::loadDriverOnceOrAbort(TOVREL_SPEAKERS_MODULE);
}

// A driver reference that is not the driver's: a pointer to the same table from elsewhere.
AudioServerPlugInDriverRef foreignReference() {
    // Holds the same table pointer at another address. Calls through it would reach the same
    // functions, so only a driver that compares the reference itself can tell it from its own.
    static AudioServerPlugInDriverInterface* elsewhere = *driver();
    return &elsewhere;
}

// One draw in eight reaches the switch, and one enumerator in three there is the driver again.
// When the input has run out, both draws give their minimum, which also ends at the driver.
AudioServerPlugInDriverRef pickReference(FuzzedDataProvider& in) {
    // Mostly the driver itself, so that the calls get past the first check.
    if (in.ConsumeIntegralInRange<int>(0, 7) != 0) {
        return driver();
    }
    switch (in.ConsumeEnum<Reference>()) {
    case Reference::driver:
        return driver();
    case Reference::null:
        return nullptr;
    case Reference::foreign:
        return foreignReference();
    }
    // Not reached for the three enumerators that ConsumeEnum can give; it only completes the
    // function for the compiler.
    return nullptr;
}

AudioObjectID pickObject(FuzzedDataProvider& in) {
    // Small IDs are favoured because a random 32-bit number would hardly ever name an existing
    // object. In this range 0 is kAudioObjectUnknown and 1 is the plug-in object.
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<AudioObjectID>(0, 8)
                            : in.ConsumeIntegral<AudioObjectID>();
}

AudioObjectPropertyAddress pickAddress(FuzzedDataProvider& in) {
    AudioObjectPropertyAddress address{};
    // Selector and scope are each drawn from their table or at random independently, so a known
    // selector also meets unknown scopes and the other way round.
    address.mSelector = in.ConsumeBool() ? in.PickValueInArray(kSelectors)
                                         : in.ConsumeIntegral<AudioObjectPropertySelector>();
    address.mScope = in.ConsumeBool() ? in.PickValueInArray(kScopes)
                                      : in.ConsumeIntegral<AudioObjectPropertyScope>();
    address.mElement = in.ConsumeIntegral<AudioObjectPropertyElement>();
    return address;
}

// A data size: mostly around the sizes of real properties, sometimes anything at all.
UInt32 pickSize(FuzzedDataProvider& in) {
    // The range up to 64 spans values from a 4-byte integer to a 40-byte stream format, with room
    // for sizes just below and above them. A huge size is only a claim: place() caps the real
    // bytes at its capacity, so a driver that goes further meets the inaccessible page.
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<UInt32>(0, 64)
                            : in.ConsumeIntegral<UInt32>();
}

// The qualifier of one call. The UID translation takes a string reference in 8 bytes; a caller
// may also pass no qualifier, or one of another size.
class Qualifier {
public:
    // The bytes live in the caller's buffer, so that buffer must outlive this object and must not
    // be placed again while the qualifier is in use. Of the five draws, 3 and 4 both give raw
    // bytes.
    Qualifier(FuzzedDataProvider& in, Fuzz::GuardedBuffer& buffer) {
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: // none, whatever size is claimed
            // data_ stays null here. Half of these draws claim the 8 bytes of a string reference,
            // so that a check of the size alone does not stop the driver before it meets the null
            // pointer.
            size_ = in.ConsumeBool() ? 8 : in.ConsumeIntegral<UInt32>();
            break;
        case 1:
            // The list mixes UIDs with variants that differ only in case or by a trailing space,
            // to exercise exact comparison. CFSTR constants are not owned, so created_ stays null
            // and nothing is released for them.
            holdString(buffer, in.PickValueInArray({CFSTR("TovrelSpeakers_UID"),
                                                    CFSTR("TovrelMicrophone_UID"),
                                                    CFSTR("tovrelmicrophone_uid"),
                                                    CFSTR("TovrelSpeakers_UID "), CFSTR("")}));
            break;
        case 2: {
            const std::string text = in.ConsumeRandomLengthString(64);
            // c_str() ends the text at its first zero byte, and Core Foundation returns null for
            // bytes that are not valid UTF-8. The qualifier then stays at size 0 with null data.
            created_ = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
            if (created_ != nullptr) {
                holdString(buffer, created_);
            }
            break;
        }
        default: { // raw bytes of any size but that of a string reference
            std::size_t size = in.ConsumeIntegralInRange<std::size_t>(0, 32);
            // Eight raw bytes would be taken for a CFStringRef, and following such a made-up
            // pointer would crash without any fault of the driver. So 8 becomes 9, and the other
            // sizes from 0 to 32 stay as drawn.
            if (size == sizeof(CFStringRef)) {
                ++size;
            }
            // Placing must come before copying, because place() refills the whole buffer with the
            // pattern. For size 0 it returns the address of the inaccessible page: a pointer that
            // is not null but faults on the first byte read.
            std::byte* bytes = buffer.place(size);
            const std::string raw = in.ConsumeBytesAsString(size);
            // Near the end of the input raw may be shorter than size. The bytes after it then keep
            // the pattern, while the full size is still passed on.
            std::memcpy(bytes, raw.data(), raw.size());
            data_ = bytes;
            size_ = static_cast<UInt32>(size);
            break;
        }
        }
    }
    ~Qualifier() {
        // Runs only after the driver calls that use this qualifier, the repeated size queries
        // among them, so the string stays alive through all of them.
        if (created_ != nullptr) {
            CFRelease(created_);
        }
    }
    // A copy would hold the same created_ and release it a second time.
    Qualifier(const Qualifier&) = delete;
    Qualifier& operator=(const Qualifier&) = delete;

    UInt32 size() const { return size_; }
    const void* data() const { return data_; }

private:
    // Copies the reference itself, not the characters, since the driver expects the qualifier to
    // point at a CFStringRef. It takes no ownership: the caller keeps the string alive.
    void holdString(Fuzz::GuardedBuffer& buffer, CFStringRef string) {
        std::byte* bytes = buffer.place(sizeof string);
        std::memcpy(bytes, &string, sizeof string);
        data_ = bytes;
        size_ = sizeof string;
    }

    UInt32 size_ = 0;
    const void* data_ = nullptr;
    CFStringRef created_ = nullptr;
};

bool isOneOf(OSStatus status, std::initializer_list<OSStatus> allowed) {
    for (const OSStatus code : allowed) {
        if (status == code) {
            return true;
        }
    }
    return false;
}

// Guarded places for every pointer the driver is handed, made once per process.
struct Buffers {
    // Each pointer has a buffer of its own because place() refills and untouchedBeyond() scans the
    // whole buffer. With a shared one, placing the size would wipe out the data placed before it.
    Fuzz::GuardedBuffer data{8192};
    Fuzz::GuardedBuffer qualifier{4096};
    Fuzz::GuardedBuffer outSize{4096};
    Fuzz::GuardedBuffer settable{4096};
};

Buffers& buffers() {
    static Buffers made;
    return made;
}

// What GetPropertyDataSize answers, for comparing with the other entry points.
OSStatus sizeOf(AudioObjectID object, const AudioObjectPropertyAddress& address,
                const Qualifier& qualifier, UInt32& size) {
    // Asks through the real driver reference whatever the tested call used, and the callers pass a
    // local variable for the size, so the guarded outSize buffer keeps what the tested call left
    // in it.
    return (*driver())->GetPropertyDataSize(driver(), object, 0, &address, qualifier.size(),
                                            qualifier.data(), &size);
}

void getData(FuzzedDataProvider& in, AudioServerPlugInDriverRef reference, AudioObjectID object,
             const AudioObjectPropertyAddress* address, const Qualifier& qualifier) {
    Buffers& b = buffers();
    const UInt32 dataSize = pickSize(in);
    // One call in sixteen gets a null pointer, drawn separately for data and size, so both can be
    // null at once. With the input used up the draw is 0, so both are null then.
    const bool nullData = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    const bool nullSize = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    std::byte* data = nullData ? nullptr : b.data.place(dataSize);
    auto* outSize = nullSize ? nullptr : reinterpret_cast<UInt32*>(b.outSize.place(4));

    // The table is reached through driver() because reference may be null; only the argument
    // varies.
    const OSStatus status = (*driver())->GetPropertyData(
        reference, object, 0, address, qualifier.size(), qualifier.data(), dataSize, outSize, data);
    Fuzz::require(
        isOneOf(status, {kAudioHardwareNoError, kAudioHardwareIllegalOperationError,
                         kAudioHardwareUnknownPropertyError, kAudioHardwareBadPropertySizeError}),
        "GetPropertyData answers a documented status");
    if (status != kAudioHardwareNoError) {
        // With a null pointer the buffer was not placed for this call and may still hold an
        // earlier call's bytes, so the pattern is checked only when the driver was given the
        // buffer.
        Fuzz::require(nullData || b.data.untouchedBeyond(0), "a refused read writes no data");
        Fuzz::require(nullSize || b.outSize.untouchedBeyond(0), "a refused read writes no size");
        return;
    }
    // Success with any of these arguments is itself a breach. Passing this check is also what
    // allows outSize and address to be dereferenced below.
    Fuzz::require(!nullData && !nullSize && address != nullptr && reference == driver(),
                  "a read without its pointers or driver is refused");
    UInt32 written = 0;
    std::memcpy(&written, outSize, sizeof written);
    Fuzz::require(written <= dataSize, "a read reports no more than the buffer holds");
    // Scans the bytes before the placed start as well as those after the reported end, so a write
    // ahead of the buffer is caught too.
    Fuzz::require(b.data.untouchedBeyond(written), "a read writes no more than it reports");
    UInt32 whole = 0;
    Fuzz::require(sizeOf(object, *address, qualifier, whole) == kAudioHardwareNoError,
                  "a readable property has a size");
    Fuzz::require(written <= whole, "a read reports no more than the property's size");
    // A short buffer may get part of the property. For a property of 24 bytes, a buffer of 16 may
    // report up to 16, while one of 30 must report exactly 24.
    if (dataSize >= whole) {
        Fuzz::require(written == whole, "a buffer large enough gets the whole property");
    }
}

void getDataSize(FuzzedDataProvider& in, AudioServerPlugInDriverRef reference, AudioObjectID object,
                 const AudioObjectPropertyAddress* address, const Qualifier& qualifier) {
    Buffers& b = buffers();
    const bool nullSize = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    auto* outSize = nullSize ? nullptr : reinterpret_cast<UInt32*>(b.outSize.place(4));
    const OSStatus status = (*driver())->GetPropertyDataSize(
        reference, object, 0, address, qualifier.size(), qualifier.data(), outSize);
    Fuzz::require(isOneOf(status, {kAudioHardwareNoError, kAudioHardwareIllegalOperationError,
                                   kAudioHardwareUnknownPropertyError}),
                  "GetPropertyDataSize answers a documented status");
    if (status != kAudioHardwareNoError) {
        Fuzz::require(nullSize || b.outSize.untouchedBeyond(0), "a refused size writes nothing");
    }
    // The comparison needs a real address and the driver's own reference, but not a size pointer,
    // so it also runs when the tested call was given a null one.
    if (address != nullptr && reference == driver()) {
        UInt32 ignored = 0;
        const bool sized = sizeOf(object, *address, qualifier, ignored) == kAudioHardwareNoError;
        // HasProperty takes no qualifier, so this agreement also means that whether a size is
        // given must not depend on the qualifier passed.
        const Boolean has = (*driver())->HasProperty(driver(), object, 0, address);
        Fuzz::require((has != 0) == sized, "HasProperty agrees with GetPropertyDataSize");
        // A call with a null size pointer may be refused for that reason alone, so it is not
        // compared with the second query, which has a valid pointer.
        Fuzz::require(nullSize || sized == (status == kAudioHardwareNoError),
                      "GetPropertyDataSize answers the same twice");
    }
}

void isSettable(FuzzedDataProvider& in, AudioServerPlugInDriverRef reference, AudioObjectID object,
                const AudioObjectPropertyAddress* address) {
    Buffers& b = buffers();
    const bool nullOut = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    // A Boolean is one byte, placed directly before the inaccessible page, so an answer written as
    // a 4-byte integer would fault.
    auto* out = nullOut ? nullptr : reinterpret_cast<Boolean*>(b.settable.place(1));
    const OSStatus status = (*driver())->IsPropertySettable(reference, object, 0, address, out);
    Fuzz::require(isOneOf(status, {kAudioHardwareNoError, kAudioHardwareIllegalOperationError,
                                   kAudioHardwareUnknownPropertyError}),
                  "IsPropertySettable answers a documented status");
    if (status != kAudioHardwareNoError) {
        Fuzz::require(nullOut || b.settable.untouchedBeyond(0), "a refused answer writes nothing");
        return;
    }
    Fuzz::require(*out == 0 || *out == 1, "settable is a Boolean");
}

// The bytes of a write: raw input, or a rate or a stream format near the one the driver runs.
void fillWriteData(FuzzedDataProvider& in, std::byte* data, std::size_t size) {
    // Returns without consuming input, since there is no byte to fill.
    if (data == nullptr || size == 0) {
        return;
    }
    alignas(8) std::array<std::byte, 64> made{};
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {
        const std::string raw = in.ConsumeBytesAsString(size);
        std::memcpy(data, raw.data(), raw.size());
        return;
    }
    case 1: {
        // Rates that are easy to compare wrongly: -0.0 equals 0.0 but has other bits, NaN is
        // unequal even to itself, and 48000.000000000007 rounds to the next double above 48000.
        const double rate = in.PickValueInArray({48000.0, 44100.0, 0.0, -0.0, 48000.000000000007,
                                                 std::numeric_limits<double>::quiet_NaN(),
                                                 std::numeric_limits<double>::infinity()});
        std::memcpy(made.data(), &rate, sizeof rate);
        break;
    }
    default: {
        // Some fields are fixed to plausible values half of the time, so that a format can get
        // past the checks on rate, format ID or channels and reach those on the remaining fields.
        AudioStreamBasicDescription format{};
        format.mSampleRate = in.ConsumeBool() ? 48000.0 : in.ConsumeFloatingPoint<double>();
        format.mFormatID = in.ConsumeBool() ? kAudioFormatLinearPCM : in.ConsumeIntegral<UInt32>();
        format.mFormatFlags = in.ConsumeIntegral<UInt32>();
        format.mBytesPerFrame = in.ConsumeIntegral<UInt32>();
        format.mChannelsPerFrame = in.ConsumeBool() ? 2 : in.ConsumeIntegral<UInt32>();
        format.mBitsPerChannel = in.ConsumeIntegral<UInt32>();
        std::memcpy(made.data(), &format, sizeof format);
        break;
    }
    }
    // A size below 64 cuts the value short: a size of 4 gets only the first half of a rate. Past
    // 64 bytes the buffer keeps the pattern from place().
    std::memcpy(data, made.data(), size < made.size() ? size : made.size());
}

void setData(FuzzedDataProvider& in, AudioServerPlugInDriverRef reference, AudioObjectID object,
             const AudioObjectPropertyAddress* address, const Qualifier& qualifier) {
    Buffers& b = buffers();
    const UInt32 dataSize = pickSize(in);
    const bool nullData = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    std::byte* data = nullData ? nullptr : b.data.place(dataSize);
    // The driver is told dataSize, but no more than the capacity really exists. Filling and
    // comparing use this smaller number, as the full claim would run into the inaccessible page.
    const std::size_t placed = dataSize < b.data.capacity() ? dataSize : b.data.capacity();
    fillWriteData(in, data, placed);
    std::array<std::byte, 8192> before{};
    // Taken after the fill and before the call, so that a difference found afterwards can only
    // come from the call.
    if (data != nullptr) {
        std::memcpy(before.data(), data, placed);
    }
    const OSStatus status = (*driver())->SetPropertyData(
        reference, object, 0, address, qualifier.size(), qualifier.data(), dataSize, data);
    Fuzz::require(
        isOneOf(status,
                {kAudioHardwareNoError, kAudioHardwareIllegalOperationError,
                 kAudioHardwareUnknownPropertyError, kAudioHardwareBadPropertySizeError,
                 kAudioHardwareUnsupportedOperationError, kAudioDeviceUnsupportedFormatError}),
        "SetPropertyData answers a documented status");
    Fuzz::require(data == nullptr || std::memcmp(before.data(), data, placed) == 0,
                  "a write leaves the caller's data as it was");
    if (status == kAudioHardwareNoError) {
        Fuzz::require(data != nullptr && address != nullptr && reference == driver(),
                      "a write without data or driver is refused");
    }
}

} // namespace

// Loads the driver before fuzzing starts, so that libFuzzer counts the module's coverage from the
// first input on.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    driver();
    return 0;
}

// The driver is not reset between inputs: IO that one input starts and does not stop is still
// running when the next input begins, so a result can depend on the inputs before it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider in(bytes, size);
    // Sixteen calls bound the time one input can take. A call that begins with too few bytes still
    // runs, with its missing values decoded as their minimums.
    for (int call = 0; call < 16 && in.remaining_bytes() > 0; ++call) {
        // The order of these draws decides what a stored input means. Adding, removing or moving
        // one makes existing corpus files decode to different calls.
        const Entry entry = in.ConsumeEnum<Entry>();
        const AudioServerPlugInDriverRef reference = pickReference(in);
        const AudioObjectID object = pickObject(in);
        const AudioObjectPropertyAddress address = pickAddress(in);
        const AudioObjectPropertyAddress* addressOrNull =
            in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &address;
        // Built for every entry, also for those that take no qualifier, so that the draws before
        // the switch do not depend on the entry. It lives until the end of this pass of the loop.
        const Qualifier qualifier(in, buffers().qualifier);
        switch (entry) {
        // The answer is not looked at, because with a null or foreign reference there is nothing
        // to compare it with. The comparison with the data size is made in getDataSize.
        case Entry::hasProperty:
            (*driver())->HasProperty(reference, object, 0, addressOrNull);
            break;
        case Entry::isSettable:
            isSettable(in, reference, object, addressOrNull);
            break;
        case Entry::dataSize:
            getDataSize(in, reference, object, addressOrNull, qualifier);
            break;
        case Entry::data:
            getData(in, reference, object, addressOrNull, qualifier);
            break;
        case Entry::setData:
            setData(in, reference, object, addressOrNull, qualifier);
            break;
        // Starts and stops are neither paired nor limited to the device, and their status is
        // ignored. They serve to change the state in which the later property calls are answered.
        case Entry::startIO:
            (*driver())->StartIO(reference, object, 0);
            break;
        case Entry::stopIO:
            (*driver())->StopIO(reference, object, 0);
            break;
        }
    }
    return 0;
}

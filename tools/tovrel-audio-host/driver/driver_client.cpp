/*
 * Reads the driver's properties through its function table and makes lists, strings and printable
 * codes of them. Both objectList and string go through read, which asks for the size before the
 * data. They return something empty when the read fails, so a caller that must tell failure from
 * an empty property has to use read and its status.
 */
#include "driver_client.hpp"

#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <cctype>

namespace AudioHost {

bool DriverClient::has(AudioObjectID object, const AudioObjectPropertyAddress& address) const {
    return table().HasProperty(driver_, object, 0, &address) != 0;
}

bool DriverClient::settable(AudioObjectID object, const AudioObjectPropertyAddress& address) const {
    Boolean answer = 0;
    // A driver that answers with an error counts as not settable, whatever it left in the answer.
    return table().IsPropertySettable(driver_, object, 0, &address, &answer) == 0 && answer != 0;
}

PropertyRead DriverClient::read(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                const void* qualifier, UInt32 qualifierSize) const {
    PropertyRead result;
    UInt32 size = 0;
    result.status =
        table().GetPropertyDataSize(driver_, object, 0, &address, qualifierSize, qualifier, &size);
    if (!result.ok()) {
        return result;
    }
    // One spare byte keeps the buffer non-empty for a property of size 0.
    result.bytes.resize(size + 1);
    UInt32 written = 0;
    result.status = table().GetPropertyData(driver_, object, 0, &address, qualifierSize, qualifier,
                                            size, &written, result.bytes.data());
    // The spare byte goes again here. The smaller count wins, so a driver that claims more than it
    // was given room for adds nothing, and a failed read leaves no bytes.
    result.bytes.resize(result.ok() ? std::min(written, size) : 0);
    return result;
}

std::vector<AudioObjectID>
DriverClient::objectList(AudioObjectID object, const AudioObjectPropertyAddress& address) const {
    const PropertyRead list = read(object, address);
    // The division drops an incomplete id at the end: 10 bytes make two ids.
    std::vector<AudioObjectID> ids(list.bytes.size() / sizeof(AudioObjectID));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::memcpy(&ids[i], list.bytes.data() + i * sizeof(AudioObjectID), sizeof ids[i]);
    }
    return ids;
}

std::string DriverClient::string(AudioObjectID object,
                                 const AudioObjectPropertyAddress& address) const {
    const PropertyRead value = read(object, address);
    // Only a value of exactly one pointer's size may be taken as a string reference.
    if (!value.ok() || value.bytes.size() != sizeof(CFStringRef)) {
        return {};
    }
    const auto text = cfText(value.as<CFStringRef>());
    // The audio server owns what it reads; the driver's strings are constants, so this costs
    // nothing, but a host does it all the same.
    CFRelease(value.as<CFStringRef>());
    return text;
}

AudioObjectPropertyAddress globalAddress(AudioObjectPropertySelector selector,
                                         AudioObjectPropertyScope scope) {
    return AudioObjectPropertyAddress{selector, scope, kAudioObjectPropertyElementMain};
}

// Goes from the high byte down, so 0x77686174 becomes 'what'. One unprintable byte turns the whole
// code into a decimal number.
std::string codeText(UInt32 code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((code >> shift) & 0xFF);
        if (!std::isprint(static_cast<unsigned char>(c))) {
            return std::to_string(code);
        }
        text += c;
    }
    return "'" + text + "'";
}

std::string statusText(OSStatus status) {
    if (status == 0) {
        return "0";
    }
    const std::string code = codeText(static_cast<UInt32>(status));
    // The opening quote tells whether codeText found four characters. If not, the signed status is
    // printed, since codeText would show -50 as 4294967246.
    return code.front() == '\'' ? code : std::to_string(status);
}

std::string cfText(CFStringRef string) {
    if (string == nullptr) {
        return {};
    }
    // The length counts UTF-16 units, and none needs more than three bytes in UTF-8, so four each
    // plus the terminator is enough: 5 units get 21 bytes.
    std::vector<char> buffer(static_cast<std::size_t>(CFStringGetLength(string)) * 4 + 1);
    if (!CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()),
                            kCFStringEncodingUTF8)) {
        return {};
    }
    return buffer.data();
}

} // namespace AudioHost

/*
 * Prints the driver's objects as an indented tree, one line for each property an object has. The
 * walk starts at the plug-in object: printObject reads an object's class, picks the property table
 * for it, has printProperty write each row, then goes on to the owned objects. valueText turns the
 * raw bytes of a read into words according to the row's kind. One set of IDs is passed through the
 * whole walk, so it must start empty for each listing.
 */
#include "object_listing.hpp"

#include "property_names.hpp"

#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>
#include <iomanip>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace AudioHost {
namespace {

// The longest name in the tables, "zero time stamp period (frames)", has 31 characters, so at
// least two spaces follow each name. setw does not cut: a name of 33 characters or more would
// touch the code after it.
constexpr int kNameWidth = 33;

// %g keeps six significant digits and drops trailing zeros: 44100 gives "44100", but 2822400 gives
// "2.8224e+06".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Splits the bytes into whole entries and drops a remainder: 10 bytes of 4-byte IDs give 2. Entry
// must be trivially copyable, since each one is filled by memcpy.
template <typename Entry>
std::vector<Entry> entries(const PropertyRead& value) {
    std::vector<Entry> out(value.bytes.size() / sizeof(Entry));
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::memcpy(&out[i], value.bytes.data() + i * sizeof(Entry), sizeof(Entry));
    }
    return out;
}

std::string idList(const PropertyRead& value) {
    const auto ids = entries<AudioObjectID>(value);
    if (ids.empty()) {
        return "(none)";
    }
    std::string text;
    for (AudioObjectID id : ids) {
        text += (text.empty() ? "" : ", ") + std::to_string(id);
    }
    return text;
}

// For packed float PCM at 48000 Hz with 2 channels, 32 bits and 8 bytes a frame this gives "48000
// Hz, 2 ch, 32-bit float, packed, interleaved, little-endian (8 bytes a frame)". The flags are
// read this way for linear PCM only; another format shows its code instead.
std::string formatText(const AudioStreamBasicDescription& f) {
    std::ostringstream text;
    text << number(f.mSampleRate) << " Hz, " << f.mChannelsPerFrame << " ch, " << f.mBitsPerChannel
         << "-bit";
    if (f.mFormatID == kAudioFormatLinearPCM) {
        text << ((f.mFormatFlags & kAudioFormatFlagIsFloat) ? " float" : " integer");
        text << ((f.mFormatFlags & kAudioFormatFlagIsPacked) ? ", packed" : "");
        text << ((f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) ? ", non-interleaved"
                                                                     : ", interleaved");
        text << ((f.mFormatFlags & kAudioFormatFlagIsBigEndian) ? ", big-endian"
                                                                : ", little-endian");
    } else {
        text << " " << codeText(f.mFormatID);
    }
    text << " (" << f.mBytesPerFrame << " bytes a frame)";
    return text.str();
}

// Expects a read that succeeded; printProperty writes the error text itself otherwise. The kind
// must fit the property's real type, because the bytes are copied into that type unchecked.
std::string valueText(const DriverClient& client, AudioObjectID object,
                      const PropertyName& property, const PropertyRead& value) {
    switch (property.kind) {
    case ValueKind::code:
        return codeText(value.as<UInt32>());
    case ValueKind::number:
    case ValueKind::objectID:
        return std::to_string(value.as<UInt32>());
    case ValueKind::flag:
        return value.as<UInt32>() != 0 ? "yes" : "no";
    case ValueKind::direction:
        return value.as<UInt32>() == 1 ? "input" : "output";
    case ValueKind::objectList:
        return idList(value);
    case ValueKind::string: {
        const auto string = value.as<CFStringRef>();
        const std::string text = "\"" + cfText(string) + "\"";
        // The reference that came with the read is released here, after cfText has made its own
        // copy of the text. The same PropertyRead must therefore not be shown twice. CFRelease
        // must not be given null, hence the test.
        if (string != nullptr) {
            CFRelease(string);
        }
        return text;
    }
    case ValueKind::sampleRate:
        return number(value.as<Float64>()) + " Hz";
    case ValueKind::rateRanges: {
        std::string text;
        for (const AudioValueRange& range : entries<AudioValueRange>(value)) {
            text += (text.empty() ? "" : ", ") + number(range.mMinimum) + " to " +
                    number(range.mMaximum) + " Hz";
        }
        return text;
    }
    case ValueKind::channelPair: {
        // Needs exactly two entries, 8 bytes; an answer of another length shows as "?".
        const auto pair = entries<UInt32>(value);
        return pair.size() == 2 ? std::to_string(pair[0]) + " and " + std::to_string(pair[1]) : "?";
    }
    case ValueKind::format:
        return formatText(value.as<AudioStreamBasicDescription>());
    case ValueKind::rangedFormats: {
        std::string text;
        for (const auto& ranged : entries<AudioStreamRangedDescription>(value)) {
            text += (text.empty() ? "" : "; ") + formatText(ranged.mFormat) + " at " +
                    number(ranged.mSampleRateRange.mMinimum) + " to " +
                    number(ranged.mSampleRateRange.mMaximum) + " Hz";
        }
        return text;
    }
    case ValueKind::uidToDevice: {
        // Asked as the server asks it: with the UID of each device, and with one that names none.
        std::string text;
        std::vector<std::string> uids;
        for (AudioObjectID device :
             client.objectList(object, globalAddress(kAudioPlugInPropertyDeviceList))) {
            uids.push_back(client.string(device, globalAddress(kAudioDevicePropertyDeviceUID)));
        }
        uids.push_back("NoSuchDevice_UID");
        for (const std::string& uid : uids) {
            const CFStringRef string =
                CFStringCreateWithCString(nullptr, uid.c_str(), kCFStringEncodingUTF8);
            // The qualifier is the string reference itself, so its address and the size of a
            // pointer are passed, not the characters. The string is released only after the read
            // has used it.
            const PropertyRead found =
                client.read(object, globalAddress(property.selector), &string, sizeof string);
            CFRelease(string);
            text += (text.empty() ? "" : ", ") + ("\"" + uid + "\" -> ") +
                    (found.ok() ? std::to_string(found.as<UInt32>()) : statusText(found.status));
        }
        return text;
    }
    }
    // The switch has no default label, so a compiler can warn when a new ValueKind is left without
    // a case.
    return "?";
}

void printProperty(const DriverClient& client, AudioObjectID object, const PropertyName& property,
                   const std::string& indent, std::ostream& out) {
    const AudioObjectPropertyScope scopes[] = {kAudioObjectPropertyScopeGlobal,
                                               kAudioObjectPropertyScopeInput,
                                               kAudioObjectPropertyScopeOutput};
    const auto label = [&](const std::string& text) {
        out << indent << std::left << std::setw(kNameWidth) << text;
    };
    // Presence is asked at the global scope only, even for a row that is then read by scope: a
    // property missing there gets no line at all.
    if (!client.has(object, globalAddress(property.selector))) {
        return;
    }
    const std::string settable =
        client.settable(object, globalAddress(property.selector)) ? "  (settable)" : "";
    label(property.name);
    // std::left is still in force from label(), while setw holds for one item. A quoted
    // four-character code takes 6 characters, so 8 leaves two spaces before the value.
    out << std::setw(8) << codeText(property.selector);
    if (!property.byScope) {
        const PropertyRead value = client.read(object, globalAddress(property.selector));
        out << (value.ok() ? valueText(client, object, property, value)
                           : "error " + statusText(value.status))
            << settable << "\n";
        return;
    }
    // Must stay in the order of `scopes`, since one index picks from both arrays.
    const char* scopeNames[] = {"global", "input", "output"};
    std::string text;
    // The three answers share one line, such as "global: 2, 3 | input: 3 | output: 2". A scope
    // that fails shows its error in its place and the others are still read.
    for (std::size_t i = 0; i < std::size(scopes); ++i) {
        const PropertyRead value = client.read(object, globalAddress(property.selector, scopes[i]));
        text += (i ? " | " : "") + std::string(scopeNames[i]) + ": " +
                (value.ok() ? valueText(client, object, property, value)
                            : "error " + statusText(value.status));
    }
    out << text << settable << "\n";
}

// Depth first: an object's own lines come before those of the objects it owns, which are indented
// by 4 more spaces a level. Because `shown` is shared by reference, the recursion ends even when
// two objects claim to own each other.
void printObject(const DriverClient& client, AudioObjectID object, int depth,
                 std::set<AudioObjectID>& shown, std::ostream& out) {
    // Each object once, whatever a driver claims to own.
    if (!shown.insert(object).second) {
        return;
    }
    const std::string indent(static_cast<std::size_t>(depth) * 4, ' ');
    const PropertyRead classID = client.read(object, globalAddress(kAudioObjectPropertyClass));
    std::span<const PropertyName> properties;
    std::string heading;
    // A class that cannot be read counts as 0 and lands in the default branch, which returns
    // before the owned objects are visited, so nothing below such an object is reached through it.
    switch (classID.ok() ? classID.as<UInt32>() : 0) {
    case kAudioPlugInClassID:
        properties = plugInProperties();
        heading = "Plug-in " + std::to_string(object);
        break;
    case kAudioDeviceClassID:
        properties = deviceProperties();
        heading = "Device " + std::to_string(object) + " \"" +
                  client.string(object, globalAddress(kAudioObjectPropertyName)) + "\"";
        break;
    case kAudioStreamClassID: {
        properties = streamProperties();
        const PropertyRead direction =
            client.read(object, globalAddress(kAudioStreamPropertyDirection));
        heading = "Stream " + std::to_string(object) +
                  (direction.as<UInt32>() == 1 ? " (input)" : " (output)");
        break;
    }
    default:
        out << indent << "Object " << object << ": unknown class (" << statusText(classID.status)
            << ")\n";
        return;
    }
    out << indent << heading << "\n";
    for (const PropertyName& property : properties) {
        printProperty(client, object, property, indent + "  ", out);
    }
    for (AudioObjectID owned :
         client.objectList(object, globalAddress(kAudioObjectPropertyOwnedObjects))) {
        // printObject makes this test too, but by then the blank line would already be written for
        // an object that prints nothing.
        if (!shown.contains(owned)) {
            out << "\n";
            printObject(client, owned, depth + 1, shown, out);
        }
    }
}

} // namespace

void listObjects(const DriverClient& client, std::ostream& out) {
    std::set<AudioObjectID> shown;
    printObject(client, kAudioObjectPlugInObject, 0, shown, out);
}

} // namespace AudioHost

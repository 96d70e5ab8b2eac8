#include "runtime.hpp"

#include <algorithm>
#include <cstring>

namespace {

CFStringRef checked(CFStringRef string, const char* function) {
    if (StandinCF::base(string, function).typeID != __kCFStringTypeID) {
        StandinCF::fail(function, "not a string");
    }
    return string;
}

bool isAscii(const char* bytes, std::size_t count) {
    return std::all_of(bytes, bytes + count,
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool encodable(const char* bytes, std::size_t count, CFStringEncoding encoding) {
    if (encoding == kCFStringEncodingASCII) {
        return isAscii(bytes, count);
    }
    return encoding == kCFStringEncodingUTF8;
}

unsigned char folded(char c, bool caseInsensitive) {
    auto byte = static_cast<unsigned char>(c);
    if (caseInsensitive && byte >= 'A' && byte <= 'Z') {
        byte = static_cast<unsigned char>(byte - 'A' + 'a');
    }
    return byte;
}

} // namespace

extern "C" CFTypeID CFStringGetTypeID(void) {
    return __kCFStringTypeID;
}

extern "C" CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr,
                                                 CFStringEncoding encoding) {
    if (cStr == nullptr) {
        return nullptr;
    }
    const std::size_t count = std::strlen(cStr);
    if (!encodable(cStr, count, encoding)) {
        return nullptr;
    }
    auto* text = new char[count + 1];
    std::memcpy(text, cStr, count + 1);
    auto* block = new StandinCF::Heap<__CFString>{
        __CFString{{__kCFStringTypeID, 0}, text, static_cast<CFIndex>(count)}, 1};
    return &block->object;
}

extern "C" CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                              CFStringCompareFlags compareOptions) {
    const CFStringRef a = checked(theString1, "CFStringCompare");
    const CFStringRef b = checked(theString2, "CFStringCompare");
    const bool caseInsensitive = (compareOptions & kCFCompareCaseInsensitive) != 0;
    const auto common = static_cast<std::size_t>(std::min(a->byteCount, b->byteCount));
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char x = folded(a->bytes[i], caseInsensitive);
        const unsigned char y = folded(b->bytes[i], caseInsensitive);
        if (x != y) {
            return x < y ? kCFCompareLessThan : kCFCompareGreaterThan;
        }
    }
    if (a->byteCount == b->byteCount) {
        return kCFCompareEqualTo;
    }
    return a->byteCount < b->byteCount ? kCFCompareLessThan : kCFCompareGreaterThan;
}

extern "C" CFIndex CFStringGetLength(CFStringRef theString) {
    const CFStringRef string = checked(theString, "CFStringGetLength");
    CFIndex units = 0;
    for (CFIndex i = 0; i < string->byteCount; ++i) {
        const auto byte = static_cast<unsigned char>(string->bytes[i]);
        if ((byte & 0xC0) != 0x80) {
            units += byte >= 0xF0 ? 2 : 1; // four-byte sequences take a surrogate pair
        }
    }
    return units;
}

extern "C" Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                                      CFStringEncoding encoding) {
    const CFStringRef string = checked(theString, "CFStringGetCString");
    const auto count = static_cast<std::size_t>(string->byteCount);
    if (buffer == nullptr || bufferSize <= string->byteCount ||
        !encodable(string->bytes, count, encoding)) {
        return 0;
    }
    std::memcpy(buffer, string->bytes, count);
    buffer[count] = '\0';
    return 1;
}

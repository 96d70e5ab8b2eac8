#pragma once

#include <CoreFoundation/CFBase.h>

#include <cstddef>

using CFStringEncoding = UInt32;
using CFStringCompareFlags = CFOptionFlags;

enum : CFStringEncoding {
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
};

enum : CFStringCompareFlags {
    kCFCompareCaseInsensitive = 1,
};

// A string holds its text as UTF-8 bytes. A CFSTR constant is a static object made at compile
// time, so taking one costs nothing and never allocates.
struct __CFString {
    __CFRuntimeBase base;
    const char* bytes;
    CFIndex byteCount;
};

inline constexpr UInt32 __kCFStringTypeID = 7;

template <std::size_t N>
struct __CFStringLiteral {
    char text[N];
    constexpr __CFStringLiteral(const char (&literal)[N]) {
        for (std::size_t i = 0; i < N; ++i) {
            text[i] = literal[i];
        }
    }
};

template <__CFStringLiteral Literal>
inline constexpr __CFString __kCFConstantString{
    {__kCFStringTypeID, 1}, Literal.text, static_cast<CFIndex>(sizeof(Literal.text) - 1)};

#define CFSTR(cStr) (&::__kCFConstantString<::__CFStringLiteral(cStr)>)

extern "C" {
CFTypeID CFStringGetTypeID(void);
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                      CFStringEncoding encoding);
CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions);
// Length in UTF-16 code units, as on the Mac.
CFIndex CFStringGetLength(CFStringRef theString);
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
}

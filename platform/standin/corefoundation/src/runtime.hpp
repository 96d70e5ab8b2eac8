#pragma once

// How the stand-in keeps the objects that CoreFoundation calls create: a created object is a
// heap block whose first member is the public object, followed by its reference count, so the
// public reference converts back to its block.

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFUUID.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace StandinCF {

inline constexpr UInt32 uuidTypeID = 9;

template <typename Public>
struct Heap {
    Public object;
    std::atomic<CFIndex> references;
};
static_assert(std::is_standard_layout_v<Heap<__CFString>>);
static_assert(std::is_standard_layout_v<Heap<__CFUUID>>);

template <typename Public>
Heap<Public>* heap(CFTypeRef cf) {
    return reinterpret_cast<Heap<Public>*>(const_cast<void*>(cf));
}

// The Mac stops the process on misuse such as a null reference; so does the stand-in, with a
// message, so that a test cannot pass over it.
[[noreturn]] inline void fail(const char* function, const char* what) {
    std::fprintf(stderr, "%s: %s\n", function, what);
    std::abort();
}

inline const __CFRuntimeBase& base(CFTypeRef cf, const char* function) {
    if (cf == nullptr) {
        fail(function, "null reference");
    }
    return *static_cast<const __CFRuntimeBase*>(cf);
}

} // namespace StandinCF

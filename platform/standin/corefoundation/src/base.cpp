#include "runtime.hpp"

#include <cstring>

extern "C" {
const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorSystemDefault = nullptr;
}

namespace {

std::atomic<CFIndex>& references(CFTypeRef cf, const char* function) {
    switch (StandinCF::base(cf, function).typeID) {
    case __kCFStringTypeID:
        return StandinCF::heap<__CFString>(cf)->references;
    case StandinCF::uuidTypeID:
        return StandinCF::heap<__CFUUID>(cf)->references;
    default:
        StandinCF::fail(function, "not a CoreFoundation object");
    }
}

void destroy(CFTypeRef cf) {
    if (StandinCF::base(cf, "CFRelease").typeID == __kCFStringTypeID) {
        auto* block = StandinCF::heap<__CFString>(cf);
        delete[] block->object.bytes;
        delete block;
    } else {
        delete StandinCF::heap<__CFUUID>(cf);
    }
}

bool equalStrings(CFStringRef a, CFStringRef b) {
    return a->byteCount == b->byteCount &&
           std::memcmp(a->bytes, b->bytes, static_cast<std::size_t>(a->byteCount)) == 0;
}

bool equalUUIDs(CFUUIDRef a, CFUUIDRef b) {
    return std::memcmp(&a->bytes, &b->bytes, sizeof(CFUUIDBytes)) == 0;
}

} // namespace

extern "C" CFTypeRef CFRetain(CFTypeRef cf) {
    if (StandinCF::base(cf, "CFRetain").isConstant == 0) {
        references(cf, "CFRetain").fetch_add(1, std::memory_order_relaxed);
    }
    return cf;
}

extern "C" void CFRelease(CFTypeRef cf) {
    if (StandinCF::base(cf, "CFRelease").isConstant != 0) {
        return;
    }
    if (references(cf, "CFRelease").fetch_sub(1, std::memory_order_acq_rel) == 1) {
        destroy(cf);
    }
}

extern "C" Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
    const __CFRuntimeBase& a = StandinCF::base(cf1, "CFEqual");
    const __CFRuntimeBase& b = StandinCF::base(cf2, "CFEqual");
    if (cf1 == cf2) {
        return 1;
    }
    if (a.typeID != b.typeID) {
        return 0;
    }
    switch (a.typeID) {
    case __kCFStringTypeID:
        return equalStrings(static_cast<CFStringRef>(cf1), static_cast<CFStringRef>(cf2)) ? 1 : 0;
    case StandinCF::uuidTypeID:
        return equalUUIDs(static_cast<CFUUIDRef>(cf1), static_cast<CFUUIDRef>(cf2)) ? 1 : 0;
    default:
        return 0;
    }
}

extern "C" CFTypeID CFGetTypeID(CFTypeRef cf) {
    return StandinCF::base(cf, "CFGetTypeID").typeID;
}

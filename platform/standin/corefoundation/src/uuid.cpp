#include "runtime.hpp"

#include <cstring>
#include <deque>
#include <mutex>

namespace {

// Constant UUIDs are made once per value and kept to the end of the process; a deque keeps
// their addresses stable as it grows.
std::mutex constantsLock;
std::deque<__CFUUID> constants;

} // namespace

extern "C" CFTypeID CFUUIDGetTypeID(void) {
    return StandinCF::uuidTypeID;
}

extern "C" CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 byte0, UInt8 byte1,
                                                    UInt8 byte2, UInt8 byte3, UInt8 byte4,
                                                    UInt8 byte5, UInt8 byte6, UInt8 byte7,
                                                    UInt8 byte8, UInt8 byte9, UInt8 byte10,
                                                    UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                                    UInt8 byte14, UInt8 byte15) {
    const CFUUIDBytes bytes{byte0, byte1, byte2,  byte3,  byte4,  byte5,  byte6,  byte7,
                            byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15};
    const std::scoped_lock lock(constantsLock);
    for (const __CFUUID& known : constants) {
        if (std::memcmp(&known.bytes, &bytes, sizeof bytes) == 0) {
            return &known;
        }
    }
    return &constants.emplace_back(__CFUUID{{StandinCF::uuidTypeID, 1}, bytes});
}

extern "C" CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) {
    auto* block = new StandinCF::Heap<__CFUUID>{__CFUUID{{StandinCF::uuidTypeID, 0}, bytes}, 1};
    return &block->object;
}

extern "C" CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
    if (StandinCF::base(uuid, "CFUUIDGetUUIDBytes").typeID != StandinCF::uuidTypeID) {
        StandinCF::fail("CFUUIDGetUUIDBytes", "not a UUID");
    }
    return uuid->bytes;
}

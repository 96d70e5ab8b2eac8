#pragma once

// The COM-style basics of CFPlugIn: result codes, interface identifiers and IUnknown.

#include <CoreFoundation/CFUUID.h>

using HRESULT = SInt32;
using ULONG = UInt32;
using LPVOID = void*;
using REFIID = CFUUIDBytes;

#define S_OK static_cast<HRESULT>(0x00000000)
#define E_NOINTERFACE static_cast<HRESULT>(0x80000004)

#define IUnknownUUID                                                                               \
    CFUUIDGetConstantUUIDWithBytes(kCFAllocatorSystemDefault, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  \
                                   0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

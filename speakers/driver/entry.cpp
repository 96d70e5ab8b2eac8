// The driver's door: the CFPlugIn factory, the interface table through which the audio server
// reaches every entry point, and the COM-style identity. Each entry point checks its driver
// argument here, first, and hands the rest to the part of the driver that answers it.

#include "driver_state.hpp"
#include "io_clock.hpp"
#include "loopback_ring.hpp"
#include "property_catalogue.hpp"

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>

using namespace TovrelSpeakers;

namespace {

// Declared ahead of their bodies because gInterface below takes their addresses, while the bodies
// need driverRef, which in turn needs gInterface.
HRESULT TL_QueryInterface(void* inDriver, REFIID inUUID, LPVOID* outInterface);
ULONG TL_AddRef(void* inDriver);
ULONG TL_Release(void* inDriver);
OSStatus TL_Initialize(AudioServerPlugInDriverRef inDriver, AudioServerPlugInHostRef inHost);
OSStatus TL_CreateDevice(AudioServerPlugInDriverRef inDriver, CFDictionaryRef inDescription,
                         const AudioServerPlugInClientInfo* inClientInfo,
                         AudioObjectID* outDeviceObjectID);
OSStatus TL_DestroyDevice(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID);
OSStatus TL_AddDeviceClient(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                            const AudioServerPlugInClientInfo* inClientInfo);
OSStatus TL_RemoveDeviceClient(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                               const AudioServerPlugInClientInfo* inClientInfo);
OSStatus TL_PerformConfigChange(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                                UInt64 inChangeAction, void* inChangeInfo);
OSStatus TL_AbortConfigChange(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                              UInt64 inChangeAction, void* inChangeInfo);
Boolean TL_HasProperty(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID,
                       pid_t inClientProcessID, const AudioObjectPropertyAddress* inAddress);
OSStatus TL_IsPropertySettable(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID,
                               pid_t inClientProcessID, const AudioObjectPropertyAddress* inAddress,
                               Boolean* outIsSettable);
OSStatus TL_GetPropertyDataSize(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID,
                                pid_t inClientProcessID,
                                const AudioObjectPropertyAddress* inAddress,
                                UInt32 inQualifierDataSize, const void* inQualifierData,
                                UInt32* outDataSize);
OSStatus TL_GetPropertyData(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID,
                            pid_t inClientProcessID, const AudioObjectPropertyAddress* inAddress,
                            UInt32 inQualifierDataSize, const void* inQualifierData,
                            UInt32 inDataSize, UInt32* outDataSize, void* outData);
OSStatus TL_SetPropertyData(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID,
                            pid_t inClientProcessID, const AudioObjectPropertyAddress* inAddress,
                            UInt32 inQualifierDataSize, const void* inQualifierData,
                            UInt32 inDataSize, const void* inData);
OSStatus TL_StartIO(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                    UInt32 inClientID);
OSStatus TL_StopIO(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                   UInt32 inClientID);
OSStatus TL_GetZeroTimeStamp(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                             UInt32 inClientID, Float64* outSampleTime, UInt64* outHostTime,
                             UInt64* outSeed);
OSStatus TL_WillDoIOOperation(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                              UInt32 inClientID, UInt32 inOperationID, Boolean* outWillDo,
                              Boolean* outWillDoInPlace);
OSStatus TL_BeginIOOperation(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                             UInt32 inClientID, UInt32 inOperationID, UInt32 inIOBufferFrameSize,
                             const AudioServerPlugInIOCycleInfo* inIOCycleInfo);
OSStatus TL_DoIOOperation(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                          AudioObjectID inStreamObjectID, UInt32 inClientID, UInt32 inOperationID,
                          UInt32 inIOBufferFrameSize,
                          const AudioServerPlugInIOCycleInfo* inIOCycleInfo, void* ioMainBuffer,
                          void* ioSecondaryBuffer);
OSStatus TL_EndIOOperation(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                           UInt32 inClientID, UInt32 inOperationID, UInt32 inIOBufferFrameSize,
                           const AudioServerPlugInIOCycleInfo* inIOCycleInfo);

// The initialisers are positional, so their order must follow the SDK's struct: a reserved slot
// left null, the three COM methods, then the driver calls. Some entries share a signature, such as
// TL_StartIO and TL_StopIO, and swapping those would still compile while the server called the
// wrong one.
AudioServerPlugInDriverInterface gInterface = {
    nullptr,
    TL_QueryInterface,
    TL_AddRef,
    TL_Release,
    TL_Initialize,
    TL_CreateDevice,
    TL_DestroyDevice,
    TL_AddDeviceClient,
    TL_RemoveDeviceClient,
    TL_PerformConfigChange,
    TL_AbortConfigChange,
    TL_HasProperty,
    TL_IsPropertySettable,
    TL_GetPropertyDataSize,
    TL_GetPropertyData,
    TL_SetPropertyData,
    TL_StartIO,
    TL_StopIO,
    TL_GetZeroTimeStamp,
    TL_WillDoIOOperation,
    TL_BeginIOOperation,
    TL_DoIOOperation,
    TL_EndIOOperation,
};
// AudioServerPlugInDriverRef is a pointer to a pointer to the table, as COM lays out an object, so
// this variable stands for the whole driver object. It is static, and the reference count
// therefore frees nothing when it reaches zero.
AudioServerPlugInDriverInterface* gInterfacePtr = &gInterface;

// The driver reference is the address of gInterfacePtr; nothing else is.
AudioServerPlugInDriverRef driverRef() {
    return &gInterfacePtr;
}

// Compares addresses and reads nothing through the argument, so a null or stray pointer is simply
// unequal. The void pointer parameter serves both the COM methods and the calls that take a typed
// driver reference.
bool isDriver(const void* reference) {
    return reference == driverRef();
}

// CFEqual compares by value, so a UUID object built from the caller's bytes matches the constant.
// Neither argument may be null.
bool sameUUID(CFUUIDRef uuid, CFUUIDRef known) {
    return CFEqual(uuid, known) != 0;
}

// Offers the one interface table under two identities, IUnknown and the audio server driver
// interface. Success adds a reference that the caller gives back through TL_Release; a failure
// leaves the count alone.
HRESULT TL_QueryInterface(void* inDriver, REFIID inUUID, LPVOID* outInterface) {
    if (!isDriver(inDriver) || outInterface == nullptr) {
        return kAudioHardwareBadObjectError;
    }
    // The UUID arrives as raw bytes, so a CFUUID object is made for the comparison. Under the
    // Create rule it is ours to release.
    const CFUUIDRef requested = CFUUIDCreateFromUUIDBytes(nullptr, inUUID);
    const bool offered = sameUUID(requested, IUnknownUUID) ||
                         sameUUID(requested, kAudioServerPlugInDriverInterfaceUUID);
    // Both comparisons are done by now, and releasing ahead of the test below lets the refusal
    // path and the success path share one release.
    CFRelease(requested);
    if (!offered) {
        return E_NOINTERFACE;
    }
    // Counted before the pointer is handed out, so the caller receives a reference that is already
    // held.
    gRefCount.fetch_add(1, std::memory_order_acq_rel);
    *outInterface = driverRef();
    return S_OK;
}

// Returns the count after the addition, or 0 for a foreign reference, which also leaves the count
// as it was.
ULONG TL_AddRef(void* inDriver) {
    if (!isDriver(inDriver)) {
        return 0;
    }
    // fetch_add yields the value before the addition: at a count of 2 it stores 3 and returns 2,
    // and the 1 added here reports 3.
    return gRefCount.fetch_add(1, std::memory_order_acq_rel) + 1;
}

// Returns the count that is left. A release with no reference outstanding is answered with 0 and
// changes nothing.
ULONG TL_Release(void* inDriver) {
    if (!isDriver(inDriver)) {
        return 0;
    }
    // The test for zero and the decrement are one atomic step, so the count never wraps.
    UInt32 count = gRefCount.load(std::memory_order_acquire);
    // A failed exchange reloads count with the current value, so the loop tests for zero again
    // before another try. If two threads release at a count of 1, one stores 0 and returns it, and
    // the other then sees 0 and leaves the loop.
    while (count != 0) {
        if (gRefCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
            return count - 1;
        }
    }
    return 0;
}

// The host reference is not kept: the driver never calls back into the audio server.
OSStatus TL_Initialize(AudioServerPlugInDriverRef inDriver, AudioServerPlugInHostRef) {
    if (!isDriver(inDriver)) {
        return kAudioHardwareBadObjectError;
    }
    // Until this has run, gHostTicksPerFrame is 0 and zeroTimeStamp answers that the device is not
    // running.
    takeHostTimeBase();
    return kAudioHardwareNoError;
}

// The devices are fixed: none is created or destroyed, whatever the arguments.
OSStatus TL_CreateDevice(AudioServerPlugInDriverRef, CFDictionaryRef,
                         const AudioServerPlugInClientInfo*, AudioObjectID*) {
    // The parameters are unnamed because none is read: the driver reference goes unchecked and no
    // device ID is written.
    return kAudioHardwareUnsupportedOperationError;
}

OSStatus TL_DestroyDevice(AudioServerPlugInDriverRef, AudioObjectID) {
    return kAudioHardwareUnsupportedOperationError;
}

// No per-client state and no configuration changes: these succeed and do nothing.
OSStatus TL_AddDeviceClient(AudioServerPlugInDriverRef, AudioObjectID,
                            const AudioServerPlugInClientInfo*) {
    return kAudioHardwareNoError;
}

OSStatus TL_RemoveDeviceClient(AudioServerPlugInDriverRef, AudioObjectID,
                               const AudioServerPlugInClientInfo*) {
    return kAudioHardwareNoError;
}

// A configuration change reaches a driver after it has asked the host for one. This driver keeps
// no host reference to ask with, so there is no pending change to carry out here or to drop in
// TL_AbortConfigChange.
OSStatus TL_PerformConfigChange(AudioServerPlugInDriverRef, AudioObjectID, UInt64, void*) {
    return kAudioHardwareNoError;
}

OSStatus TL_AbortConfigChange(AudioServerPlugInDriverRef, AudioObjectID, UInt64, void*) {
    return kAudioHardwareNoError;
}

// Having a property is defined as having a size for it, so this answer cannot drift from
// TL_GetPropertyDataSize. An unknown object, an unknown selector and a null address all come out
// as 0.
Boolean TL_HasProperty(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID, pid_t,
                       const AudioObjectPropertyAddress* inAddress) {
    UInt32 size = 0;
    // The conditional covers the whole && expression. isDriver stands first so that the catalogue
    // is not asked on behalf of a foreign reference, and size is a throwaway output that the
    // lookup insists on.
    return isDriver(inDriver) && propertyDataSize(inObjectID, inAddress, &size) == 0 ? 1 : 0;
}

OSStatus TL_IsPropertySettable(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID, pid_t,
                               const AudioObjectPropertyAddress* inAddress,
                               Boolean* outIsSettable) {
    // The property calls that return a status report a foreign driver reference as an illegal
    // operation, whereas the IO calls that check it report a bad object.
    if (!isDriver(inDriver)) {
        return kAudioHardwareIllegalOperationError;
    }
    return propertySettable(inObjectID, inAddress, outIsSettable);
}

// The qualifier is left unnamed because no size depends on it. Even the UID lookup, whose answer
// does, has a size of 4 bytes whatever UID is passed.
OSStatus TL_GetPropertyDataSize(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID,
                                pid_t, const AudioObjectPropertyAddress* inAddress, UInt32,
                                const void*, UInt32* outDataSize) {
    if (!isDriver(inDriver)) {
        return kAudioHardwareIllegalOperationError;
    }
    return propertyDataSize(inObjectID, inAddress, outDataSize);
}

// Passes the qualifier on, unlike the size and set calls, because the plug-in's UID lookup takes
// its input from there. On success inDataSize is the room the caller had and outDataSize the bytes
// written.
OSStatus TL_GetPropertyData(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID, pid_t,
                            const AudioObjectPropertyAddress* inAddress, UInt32 inQualifierDataSize,
                            const void* inQualifierData, UInt32 inDataSize, UInt32* outDataSize,
                            void* outData) {
    if (!isDriver(inDriver)) {
        return kAudioHardwareIllegalOperationError;
    }
    return propertyData(inObjectID, inAddress, inQualifierDataSize, inQualifierData, inDataSize,
                        outDataSize, outData);
}

// No write handled by setPropertyData uses a qualifier, so it is dropped. The exact size of the
// value is checked further on, where the selector is known.
OSStatus TL_SetPropertyData(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID, pid_t,
                            const AudioObjectPropertyAddress* inAddress, UInt32, const void*,
                            UInt32 inDataSize, const void* inData) {
    if (!isDriver(inDriver)) {
        return kAudioHardwareIllegalOperationError;
    }
    return setPropertyData(inObjectID, inAddress, inDataSize, inData);
}

// The client ID is dropped because starts are counted for the device as a whole. Two clients that
// start give a count of 2, and one of them stopping leaves 1, so the device keeps running and its
// time line keeps its anchor.
OSStatus TL_StartIO(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32) {
    if (!isDriver(inDriver)) {
        return kAudioHardwareBadObjectError;
    }
    return startIO(inDeviceObjectID);
}

// Takes back one start, whichever client made it. Nothing is torn down when the count reaches
// zero; the next start does the resetting.
OSStatus TL_StopIO(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32) {
    if (!isDriver(inDriver)) {
        return kAudioHardwareBadObjectError;
    }
    return stopIO(inDeviceObjectID);
}

// The clients of a device share one time line, so the client ID plays no part. The call takes
// gLock further on, unlike the frame copying in moveFrames.
OSStatus TL_GetZeroTimeStamp(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                             UInt32, Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed) {
    if (!isDriver(inDriver)) {
        return kAudioHardwareBadObjectError;
    }
    return zeroTimeStamp(inDeviceObjectID, outSampleTime, outHostTime, outSeed);
}

// Tells the server which operations the device takes part in; the answer depends on the device and
// the operation, not on the client.
OSStatus TL_WillDoIOOperation(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                              UInt32, UInt32 inOperationID, Boolean* outWillDo,
                              Boolean* outWillDoInPlace) {
    if (!isDriver(inDriver)) {
        return kAudioHardwareBadObjectError;
    }
    return willDoIOOperation(inDeviceObjectID, inOperationID, outWillDo, outWillDoInPlace);
}

// The work of a cycle is done whole inside TL_DoIOOperation, so there is nothing to prepare here
// or to finish in TL_EndIOOperation.
OSStatus TL_BeginIOOperation(AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32, UInt32,
                             const AudioServerPlugInIOCycleInfo*) {
    return kAudioHardwareNoError;
}

// The stream ID is dropped because the operation already gives the direction, and the microphone
// device has one stream each way. The secondary buffer is dropped because willDoIOOperation
// declares the operations in place, which leaves the main buffer as the one to use.
OSStatus TL_DoIOOperation(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                          AudioObjectID, UInt32, UInt32 inOperationID, UInt32 inIOBufferFrameSize,
                          const AudioServerPlugInIOCycleInfo* inIOCycleInfo, void* ioMainBuffer,
                          void*) {
    if (!isDriver(inDriver)) {
        return kAudioHardwareBadObjectError;
    }
    return doIOOperation(inDeviceObjectID, inOperationID, inIOBufferFrameSize, inIOCycleInfo,
                         ioMainBuffer);
}

OSStatus TL_EndIOOperation(AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32, UInt32,
                           const AudioServerPlugInIOCycleInfo*) {
    return kAudioHardwareNoError;
}

} // namespace

// The CFPlugIn factory, the module's only exported symbol. It hands out the driver reference
// for the audio server driver type and nothing for any other type; it does not count.
extern "C" __attribute__((visibility("default"))) void*
TovrelSpeakers_Create(CFAllocatorRef, CFUUIDRef inRequestedTypeUUID) {
    // The null test has to come first, since CFEqual must not be given null.
    if (inRequestedTypeUUID == nullptr ||
        !CFEqual(inRequestedTypeUUID, kAudioServerPlugInTypeUUID)) {
        return nullptr;
    }
    return driverRef();
}

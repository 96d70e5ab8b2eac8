#pragma once

// Loads a TovrelSpeakers module the way the audio server does: dlopen, the CFPlugIn factory
// with the audio server driver type, QueryInterface for the driver interface, Initialize.
// Everything after that goes through the interface table of the returned driver reference.

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>

namespace SpeakersLoader {

using Factory = void* (*)(CFAllocatorRef, CFUUIDRef);

inline constexpr const char* kFactoryName = "TovrelSpeakers_Create";

// The module's factory. The module stays loaded to the end of the process, as in the server.
inline std::expected<Factory, std::string> openFactory(const std::string& modulePath) {
    void* module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = dlerror();
        return std::unexpected("cannot load " + modulePath + ": " + (reason ? reason : "?"));
    }
    void* symbol = dlsym(module, kFactoryName);
    if (symbol == nullptr) {
        return std::unexpected(modulePath + " has no " + kFactoryName);
    }
    Factory factory = nullptr;
    static_assert(sizeof factory == sizeof symbol);
    std::memcpy(&factory, &symbol, sizeof factory);
    return factory;
}

// The driver reference, through which the table is reached: (*driver)->GetPropertyData(...).
inline std::expected<AudioServerPlugInDriverRef, std::string>
loadDriver(const std::string& modulePath, AudioServerPlugInHostRef host = nullptr) {
    const std::expected<Factory, std::string> factory = openFactory(modulePath);
    if (!factory) {
        return std::unexpected(factory.error());
    }
    void* made = (*factory)(kCFAllocatorDefault, kAudioServerPlugInTypeUUID);
    if (made == nullptr) {
        return std::unexpected(modulePath + ": the factory made no audio server driver");
    }
    auto* unknown = static_cast<AudioServerPlugInDriverRef>(made);
    void* answer = nullptr;
    const HRESULT found = (*unknown)->QueryInterface(
        unknown, CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID), &answer);
    if (found != S_OK || answer == nullptr) {
        return std::unexpected(modulePath + ": no audio server driver interface");
    }
    auto* driver = static_cast<AudioServerPlugInDriverRef>(answer);
    const OSStatus initialized = (*driver)->Initialize(driver, host);
    if (initialized != kAudioHardwareNoError) {
        return std::unexpected(modulePath + ": Initialize failed with status " +
                               std::to_string(initialized));
    }
    return driver;
}

// For programs that can do nothing without the driver (tests, fuzzers): the driver of
// `modulePath`, loaded on the first call and kept for the process (later calls return it
// whatever path they name). A module that cannot be loaded stops the process with the reason.
inline AudioServerPlugInDriverRef loadDriverOnceOrAbort(const char* modulePath) {
    static const AudioServerPlugInDriverRef loaded = [&] {
        const auto result = loadDriver(modulePath);
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().c_str());
            std::abort();
        }
        return *result;
    }();
    return loaded;
}

} // namespace SpeakersLoader

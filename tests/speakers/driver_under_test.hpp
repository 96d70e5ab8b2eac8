#pragma once

// The TovrelSpeakers module as the tests see it: loaded once per process the way the audio
// server loads it, then reached only through its interface table.
//
//   AudioServerPlugInDriverRef driver = SpeakersTesting::driver();
//   (*driver)->GetPropertyData(driver, ...);
//
// TOVREL_SPEAKERS_MODULE (the built module's path) comes from the tovrel_speakers_test_support
// CMake target; SpeakersTesting::driver(path) loads another module instead.

#include <tovrel/speakers/driver_loader.hpp>

#include <CoreAudio/AudioServerPlugIn.h>

namespace SpeakersTesting {

#ifdef TOVREL_SPEAKERS_MODULE
inline constexpr const char* kModulePath = TOVREL_SPEAKERS_MODULE;
#else
inline constexpr const char* kModulePath = "TovrelSpeakers.so";
#endif

// The driver reference after factory, QueryInterface and Initialize; the process stops with a
// message when the module cannot be loaded, since no test could run without it.
inline AudioServerPlugInDriverRef driver(const char* modulePath = kModulePath) {
    return SpeakersLoader::loadDriverOnceOrAbort(modulePath);
}

inline const AudioServerPlugInDriverInterface& table() {
    return **driver();
}

} // namespace SpeakersTesting

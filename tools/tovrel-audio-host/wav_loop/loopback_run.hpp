#pragma once

// `tovrel-audio-host loopback`: plays a WAV file into the microphone device's output stream and
// records its input stream, in IO cycles paced in real time by the device's zero time stamps,
// as the audio server would run them.

#include "driver_client.hpp"

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>

namespace AudioHost {

struct LoopbackRequest {
    std::string inputPath;
    std::string outputPath;
    UInt32 framesPerCycle = 512;
};

struct LoopbackReport {
    std::int64_t frames = 0;
    UInt32 latencyFrames = 0; // output sample time minus input sample time of each cycle
    UInt64 cycles = 0;
    double seconds = 0; // wall time of the run
};

// Cycles longer than half the ring would let a write overtake frames not yet read back.
inline constexpr UInt32 kMaxFramesPerCycle = 8192;

std::expected<LoopbackReport, std::string> runLoopback(const DriverClient& client,
                                                       const LoopbackRequest& request);

} // namespace AudioHost

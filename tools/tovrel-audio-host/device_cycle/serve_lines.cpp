#include "serve_lines.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace AudioHost {

bool loops(const ServedDevice& device) {
    return device.outputChannels != 0 && device.inputChannels != 0;
}

std::string quotedNames(const std::vector<ServedDevice>& devices) {
    std::string text;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == devices.size() ? " and " : ", ");
        text += "\"" + devices[i].name + "\"";
    }
    return text;
}

std::string latencyLine(const ServedDevice& device, UInt32 latency, Float64 rate,
                        const std::string& path) {
    char milliseconds[32];
    std::snprintf(milliseconds, sizeof milliseconds, "%.3f", latency * 1000.0 / rate);
    return "\"" + device.name + "\" loop latency: " + std::to_string(latency) + " frames (" +
           milliseconds + " ms) " + path;
}

std::string summaryLine(const DeviceCycle& cycle, std::optional<std::uint64_t> xruns) {
    const CycleCounters& counters = cycle.counters;
    std::string line = "\"" + cycle.device.name + "\": " + std::to_string(counters.cycles.load()) +
                       " cycles, " + (xruns ? std::to_string(*xruns) : std::string("unknown")) +
                       " xruns, " + std::to_string(counters.gaps.load()) +
                       " gaps in the frame clock, ";
    if (const auto drift = cycleDriftPpm(cycle)) {
        char ppm[32];
        std::snprintf(ppm, sizeof ppm, "%+.2f", *drift);
        line += "drift " + std::string(ppm) + " ppm";
    } else {
        line += "drift not measured (no span of cycles without a gap or a pause reached two "
                "zero time stamps)";
    }
    if (const auto pauses = counters.pauses.load(); pauses != 0) {
        line += ", " + std::to_string(pauses) + (pauses == 1 ? " pause" : " pauses") +
                " in which the frame clock stood still";
    }
    if (const auto oversized = counters.oversized.load(); oversized != 0) {
        line += ", " + std::to_string(oversized) + " cycles too long to carry, passed over";
    }
    if (const auto failed = counters.failedOperations.load(); failed != 0) {
        line += ", " + std::to_string(failed) + " IO operations failed";
    }
    return line;
}

std::optional<std::string> outputFailure() {
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return std::nullopt;
    }
    return errno != 0 ? std::strerror(errno) : "write error";
}

int refuse(const std::string& message) {
    std::cerr << "tovrel-audio-host: " << message << std::endl;
    return 1;
}

} // namespace AudioHost

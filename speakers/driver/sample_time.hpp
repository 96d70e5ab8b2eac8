#pragma once

// The frame number of an IO cycle's sample time. The audio server sends a whole, non-negative
// count of frames; any other double (negative, NaN, infinite, or beyond 64 bits) has no frame,
// and the cycle then moves no audio. Within (-1, 2^64) truncation toward zero is defined, so
// every sample time that converts at all converts exactly as a cast would.

#include <cstdint>
#include <optional>

namespace TovrelSpeakers {

inline std::optional<std::uint64_t> sampleFrame(double sampleTime) {
    constexpr double kBeyond64Bits = 18446744073709551616.0; // 2^64
    if (!(sampleTime > -1.0 && sampleTime < kBeyond64Bits)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(sampleTime);
}

} // namespace TovrelSpeakers

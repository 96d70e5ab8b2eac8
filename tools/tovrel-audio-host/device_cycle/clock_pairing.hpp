#pragma once

// The host clock and a server's microsecond clock read at one instant, so that host times can
// be given to the server's cycles and the server's frames to the device's zero time stamps.

#include "clock_drift.hpp"

#include <cstdint>

namespace AudioHost {

// `serverUsecs` reads the server's clock; it is read between two host clock reads, a few
// times, and the tightest bracket wins.
ClockPairing pairHostClockWith(std::uint64_t (*serverUsecs)());

} // namespace AudioHost

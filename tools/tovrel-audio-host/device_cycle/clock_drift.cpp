/*
 * Places the driver's zero time stamps on the server's frame clock and fits the drift from them.
 * The frame that serverFrameAt gives goes into a mark, withMark adds the mark to the running sums,
 * and driftPpm turns the sums into a slope. One set of sums needs the same first mark throughout,
 * because x and y are counted from it.
 */
#include "clock_drift.hpp"

namespace AudioHost {

double serverFrameAt(std::uint64_t hostTime, const ClockPairing& pairing,
                     const ServerCycleTime& cycle) {
    // Signed differences: a zero time stamp usually lies before the cycle and the pairing.
    const double sincePairing =
        static_cast<double>(static_cast<std::int64_t>(hostTime - pairing.hostTime)) *
        pairing.usecsPerHostTick;
    const double serverUsecs = static_cast<double>(pairing.serverUsecs) + sincePairing;
    const double sinceCycle = serverUsecs - static_cast<double>(cycle.startUsecs);
    const double span = static_cast<double>(static_cast<std::int64_t>(cycle.nextUsecs) -
                                            static_cast<std::int64_t>(cycle.startUsecs));
    // 1024 frames over 21333 microseconds give about 0.048 frames each; without a usable span, a
    // nominal 48000 gives 0.048 too.
    const double framesPerUsec =
        span > 0 && cycle.frames > 0 ? cycle.frames / span : cycle.nominalRate / 1e6;
    return cycle.frame + sinceCycle * framesPerUsec;
}

DriftSums withMark(const DriftSums& sums, const ZeroStampMark& first, const ZeroStampMark& mark) {
    const double x = mark.sampleTime - first.sampleTime;
    // y leaves out x itself, so the fitted slope is already the drift: x = 16384 with y = 0.16384
    // comes to 10 ppm.
    const double y = (mark.serverFrame - first.serverFrame) - x;
    return DriftSums{sums.count + 1, sums.x + x, sums.y + y, sums.xy + x * y, sums.xx + x * x};
}

std::optional<double> driftPpm(const DriftSums& sums) {
    const double spread = sums.count * sums.xx - sums.x * sums.x;
    if (sums.count < 2 || !(spread > 0)) {
        return std::nullopt;
    }
    return (sums.count * sums.xy - sums.x * sums.y) / spread * 1e6;
}

} // namespace AudioHost

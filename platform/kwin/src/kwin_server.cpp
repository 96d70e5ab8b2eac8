/*
 * Gives each operation a fresh connection, sought until the deadline that outage_ sets, and tells
 * outage_ whether KWin was reached.
 */
#include "kwin_server.hpp"

#include <thread>

namespace KWinDisplays {

using TovrelWayland::reconnectPause;

std::unique_ptr<KWinOutputs> KWinServer::connectBy(Clock::time_point deadline) {
    return TovrelWayland::openWithin(
        deadline, replyTimeLimit, [&](Clock::time_point replyBy, ConnectFailure& failure) {
            std::string why;
            return KWinOutputs::open(socketPath_, replyBy, why, failure);
        });
}

std::unique_ptr<KWinOutputs> KWinServer::connect() {
    const auto tried = Clock::now();
    auto outputs = connectBy(outage_.deadline());
    outage_.noteReached(outputs != nullptr, tried);
    return outputs;
}

CGError KWinServer::run(const Operation& operation, bool repeatable) {
    const auto tried = Clock::now();
    // Set once, so repeated passes share one limit instead of each starting a new one.
    const auto by = outage_.deadline();
    for (;;) {
        auto outputs = connectBy(by);
        if (!outputs) {
            outage_.noteReached(false, tried);
            return lostCode;
        }
        const CGError code = operation(*outputs);
        // Asked before reset() frees the connection. Silence past the limit also gives lostCode,
        // but with the connection still up it is not tried again.
        const bool closedUnder = code == lostCode && outputs->lost();
        outputs.reset(); // closed before any wait
        if (closedUnder && repeatable && Clock::now() + reconnectPause < by) {
            std::this_thread::sleep_for(reconnectPause);
            continue;
        }
        outage_.noteReached(code != lostCode, tried);
        return code;
    }
}

} // namespace KWinDisplays

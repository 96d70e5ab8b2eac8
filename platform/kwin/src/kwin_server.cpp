#include "kwin_server.hpp"

#include <algorithm>
#include <thread>

namespace KWinDisplays {
namespace {

// Between attempts to reach a compositor that is not there: short beside a restart, long beside
// a connection attempt.
constexpr std::chrono::milliseconds reconnectPause{100};

} // namespace

Clock::time_point KWinServer::deadline() const {
    const auto now = Clock::now();
    const bool outageSpent = unreachableSince_ && now - *unreachableSince_ >= reconnectLimit;
    return now +
           (outageSpent ? Clock::duration(retryLimitAfterOutage) : Clock::duration(reconnectLimit));
}

void KWinServer::noteReached(bool reached, Clock::time_point tried) {
    if (reached) {
        unreachableSince_.reset();
    } else if (!unreachableSince_) {
        unreachableSince_ = tried; // the outage began no later than the attempt that met it
    }
}

std::unique_ptr<KWinOutputs> KWinServer::connectBy(Clock::time_point deadline) {
    for (;;) {
        std::string why;
        ConnectFailure failure = ConnectFailure::none;
        const auto replyBy = std::min(deadline, Clock::now() + replyTimeLimit);
        auto outputs = KWinOutputs::open(socketPath_, replyBy, why, failure);
        if (outputs) {
            return outputs;
        }
        // Gone or restarting: its socket is not there, nobody listens on it, or it closed the
        // connection before answering. A compositor that is there but silent has had its time.
        const bool restarting = failure == ConnectFailure::noSocket ||
                                failure == ConnectFailure::refused ||
                                failure == ConnectFailure::closed;
        if (!restarting || Clock::now() + reconnectPause >= deadline) {
            return nullptr;
        }
        std::this_thread::sleep_for(reconnectPause);
    }
}

std::unique_ptr<KWinOutputs> KWinServer::connect() {
    const auto tried = Clock::now();
    auto outputs = connectBy(deadline());
    noteReached(outputs != nullptr, tried);
    return outputs;
}

CGError KWinServer::run(const Operation& operation, bool repeatable) {
    const auto tried = Clock::now();
    const auto by = deadline();
    for (;;) {
        auto outputs = connectBy(by);
        if (!outputs) {
            noteReached(false, tried);
            return lostCode;
        }
        const CGError code = operation(*outputs);
        const bool closedUnder = code == lostCode && outputs->lost();
        outputs.reset(); // closed before any wait
        if (closedUnder && repeatable && Clock::now() + reconnectPause < by) {
            std::this_thread::sleep_for(reconnectPause);
            continue;
        }
        noteReached(code != lostCode, tried);
        return code;
    }
}

} // namespace KWinDisplays

#pragma once

#include "kwin_outputs.hpp"

#include "reconnection.hpp"

#include <functional>
#include <string>

// The KWin this process picked, reached on a connection of its own for each operation and closed
// after it: nothing is held while the process waits (KWin drops a client that lets its events
// pile up unread). A compositor that went away is connected to again on the same socket, never
// another, within a bounded wait that covers a restart.
namespace KWinDisplays {

// How long one operation waits for a KWin that went away (socket gone, connection refused or
// closed) to be back. Once an outage has lasted this long, each operation tries once more for
// a short while only, so that a caller that tries many times stays bounded too.
constexpr std::chrono::seconds reconnectLimit{15};
constexpr std::chrono::milliseconds retryLimitAfterOutage{250};

class KWinServer {
public:
    explicit KWinServer(std::string socketPath) : socketPath_(std::move(socketPath)) {}

    using Operation = std::function<CGError(KWinOutputs& outputs)>;
    // Connects, runs `operation` with KWin's state brought up to date, and closes. A read
    // (`repeatable`) whose connection closes under it runs again on a new one. lostCode when
    // KWin could not be reached by the limit.
    CGError run(const Operation& operation, bool repeatable);

    // A connection on its own, for what must happen after an operation (reading the state again
    // after an answer that did not come); null when KWin cannot be reached.
    std::unique_ptr<KWinOutputs> connect();

private:
    std::unique_ptr<KWinOutputs> connectBy(Clock::time_point deadline);

    std::string socketPath_;
    TovrelWayland::OutageWindow outage_{reconnectLimit, retryLimitAfterOutage};
};

} // namespace KWinDisplays

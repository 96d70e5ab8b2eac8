#include "server_link.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace X11Displays::ServerLink {
namespace {

// The pause between two tries while nothing listens on the display.
constexpr std::chrono::milliseconds pauseBetweenTries{100};

// Whether the last wait for the server ran out without it: the process's one memory of the
// server being away, shared by the threads that ask it.
std::atomic<bool>& gaveUp() {
    static std::atomic<bool> flag{false};
    return flag;
}

} // namespace

std::unique_ptr<Connection> first(Refusal& refusal) {
    return Connection::open(Connection::deadlineFromNow(), refusal);
}

Connection::Deadline operationDeadline() {
    return std::chrono::steady_clock::now() + (gaveUp().load()
                                                   ? std::chrono::milliseconds(retryAfterGivingUp)
                                                   : std::chrono::milliseconds(comebackLimit));
}

std::unique_ptr<Connection> reach(Connection::Deadline deadline) {
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        Refusal refusal = Refusal::none;
        auto connection =
            Connection::open(std::min(deadline, now + Connection::timeLimit), refusal);
        if (connection) {
            gaveUp().store(false);
            return connection;
        }
        if (refusal == Refusal::xwayland || refusal == Refusal::noRandr) {
            return nullptr;
        }
        const auto next = std::chrono::steady_clock::now() + pauseBetweenTries;
        if (next >= deadline) {
            gaveUp().store(true);
            return nullptr;
        }
        std::this_thread::sleep_until(next);
    }
}

std::unique_ptr<Connection> KeptConnection::take(Connection::Deadline deadline) {
    std::unique_ptr<Connection> kept = std::move(connection_);
    if (kept && !kept->lost() && std::chrono::steady_clock::now() - keptAt_ < keptFor) {
        return kept;
    }
    kept.reset(); // closed before a new one is made
    return reach(deadline);
}

void KeptConnection::keep(std::unique_ptr<Connection> connection) {
    if (connection && !connection->lost()) {
        connection_ = std::move(connection);
        keptAt_ = std::chrono::steady_clock::now();
    }
}

} // namespace X11Displays::ServerLink

#include "parent_watch.hpp"

#include "recovery.hpp"
#include "termination_signals.hpp"

#include <tovrel/platform/application.hpp>

#include <dispatch/dispatch.h>

#include <array>
#include <cerrno>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace Recovery {

namespace {

constexpr double silenceWindowSeconds = 6.0;
constexpr int pollTimeoutMilliseconds = 250;
constexpr std::size_t readSize = 64;
constexpr int firstRemaining = 8; // further attempts after the first: 9 restores at most

void recover(void* context) {
    const std::unique_ptr<DisplayLayoutSnapshot> snapshot(
        static_cast<DisplayLayoutSnapshot*>(context));
    run(*snapshot, firstRemaining);
}

void watch(void* context) {
    waitWhileHostIsHeard(STDIN_FILENO);
    // The snapshot copy moves on to the main queue with the work item.
    dispatch_async_f(dispatch_get_main_queue(), context, recover);
}

} // namespace

void startParentWatch(const DisplayLayoutSnapshot& snapshot) {
    dispatch_async_f(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0),
                     new DisplayLayoutSnapshot(snapshot), watch);
}

void waitWhileHostIsHeard(int descriptor) {
    double lastHeard = Platform::systemUptime();
    // The second record wakes the poll at once when a termination signal comes; without a
    // signal pipe it is -1, which poll passes over.
    std::array<pollfd, 2> records{
        {{.fd = descriptor, .events = POLLIN | POLLHUP, .revents = 0},
         {.fd = terminationDescriptor(), .events = POLLIN, .revents = 0}}};
    double now = Platform::systemUptime();
    while (now - lastHeard < silenceWindowSeconds) {
        const int ready = ::poll(records.data(), records.size(), pollTimeoutMilliseconds);
        if (terminationRequested() || records[1].revents != 0) {
            return;
        }
        if (ready > 0) {
            // Whatever the events, the read decides: bytes keep the watch going, end of file
            // or any error ends it.
            std::array<char, readSize> heartbeat{};
            if (::read(descriptor, heartbeat.data(), heartbeat.size()) <= 0) {
                return;
            }
            lastHeard = Platform::systemUptime();
            now = Platform::systemUptime();
        } else if (ready == 0 || errno == EINTR) {
            now = Platform::systemUptime();
        } else {
            return;
        }
    }
}

} // namespace Recovery

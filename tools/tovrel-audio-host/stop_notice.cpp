#include "stop_notice.hpp"

#include <signal.h>

namespace AudioHost {
namespace {

// Wakes the waiting thread when the server goes; the flag tells it apart from a SIGUSR1 that
// someone else sent.
constexpr int kWakeSignal = SIGUSR1;

sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, kWakeSignal);
    return signals;
}

} // namespace

void blockStopSignals() {
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

StopReason waitForStop(StopNotice& notice) {
    const sigset_t signals = stopSignals();
    for (;;) {
        if (notice.serverGone.load(std::memory_order_acquire)) {
            return StopReason::serverGone;
        }
        int received = 0;
        if (sigwait(&signals, &received) == 0 && received != kWakeSignal) {
            return StopReason::signal;
        }
    }
}

void noteServerGone(StopNotice& notice) {
    notice.serverGone.store(true, std::memory_order_release);
    pthread_kill(notice.waiter, kWakeSignal);
}

} // namespace AudioHost

#include "stop_notice.hpp"

#include <signal.h>
#include <time.h>

namespace AudioHost {
namespace {

// Wakes the waiting thread when a shutdown callback has news; the flags tell it apart from a
// SIGUSR1 that someone else sent.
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

bool takeStopSignal(StopNotice& notice) {
    if (!notice.stopSignalled) {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        const timespec now{};
        notice.stopSignalled = sigtimedwait(&signals, nullptr, &now) > 0;
    }
    return notice.stopSignalled;
}

StopReason waitForStop(StopNotice& notice) {
    const sigset_t signals = stopSignals();
    for (;;) {
        if (notice.stopSignalled) {
            return StopReason::signal;
        }
        if (notice.clientDropped.load(std::memory_order_acquire)) {
            return StopReason::clientDropped;
        }
        if (notice.leftRate.load(std::memory_order_acquire) != 0) {
            return StopReason::rateChanged;
        }
        if (notice.sessionManagerGone.exchange(false, std::memory_order_acq_rel)) {
            return StopReason::sessionManagerGone;
        }
        // A server that goes removes its clients one at a time and still writes to those
        // left; closing ours before it is done would break its pipes and leave it unclean.
        if (notice.clientsLeftByServer.load(std::memory_order_acquire) >= notice.clients) {
            return StopReason::serverGone;
        }
        int received = 0;
        if (sigwait(&signals, &received) == 0 && received != kWakeSignal) {
            return StopReason::signal;
        }
    }
}

void noteServerGone(StopNotice& notice) {
    notice.clientsLeftByServer.fetch_add(1, std::memory_order_acq_rel);
    pthread_kill(notice.waiter, kWakeSignal);
}

void noteRateChanged(StopNotice& notice, std::uint32_t rate) {
    std::uint32_t none = 0;
    if (rate != 0 &&
        notice.leftRate.compare_exchange_strong(none, rate, std::memory_order_acq_rel)) {
        pthread_kill(notice.waiter, kWakeSignal);
    }
}

void noteSessionManagerGone(StopNotice& notice) {
    notice.sessionManagerGone.store(true, std::memory_order_release);
    pthread_kill(notice.waiter, kWakeSignal);
}

void noteClientDropped(StopNotice& notice) {
    notice.clientDropped.store(true, std::memory_order_release);
    pthread_kill(notice.waiter, kWakeSignal);
}

} // namespace AudioHost

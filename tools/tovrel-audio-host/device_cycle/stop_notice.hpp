#pragma once

// How the main thread of `serve` learns that it should end: SIGINT or SIGTERM from a person or
// a service manager, or word from the server library's threads that the server went away or
// dropped a client. The signals are blocked in every thread and taken by the waiting thread
// alone, so the real-time threads are never interrupted by them.

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace AudioHost {

// Shared by the waiting thread and the server library's callbacks.
struct StopNotice {
    pthread_t waiter = pthread_self();
    int clients = 0; // the clients that must all hear of the server's going
    std::atomic<int> clientsLeftByServer{0};
    std::atomic<bool> clientDropped{false};
    std::atomic<std::uint32_t> leftRate{0}; // the rate the server's graph changed to; 0: none
    // The session manager went while the devices ran: their nodes are to be made anew for the
    // next one (taken, and cleared, by the waiting thread).
    std::atomic<bool> sessionManagerGone{false};
    bool stopSignalled = false; // a stop signal was taken before the wait (waiting thread only)
};

// Blocks SIGINT, SIGTERM and the wake-up signal in the calling thread and in every thread it
// starts afterwards. Call before the first client opens.
void blockStopSignals();

// outputFailed: the lines that say serve runs could not be written (a full disk, a closed
// reader), so no one can know it runs.
// sessionManagerGone is no stop: the waiting thread renews the nodes and waits again.
enum class StopReason {
    signal,
    serverGone,
    clientDropped,
    rateChanged,
    outputFailed,
    sessionManagerGone
};

// Waits in the thread that made `notice` for a stop signal, for the server's going (once every
// client has heard of it) or for a client that the server dropped.
StopReason waitForStop(StopNotice& notice);

// Takes a stop signal that has come, without waiting, in the thread that made `notice`: true
// when one had come (or was taken before), and the wait then returns at once. For waits on the
// server outside waitForStop, so that a signal ends serve whatever the server does.
bool takeStopSignal(StopNotice& notice);

// From a shutdown callback; async-signal-safe, as that callback must be.
void noteServerGone(StopNotice& notice);
void noteClientDropped(StopNotice& notice);
// From a real-time cycle that found the graph at another rate than the devices'; the first
// rate is kept and the waiting thread woken once.
void noteRateChanged(StopNotice& notice, std::uint32_t rate);
// From the server library's loop thread: the session manager went.
void noteSessionManagerGone(StopNotice& notice);

} // namespace AudioHost

#pragma once

// How the main thread of `serve` learns that it should end: SIGINT or SIGTERM from a person or
// a service manager, or word from a JACK thread that the server went away. The signals are
// blocked in every thread and taken by the waiting thread alone, so the real-time threads are
// never interrupted by them.

#include <pthread.h>

#include <atomic>

namespace AudioHost {

// Shared by the waiting thread and the clients' shutdown callbacks.
struct StopNotice {
    pthread_t waiter = pthread_self();
    std::atomic<bool> serverGone{false};
};

// Blocks SIGINT, SIGTERM and the wake-up signal in the calling thread and in every thread it
// starts afterwards. Call before the first client opens.
void blockStopSignals();

enum class StopReason { signal, serverGone };

// Waits in the thread that made `notice` for a stop signal or the server's going.
StopReason waitForStop(StopNotice& notice);

// From a shutdown callback; async-signal-safe, as that callback must be.
void noteServerGone(StopNotice& notice);

} // namespace AudioHost

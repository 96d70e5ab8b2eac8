#include "termination_signals.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace Recovery {
namespace {

constexpr std::array caught{SIGTERM, SIGINT, SIGHUP};

// One-time bindings for the handler, made before it is installed and kept to the end.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
int wakeRead = -1;
int wakeWrite = -1;

// Only what is safe in a handler: a lock-free store and one non-blocking write.
void noteTermination(int) {
    const int saved = errno;
    requested.store(true);
    if (wakeWrite >= 0) {
        static_cast<void>(::write(wakeWrite, "t", 1)); // a full pipe has woken the watch already
    }
    errno = saved;
}

void makeWakePipe() {
    int ends[2];
    if (::pipe(ends) != 0) {
        return;
    }
    // Not inherited by anything the guard might start; the writer never blocks the handler.
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    wakeRead = ends[0];
    wakeWrite = ends[1];
}

} // namespace

void catchTerminationSignals() {
    makeWakePipe();
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : caught) {
        sigaddset(&signals, signal);
    }
    // Held back while the handlers go in, so that none can end the guard in between.
    sigset_t inheritedMask;
    ::pthread_sigmask(SIG_BLOCK, &signals, &inheritedMask);
    struct sigaction action = {};
    action.sa_handler = noteTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // the recovery's file and display calls go on undisturbed
    sigset_t mask = inheritedMask;
    for (const int signal : caught) {
        struct sigaction inherited = {};
        if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(signal, &action, nullptr);
        // Also unblocked when the host started the guard with it blocked: one pending since
        // then reaches the handler as the mask is set below.
        sigdelset(&mask, signal);
    }
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

bool terminationRequested() {
    return requested.load();
}

int terminationDescriptor() {
    return wakeRead;
}

} // namespace Recovery

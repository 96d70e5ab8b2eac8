/*
 * Lets a long run poll for a stop request: the signal handler sets one flag, which interrupted()
 * reads.
 */
#include "interruption.hpp"

#include <csignal>
#include <initializer_list>

namespace AudioHost {
namespace {

// A type that a handler may write safely; it is never reset.
volatile std::sig_atomic_t raised = 0;

extern "C" void raiseFlag(int) {
    raised = 1;
}

} // namespace

void catchInterruptions() {
    struct sigaction action {};
    action.sa_handler = raiseFlag;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
        sigaction(signal, &action, nullptr);
    }
}

bool interrupted() {
    return raised != 0;
}

} // namespace AudioHost

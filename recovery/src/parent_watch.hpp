#pragma once

#include <tovrel/display_layout_snapshot.hpp>

namespace Recovery {

// Watches the host app's heartbeat on standard input from a worker of the user-initiated global
// queue. When the host has gone, it hands `snapshot` to Recovery::run on the main queue, once.
void startParentWatch(const DisplayLayoutSnapshot& snapshot);

// Returns when the host is taken to be gone: end of file or an error on `descriptor`, a poll
// error other than an interruption, 6.0 seconds without a byte read, or a termination signal
// (termination_signals.hpp). Bytes read are dropped.
void waitWhileHostIsHeard(int descriptor);

} // namespace Recovery

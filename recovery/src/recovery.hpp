#pragma once

#include <tovrel/display_layout_snapshot.hpp>

namespace Recovery {

// Puts `snapshot` back and, 0.3 seconds later on the main queue, checks it: restored ends the
// process with status 0; otherwise another attempt follows while `remaining` is above 0, and the
// last failed check ends it with status 1. One line on standard error per failed restore.
// Call on the main dispatch queue; it schedules its own continuation there.
void run(const DisplayLayoutSnapshot& snapshot, int remaining);

} // namespace Recovery

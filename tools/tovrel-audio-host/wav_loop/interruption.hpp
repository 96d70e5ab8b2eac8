#pragma once

// Ctrl-C, a hang-up or a termination request during a long run: the run stops at the next
// cycle and cleans up (no temporary file left behind) instead of dying where it stands.

namespace AudioHost {

// From now on SIGINT, SIGHUP and SIGTERM only raise the flag that interrupted() reads.
void catchInterruptions();
bool interrupted();

} // namespace AudioHost

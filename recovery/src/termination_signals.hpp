#pragma once

namespace Recovery {

// SIGTERM, SIGINT and SIGHUP are how a host app's session ends: Ctrl-C in its terminal, a
// hang-up, a log-out that signals its process group. The guard exists to outlive the host, so
// from here on each of them is only noted, for the parent watch to end on as on the end of the
// heartbeat. A signal that the guard was started with ignored stays ignored: its host meant to
// outlive that signal too. One that came before this call, while blocked, is taken now.
// Call once, before any thread is made; writes nothing.
void catchTerminationSignals();

// Whether one of those signals has come.
bool terminationRequested();

// Becomes readable once one of them has come, so that a poll wakes at once; -1 when no pipe
// could be made (terminationRequested still tells, at the watch's next pass).
int terminationDescriptor();

} // namespace Recovery

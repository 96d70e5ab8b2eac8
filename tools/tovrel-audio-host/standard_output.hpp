#pragma once

// Results written to standard output reach a file or a pipe that may fail (a full disk, a
// closed reader). A run that could not deliver its output has failed.

namespace AudioHost {

// Flushes and closes standard output; false when anything written to it was lost.
bool finishStandardOutput();

} // namespace AudioHost

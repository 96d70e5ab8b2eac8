#pragma once

// Results written to standard output reach a file or a pipe that may fail (a full disk, a
// closed reader), and a failure shows only when buffered output is flushed. A run that could
// not deliver its output has failed: a snapshot redirected into a file must not end with
// status 0 and an empty file.

#include <optional>
#include <string>

namespace StandardOutput {

// Flushes and closes standard output: nothing when everything written arrived, else why not.
std::optional<std::string> finish();

} // namespace StandardOutput

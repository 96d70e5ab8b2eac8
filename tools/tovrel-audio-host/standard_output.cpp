#include "standard_output.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace AudioHost {

bool finishStandardOutput() {
    // The iostreams share the C stream (synced with stdio), so one flush settles both; an
    // earlier failed write leaves the error flag checked here. The descriptor is closed rather
    // than the stream, so that the flushes at exit find an empty, still valid stream.
    const bool streamed = static_cast<bool>(std::cout.flush());
    const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    const bool closed = ::close(STDOUT_FILENO) == 0;
    return streamed && flushed && closed;
}

} // namespace AudioHost

#include "standard_output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace StandardOutput {

std::optional<std::string> finish() {
    // The iostreams share the C stream (synced with stdio), so one flush settles both; an
    // earlier failed write leaves the error flag checked here. The descriptor is closed rather
    // than the stream, so that the flushes at exit find an empty, still valid stream.
    errno = 0;
    const bool streamed = static_cast<bool>(std::cout.flush());
    const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    int reason = errno;
    const bool closed = ::close(STDOUT_FILENO) == 0;
    if (reason == 0) {
        reason = errno;
    }
    if (streamed && flushed && closed) {
        return std::nullopt;
    }
    return reason != 0 ? std::strerror(reason) : "write error";
}

} // namespace StandardOutput

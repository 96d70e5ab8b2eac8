#include "child_process.hpp"

#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads both pipes to their end, whichever fills first.
void collect(int errorPipe, int reportPipe, ChildOutcome& outcome) {
    pollfd records[2] = {{errorPipe, POLLIN, 0}, {reportPipe, POLLIN, 0}};
    std::string* into[2] = {&outcome.standardError, &outcome.report};
    int open = 2;
    while (open > 0) {
        if (::poll(records, 2, -1) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (records[i].fd < 0 || records[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(records[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(records[i].fd);
                records[i].fd = -1;
                --open;
            }
        }
    }
}

} // namespace

ChildOutcome runInChild(const std::function<void(int reportDescriptor)>& body) {
    int errorPipe[2];
    int reportPipe[2];
    if (::pipe(errorPipe) != 0 || ::pipe(reportPipe) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return {};
    }
    if (child == 0) {
        ::dup2(errorPipe[1], STDERR_FILENO);
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        ::close(reportPipe[0]);
        body(reportPipe[1]);
        std::_Exit(99); // the body was to end the process itself
    }
    ::close(errorPipe[1]);
    ::close(reportPipe[1]);
    ChildOutcome outcome;
    collect(errorPipe[0], reportPipe[0], outcome);
    int status = 0;
    ::waitpid(child, &status, 0);
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

#include "guard_process.hpp"
#include "child_process_texts.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TOVREL_RESTORE_PATH
#error "TOVREL_RESTORE_PATH names the built TovrelRestore"
#endif

double uptime() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe makePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    return {ends[0], ends[1]};
}

void closeDescriptor(int& descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

// Connects `target` (0, 1 or 2) of the guard as `stream` says; returns this side's end of a
// pipe, or -1.
int connect(posix_spawn_file_actions_t& actions, int target, GuardStream stream,
            std::vector<int>& closeAfterSpawn) {
    using Stream = GuardStream;
    const bool guardReads = target == STDIN_FILENO;
    switch (stream) {
    case Stream::nullDevice:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                         guardReads ? O_RDONLY : O_WRONLY, 0);
        return -1;
    case Stream::closed:
        posix_spawn_file_actions_addclose(&actions, target);
        return -1;
    case Stream::pipe:
    case Stream::brokenPipe: {
        const Pipe pipe = makePipe();
        const int guardEnd = guardReads ? pipe.read : pipe.write;
        int ourEnd = guardReads ? pipe.write : pipe.read;
        posix_spawn_file_actions_adddup2(&actions, guardEnd, target);
        closeAfterSpawn.push_back(guardEnd);
        if (stream == Stream::brokenPipe) {
            closeDescriptor(ourEnd);
        }
        return ourEnd;
    }
    }
    return -1;
}

} // namespace

GuardProcess::GuardProcess(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, GuardStreams streams) {
    // A guard that died must fail the test, not end it: heartbeats into its pipe then fail.
    std::signal(SIGPIPE, SIG_IGN);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::vector<int> closeAfterSpawn;
    heartbeat_ = connect(actions, STDIN_FILENO, streams.input, closeAfterSpawn);
    outputPipe_ = connect(actions, STDOUT_FILENO, streams.output, closeAfterSpawn);
    errorPipe_ = connect(actions, STDERR_FILENO, streams.error, closeAfterSpawn);

    std::string program = TOVREL_RESTORE_PATH;
    std::vector<std::string> argumentCopies{program};
    argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
    const std::vector<char*> argv = ChildProcessTexts::nullTerminated(argumentCopies);
    std::vector<std::string> environmentCopies = environment;
    const std::vector<char*> envp = ChildProcessTexts::nullTerminated(environmentCopies);

    // The guard starts with every signal at its default, as a host app would start it, and
    // not with this process's dispositions.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    posix_spawnattr_setsigmask(&attributes, &unblocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int failed =
        ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    for (int descriptor : closeAfterSpawn) {
        ::close(descriptor);
    }
    if (failed != 0) {
        throw std::runtime_error("cannot start " + program);
    }
}

GuardProcess::~GuardProcess() {
    if (!exitStatus_) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
    closeDescriptor(heartbeat_);
    closeDescriptor(outputPipe_);
    closeDescriptor(errorPipe_);
}

bool GuardProcess::beat(std::string_view bytes) {
    return ::write(heartbeat_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void GuardProcess::closeHeartbeat() {
    closeDescriptor(heartbeat_);
}

pid_t GuardProcess::startHost(double secondsBetweenBeats) {
    const pid_t host = ::fork();
    if (host == 0) {
        // The host keeps only its heartbeat pipe, as a host app would.
        for (int descriptor = 3; descriptor < 1024; ++descriptor) {
            if (descriptor != heartbeat_) {
                ::close(descriptor);
            }
        }
        const auto whole = static_cast<time_t>(secondsBetweenBeats);
        const timespec pause{whole, static_cast<long>((secondsBetweenBeats - whole) * 1e9)};
        while (::write(heartbeat_, "h", 1) == 1) {
            ::nanosleep(&pause, nullptr);
        }
        ::_exit(0);
    }
    closeHeartbeat();
    return host;
}

void killHost(pid_t host) {
    ::kill(host, SIGKILL);
    int status = 0;
    ::waitpid(host, &status, 0);
}

bool GuardProcess::reap(int options) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, options);
    if (reaped != pid_) {
        return false;
    }
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return true;
}

// Reads whatever the guard wrote until `until`, until `output_` holds `outputCount` bytes, or,
// once the guard has exited, until both pipes are at their end.
void GuardProcess::pump(double until, std::size_t outputCount) {
    for (;;) {
        if (output_.size() >= outputCount) {
            return;
        }
        pollfd records[2] = {{outputPipe_, POLLIN, 0}, {errorPipe_, POLLIN, 0}};
        const bool exited = exitStatus_.has_value() || reap(WNOHANG);
        if (exited && outputPipe_ < 0 && errorPipe_ < 0) {
            return;
        }
        const double left = until - uptime();
        if (left <= 0) {
            return;
        }
        // Short waits, so that the guard's exit is seen soon even with pipes held open.
        const int ready = ::poll(records, 2, exited ? static_cast<int>(left * 1000) + 1 : 2);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        for (int i = 0; i < 2 && ready > 0; ++i) {
            if (records[i].fd < 0 || records[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(records[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                closeDescriptor(i == 0 ? outputPipe_ : errorPipe_);
                continue;
            }
            if (i == 1 && !firstErrorAt_) {
                firstErrorAt_ = uptime();
            }
            (i == 0 ? output_ : error_).append(buffer, static_cast<std::size_t>(got));
        }
    }
}

void GuardProcess::collectFor(double seconds) {
    pump(uptime() + seconds, SIZE_MAX);
}

bool GuardProcess::waitForOutput(std::size_t count, double seconds) {
    pump(uptime() + seconds, count);
    return output_.size() >= count;
}

std::optional<int> GuardProcess::waitForExit(double seconds) {
    const double until = uptime() + seconds;
    while (!exitStatus_ && uptime() < until) {
        pump(until, SIZE_MAX);
    }
    if (exitStatus_) {
        pump(until, SIZE_MAX); // what is left in the pipes
    }
    return exitStatus_;
}

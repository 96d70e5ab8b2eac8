/*
 * Starts one guard process over three pipes and collects what it prints while tests wait on it.
 * Both waits poll the output and error pipes and append through drain, so text read while waiting
 * for an exit still reaches output() and errors(). A descriptor of -1 means closed, and a set
 * status_ means the child has been reaped; kill and the destructor rely on both that and pid_.
 */
#include "guard_child.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef TOVREL_RESTORE_PATH
#error "TOVREL_RESTORE_PATH names the built TovrelRestore"
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void closeDescriptor(int& descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

} // namespace

GuardChild::GuardChild(const std::string& snapshotArgument) {
    int input[2];
    int output[2];
    int errors[2];
    // Close-on-exec keeps the heartbeat's write end out of the guard; a copy there would hold the
    // pipe open after closeHeartbeat. The dup2 actions below make the standard descriptors without
    // that flag.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
        ::pipe2(errors, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make pipes");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    std::string program = TOVREL_RESTORE_PATH;
    std::string argument = snapshotArgument;
    char* arguments[] = {program.data(), argument.data(), nullptr};
    const int spawned =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments, environ);
    // The guard's ends are closed here too, since output and errors reach end of file only when no
    // writer is left.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    heartbeat_ = input[1];
    output_fd_ = output[0];
    errors_fd_ = errors[0];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start TovrelRestore");
    }
}

GuardChild::~GuardChild() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        waitForExit(10.0);
    }
    closeDescriptor(heartbeat_);
    closeDescriptor(output_fd_);
    closeDescriptor(errors_fd_);
}

// Makes one read, so callers loop. End of file or an error other than EINTR closes the descriptor,
// which ends those loops.
void GuardChild::drain(int& descriptor, std::string& into) {
    char buffer[4096];
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        closeDescriptor(descriptor);
    }
}

bool GuardChild::waitForOutput(const std::string& text, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    // Searches everything gathered so far, so text split between reads, or read before this call,
    // is found.
    while (output_.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0 || (output_fd_ < 0 && errors_fd_ < 0)) {
            return false;
        }
        // poll skips a negative descriptor and leaves its revents 0, so one closed pipe does not
        // disturb the other.
        pollfd watched[2] = {{output_fd_, POLLIN, 0}, {errors_fd_, POLLIN, 0}};
        if (::poll(watched, 2, static_cast<int>(left)) <= 0) {
            continue;
        }
        if (watched[0].revents != 0) {
            drain(output_fd_, output_);
        }
        if (watched[1].revents != 0) {
            drain(errors_fd_, errors_);
        }
    }
    return true;
}

void GuardChild::closeHeartbeat() {
    closeDescriptor(heartbeat_);
}

void GuardChild::kill(int signal) {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, signal);
    }
}

std::optional<int> GuardChild::waitForExit(double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!status_) {
        int status = 0;
        // Tried before the deadline check, so even a wait of 0 seconds reaps a guard that has
        // already ended.
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) {
            // Exit code 3 gives 3; SIGKILL gives -9.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            break;
        }
        if (Clock::now() >= until) {
            return std::nullopt;
        }
        // Keep the pipes flowing so that the guard never blocks on a full one.
        pollfd watched[2] = {{output_fd_, POLLIN, 0}, {errors_fd_, POLLIN, 0}};
        if (::poll(watched, 2, 10) > 0) {
            if (watched[0].revents != 0) {
                drain(output_fd_, output_);
            }
            if (watched[1].revents != 0) {
                drain(errors_fd_, errors_);
            }
        }
    }
    // Bytes written just before the exit may still be in the pipes.
    while (output_fd_ >= 0) {
        drain(output_fd_, output_);
    }
    while (errors_fd_ >= 0) {
        drain(errors_fd_, errors_);
    }
    return status_;
}

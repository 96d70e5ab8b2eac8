/*
 * Starts a child with posix_spawnp and keeps its pid, its last status and this end of its pipes in
 * one plain struct that a move hands over whole. The constructor turns each stream into a file
 * action, spawns, and then closes the child's pipe ends here. Reading and writing use the kept
 * descriptors, while ending goes through waitUntil(), the one place that reaps. A pid of -1 marks
 * that there is no child, and the methods that signal or wait test for it first.
 */
#include "child_process.hpp"
#include "child_process_texts.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace {

using Clock = ChildProcess::Clock;

// How often a wait with a deadline looks whether the child has ended.
constexpr std::chrono::milliseconds waitStep{2};

// Setting the descriptor to -1 makes a second call do nothing, so a number the system has since
// given to another file is not closed by mistake.
void closeIfOpen(int& descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

// The file actions that put one standard stream where `stream` says: 0, or an errno. A pipe's end
// for this process goes to `parentEnd` (none: no pipe for that stream), the child's to
// `childEnds` (closed here once it is spawned).
int direct(posix_spawn_file_actions_t& actions, int target, const ChildStream& stream,
           int* parentEnd, std::vector<int>& childEnds) {
    constexpr int written = O_WRONLY | O_CREAT;
    switch (stream.kind) {
    case ChildStream::Kind::inherited:
        return 0;
    case ChildStream::Kind::null:
        // The open happens in the child when the action runs. As standard input it is opened for
        // reading, so the child meets the end of input at once.
        return posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case ChildStream::Kind::truncated:
        return posix_spawn_file_actions_addopen(&actions, target, stream.file.c_str(),
                                                written | O_TRUNC, 0600);
    case ChildStream::Kind::appended:
        return posix_spawn_file_actions_addopen(&actions, target, stream.file.c_str(),
                                                written | O_APPEND, 0600);
    case ChildStream::Kind::descriptor:
        return posix_spawn_file_actions_adddup2(&actions, stream.descriptor, target);
    case ChildStream::Kind::sameAsOutput:
        // File actions run in the order they were added, so this copies whatever standard output
        // is by then. The constructor therefore has to handle output before errors.
        return posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, target);
    case ChildStream::Kind::pipe: {
        // Both ends are closed on exec: a child that another thread starts meanwhile must not
        // hold them open. The child's end reaches it through dup2, which keeps it open there.
        int ends[2];
        // The constructor passes no parentEnd for standard error, so a pipe asked for there fails
        // with EINVAL before any descriptor is made.
        if (parentEnd == nullptr) {
            return EINVAL;
        }
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return errno;
        }
        // The child reads from its standard input but writes to its output, so the ends swap: for
        // input this process keeps ends[1], the write end.
        const bool reads = target == STDIN_FILENO;
        *parentEnd = reads ? ends[1] : ends[0];
        childEnds.push_back(reads ? ends[0] : ends[1]);
        return posix_spawn_file_actions_adddup2(&actions, childEnds.back(), target);
    }
    }
    return EINVAL;
}

// A file with no name, open for reading and writing, gone once its last descriptor closes.
int unnamedFile() {
    // mkostemp writes the name it chose over the X's, so the pattern must be a mutable string, and
    // the unlink below then removes the real name.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tovrel-child-output-XXXXXX").string();
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor >= 0) {
        ::unlink(pattern.c_str());
    }
    return descriptor;
}

std::string wholeFile(int descriptor) {
    std::string text;
    char buffer[4096];
    off_t at = 0;
    // pread with its own offset starts at byte 0 wherever the shared file position is. The child
    // wrote through a duplicate of this descriptor, which left that position at the end, so a
    // plain read would find nothing.
    for (ssize_t got = 0; (got = ::pread(descriptor, buffer, sizeof buffer, at)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    return text;
}

} // namespace

ChildProcess::ChildProcess(const ChildStart& start) {
    std::vector<std::string> arguments = start.arguments;
    std::vector<int> childEnds;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int failed = 0;
    if (start.announces) {
        int ends[2];
        failed = ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno;
        if (failed == 0) {
            held_.announcement = ends[0];
            childEnds.push_back(ends[1]);
            // A descriptor put on itself loses its close-on-exec flag, in the child only.
            failed = posix_spawn_file_actions_adddup2(&actions, ends[1], ends[1]);
            // Only the first "{fd}" in each argument is replaced. With descriptor 8, "echo :7
            // >&{fd}" becomes "echo :7 >&8"; the number holds in the child because the descriptor
            // is put on itself there.
            for (std::string& argument : arguments) {
                if (const auto at = argument.find("{fd}"); at != std::string::npos) {
                    argument.replace(at, 4, std::to_string(ends[1]));
                }
            }
        }
    }
    // The third tuple spells out its types because nullptr alone would deduce another type, and
    // the elements of the list must all have the same one.
    for (const auto& [target, stream, parentEnd] :
         {std::tuple{STDIN_FILENO, &start.input, &held_.input},
          std::tuple{STDOUT_FILENO, &start.output, &held_.output},
          std::tuple<int, const ChildStream*, int*>{STDERR_FILENO, &start.errors, nullptr}}) {
        // After a first failure the remaining streams are skipped, so the error reported is the
        // first.
        failed = failed != 0 ? failed : direct(actions, target, *stream, parentEnd, childEnds);
    }
    if (failed == 0 && !arguments.empty()) {
        std::vector<std::string> environment =
            start.environment.value_or(std::vector<std::string>());
        // These pointers lead into `arguments` and `environment`, so neither list may change from
        // here until the spawn has returned.
        const std::vector<char*> argv = ChildProcessTexts::nullTerminated(arguments);
        const std::vector<char*> envp = ChildProcessTexts::nullTerminated(environment);
        const std::string program =
            start.program.empty() ? arguments.front() : start.program.string();
        // posix_spawnp returns the error number itself rather than setting errno. An environment
        // given as an empty list is still used, and the child then has no variables.
        failed = ::posix_spawnp(&held_.pid, program.c_str(), &actions, nullptr, argv.data(),
                                start.environment ? envp.data() : environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Done whether or not the spawn worked. If this process kept a write end open, readLine()
    // would not see the end of the stream when the child exits.
    for (int& end : childEnds) {
        closeIfOpen(end);
    }
    held_.startError = failed != 0 ? failed : arguments.empty() ? EINVAL : 0;
    if (held_.startError != 0) {
        // The pid is unspecified after a failed spawn. With it at -1 and the pipes closed,
        // readLine() gives up at once and waitUntil() returns -1.
        held_.pid = -1;
        closeDescriptors();
    }
}

ChildProcess::~ChildProcess() {
    terminate();
    closeDescriptors();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : held_(std::exchange(other.held_, Held())) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    // Moving an object onto itself works too: `taken` holds the child for a moment and the swap
    // gives it back. Otherwise the old child is terminated on return, which can take the whole
    // default grace.
    ChildProcess taken(std::move(other));
    std::swap(held_, taken.held_); // the one held before ends with `taken`
    return *this;
}

void ChildProcess::closeDescriptors() {
    closeIfOpen(held_.input);
    closeIfOpen(held_.output);
    closeIfOpen(held_.announcement);
}

std::string ChildProcess::readLine(Clock::time_point deadline) {
    const int source = held_.announcement >= 0 ? held_.announcement : held_.output;
    // Text already pending is used before anything is read. One read of "node 4\nstreaming\n"
    // gives "node 4", and the next call finds "streaming" without polling.
    while (source >= 0 && held_.pending.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The time left is cut to whole milliseconds, so less than one counts as the deadline. A
        // half line read so far stays pending for a later call.
        if (left.count() <= 0) {
            return "";
        }
        pollfd descriptor{source, POLLIN, 0};
        const int polled = ::poll(&descriptor, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return "";
        }
        char buffer[256];
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return "";
        }
        held_.pending.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t end = held_.pending.find('\n');
    if (end == std::string::npos) {
        return "";
    }
    std::string line = held_.pending.substr(0, end);
    held_.pending.erase(0, end + 1);
    return line;
}

bool ChildProcess::write(std::string_view text) const {
    while (held_.input >= 0 && !text.empty()) {
        const ssize_t written = ::write(held_.input, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        // A pipe may take fewer bytes than offered, so the loop goes on with the rest.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return held_.input >= 0;
}

void ChildProcess::signal(int number) const {
    // kill() with pid -1 would signal every process this user may signal, and 0 the whole process
    // group, so the guard must stay.
    if (held_.pid > 0) {
        ::kill(held_.pid, number);
    }
}

bool ChildProcess::ended() {
    return waitUntil(Clock::now()).has_value();
}

std::optional<int> ChildProcess::waitUntil(Clock::time_point deadline) {
    const bool forever = deadline == Clock::time_point::max();
    while (held_.pid > 0) {
        int status = 0;
        pid_t done = 0;
        // Without a deadline waitpid blocks; otherwise it returns 0 at once while the child runs,
        // and the loop sleeps waitStep between looks. The first look comes before the deadline is
        // tested, which is why ended() can pass the present time.
        while ((done = ::waitpid(held_.pid, &status, forever ? 0 : WNOHANG)) < 0 &&
               errno == EINTR) {
        }
        if (done != 0) {
            held_.status = done == held_.pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // Once reaped, the number may go to another process, so it is dropped here. Later
            // calls skip the loop and return the stored status.
            held_.pid = -1;
        } else if (Clock::now() >= deadline) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(waitStep);
        }
    }
    return held_.status;
}

void ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (held_.pid <= 0) {
        return;
    }
    ::kill(held_.pid, SIGTERM);
    ::kill(held_.pid, SIGCONT);
    if (!waitUntil(Clock::now() + grace)) {
        kill();
    }
}

void ChildProcess::kill() {
    if (held_.pid <= 0) {
        return;
    }
    ::kill(held_.pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this waits without a deadline.
    waitUntil(Clock::time_point::max());
}

ChildRun ChildProcess::run(ChildStart start, std::optional<Clock::duration> limit) {
    ChildRun run;
    int out = unnamedFile();
    int err = unnamedFile();
    if (out >= 0 && err >= 0) {
        // Replaces whatever output and errors the caller set; `start` is taken by value for this.
        start.output = ChildStream::to(out);
        start.errors = ChildStream::to(err);
        ChildProcess child(start);
        const std::optional<int> status =
            child.waitUntil(limit ? Clock::now() + *limit : Clock::time_point::max());
        child.kill(); // when it ran past its limit
        run.status = status.value_or(-1);
        run.out = wholeFile(out);
        run.err = wholeFile(err);
    }
    closeIfOpen(out);
    closeIfOpen(err);
    return run;
}

#include "spawned_program.hpp"
#include "child_process_texts.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace SpeakersTesting {
namespace {

ProgramEnd endOf(const siginfo_t& info) {
    ProgramEnd end;
    if (info.si_code == CLD_EXITED) {
        end.status = info.si_status;
    } else {
        end.signal = info.si_status;
    }
    return end;
}

} // namespace

SpawnedProgram::SpawnedProgram(const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment,
                               const std::filesystem::path& outputFile,
                               const std::filesystem::path& errorFile)
    : arguments_(arguments), outputFile_(outputFile), errorFile_(errorFile) {
    // Everything the child needs is made before the fork: after it, only async-signal-safe
    // calls, since the test process may have threads (its own JACK client).
    std::vector<std::string> argumentTexts = arguments;
    std::vector<std::string> environmentTexts = environment;
    const std::vector<char*> argv = ChildProcessTexts::nullTerminated(argumentTexts);
    const std::vector<char*> envp = ChildProcessTexts::nullTerminated(environmentTexts);
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errors = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (input >= 0 && output >= 0 && errors >= 0 && !arguments.empty()) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            // Programs start with the signals as a shell would give them, whatever the test
            // ignores.
            ::signal(SIGPIPE, SIG_DFL);
            ::dup2(input, STDIN_FILENO);
            ::dup2(output, STDOUT_FILENO);
            ::dup2(errors, STDERR_FILENO);
            ::execvpe(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (pid_ > 0) {
            // Also from here, so that the group exists before anyone signals it.
            ::setpgid(pid_, pid_);
        }
    }
    for (int descriptor : {input, output, errors}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
}

bool SpawnedProgram::running() {
    if (pid_ <= 0 || end_) {
        return false;
    }
    // Looked at without reaping: while the ended leader is not reaped, its process group ID
    // cannot pass to another process, so end() can still signal the group safely.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return false;
    }
    if (info.si_pid == pid_) {
        end_ = endOf(info);
        return false;
    }
    return true;
}

void SpawnedProgram::signal(int number) const {
    if (pid_ > 0 && !end_) {
        ::kill(pid_, number);
    }
}

std::optional<ProgramEnd> SpawnedProgram::waitForEnd(std::chrono::milliseconds limit) {
    waitUntil([&] { return !running(); }, limit);
    return end_;
}

std::optional<ProgramEnd> SpawnedProgram::end() {
    if (pid_ <= 0) {
        return end_;
    }
    if (running()) {
        ::kill(-pid_, SIGTERM);
        if (!waitForEnd(std::chrono::seconds(10))) {
            ::kill(-pid_, SIGKILL);
            waitForEnd(std::chrono::seconds(10));
        }
    }
    // Whatever the program started in its group goes with it; then the leader is reaped.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return end_;
}

std::string SpawnedProgram::output() const {
    return fileText(outputFile_);
}

std::string SpawnedProgram::errors() const {
    return fileText(errorFile_);
}

std::string SpawnedProgram::describe() const {
    std::string text = "$";
    for (const std::string& argument : arguments_) {
        text += " '" + argument + "'";
    }
    return text + "\n--- standard output:\n" + output() + "--- standard error:\n" + errors();
}

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> environment = changes;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string& change : changes) {
            replaced = replaced || change.starts_with(name);
        }
        if (!replaced) {
            environment.push_back(text);
        }
    }
    return environment;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace SpeakersTesting

#include "layout_program.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#ifndef TOVREL_LAYOUT_PROGRAM
#error "TOVREL_LAYOUT_PROGRAM names the built tovrel-layout"
#endif

extern char** environ;

namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A pseudo-terminal in raw mode: what the program writes arrives unchanged.
struct Terminal {
    int controller = -1;
    int device = -1;
};

Terminal openTerminal() {
    Terminal terminal;
    terminal.controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal.controller < 0 || ::grantpt(terminal.controller) != 0 ||
        ::unlockpt(terminal.controller) != 0) {
        throw std::runtime_error("cannot open a pseudo-terminal");
    }
    terminal.device = ::open(::ptsname(terminal.controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (terminal.device < 0 || ::tcgetattr(terminal.device, &settings) != 0) {
        throw std::runtime_error("cannot open the pseudo-terminal's device");
    }
    ::cfmakeraw(&settings);
    ::tcsetattr(terminal.device, TCSANOW, &settings);
    return terminal;
}

// Everything the terminal holds; it is at its end (EIO) once no process has the device open.
std::string drain(int controller) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(controller, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return text;
        }
    }
}

} // namespace

ProgramOutcome runLayoutProgram(const ProgramRun& run, const std::filesystem::path& scratch) {
    std::vector<std::string> arguments{TOVREL_LAYOUT_PROGRAM};
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (std::ranges::find(run.unset, name) == run.unset.end()) {
            environment.emplace_back(text);
        }
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const auto errPath = scratch / "stderr";
    Terminal terminal;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, run.output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (run.error == ErrorStream::terminal) {
        terminal = openTerminal();
        posix_spawn_file_actions_adddup2(&actions, terminal.device, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t child = 0;
    ProgramOutcome outcome;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (terminal.device >= 0) {
        ::close(terminal.device); // the child holds the only one now
    }
    if (spawned == 0) {
        int status = 0;
        if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
            outcome.status = WEXITSTATUS(status);
        }
    }
    if (std::filesystem::is_regular_file(run.output)) {
        outcome.out = contents(run.output);
    }
    if (run.error == ErrorStream::terminal) {
        outcome.err = drain(terminal.controller);
        ::close(terminal.controller);
    } else {
        outcome.err = contents(errPath);
    }
    return outcome;
}

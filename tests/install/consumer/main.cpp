// A host app's use of the installed library: take a snapshot of the live arrangement, hand it
// over in its argument form, read it back, and ask the pacer.
#include <tovrel/display_layout.hpp>
#include <tovrel/display_switch_pacer.hpp>

#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Starts the installed guard as a host app does, then closes its heartbeat at once: the guard
// must restore the (unchanged) arrangement and exit 0.
bool guardRestores(const std::string& argument) {
    int heartbeat[2];
    if (pipe(heartbeat) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, heartbeat[0], 0);
    posix_spawn_file_actions_addclose(&actions, heartbeat[1]);
    std::string program = TOVREL_RESTORE_PROGRAM;
    char* argv[] = {program.data(), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(heartbeat[0]);
    close(heartbeat[1]);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace

int main() {
    if (!DisplayLayout::isSupported()) {
        std::puts("the display-enable switch was not found beside the library");
        return 1;
    }
    const auto live = DisplayLayout::snapshot(5);
    if (!live) {
        std::printf("snapshot failed: %s\n", live.error().what());
        return 1;
    }
    const DisplayLayoutSnapshot& snapshot = *live;
    if (snapshot.screens().size() != 2 || !DisplayLayout::isRestored(snapshot)) {
        std::puts("unexpected live arrangement");
        return 1;
    }
    const auto read = DisplayLayoutSnapshot::fromArgument(snapshot.toArgument());
    if (!read || !(*read == snapshot)) {
        std::puts("snapshot did not survive its argument form");
        return 1;
    }
    const DisplaySwitchPacer pacer(100.0, std::nullopt);
    if (pacer.waitBeforeOn(102.0) != 3.0) {
        std::puts("unexpected wait");
        return 1;
    }
    if (!guardRestores(snapshot.toArgument())) {
        std::puts("the installed guard did not restore");
        return 1;
    }
    const DisplayLayoutFailure failure = DisplayLayoutFailure::unsafeLayout();
    std::printf("host app ok: %s %s\n", snapshot.toJson().c_str(), failure.what());
    return 0;
}

#include "screencast_host.hpp"
#include "child_process_texts.hpp"

#include <chrono>

namespace {

// Generous for a loaded machine: Mutter offers its stream within a second.
constexpr std::chrono::seconds answerLimit{20};

} // namespace

ScreencastHost::ScreencastHost(const PrivateMutter& mutter, const std::string& size) {
    std::vector<std::string> environment = ChildProcessTexts::environmentWithout(
        {"DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=", "PIPEWIRE_REMOTE=",
         "PIPEWIRE_RUNTIME_DIR=", "DISPLAY=", "WAYLAND_DISPLAY="});
    const auto client = mutter.clientEnvironment();
    environment.insert(environment.end(), client.begin(), client.end());
    app_ = ChildProcess({.arguments = {TOVREL_SCREENCAST_HOST_APP, size},
                         .environment = environment,
                         .input = ChildStream::pipe(),
                         .output = ChildStream::pipe()});
    if (!app_.running()) {
        problem_ = "cannot start the host app";
        return;
    }
    const std::string line = readLine();
    if (!line.starts_with("node ")) {
        problem_ = "the host app got no stream: " + (line.empty() ? "no answer" : line);
    }
}

ScreencastHost::~ScreencastHost() {
    crash();
}

std::string ScreencastHost::readLine() {
    return app_.readLine(ChildProcess::Clock::now() + answerLimit);
}

void ScreencastHost::crash() {
    app_.kill();
}

bool ScreencastHost::stop() {
    if (!app_.running() || !app_.write("stop\n")) {
        return false;
    }
    // Whatever the app said before ("streaming"), up to its answer.
    for (std::string line = readLine(); !line.empty(); line = readLine()) {
        if (line == "stopped") {
            return true;
        }
    }
    return false;
}

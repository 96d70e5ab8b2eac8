#include "private_pipewire.hpp"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <system_error>

namespace SpeakersTesting {
namespace {

constexpr std::chrono::seconds kStartLimit{30};

// A socket's path has room for 107 bytes: the runtime folder is short, of its own, not in the
// test's folder; mkdtemp makes it readable by its owner alone, as a runtime folder must be.
std::filesystem::path makeRuntimeFolder() {
    std::string path = (std::filesystem::temp_directory_path() / "tovrel-pw-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) {
        return {};
    }
    for (const char* folder : {"config", "home/state", "home/data"}) {
        std::filesystem::create_directories(std::filesystem::path(path) / folder);
    }
    return path;
}

} // namespace

PrivatePipeWire::PrivatePipeWire(const std::filesystem::path& folder, unsigned period,
                                 PipeWireStack stack)
    : folder_(folder), runtime_(makeRuntimeFolder()), period_(period), stack_(stack) {
    if (stack_ == PipeWireStack::desktop) {
        bus_ = std::make_unique<SpawnedProgram>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                     "--address=unix:path=" + (runtime_ / "bus").string()},
            clientEnvironment(), folder_ / "dbus.out", folder_ / "dbus.err");
        // The daemon and the rest come once the bus is there (ready()).
        return;
    }
    daemon_ = start("pipewire");
}

std::unique_ptr<SpawnedProgram> PrivatePipeWire::start(const std::string& program) const {
    // The daemon alone runs as before it had JACK clients: only the runtime, configuration and
    // bus settings are its own.
    const std::vector<std::string> environment =
        stack_ == PipeWireStack::desktop
            ? clientEnvironment()
            : environmentWith({"XDG_RUNTIME_DIR=" + runtime_.string(),
                               "XDG_CONFIG_HOME=" + (runtime_ / "config").string(),
                               "DBUS_SESSION_BUS_ADDRESS=disabled:", "PIPEWIRE_REMOTE=pipewire-0"});
    return std::make_unique<SpawnedProgram>(std::vector<std::string>{program}, environment,
                                            folder_ / (program + ".out"),
                                            folder_ / (program + ".err"));
}

bool PrivatePipeWire::ready() {
    const auto waitFor = [&](const std::filesystem::path& socket, SpawnedProgram& program) {
        waitUntil([&] { return std::filesystem::exists(socket) || !program.running(); },
                  kStartLimit);
        return program.running() && std::filesystem::exists(socket);
    };
    if (stack_ == PipeWireStack::desktop && !daemon_) {
        // WirePlumber ends at once without a session bus.
        if (!waitFor(runtime_ / "bus", *bus_)) {
            return false;
        }
        daemon_ = start("pipewire");
        if (!waitFor(runtime_ / "pipewire-0", *daemon_)) {
            return false;
        }
        sessionManager_ = start("wireplumber");
        pulse_ = start("pipewire-pulse");
        if (!waitFor(runtime_ / "pulse" / "native", *pulse_)) {
            return false;
        }
        // WirePlumber is there once the dummy sink it makes for an empty graph is listed.
        return waitUntil(
                   [&] {
                       return run({"wpctl", "status"}).has_value();
                   },
                   kStartLimit) &&
               sessionManager_->running();
    }
    return daemon_ && waitFor(runtime_ / "pipewire-0", *daemon_);
}

void PrivatePipeWire::killDaemon() {
    if (daemon_) {
        daemon_->signal(SIGKILL);
        daemon_->waitForEnd(kStartLimit);
    }
}

void PrivatePipeWire::pauseDaemon() {
    if (daemon_) {
        daemon_->signal(SIGSTOP);
    }
}

void PrivatePipeWire::resumeDaemon() {
    if (daemon_) {
        daemon_->signal(SIGCONT);
    }
}

bool PrivatePipeWire::restartSessionManager() {
    if (!sessionManager_) {
        return false;
    }
    sessionManager_->signal(SIGTERM);
    if (!sessionManager_->waitForEnd(kStartLimit)) {
        return false;
    }
    sessionManager_ = start("wireplumber");
    return waitUntil(
               [&] {
                   return run({"wpctl", "status"}).has_value();
               },
               kStartLimit) &&
           sessionManager_->running();
}

void PrivatePipeWire::stop() {
    resumeDaemon(); // a paused one would take its SIGTERM only when it went on
    // Clients of the daemon first, the bus last.
    for (auto* program : {&pulse_, &sessionManager_, &daemon_, &bus_}) {
        if (*program) {
            (*program)->end();
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
}

std::vector<std::string> PrivatePipeWire::clientEnvironment() const {
    std::vector<std::string> environment = {
        "XDG_RUNTIME_DIR=" + runtime_.string(),
        "XDG_CONFIG_HOME=" + (runtime_ / "config").string(),
        "PIPEWIRE_REMOTE=pipewire-0",
        "LSAN_OPTIONS=suppressions=" TOVREL_PIPEWIRE_JACK_LEAKS ":print_suppressions=0",
    };
    if (stack_ == PipeWireStack::desktop) {
        environment.insert(environment.end(),
                           {"HOME=" + (runtime_ / "home").string(),
                            "XDG_STATE_HOME=" + (runtime_ / "home" / "state").string(),
                            "XDG_DATA_HOME=" + (runtime_ / "home" / "data").string(),
                            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime_ / "bus").string(),
                            "PULSE_SERVER=unix:" + (runtime_ / "pulse" / "native").string()});
        return environmentWith(environment);
    }
    // As pw-jack runs a program: the dynamic loader expands ${LIB} to the system's library
    // folder, where PipeWire keeps its libjack.
    environment.insert(
        environment.end(),
        {"DBUS_SESSION_BUS_ADDRESS=disabled:", "LD_LIBRARY_PATH=/usr/${LIB}/pipewire-0.3/jack",
         "PIPEWIRE_QUANTUM=" + std::to_string(period_) + "/48000", "JACK_NO_START_SERVER=1"});
    return environmentWith(environment);
}

std::string PrivatePipeWire::describe() const {
    std::string text;
    for (const auto* program : {&daemon_, &sessionManager_, &pulse_, &bus_}) {
        if (*program) {
            text += (*program)->describe() + "\n";
        }
    }
    return text;
}

std::optional<std::string> PrivatePipeWire::run(const std::vector<std::string>& command) const {
    static std::atomic<int> next{0};
    const std::string name = "tool-" + std::to_string(next++);
    SpawnedProgram tool(command, clientEnvironment(), folder_ / (name + ".out"),
                        folder_ / (name + ".err"));
    const auto end = tool.waitForEnd(kStartLimit);
    if (!end || end->status != 0) {
        return std::nullopt;
    }
    return tool.output();
}

} // namespace SpeakersTesting

#include "private_pipewire.hpp"

#include <stdlib.h>

#include <chrono>
#include <system_error>

namespace SpeakersTesting {
namespace {

// A socket's path has room for 107 bytes: the runtime folder is short, of its own, not in the
// test's folder.
std::filesystem::path makeRuntimeFolder() {
    std::string path = (std::filesystem::temp_directory_path() / "tovrel-pw-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) {
        return {};
    }
    std::filesystem::create_directories(std::filesystem::path(path) / "config");
    return path;
}

// What the daemon and its clients share: the runtime folder (where the socket lives), no
// user configuration and no session bus.
std::vector<std::string> privateEnvironment(const std::filesystem::path& runtime,
                                            std::vector<std::string> more) {
    more.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    more.push_back("XDG_CONFIG_HOME=" + (runtime / "config").string());
    more.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    more.push_back("PIPEWIRE_REMOTE=pipewire-0");
    return environmentWith(more);
}

} // namespace

PrivatePipeWire::PrivatePipeWire(const std::filesystem::path& folder, unsigned period)
    : runtime_(makeRuntimeFolder()), period_(period),
      daemon_({"pipewire"}, privateEnvironment(runtime_, {}), folder / "pipewire.out",
              folder / "pipewire.err") {}

void PrivatePipeWire::stop() {
    daemon_.end();
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
}

bool PrivatePipeWire::ready() {
    waitUntil(
        [&] { return std::filesystem::exists(runtime_ / "pipewire-0") || !daemon_.running(); },
        std::chrono::seconds(30));
    return daemon_.running() && std::filesystem::exists(runtime_ / "pipewire-0");
}

std::vector<std::string> PrivatePipeWire::clientEnvironment() const {
    // As pw-jack runs a program: the dynamic loader expands ${LIB} to the system's library
    // folder, where PipeWire keeps its libjack.
    return privateEnvironment(runtime_, {"LD_LIBRARY_PATH=/usr/${LIB}/pipewire-0.3/jack",
                                         "PIPEWIRE_QUANTUM=" + std::to_string(period_) + "/48000",
                                         "JACK_NO_START_SERVER=1",
                                         "LSAN_OPTIONS=suppressions=" TOVREL_PIPEWIRE_JACK_LEAKS
                                         ":print_suppressions=0"});
}

} // namespace SpeakersTesting

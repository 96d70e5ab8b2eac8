#include "private_audio_server.hpp"

#include "private_jack_server.hpp"
#include "private_pipewire.hpp"

#include <chrono>
#include <sstream>

namespace SpeakersTesting {

std::vector<std::pair<std::string, bool>>
PrivateAudioServer::listPorts(const std::filesystem::path& folder) const {
    SpawnedProgram list({"jack_lsp", "-c"}, clientEnvironment(), folder / "jack_lsp.out",
                        folder / "jack_lsp.err");
    const auto end = list.waitForEnd(std::chrono::seconds(30));
    std::vector<std::pair<std::string, bool>> ports;
    if (!end || end->status != 0) {
        return ports;
    }
    // Each port's line, then one indented line for each port it is connected to.
    std::istringstream lines(list.output());
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with(" ")) {
            ports.emplace_back(line, false);
        } else if (!ports.empty()) {
            ports.back().second = true;
        }
    }
    return ports;
}

bool PrivateAudioServer::portExists(const std::string& port,
                                    const std::filesystem::path& folder) const {
    for (const auto& [name, connected] : listPorts(folder)) {
        if (name == port) {
            return true;
        }
    }
    return false;
}

bool PrivateAudioServer::portConnected(const std::string& port,
                                       const std::filesystem::path& folder) const {
    for (const auto& [name, connected] : listPorts(folder)) {
        if (name == port) {
            return connected;
        }
    }
    return false;
}

std::unique_ptr<PrivateAudioServer>
makePrivateServer(ServerKind kind, const std::filesystem::path& folder, unsigned period) {
    if (kind == ServerKind::pipewire) {
        return std::make_unique<PrivatePipeWire>(folder, period);
    }
    return std::make_unique<PrivateJackServer>(folder, period);
}

} // namespace SpeakersTesting

/*
 * Answers questions about a private server's ports by running jack_lsp in the environment of the
 * server's clients and parsing what it prints, and creates the server for a given kind. Each query
 * runs the tool afresh, so an answer is a snapshot and a test waiting for a change must ask again.
 * A failed run gives the same answer as an absent port.
 */
#include "private_audio_server.hpp"

#include "private_jack_server.hpp"
#include "private_pipewire.hpp"

#include <chrono>
#include <cstdio>
#include <sstream>

namespace SpeakersTesting {

std::vector<std::pair<std::string, bool>>
PrivateAudioServer::listPorts(const std::filesystem::path& folder) const {
    SpawnedProgram list({"jack_lsp", "-c"}, clientEnvironment(), folder / "jack_lsp.out",
                        folder / "jack_lsp.err");
    const auto end = list.waitForEnd(std::chrono::seconds(30));
    std::vector<std::pair<std::string, bool>> ports;
    // No end within 30 seconds, an end without an exit status and a nonzero status all count as
    // failure.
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
            // The indented line belongs to the last port added: "a" followed by "   b" gives a as
            // connected, while b gets its own entry from its own line.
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

std::string PrivateAudioServer::portLatencies(const std::string& port,
                                              const std::filesystem::path& folder) const {
    SpawnedProgram list({"jack_lsp", "-l"}, clientEnvironment(), folder / "jack_lsp.out",
                        folder / "jack_lsp.err");
    const auto end = list.waitForEnd(std::chrono::seconds(30));
    if (!end || end->status != 0) {
        return {};
    }
    // Each port's line, then its two ranges: "\tport playback latency = [ 0 0 ] frames".
    std::istringstream lines(list.output());
    std::string line;
    std::string ranges;
    bool inPort = false;
    while (std::getline(lines, line)) {
        if (!line.starts_with("\t")) {
            // The wanted port's block is over once the next port's name appears.
            if (inPort) {
                break;
            }
            inPort = line == port;
            continue;
        }
        unsigned low = 0;
        unsigned high = 0;
        char kind[16] = {};
        // %15s leaves room for the terminator in kind, and requiring three conversions skips other
        // indented lines. "\tport capture latency = [ 0 256 ] frames" adds "capture [0 256]".
        if (inPort &&
            std::sscanf(line.c_str(), "\tport %15s latency = [ %u %u ]", kind, &low, &high) == 3) {
            ranges += std::string(ranges.empty() ? "" : " ") + kind + " [" + std::to_string(low) +
                      " " + std::to_string(high) + "]";
        }
    }
    return ranges;
}

std::ostream& operator<<(std::ostream& out, ServerKind kind) {
    return out << (kind == ServerKind::jackd ? "jackd" : "PipeWire");
}

// The constructor already launches the server, so call ready() before relying on its ports.
std::unique_ptr<PrivateAudioServer>
makePrivateServer(ServerKind kind, const std::filesystem::path& folder, unsigned period) {
    if (kind == ServerKind::pipewire) {
        return std::make_unique<PrivatePipeWire>(folder, period);
    }
    return std::make_unique<PrivateJackServer>(folder, period);
}

} // namespace SpeakersTesting

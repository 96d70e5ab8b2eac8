#pragma once

// An audio server that a test starts on its own and stops whatever the outcome, which JACK
// programs reach through their environment: jackd with the dummy back end under a name nothing
// else uses, or PipeWire with its dummy driver in a runtime folder of the test's own, reached
// through PipeWire's JACK library. Neither touches a person's sound.

#include "spawned_program.hpp"

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace SpeakersTesting {

enum class ServerKind { jackd, pipewire };
std::ostream& operator<<(std::ostream& out, ServerKind kind);

class PrivateAudioServer {
public:
    virtual ~PrivateAudioServer() = default;

    // Waits until JACK clients can join; false when the server did not come up.
    virtual bool ready() = 0;
    // Stops the server as a person would, so that its clients see it go.
    virtual void stop() = 0;
    // For a program that must reach this server (and never start one).
    virtual std::vector<std::string> clientEnvironment() const = 0;
    // What `serve` needs on its command line to reach this server.
    virtual std::vector<std::string> serveArguments() const = 0;
    virtual std::string describe() const = 0;

    // What jack_lsp, run as the server's clients run, sees: whether `port` is there and whether
    // it has a connection. `folder` takes jack_lsp's output.
    bool portExists(const std::string& port, const std::filesystem::path& folder) const;
    bool portConnected(const std::string& port, const std::filesystem::path& folder) const;
    // The latency ranges of `port` that jack_lsp -l shows, as "playback [MIN MAX] capture [MIN
    // MAX]"; empty when the port is not listed.
    std::string portLatencies(const std::string& port, const std::filesystem::path& folder) const;

private:
    // Each listed port with whether it has a connection; empty when jack_lsp failed.
    std::vector<std::pair<std::string, bool>> listPorts(const std::filesystem::path& folder) const;
};

std::unique_ptr<PrivateAudioServer>
makePrivateServer(ServerKind kind, const std::filesystem::path& folder, unsigned period);

} // namespace SpeakersTesting

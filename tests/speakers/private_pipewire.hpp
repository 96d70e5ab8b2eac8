#pragma once

// PipeWire as the test's own audio server, in a runtime folder of the test's own (so its sockets
// are the test's alone), with no user configuration; the daemon's default configuration drives
// the graph with its dummy driver when no device is there. Two stacks:
// - the daemon alone, with no session bus: JACK programs reach it through PipeWire's JACK
//   library, as pw-jack runs them, with the graph's cycle set to the test's period;
// - a desktop's: a session bus of its own, the daemon, WirePlumber and pipewire-pulse, with a
//   home, configuration, state and data folders of its own (WirePlumber keeps stream volumes and
//   default devices in its state), so that sound settings, pactl, wpctl and the PulseAudio and
//   PipeWire players and recorders see what a person's desktop would.

#include "private_audio_server.hpp"

#include <optional>

namespace SpeakersTesting {

enum class PipeWireStack { daemonAlone, desktop };

class PrivatePipeWire : public PrivateAudioServer {
public:
    PrivatePipeWire(const std::filesystem::path& folder, unsigned period,
                    PipeWireStack stack = PipeWireStack::daemonAlone);
    ~PrivatePipeWire() override { stop(); }

    // The desktop's stack waits for pipewire-pulse too.
    bool ready() override;
    // Stops every program of the stack (SIGTERM), then removes the folders.
    void stop() override;
    // The daemon ends at once (SIGKILL), as when it crashes; the rest stays until stop().
    void killDaemon();
    // The daemon stops answering (SIGSTOP) with its socket still there, as a hung daemon or a
    // socket that a service manager holds while no daemon runs; resumeDaemon() lets it go on.
    void pauseDaemon();
    void resumeDaemon();
    // WirePlumber alone ends (SIGTERM, as an update or systemctl restarts it) and starts again;
    // true once it answers again.
    bool restartSessionManager();
    std::vector<std::string> clientEnvironment() const override;
    // serve would host the devices natively in PipeWire: here it is to be a JACK client.
    std::vector<std::string> serveArguments() const override { return {"--jack"}; }
    std::string describe() const override;

    // Runs a tool (pactl, wpctl, pw-metadata ...) against this stack until it ends; its standard
    // output, or none when it failed.
    std::optional<std::string> run(const std::vector<std::string>& command) const;

private:
    std::unique_ptr<SpawnedProgram> start(const std::string& program) const;

    std::filesystem::path folder_;
    std::filesystem::path runtime_;
    unsigned period_;
    PipeWireStack stack_;
    std::unique_ptr<SpawnedProgram> bus_;
    std::unique_ptr<SpawnedProgram> daemon_;
    std::unique_ptr<SpawnedProgram> sessionManager_;
    std::unique_ptr<SpawnedProgram> pulse_;
};

} // namespace SpeakersTesting

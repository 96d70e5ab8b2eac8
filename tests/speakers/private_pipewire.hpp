#pragma once

// PipeWire as the test's own audio server: the daemon with its default configuration, which
// drives the graph with its dummy driver when no device is there, in a runtime folder of the
// test's own (so its socket is the test's alone), with no session bus and no user
// configuration. JACK programs reach it through PipeWire's JACK library, as pw-jack runs them,
// with the graph's cycle set to the test's period.

#include "private_audio_server.hpp"

namespace SpeakersTesting {

class PrivatePipeWire : public PrivateAudioServer {
public:
    PrivatePipeWire(const std::filesystem::path& folder, unsigned period);
    ~PrivatePipeWire() override { stop(); }

    bool ready() override;
    void stop() override;
    std::vector<std::string> clientEnvironment() const override;
    // serve would host the devices natively in PipeWire: here it is to be a JACK client.
    std::vector<std::string> serveArguments() const override { return {"--jack"}; }
    std::string describe() const override { return daemon_.describe(); }

private:
    std::filesystem::path runtime_;
    unsigned period_;
    SpawnedProgram daemon_;
};

} // namespace SpeakersTesting

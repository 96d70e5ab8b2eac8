#pragma once

// A JACK server of the test's own: jackd with the dummy back end, under a name that nothing else
// uses, in its own process group, stopped with the test whatever its outcome. The test joins it
// with a client of its own (the probe) to watch ports, connections and the frame clock. The
// server, the probe and every program the test starts share the test's user and JACK_*
// environment, so they agree on where the server lives.

#include "private_audio_server.hpp"
#include "spawned_program.hpp"

#include <jack/jack.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace SpeakersTesting {

class PrivateJackServer : public PrivateAudioServer {
public:
    PrivateJackServer(const std::filesystem::path& folder, unsigned period, unsigned rate = 48000);
    ~PrivateJackServer() override { stop(); }

    // Waits until a client can join; false when the server did not come up.
    bool ready() override;
    // Stops the server as a person would (SIGTERM), so that its clients see it go. A server
    // that does not end cleanly (jackd dies of a broken pipe when a client leaves while it shuts
    // down) keeps its slot in JACK's registry of servers, which has room for eight: a server of
    // the same name, started and stopped cleanly, reclaims it. Files named after the server are
    // removed.
    void stop() override;

    const std::string& name() const { return name_; }
    std::vector<std::string> clientEnvironment() const override;
    std::vector<std::string> serveArguments() const override { return {"--server", name_}; }
    std::string describe() const override { return jackd_.describe(); }

    // The test's own client; null until ready().
    jack_client_t* probe() const { return probe_.get(); }

private:
    void reclaimRegistrySlot();
    void removeLeftFiles();

    struct ProbeCloser {
        void operator()(jack_client_t* client) const { jack_client_close(client); }
    };

    std::string name_;
    std::filesystem::path folder_;
    unsigned period_;
    unsigned rate_;
    SpawnedProgram jackd_;
    bool stopped_ = false;
    std::unique_ptr<jack_client_t, ProbeCloser> probe_;
};

} // namespace SpeakersTesting

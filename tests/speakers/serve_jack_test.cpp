// tovrel-audio-host serve in real audio servers that speak JACK: a private jackd with the dummy
// back end, and a private PipeWire with its dummy driver through PipeWire's JACK library. The
// distribution's own player (sndfile-jackplay) and recorder (jack_capture) are on the other
// side; what a person sees of serve is checked: its lines, its summary and its exit status.

#include "private_audio_server.hpp"
#include "private_jack_server.hpp"
#include "spawned_program.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace SpeakersTesting;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Generous: a limit only keeps a broken run from hanging; nothing is timed.
constexpr std::chrono::seconds kLimit{30};
constexpr sf_count_t kNoiseFrames = 24000;
// Silence after the noise: the player ends its last cycle with whatever its buffer held before,
// and plays these frames out before it ends, long after the noise has come back through the
// loop (a cycle of at most 1024 frames) and reached the recorder.
constexpr sf_count_t kSilentTail = 16384;

const std::string kMicrophone = "Tovrel Microphone";
const std::string kSpeakers = "Tovrel Speakers";

class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        folder_ = fs::temp_directory_path() /
                  ("tovrel-serve-test-" + std::to_string(::getpid()) + "-" + name);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    const fs::path& folder() const { return folder_; }
    fs::path file(const std::string& name) const { return folder_ / name; }

    static std::vector<std::string> serveArguments(const std::string& module,
                                                   const std::vector<std::string>& server) {
        std::vector<std::string> arguments = {TOVREL_AUDIO_HOST, "serve", module};
        arguments.insert(arguments.end(), server.begin(), server.end());
        return arguments;
    }

    std::unique_ptr<SpawnedProgram> startServe(const PrivateAudioServer& server) const {
        return std::make_unique<SpawnedProgram>(
            serveArguments(TOVREL_SPEAKERS_MODULE, server.serveArguments()),
            server.clientEnvironment(), file("serve.out"), file("serve.err"));
    }

    bool connected(const PrivateAudioServer& server, const std::string& port) const {
        return server.portConnected(port, folder());
    }

    // Until serve says that both clients run, or ends.
    static bool waitUntilServing(SpawnedProgram& serve) {
        waitUntil(
            [&] {
                return serve.output().find("running:") != std::string::npos || !serve.running();
            },
            kLimit);
        return serve.running() && serve.output().find("running:") != std::string::npos;
    }

    // Noise in a 48 kHz stereo float WAV, then silence; returns the noise's samples.
    static std::vector<float> writeNoise(const fs::path& path) {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        std::vector<float> noise(static_cast<std::size_t>(kNoiseFrames) * 2);
        for (float& s : noise) {
            s = sample(random);
            s = s == 0.0f ? 0.5f : s; // no silent sample, so that the noise's start is plain
        }
        std::vector<float> whole = noise;
        whole.resize(whole.size() + static_cast<std::size_t>(kSilentTail) * 2, 0.0f);
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* wav = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(wav, nullptr) << sf_strerror(nullptr);
        sf_writef_float(wav, whole.data(), kNoiseFrames + kSilentTail);
        sf_close(wav);
        return noise;
    }

    static std::vector<float> readStereoWav(const fs::path& path) {
        SF_INFO info{};
        SNDFILE* wav = sf_open(path.c_str(), SFM_READ, &info);
        if (wav == nullptr || info.channels != 2 || info.samplerate != 48000) {
            ADD_FAILURE() << path << " is not a 48 kHz stereo sound file";
            if (wav != nullptr) {
                sf_close(wav);
            }
            return {};
        }
        std::vector<float> samples(static_cast<std::size_t>(info.frames) * 2);
        sf_readf_float(wav, samples.data(), info.frames);
        sf_close(wav);
        return samples;
    }

private:
    fs::path folder_;
};

// serve's summary line of `device`.
std::string summaryOf(const std::string& output, const std::string& device) {
    const std::string head = "\"" + device + "\": ";
    const std::size_t at = output.find(head);
    return at == std::string::npos ? "" : output.substr(at, output.find('\n', at) - at);
}

// What is wrong with `recording` as silence, then `played` bit for bit, then silence; empty
// when nothing is. `start` is where the played frames begin.
std::string placementProblem(const std::vector<float>& recording, const std::vector<float>& played,
                             std::size_t& start) {
    const auto silent = [](const float* samples, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, samples + i, sizeof bits);
            if (bits != 0) {
                return false;
            }
        }
        return true;
    };
    std::size_t first = 0;
    while (first < recording.size() && silent(recording.data() + first, 1)) {
        ++first;
    }
    start = first / 2;
    if (first == recording.size()) {
        return "the recording of " + std::to_string(recording.size() / 2) + " frames is silent";
    }
    if (first % 2 != 0 || recording.size() - first < played.size()) {
        return "the recording holds " + std::to_string((recording.size() - first) / 2) +
               " frames from frame " + std::to_string(start) + "; " +
               std::to_string(played.size() / 2) + " were played";
    }
    if (std::memcmp(recording.data() + first, played.data(), played.size() * sizeof(float)) != 0) {
        std::size_t differs = 0;
        while (std::memcmp(recording.data() + first + differs, played.data() + differs,
                           sizeof(float)) == 0) {
            ++differs;
        }
        // Where the first played frame lies, if anywhere, tells a shift from a change.
        std::size_t found = first;
        while (found + 2 <= recording.size() &&
               std::memcmp(recording.data() + found, played.data(), 2 * sizeof(float)) != 0) {
            found += 2;
        }
        return "played frame " + std::to_string(differs / 2) +
               " came back changed (recording frame " + std::to_string(start + differs / 2) +
               "); the first played frame is at recording frame " + std::to_string(found / 2) +
               " of " + std::to_string(recording.size() / 2);
    }
    const std::size_t after = first + played.size();
    if (!silent(recording.data() + after, recording.size() - after)) {
        return "the recording is not silent after the played frames";
    }
    return {};
}

const char* kindName(ServerKind kind) {
    return kind == ServerKind::jackd ? "Jackd" : "PipeWire";
}

struct LoopbackCase {
    ServerKind kind;
    unsigned period;
};

std::ostream& operator<<(std::ostream& out, const LoopbackCase& loop) {
    return out << kindName(loop.kind) << " at " << loop.period << " frames";
}

class ServeLoopbackTest : public ServeTest, public ::testing::WithParamInterface<LoopbackCase> {};

TEST_P(ServeLoopbackTest, ARecorderGetsWhatAPlayerPlayedIntoTheMicrophoneBitForBit) {
    const unsigned period = GetParam().period;
    const auto server = makePrivateServer(GetParam().kind, folder(), period);
    ASSERT_TRUE(server->ready()) << server->describe();
    const auto serve = startServe(*server);
    ASSERT_TRUE(waitUntilServing(*serve)) << serve->describe();
    EXPECT_THAT(serve->output(), HasSubstr("\"Tovrel Microphone\" loop latency: " +
                                           std::to_string(period) + " frames"));

    const std::vector<float> noise = writeNoise(file("noise.wav"));
    SpawnedProgram recorder(
        {"jack_capture", "--no-stdin", "--disable-console", "--port", kMicrophone + ":capture_1",
         "--port", kMicrophone + ":capture_2", file("recording.wav")},
        server->clientEnvironment(), file("recorder.out"), file("recorder.err"));
    // The recorder listens before anything is played.
    ASSERT_TRUE(waitUntil(
        [&] {
            return (connected(*server, kMicrophone + ":capture_1") &&
                    connected(*server, kMicrophone + ":capture_2")) ||
                   !recorder.running();
        },
        kLimit));
    ASSERT_TRUE(recorder.running()) << recorder.describe();

    SpawnedProgram player(
        {"sndfile-jackplay", "--autoconnect=" + kMicrophone + ":playback_%d", file("noise.wav")},
        server->clientEnvironment(), file("player.out"), file("player.err"));
    const auto playerEnd = player.waitForEnd(kLimit);
    ASSERT_TRUE(playerEnd && playerEnd->status == 0) << player.describe();
    EXPECT_THAT(player.output() + player.errors(), Not(HasSubstr("Cannot connect")));

    // The player played the silent tail out: the noise has reached the recorder.
    recorder.signal(SIGINT);
    const auto recorderEnd = recorder.waitForEnd(kLimit);
    ASSERT_TRUE(recorderEnd && recorderEnd->status == 0) << recorder.describe();

    serve->signal(SIGINT);
    const auto serveEnd = serve->waitForEnd(kLimit);
    ASSERT_TRUE(serveEnd && serveEnd->status == 0) << serve->describe();
    for (const std::string& device : {kSpeakers, kMicrophone}) {
        EXPECT_THAT(summaryOf(serve->output(), device),
                    HasSubstr(" cycles, 0 xruns, 0 gaps in the frame clock, drift "))
            << serve->describe();
    }

    std::size_t start = 0;
    const std::vector<float> recording = readStereoWav(file("recording.wav"));
    EXPECT_EQ(placementProblem(recording, noise, start), "");
    // The recorder listened before the player started, so the noise lies a loop or more in.
    EXPECT_GE(start, period);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServeLoopbackTest,
                         ::testing::Values(LoopbackCase{ServerKind::jackd, 256},
                                           LoopbackCase{ServerKind::jackd, 512},
                                           LoopbackCase{ServerKind::jackd, 1024},
                                           LoopbackCase{ServerKind::pipewire, 256},
                                           LoopbackCase{ServerKind::pipewire, 1024}),
                         [](const auto& loop) {
                             return std::string(kindName(loop.param.kind)) +
                                    std::to_string(loop.param.period) + "Frames";
                         });

struct StopCase {
    ServerKind kind;
    int signal;
};

std::ostream& operator<<(std::ostream& out, const StopCase& stop) {
    return out << kindName(stop.kind) << ", signal " << stop.signal;
}

class ServeStopTest : public ServeTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ServeStopTest, TheSpeakersTakeAPlayersStreamAndTheSignalEndsServeCleanly) {
    const auto server = makePrivateServer(GetParam().kind, folder(), 512);
    ASSERT_TRUE(server->ready()) << server->describe();
    const auto serve = startServe(*server);
    ASSERT_TRUE(waitUntilServing(*serve)) << serve->describe();

    writeNoise(file("noise.wav"));
    SpawnedProgram player(
        {"sndfile-jackplay", "--autoconnect=" + kSpeakers + ":playback_%d", file("noise.wav")},
        server->clientEnvironment(), file("player.out"), file("player.err"));
    bool sawConnections = false;
    waitUntil(
        [&] {
            sawConnections = sawConnections || (connected(*server, kSpeakers + ":playback_1") &&
                                                connected(*server, kSpeakers + ":playback_2"));
            return sawConnections || !player.running();
        },
        kLimit);
    EXPECT_TRUE(sawConnections) << player.describe();
    const auto playerEnd = player.waitForEnd(kLimit);
    ASSERT_TRUE(playerEnd && playerEnd->status == 0) << player.describe();
    EXPECT_THAT(player.output() + player.errors(), Not(HasSubstr("Cannot connect")));

    serve->signal(GetParam().signal);
    const auto serveEnd = serve->waitForEnd(kLimit);
    ASSERT_TRUE(serveEnd && serveEnd->status == 0) << serve->describe();
    EXPECT_EQ(serve->errors(), "");
    for (const std::string& device : {kSpeakers, kMicrophone}) {
        EXPECT_THAT(summaryOf(serve->output(), device),
                    ::testing::ContainsRegex(": [1-9][0-9]* cycles, 0 xruns, 0 gaps in the frame "
                                             "clock, drift "))
            << serve->describe();
    }
    // The clients closed: their ports left the server.
    EXPECT_FALSE(server->portExists(kSpeakers + ":playback_1", folder()));
    EXPECT_FALSE(server->portExists(kMicrophone + ":capture_1", folder()));
}

INSTANTIATE_TEST_SUITE_P(Servers, ServeStopTest,
                         ::testing::Values(StopCase{ServerKind::jackd, SIGINT},
                                           StopCase{ServerKind::jackd, SIGTERM},
                                           StopCase{ServerKind::pipewire, SIGINT}),
                         [](const auto& stop) {
                             return std::string(kindName(stop.param.kind)) +
                                    (stop.param.signal == SIGINT ? "Interrupt" : "Terminate");
                         });

// Exactly one line, so that a person or a service manager sees one clear reason.
::testing::AssertionResult oneLine(const std::string& text) {
    if (!text.empty() && text.find('\n') == text.size() - 1) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "not one line: \"" << text << "\"";
}

class ServeServerGoneTest : public ServeTest, public ::testing::WithParamInterface<ServerKind> {};

TEST_P(ServeServerGoneTest, EndsWithStatusOneAndOneLineWhenTheServerGoesAway) {
    const auto server = makePrivateServer(GetParam(), folder(), 1024);
    ASSERT_TRUE(server->ready()) << server->describe();
    const auto serve = startServe(*server);
    ASSERT_TRUE(waitUntilServing(*serve)) << serve->describe();

    server->stop();
    const auto serveEnd = serve->waitForEnd(kLimit);
    ASSERT_TRUE(serveEnd && serveEnd->status == 1) << serve->describe();
    EXPECT_TRUE(oneLine(serve->errors()));
    EXPECT_THAT(serve->errors(), HasSubstr("went away"));
    EXPECT_THAT(summaryOf(serve->output(), kMicrophone), HasSubstr(" cycles, "));
}

INSTANTIATE_TEST_SUITE_P(Servers, ServeServerGoneTest,
                         ::testing::Values(ServerKind::jackd, ServerKind::pipewire),
                         [](const auto& kind) { return std::string(kindName(kind.param)); });

enum class Refused { noServer, otherRate, missingModule, notAModule };

struct RefusalCase {
    const char* name;
    Refused what;
    const char* says;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& refusal) {
    return out << refusal.name;
}

class ServeRefusalTest : public ServeTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ServeRefusalTest, RefusesWithOneLineAndStatusOne) {
    const RefusalCase& refusal = GetParam();
    std::optional<PrivateJackServer> server;
    std::string serverName = "tovrel-test-" + std::to_string(::getpid()) + "-nowhere";
    if (refusal.what != Refused::noServer) {
        server.emplace(folder(), 1024, refusal.what == Refused::otherRate ? 44100 : 48000);
        ASSERT_TRUE(server->ready()) << server->describe();
        serverName = server->name();
    }
    std::string module = TOVREL_SPEAKERS_MODULE;
    if (refusal.what == Refused::missingModule) {
        module = file("missing.so");
    } else if (refusal.what == Refused::notAModule) {
        module = file("not-a-module.so");
        std::ofstream(module) << "not a module\n";
    }
    SpawnedProgram serve(serveArguments(module, {"--server", serverName}),
                         environmentWith({"JACK_DEFAULT_SERVER=" + serverName}), file("serve.out"),
                         file("serve.err"));
    const auto serveEnd = serve.waitForEnd(kLimit);
    ASSERT_TRUE(serveEnd && serveEnd->status == 1) << serve.describe();
    EXPECT_TRUE(oneLine(serve.errors()));
    EXPECT_THAT(serve.errors(), HasSubstr(refusal.says));
    EXPECT_EQ(serve.output(), "");
    if (refusal.what == Refused::noServer) {
        // It asked; it did not start one.
        jack_status_t status{};
        jack_client_t* client = jack_client_open(
            "tovrel-test-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
            &status, serverName.c_str());
        EXPECT_EQ(client, nullptr);
        if (client != nullptr) {
            jack_client_close(client);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServeRefusalTest,
    ::testing::Values(RefusalCase{"NoServer", Refused::noServer, "not running"},
                      RefusalCase{"ServerAt44100Hz", Refused::otherRate, "runs at 44100 Hz"},
                      RefusalCase{"MissingModule", Refused::missingModule, "cannot load"},
                      RefusalCase{"NotAModule", Refused::notAModule, "cannot load"}),
    [](const auto& refusal) { return std::string(refusal.param.name); });

class ServeUsageTest : public ServeTest,
                       public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(ServeUsageTest, AMistakeInTheCommandLineIsAUsageError) {
    std::vector<std::string> arguments = {TOVREL_AUDIO_HOST, "serve"};
    for (const std::string& argument : GetParam()) {
        arguments.push_back(argument == "MODULE" ? TOVREL_SPEAKERS_MODULE : argument);
    }
    SpawnedProgram serve(arguments, environmentWith({"JACK_NO_START_SERVER=1"}), file("serve.out"),
                         file("serve.err"));
    const auto serveEnd = serve.waitForEnd(kLimit);
    ASSERT_TRUE(serveEnd && serveEnd->status == 2) << serve.describe();
    EXPECT_THAT(serve.errors(), ::testing::StartsWith("tovrel-audio-host: "));
}

INSTANTIATE_TEST_SUITE_P(CommandLines, ServeUsageTest,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"MODULE", "--server"},
                                           std::vector<std::string>{"MODULE", "--frames", "512"},
                                           std::vector<std::string>{"MODULE", "MODULE"}),
                         [](const auto& line) { return "Case" + std::to_string(line.index); });

} // namespace

// tovrel-audio-host serve on a desktop's sound stack: a private PipeWire with WirePlumber and
// pipewire-pulse, where the devices are the server's own sinks and sources. What is checked is
// what the desktop's own tools report: pactl and wpctl list them, the PulseAudio and PipeWire
// players and recorders play into and record from them, pactl makes them the default.

#include "loop_recording.hpp"
#include "private_pipewire.hpp"
#include "spawned_program.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace SpeakersTesting;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Generous: a limit only keeps a broken run from hanging; nothing is timed.
constexpr std::chrono::seconds kLimit{30};
constexpr std::size_t kNoiseFrames = 24000;
// Silence after the noise: players end their last cycle with whatever their buffer held, or
// drop a last partial cycle.
constexpr std::size_t kSilentTail = 16384;

const std::string kSpeakers = "Tovrel Speakers";
const std::string kMicrophone = "Tovrel Microphone";
// The node names that players and recorders are given.
const std::string kSpeakersSink = "tovrel_speakers";
const std::string kMicrophoneSink = "tovrel_microphone_sink";
const std::string kMicrophoneSource = "tovrel_microphone";

class ServePipeWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        folder_ = fs::temp_directory_path() /
                  ("tovrel-serve-pw-test-" + std::to_string(::getpid()) + "-" + name);
        fs::create_directories(folder_);
        stack_ = std::make_unique<PrivatePipeWire>(folder_, 1024, PipeWireStack::desktop);
        ASSERT_TRUE(stack_->ready()) << stack_->describe();
    }
    void TearDown() override {
        serve_.reset();
        stack_.reset();
        fs::remove_all(folder_);
    }

    fs::path file(const std::string& name) const { return folder_ / name; }
    PrivatePipeWire& stack() { return *stack_; }

    // serve MODULE with `options`, in the stack's environment, until it says it runs.
    ::testing::AssertionResult startServe(const std::vector<std::string>& options = {}) {
        std::vector<std::string> arguments = {TOVREL_AUDIO_HOST, "serve", TOVREL_SPEAKERS_MODULE};
        arguments.insert(arguments.end(), options.begin(), options.end());
        serve_ = std::make_unique<SpawnedProgram>(arguments, stack_->clientEnvironment(),
                                                  file("serve.out"), file("serve.err"));
        waitUntil(
            [&] {
                return serve_->output().find("running:") != std::string::npos || !serve_->running();
            },
            kLimit);
        if (serve_->running() && serve_->output().find("running:") != std::string::npos) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << serve_->describe();
    }

    SpawnedProgram& serve() { return *serve_; }

    // Ends serve with SIGINT: its summary of the microphone.
    DeviceSummary stopServe() {
        serve_->signal(SIGINT);
        const auto end = serve_->waitForEnd(kLimit);
        EXPECT_TRUE(end && end->status == 0) << serve_->describe();
        const auto summary = summaryOf(serve_->output(), kMicrophone);
        EXPECT_TRUE(summary) << serve_->describe();
        return summary.value_or(DeviceSummary{});
    }

    // A program of the stack's own, started now.
    std::unique_ptr<SpawnedProgram> launch(const std::vector<std::string>& arguments,
                                           const std::string& name) const {
        return std::make_unique<SpawnedProgram>(arguments, stack_->clientEnvironment(),
                                                file(name + ".out"), file(name + ".err"));
    }

    // A JACK program through PipeWire's JACK library, as pw-jack runs it.
    std::unique_ptr<SpawnedProgram> launchJack(const std::vector<std::string>& arguments,
                                               const std::string& name) const {
        std::vector<std::string> environment = stack_->clientEnvironment();
        environment.push_back("LD_LIBRARY_PATH=/usr/${LIB}/pipewire-0.3/jack");
        return std::make_unique<SpawnedProgram>(arguments, environment, file(name + ".out"),
                                                file(name + ".err"));
    }

    // What `pactl list short KIND` lists by name.
    std::vector<std::string> listed(const std::string& kind) const {
        std::vector<std::string> names;
        std::istringstream lines(stack_->run({"pactl", "list", "short", kind}).value_or(""));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string index;
            std::string name;
            fields >> index >> name;
            names.push_back(name);
        }
        return names;
    }

    // PipeWire's own loop, reference_sink to reference_source, started and listed; null (and a
    // failure said) when it is not listed in time.
    std::unique_ptr<SpawnedProgram> referenceLoopback() const {
        auto loopback = launch({"pw-loopback",
                                "--capture-props=media.class=Audio/Sink node.name=reference_sink "
                                "node.description=Reference",
                                "--playback-props=media.class=Audio/Source "
                                "node.name=reference_source node.description=Reference"},
                               "loopback");
        const bool there = waitUntil(
            [&] {
                const auto sources = listed("sources");
                return std::find(sources.begin(), sources.end(), "reference_source") !=
                       sources.end();
            },
            kLimit);
        EXPECT_TRUE(there) << loopback->describe();
        return there ? std::move(loopback) : nullptr;
    }

    // Until the server has `count` recording (or playing) streams.
    bool waitForStreams(const std::string& kind, std::size_t count) const {
        return waitUntil([&] { return listed(kind).size() >= count; }, kLimit);
    }

private:
    fs::path folder_;
    std::unique_ptr<PrivatePipeWire> stack_;
    std::unique_ptr<SpawnedProgram> serve_;
};

// Exactly one line, so that a person or a service manager sees one clear reason.
::testing::AssertionResult oneLine(const std::string& text) {
    if (!text.empty() && text.find('\n') == text.size() - 1) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "not one line: \"" << text << "\"";
}

// Every place where the recording breaks from what was played must be one that the server
// reported (a cycle it skipped, or one in which a node of the graph finished late); without
// any, the noise comes back bit for bit.
void expectLoopAccountedFor(const std::vector<float>& recording, const std::vector<float>& noise,
                            const DeviceSummary& summary, const std::string& context) {
    const LoopAccount account = accountFor(recording, noise);
    ASSERT_TRUE(summary.xruns) << "the server's profiler gave no xruns\n" << context;
    EXPECT_LE(account.breaks, summary.gaps + *summary.xruns) << describe(account) << "\n"
                                                             << context;
    if (account.breaks == 0) {
        std::size_t start = 0;
        EXPECT_EQ(placementProblem(recording, noise, start), "") << context;
    }
    EXPECT_GT(account.heard, 0u) << describe(account) << "\n" << context;
}

// Raw 32-bit float stereo, as parec writes it.
std::vector<float> readRawStereo(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / (2 * sizeof(float)) * 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

TEST_F(ServePipeWireTest, TheDevicesAreTheServersOwnSinksAndSourcesUnderTheirNames) {
    ASSERT_TRUE(startServe());
    EXPECT_THAT(serve().output(), HasSubstr("on the PipeWire server at 48000 Hz"));
    EXPECT_THAT(serve().output(),
                HasSubstr("\"" + kMicrophone + "\" loop latency: 0 frames (0.000 ms)"));

    const std::vector<std::string> sinks = listed("sinks");
    const std::vector<std::string> sources = listed("sources");
    EXPECT_THAT(sinks, ::testing::IsSupersetOf({kSpeakersSink, kMicrophoneSink}));
    EXPECT_THAT(sources, ::testing::Contains(kMicrophoneSource));
    // The descriptions are the device names: the microphone among the outputs and the inputs.
    const std::string longSinks = stack().run({"pactl", "list", "sinks"}).value_or("");
    const std::string longSources = stack().run({"pactl", "list", "sources"}).value_or("");
    EXPECT_THAT(longSinks, HasSubstr("Description: " + kSpeakers + "\n"));
    EXPECT_THAT(longSinks, HasSubstr("Description: " + kMicrophone + "\n"));
    EXPECT_THAT(longSources, HasSubstr("Description: " + kMicrophone + "\n"));

    // wpctl lists them in its Sinks and Sources sections.
    const std::string status = stack().run({"wpctl", "status"}).value_or("");
    const std::size_t sinksAt = status.find("Sinks:");
    const std::size_t sourcesAt = status.find("Sources:", sinksAt);
    const std::size_t streamsAt = status.find("Streams:", sourcesAt);
    ASSERT_NE(streamsAt, std::string::npos) << status;
    const std::string sinkSection = status.substr(sinksAt, sourcesAt - sinksAt);
    const std::string sourceSection = status.substr(sourcesAt, streamsAt - sourcesAt);
    EXPECT_THAT(sinkSection, HasSubstr(kSpeakers));
    EXPECT_THAT(sinkSection, HasSubstr(kMicrophone));
    EXPECT_THAT(sourceSection, HasSubstr(kMicrophone));
    EXPECT_THAT(sourceSection, Not(HasSubstr(kSpeakers)));
}

// The cases of a table, printed by their names, on the private stack.
template <typename Case>
concept NamedCase = requires(const Case& table) {
    table.name;
};

template <NamedCase Case>
std::ostream& operator<<(std::ostream& out, const Case& table) {
    return out << table.name;
}

template <typename Case>
class ServePipeWireTableTest : public ServePipeWireTest,
                               public ::testing::WithParamInterface<Case> {};

// A player and a recorder of the desktop: the PulseAudio ones through pipewire-pulse, or
// PipeWire's own.
struct ToolCase {
    const char* name;
    bool pulse;
};

using ServePipeWireLoopTest = ServePipeWireTableTest<ToolCase>;

TEST_P(ServePipeWireLoopTest, NoisePlayedIntoTheMicrophoneIsRecordedFromItBitForBit) {
    ASSERT_TRUE(startServe());
    const std::vector<float> noise = stereoNoise(kNoiseFrames, 11);
    writeStereoWav(file("noise.wav"), noise, kSilentTail);
    const bool pulse = GetParam().pulse;
    // parec records 16-bit at 44.1 kHz unless told, and drops its buffer on SIGINT unless it
    // keeps it short.
    const auto recorder =
        pulse ? launch({"parec", "-d", kMicrophoneSource, "--format=float32le", "--rate=48000",
                        "--channels=2", "--latency-msec=100"},
                       "recording")
              : launch({"pw-record", "--target", kMicrophoneSource, "--format", "f32", "--rate",
                        "48000", "--channels", "2", file("recording.wav")},
                       "recorder");
    ASSERT_TRUE(waitForStreams("source-outputs", 1)) << recorder->describe();
    const auto player = pulse
                            ? launch({"paplay", "-d", kMicrophoneSink, file("noise.wav")}, "player")
                            : launch({"pw-play", "--target", kMicrophoneSink, "--format", "f32",
                                      "--rate", "48000", "--channels", "2", file("noise.wav")},
                                     "player");
    const auto playerEnd = player->waitForEnd(kLimit);
    ASSERT_TRUE(playerEnd && playerEnd->status == 0) << player->describe();
    recorder->signal(SIGINT);
    ASSERT_TRUE(recorder->waitForEnd(kLimit)) << recorder->describe();
    const DeviceSummary summary = stopServe();

    const std::vector<float> recording =
        pulse ? readRawStereo(file("recording.out")) : readStereoWav(file("recording.wav"));
    expectLoopAccountedFor(recording, noise, summary, serve().describe());
}

INSTANTIATE_TEST_SUITE_P(Tools, ServePipeWireLoopTest,
                         ::testing::Values(ToolCase{"PaplayAndParec", true},
                                           ToolCase{"PwPlayAndPwRecord", false}),
                         [](const auto& tools) { return std::string(tools.param.name); });

// Two loops through the microphone with a pause between them long enough for the session
// manager to suspend the nodes: no cycle runs in it, and the server's frame clock takes up its
// count where it stopped while the device's time line went on. The summary's drift is that of
// a span of cycles, within what two clocks of one machine differ by, and the break is told:
// with the quantum held at the stack's, as a pause and no gap; with the tools' own latency the
// graph also changes its quantum as the loops start and end, and the cycle that ends the last
// quantum of a loop may be the one that does not follow on (a gap).
struct PauseLoopCase {
    const char* name;
    bool quantumHeld;
};

using ServePipeWirePauseTest = ServePipeWireTableTest<PauseLoopCase>;

TEST_P(ServePipeWirePauseTest, TwoLoopsWithAPauseBetweenGiveATrueDrift) {
    const PauseLoopCase& loops = GetParam();
    ASSERT_TRUE(startServe());
    const std::vector<float> noise = stereoNoise(kNoiseFrames, 37);
    writeStereoWav(file("noise.wav"), noise, kSilentTail);
    const std::vector<std::string> latency = loops.quantumHeld
                                                 ? std::vector<std::string>{"--latency", "1024"}
                                                 : std::vector<std::string>{};
    const auto tool = [&](std::vector<std::string> arguments, const std::string& last) {
        arguments.insert(arguments.end(), latency.begin(), latency.end());
        arguments.insert(arguments.end(),
                         {"--format", "f32", "--rate", "48000", "--channels", "2", last});
        return arguments;
    };
    std::vector<std::vector<float>> recordings;
    for (int loop = 0; loop < 2; ++loop) {
        if (loop != 0) {
            std::this_thread::sleep_for(std::chrono::seconds(10));
        }
        const std::string recording = "recording" + std::to_string(loop);
        const auto recorder =
            launch(tool({"pw-record", "--target", kMicrophoneSource}, file(recording + ".wav")),
                   recording);
        ASSERT_TRUE(waitForStreams("source-outputs", 1)) << recorder->describe();
        const auto player =
            launch(tool({"pw-play", "--target", kMicrophoneSink}, file("noise.wav")),
                   "player" + std::to_string(loop));
        const auto playerEnd = player->waitForEnd(kLimit);
        ASSERT_TRUE(playerEnd && playerEnd->status == 0) << player->describe();
        recorder->signal(SIGINT);
        ASSERT_TRUE(recorder->waitForEnd(kLimit)) << recorder->describe();
        ASSERT_TRUE(waitUntil([&] { return listed("source-outputs").empty(); }, kLimit));
        recordings.push_back(readStereoWav(file(recording + ".wav")));
    }
    const DeviceSummary summary = stopServe();

    for (const auto& recording : recordings) {
        expectLoopAccountedFor(recording, noise, summary, serve().describe());
    }
    ASSERT_TRUE(summary.driftPpm) << serve().describe();
    EXPECT_LT(std::abs(*summary.driftPpm), 1000.0) << serve().describe();
    if (loops.quantumHeld) {
        EXPECT_EQ(summary.gaps, 0u) << serve().describe();
        EXPECT_GE(summary.pauses, 1u) << serve().describe();
    } else {
        EXPECT_GE(summary.gaps + summary.pauses, 1u) << serve().describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Quanta, ServePipeWirePauseTest,
                         ::testing::Values(PauseLoopCase{"QuantumHeld", true},
                                           PauseLoopCase{"QuantumOfTheTools", false}),
                         [](const auto& loops) { return std::string(loops.param.name); });

TEST_F(ServePipeWireTest, TheDevicesTakeTheDefaultOnlyWhenAPersonGivesIt) {
    // A person's own speakers, with a sound card's session priority.
    ASSERT_TRUE(
        stack().run({"pactl", "load-module", "module-null-sink", "sink_name=person_speakers",
                     "sink_properties=priority.session=1000"}));
    ASSERT_TRUE(waitUntil(
        [&] {
            return stack().run({"pactl", "get-default-sink"}).value_or("") == "person_speakers\n";
        },
        kLimit));
    ASSERT_TRUE(startServe());
    // Their nodes are there, and the default did not move to them.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto sinks = listed("sinks");
            return std::find(sinks.begin(), sinks.end(), kMicrophoneSink) != sinks.end();
        },
        kLimit));
    EXPECT_EQ(stack().run({"pactl", "get-default-sink"}), "person_speakers\n");
    EXPECT_THAT(stack().run({"pactl", "get-default-source"}).value_or(""),
                Not(HasSubstr("tovrel")));

    ASSERT_TRUE(stack().run({"pactl", "set-default-sink", kSpeakersSink}));
    ASSERT_TRUE(waitUntil(
        [&] {
            return stack().run({"pactl", "get-default-sink"}).value_or("") == kSpeakersSink + "\n";
        },
        kLimit));
    // A player given no device lands in the speakers: their monitor hears it.
    const std::vector<float> noise = stereoNoise(kNoiseFrames, 13);
    writeStereoWav(file("noise.wav"), noise, kSilentTail);
    const auto recorder = launch({"parec", "-d", kSpeakersSink + ".monitor", "--format=float32le",
                                  "--rate=48000", "--channels=2", "--latency-msec=100"},
                                 "recording");
    ASSERT_TRUE(waitForStreams("source-outputs", 1)) << recorder->describe();
    const auto player = launch({"paplay", file("noise.wav")}, "player");
    const auto playerEnd = player->waitForEnd(kLimit);
    ASSERT_TRUE(playerEnd && playerEnd->status == 0) << player->describe();
    recorder->signal(SIGINT);
    ASSERT_TRUE(recorder->waitForEnd(kLimit));
    stopServe();
    const auto summary = summaryOf(serve().output(), kSpeakers);
    ASSERT_TRUE(summary) << serve().describe();
    EXPECT_GT(summary->cycles, 0u);
    const LoopAccount account = accountFor(readRawStereo(file("recording.out")), noise);
    EXPECT_GT(account.heard, kNoiseFrames / 2) << describe(account);
}

TEST_F(ServePipeWireTest, ForcedQuantumChangesMidStreamKeepTheLoopWhole) {
    ASSERT_TRUE(startServe());
    constexpr std::size_t kLongNoise = 96000; // two seconds, across every change
    const std::vector<float> noise = stereoNoise(kLongNoise, 17);
    writeStereoWav(file("noise.wav"), noise, kSilentTail);
    const auto recorder = launch({"parec", "-d", kMicrophoneSource, "--format=float32le",
                                  "--rate=48000", "--channels=2", "--latency-msec=100"},
                                 "recording");
    ASSERT_TRUE(waitForStreams("source-outputs", 1)) << recorder->describe();
    const auto player = launch({"paplay", "-d", kMicrophoneSink, file("noise.wav")}, "player");
    ASSERT_TRUE(waitForStreams("sink-inputs", 1)) << player->describe();
    for (const char* quantum : {"32", "2048", "64", "1024", "128", "2048", "256", "0"}) {
        ASSERT_TRUE(
            stack().run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", quantum}));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    const auto playerEnd = player->waitForEnd(kLimit);
    ASSERT_TRUE(playerEnd && playerEnd->status == 0) << player->describe();
    recorder->signal(SIGINT);
    ASSERT_TRUE(recorder->waitForEnd(kLimit));
    const DeviceSummary summary = stopServe();

    expectLoopAccountedFor(readRawStereo(file("recording.out")), noise, summary,
                           serve().describe());
}

TEST_F(ServePipeWireTest, XrunsAreTheServersOwnCountWhileAClientKeepsTheGraphWaiting) {
    ASSERT_TRUE(startServe());
    const std::vector<float> noise = stereoNoise(kNoiseFrames, 19);
    writeStereoWav(file("noise.wav"), noise, kSilentTail);
    const auto recorder = launch({"parec", "-d", kMicrophoneSource, "--format=float32le",
                                  "--rate=48000", "--channels=2", "--latency-msec=100"},
                                 "recording");
    ASSERT_TRUE(waitForStreams("source-outputs", 1)) << recorder->describe();
    // A JACK client through PipeWire's JACK library that sleeps for two cycles every five.
    std::vector<std::string> environment = stack().clientEnvironment();
    environment.push_back("LD_LIBRARY_PATH=/usr/${LIB}/pipewire-0.3/jack");
    SpawnedProgram staller({TOVREL_STALLING_CLIENT, "5", "43000"}, environment, file("staller.out"),
                           file("staller.err"));
    ASSERT_TRUE(
        waitUntil([&] { return staller.output() == "stalling\n" || !staller.running(); }, kLimit));
    ASSERT_TRUE(staller.running()) << staller.describe();
    const auto player = launch({"paplay", "-d", kMicrophoneSink, file("noise.wav")}, "player");
    const auto playerEnd = player->waitForEnd(kLimit);
    ASSERT_TRUE(playerEnd && playerEnd->status == 0) << player->describe();
    recorder->signal(SIGINT);
    ASSERT_TRUE(recorder->waitForEnd(kLimit));
    staller.signal(SIGTERM);
    staller.waitForEnd(kLimit);
    const DeviceSummary summary = stopServe();

    ASSERT_TRUE(summary.xruns) << serve().describe();
    EXPECT_GT(*summary.xruns, 0u) << serve().describe();
    expectLoopAccountedFor(readRawStereo(file("recording.out")), noise, summary,
                           serve().describe());
}

using ServePipeWireStopTest = ServePipeWireTableTest<int>;

TEST_P(ServePipeWireStopTest, TheSignalRemovesTheNodesAndEndsServeCleanly) {
    ASSERT_TRUE(startServe({"--pipewire"}));
    serve().signal(GetParam());
    const auto end = serve().waitForEnd(kLimit);
    ASSERT_TRUE(end && end->status == 0) << serve().describe();
    EXPECT_EQ(serve().errors(), "");
    for (const std::string& device : {kSpeakers, kMicrophone}) {
        EXPECT_TRUE(summaryOf(serve().output(), device)) << serve().describe();
    }
    EXPECT_THAT(listed("sinks"), Not(::testing::Contains(HasSubstr("tovrel"))));
    EXPECT_THAT(listed("sources"), Not(::testing::Contains(HasSubstr("tovrel"))));
}

INSTANTIATE_TEST_SUITE_P(Signals, ServePipeWireStopTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& signal) {
                             return signal.param == SIGINT ? "Interrupt" : "Terminate";
                         });

// Whatever the connection to the server is doing, a stop signal (a service manager's SIGTERM)
// ends serve within the limit, with its summary when the devices ran: the server gone under it,
// one that stopped answering while serve ran, one that never answered.
enum class Connection { killedUnderServe, hungUnderServe, hungBeforeServe };

struct StopCase {
    const char* name;
    Connection connection;
};

using ServePipeWireStopWhateverTheServerTest = ServePipeWireTableTest<StopCase>;

TEST_P(ServePipeWireStopWhateverTheServerTest, SigtermEndsServe) {
    const Connection connection = GetParam().connection;
    std::unique_ptr<SpawnedProgram> hung;
    if (connection == Connection::hungBeforeServe) {
        stack().pauseDaemon();
        hung = launch({TOVREL_AUDIO_HOST, "serve", TOVREL_SPEAKERS_MODULE, "--pipewire"}, "serve");
        // Long enough for it to have blocked the stop signals, connected and begun to wait for
        // the server's answer, under a sanitizer too.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    } else {
        ASSERT_TRUE(startServe({"--pipewire"}));
        connection == Connection::killedUnderServe ? stack().killDaemon() : stack().pauseDaemon();
    }
    SpawnedProgram& program = hung ? *hung : serve();
    program.signal(SIGTERM);
    const auto end = program.waitForEnd(kLimit);
    stack().resumeDaemon();
    ASSERT_TRUE(end) << "serve did not end on SIGTERM\n" << program.describe();
    switch (connection) {
    case Connection::killedUnderServe: // the signal or the server's going, whichever came first
        EXPECT_TRUE(end->status == 0 || end->status == 1) << program.describe();
        EXPECT_TRUE(summaryOf(program.output(), kMicrophone)) << program.describe();
        break;
    case Connection::hungUnderServe:
        EXPECT_EQ(end->status, 0) << program.describe();
        EXPECT_TRUE(summaryOf(program.output(), kMicrophone)) << program.describe();
        break;
    case Connection::hungBeforeServe: // nothing ran, so nothing to sum up or to say
        EXPECT_EQ(end->status, 0) << program.describe();
        EXPECT_EQ(program.output(), "");
        EXPECT_EQ(program.errors(), "");
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Connections, ServePipeWireStopWhateverTheServerTest,
    ::testing::Values(StopCase{"ServerKilledUnderIt", Connection::killedUnderServe},
                      StopCase{"ServerHungUnderIt", Connection::hungUnderServe},
                      StopCase{"ServerHungBeforeItStarted", Connection::hungBeforeServe}),
    [](const auto& stop) { return std::string(stop.param.name); });

TEST_F(ServePipeWireTest, EndsWithStatusOneAndOneLineWhenTheServerGoesAway) {
    ASSERT_TRUE(startServe());
    stack().killDaemon();
    const auto end = serve().waitForEnd(kLimit);
    ASSERT_TRUE(end && end->status == 1) << serve().describe();
    EXPECT_TRUE(oneLine(serve().errors()));
    EXPECT_THAT(serve().errors(), HasSubstr("went away"));
    EXPECT_TRUE(summaryOf(serve().output(), kMicrophone)) << serve().describe();
}

// The frame of `channel` where frame `from` of the left channel of `noise` lies; none when it is
// not there.
std::optional<std::size_t> noiseFrame(const std::vector<float>& channel,
                                      const std::vector<float>& noise, std::size_t from) {
    constexpr std::size_t kRun = 64;
    std::vector<float> left;
    for (std::size_t j = from; j < from + kRun && 2 * j < noise.size(); ++j) {
        left.push_back(noise[2 * j]);
    }
    const auto at = std::search(channel.begin(), channel.end(), left.begin(), left.end());
    if (at == channel.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(at - channel.begin());
}

// Graph settings as a person changes them while sound plays: each quantum forced in turn.
struct QuantumCase {
    const char* name;
    const char* maxQuantum; // clock.max-quantum set before anything plays; null: the default
    // The forced quanta in turn, the first before anything plays; "max=N" sets the max-quantum
    // instead, mid-stream.
    std::vector<const char*> forced;
};

// The pw-metadata setting of one step of a QuantumCase.
std::vector<std::string> quantumSetting(const std::string& step) {
    const bool max = step.starts_with("max=");
    return {"pw-metadata",
            "-n",
            "settings",
            "0",
            max ? "clock.max-quantum" : "clock.force-quantum",
            max ? step.substr(4) : step};
}

using ServePipeWireBesideLoopbackTest = ServePipeWireTableTest<QuantumCase>;

// One recorder, one JACK client of PipeWire's, records in the same cycles the microphone's source
// and its own sink's monitor, and pw-loopback's source and monitor. What each source gives is
// its monitor's sound, sample for sample: the loop adds exactly what the server's own loopback
// adds (nothing), and no change of the quantum inserts or drops a frame.
TEST_P(ServePipeWireBesideLoopbackTest, TheMicrophoneAddsNoLatencyBesidePipeWiresOwnLoopback) {
    const QuantumCase& quanta = GetParam();
    if (quanta.maxQuantum != nullptr) {
        ASSERT_TRUE(stack().run(
            {"pw-metadata", "-n", "settings", "0", "clock.max-quantum", quanta.maxQuantum}));
    }
    ASSERT_TRUE(startServe());
    const auto loopback = referenceLoopback();
    ASSERT_TRUE(loopback);
    ASSERT_TRUE(stack().run(
        {"pw-metadata", "-n", "settings", "0", "clock.force-quantum", quanta.forced.front()}));
    const std::vector<float> noise = stereoNoise(kNoiseFrames * 4, 23);
    writeStereoWav(file("noise.wav"), noise, kSilentTail);
    const auto recorder = launchJack(
        {"jack_capture", "--no-stdin", "--disable-console", "--channels", "4", "--port",
         kMicrophone + ":capture_FL", "--port", kMicrophone + ":monitor_FL", "--port",
         "Reference:capture_FL", "--port", "Reference:monitor_FL", file("recording.wav")},
        "recorder");
    // Each of its four links is listed at both ends.
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string links = stack().run({"pw-link", "-l"}).value_or("");
            std::size_t count = 0;
            for (std::size_t at = links.find("jack_capture"); at != std::string::npos;
                 at = links.find("jack_capture", at + 1)) {
                ++count;
            }
            return count >= 8 || !recorder->running();
        },
        kLimit));
    ASSERT_TRUE(recorder->running()) << recorder->describe();
    const auto player =
        launch({"pw-play", "--target", kMicrophoneSink, file("noise.wav")}, "player");
    const auto reference =
        launch({"pw-play", "--target", "reference_sink", file("noise.wav")}, "reference");
    for (std::size_t i = 1; i < quanta.forced.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ASSERT_TRUE(stack().run(quantumSetting(quanta.forced[i])));
    }
    for (auto* program : {player.get(), reference.get()}) {
        const auto end = program->waitForEnd(kLimit);
        ASSERT_TRUE(end && end->status == 0) << program->describe();
    }
    recorder->signal(SIGINT);
    ASSERT_TRUE(recorder->waitForEnd(kLimit)) << recorder->describe();
    const DeviceSummary summary = stopServe();

    const auto channels = readChannels(file("recording.wav"));
    ASSERT_EQ(channels.size(), 4u);
    // One frame of the noise well inside it (a player's start may lose its first frames), in
    // each of the four.
    std::array<std::optional<std::size_t>, 4> at{};
    for (std::size_t from = 4096; from < kNoiseFrames * 4; from += 4096) {
        for (std::size_t c = 0; c < 4; ++c) {
            at[c] = noiseFrame(channels[c], noise, from);
        }
        if (std::all_of(at.begin(), at.end(),
                        [](const auto& frame) { return frame.has_value(); })) {
            break;
        }
    }
    ASSERT_TRUE(at[0] && at[1] && at[2] && at[3]) << serve().describe();
    const auto extra = (static_cast<long>(*at[0]) - static_cast<long>(*at[1])) -
                       (static_cast<long>(*at[2]) - static_cast<long>(*at[3]));
    EXPECT_EQ(extra, 0) << "frames the microphone adds beside pw-loopback";
    // A loaded machine may make a node of the graph late, which the server reports; every run
    // of frames where the source is not its monitor must be one of those.
    std::size_t breaks = 0;
    bool inBreak = false;
    for (std::size_t f = 0; f < channels[0].size(); ++f) {
        const bool differs = std::memcmp(&channels[0][f], &channels[1][f], sizeof(float)) != 0;
        breaks += differs && !inBreak ? 1 : 0;
        inBreak = differs;
    }
    ASSERT_TRUE(summary.xruns) << serve().describe();
    EXPECT_LE(breaks, summary.gaps + *summary.xruns)
        << "of " << channels[0].size() << " frames, runs where the source is not its monitor\n"
        << serve().describe();
}

INSTANTIATE_TEST_SUITE_P(
    Quanta, ServePipeWireBesideLoopbackTest,
    ::testing::Values(
        QuantumCase{"Quantum64", nullptr, {"64"}}, QuantumCase{"Quantum256", nullptr, {"256"}},
        QuantumCase{"Quantum1024", nullptr, {"1024"}},
        QuantumCase{"MaxQuantum8192UpAndBack", "8192", {"1024", "8192", "64", "4096", "256", "0"}},
        QuantumCase{"MaxQuantumBelowTheQuantumAndBack",
                    nullptr,
                    {"64", "1024", "256", "max=128", "0", "max=0"}}),
    [](const auto& quanta) { return std::string(quanta.param.name); });

// A player that played into the microphone and ended (at its file's natural end), a pause in
// which nothing records (long enough for the session manager to suspend the nodes, in one case),
// then a recorder alone: it hears silence, never what was played before.
struct PauseCase {
    const char* name;
    bool pulse;
    int pauseMilliseconds;
};

using ServePipeWireStaleTest = ServePipeWireTableTest<PauseCase>;

TEST_P(ServePipeWireStaleTest, ARecordingAfterAPauseHearsNothingPlayedBeforeIt) {
    const PauseCase& pause = GetParam();
    ASSERT_TRUE(startServe());
    // Noise to the file's very end: its last frames are the last the player gives.
    const std::vector<float> noise = stereoNoise(kNoiseFrames, 29);
    writeStereoWav(file("noise.wav"), noise, 0);
    const auto player =
        pause.pulse ? launch({"paplay", "-d", kMicrophoneSink, file("noise.wav")}, "player")
                    : launch({"pw-play", "--target", kMicrophoneSink, file("noise.wav")}, "player");
    const auto playerEnd = player->waitForEnd(kLimit);
    ASSERT_TRUE(playerEnd && playerEnd->status == 0) << player->describe();
    std::this_thread::sleep_for(std::chrono::milliseconds(pause.pauseMilliseconds));
    const auto recorder =
        pause.pulse ? launch({"parec", "-d", kMicrophoneSource, "--format=float32le",
                              "--rate=48000", "--channels=2", "--latency-msec=20"},
                             "recording")
                    : launch({"pw-record", "--target", kMicrophoneSource, "--format", "f32",
                              "--rate", "48000", "--channels", "2", file("recording.wav")},
                             "recorder");
    ASSERT_TRUE(waitForStreams("source-outputs", 1)) << recorder->describe();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    recorder->signal(SIGINT);
    ASSERT_TRUE(recorder->waitForEnd(kLimit)) << recorder->describe();
    stopServe();

    const std::vector<float> recording =
        pause.pulse ? readRawStereo(file("recording.out")) : readStereoWav(file("recording.wav"));
    ASSERT_FALSE(recording.empty());
    const auto loud = std::find_if(recording.begin(), recording.end(),
                                   [](float sample) { return sample != 0.0f; });
    EXPECT_EQ(loud, recording.end())
        << "sound at frame " << (loud - recording.begin()) / 2 << " of " << recording.size() / 2;
}

INSTANTIATE_TEST_SUITE_P(Pauses, ServePipeWireStaleTest,
                         ::testing::Values(PauseCase{"PwPlayHalfASecond", false, 500},
                                           PauseCase{"PaplayHalfASecond", true, 500},
                                           PauseCase{"PaplayTenSecondsSuspended", true, 10000}),
                         [](const auto& pause) { return std::string(pause.param.name); });

TEST_F(ServePipeWireTest, AGraphThatLeaves48000HzWhileServeRunsEndsItWithOneLine) {
    ASSERT_TRUE(startServe());
    const std::vector<float> noise = stereoNoise(kNoiseFrames * 4, 31);
    writeStereoWav(file("noise.wav"), noise, kSilentTail);
    const auto player = launch({"paplay", "-d", kMicrophoneSink, file("noise.wav")}, "player");
    ASSERT_TRUE(waitForStreams("sink-inputs", 1)) << player->describe();
    ASSERT_TRUE(stack().run({"pw-metadata", "-n", "settings", "0", "clock.force-rate", "44100"}));
    const auto end = serve().waitForEnd(kLimit);
    ASSERT_TRUE(end && end->status == 1) << serve().describe();
    EXPECT_TRUE(oneLine(serve().errors()));
    EXPECT_THAT(serve().errors(), HasSubstr("changed its graph's rate to 44100 Hz"));
    EXPECT_THAT(listed("sinks"), Not(::testing::Contains(HasSubstr("tovrel"))));
    EXPECT_THAT(listed("sources"), Not(::testing::Contains(HasSubstr("tovrel"))));
}

TEST_F(ServePipeWireTest, RefusesAGraphThatDoesNotRunAt48000Hz) {
    ASSERT_TRUE(stack().run({"pw-metadata", "-n", "settings", "0", "clock.force-rate", "44100"}));
    SpawnedProgram refused({TOVREL_AUDIO_HOST, "serve", TOVREL_SPEAKERS_MODULE, "--pipewire"},
                           stack().clientEnvironment(), file("serve.out"), file("serve.err"));
    const auto end = refused.waitForEnd(kLimit);
    ASSERT_TRUE(end && end->status == 1) << refused.describe();
    EXPECT_TRUE(oneLine(refused.errors()));
    EXPECT_THAT(refused.errors(), HasSubstr("runs its graph at 44100 Hz"));
    EXPECT_EQ(refused.output(), "");
    EXPECT_THAT(listed("sinks"), Not(::testing::Contains(HasSubstr("tovrel"))));
}

TEST_F(ServePipeWireTest, RefusesASecondServeWhileTheDevicesAreThere) {
    ASSERT_TRUE(startServe());
    SpawnedProgram second({TOVREL_AUDIO_HOST, "serve", TOVREL_SPEAKERS_MODULE},
                          stack().clientEnvironment(), file("second.out"), file("second.err"));
    const auto end = second.waitForEnd(kLimit);
    ASSERT_TRUE(end && end->status == 1) << second.describe();
    EXPECT_TRUE(oneLine(second.errors()));
    EXPECT_THAT(second.errors(), HasSubstr("already has a node named " + kSpeakersSink));
    // The first one's devices are still there, once each.
    const auto sinks = listed("sinks");
    EXPECT_EQ(std::count(sinks.begin(), sinks.end(), kSpeakersSink), 1);
    EXPECT_TRUE(serve().running());
}

// A session manager restarted alone (an update or a crash restarts it) while serve runs, before
// any sound and after the loop carried some: every stream of the desktop links again, PipeWire's
// own loop started afterwards and ours are whole again with both kinds of players and recorders,
// each recorder fed once its link has settled, serve never started again. (WirePlumber 0.4
// never takes up again a node that carried sound before its restart; serve makes its nodes anew
// for it.)
struct RestartCase {
    const char* name;
    bool soundBefore;
};

using ServePipeWireRestartTest = ServePipeWireTableTest<RestartCase>;

TEST_P(ServePipeWireRestartTest, AfterAWirePlumberRestartEveryStreamLinksAndTheLoopIsWhole) {
    ASSERT_TRUE(startServe());
    const std::vector<float> noise = stereoNoise(kNoiseFrames, 31);
    writeStereoWav(file("noise.wav"), noise, kSilentTail);
    struct Loop {
        std::string sink;
        std::string source;
        bool pulse;
    };
    const auto recordLoop = [&](const Loop& loop) {
        const std::string what = loop.source + (loop.pulse ? " with parec" : " with pw-record");
        const auto recorder =
            loop.pulse ? launch({"parec", "-d", loop.source, "--format=float32le", "--rate=48000",
                                 "--channels=2", "--latency-msec=100"},
                                "recording")
                       : launch({"pw-record", "--target", loop.source, "--format", "f32", "--rate",
                                 "48000", "--channels", "2", file("recording.wav")},
                                "recorder");
        ASSERT_TRUE(waitForStreams("source-outputs", 1)) << recorder->describe();
        // Its link there, and a moment for it to settle, as for a recorder started well before
        // the sound.
        std::string listing;
        ASSERT_TRUE(waitUntil(
            [&] {
                listing = stack().run({"pw-link", "-l"}).value_or("");
                std::istringstream links(listing);
                std::string line;
                while (std::getline(links, line)) {
                    if (line == loop.source + ":capture_FR") {
                        return std::getline(links, line) && line.find("|->") != std::string::npos;
                    }
                }
                return false;
            },
            kLimit))
            << what << "\n"
            << listing;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto player =
            loop.pulse ? launch({"paplay", "-d", loop.sink, file("noise.wav")}, "player")
                       : launch({"pw-play", "--target", loop.sink, file("noise.wav")}, "player");
        const auto playerEnd = player->waitForEnd(kLimit);
        ASSERT_TRUE(playerEnd && playerEnd->status == 0) << what << "\n" << player->describe();
        recorder->signal(SIGINT);
        ASSERT_TRUE(recorder->waitForEnd(kLimit)) << recorder->describe();
        const std::vector<float> recording = loop.pulse ? readRawStereo(file("recording.out"))
                                                        : readStereoWav(file("recording.wav"));
        std::size_t start = 0;
        EXPECT_EQ(placementProblem(recording, noise, start), "") << what;
        ASSERT_TRUE(waitUntil([&] { return listed("source-outputs").empty(); }, kLimit));
    };
    if (GetParam().soundBefore) {
        recordLoop(Loop{kMicrophoneSink, kMicrophoneSource, false});
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(stack().restartSessionManager()) << stack().describe();
    // A moment for it to take up the nodes it found, as before a person records again.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto loopback = referenceLoopback();
    ASSERT_TRUE(loopback);
    for (const Loop& loop : {Loop{"reference_sink", "reference_source", false},
                             Loop{kMicrophoneSink, kMicrophoneSource, false},
                             Loop{kMicrophoneSink, kMicrophoneSource, true}}) {
        recordLoop(loop);
    }
    EXPECT_TRUE(serve().running()) << serve().describe();
}

INSTANTIATE_TEST_SUITE_P(Restarts, ServePipeWireRestartTest,
                         ::testing::Values(RestartCase{"BeforeAnySound", false},
                                           RestartCase{"AfterTheLoopCarriedSound", true}),
                         [](const auto& restart) { return std::string(restart.param.name); });

// The remote given on the command line is the one served, whatever PIPEWIRE_REMOTE names:
// another server's name set in the environment, or this one's when another is given.
TEST_F(ServePipeWireTest, TheServerNamedIsTheOneServedWhateverTheEnvironmentNames) {
    std::vector<std::string> elsewhere = stack().clientEnvironment();
    std::replace(elsewhere.begin(), elsewhere.end(), std::string("PIPEWIRE_REMOTE=pipewire-0"),
                 std::string("PIPEWIRE_REMOTE=tovrel-test-elsewhere"));
    SpawnedProgram named({TOVREL_AUDIO_HOST, "serve", TOVREL_SPEAKERS_MODULE, "--pipewire",
                          "--server", "pipewire-0"},
                         elsewhere, file("named.out"), file("named.err"));
    ASSERT_TRUE(waitUntil(
        [&] { return named.output().find("running:") != std::string::npos || !named.running(); },
        kLimit));
    EXPECT_THAT(named.output(), HasSubstr("on PipeWire remote \"pipewire-0\"")) << named.describe();
    EXPECT_THAT(listed("sinks"), ::testing::Contains(kSpeakersSink));
    named.signal(SIGINT);
    const auto namedEnd = named.waitForEnd(kLimit);
    EXPECT_TRUE(namedEnd && namedEnd->status == 0) << named.describe();

    SpawnedProgram other({TOVREL_AUDIO_HOST, "serve", TOVREL_SPEAKERS_MODULE, "--pipewire",
                          "--server", "tovrel-test-no-such-remote"},
                         stack().clientEnvironment(), file("other.out"), file("other.err"));
    const auto end = other.waitForEnd(kLimit);
    ASSERT_TRUE(end && end->status == 1) << other.describe();
    EXPECT_TRUE(oneLine(other.errors()));
    EXPECT_THAT(other.errors(), HasSubstr("\"tovrel-test-no-such-remote\": it is not running"));
    EXPECT_THAT(listed("sinks"), Not(::testing::Contains(HasSubstr("tovrel"))));
}

// Lines that cannot be written (a full disk) leave no one knowing that serve runs: it is a
// failure, said on standard error, and the devices go.
TEST_F(ServePipeWireTest, AnOutputThatCannotBeWrittenEndsServeWithStatusOne) {
    SpawnedProgram full({TOVREL_AUDIO_HOST, "serve", TOVREL_SPEAKERS_MODULE, "--pipewire"},
                        stack().clientEnvironment(), "/dev/full", file("serve.err"));
    const auto end = full.waitForEnd(kLimit);
    ASSERT_TRUE(end && end->status == 1) << full.describe();
    EXPECT_TRUE(oneLine(full.errors()));
    EXPECT_THAT(full.errors(), HasSubstr("could not write the output"));
    EXPECT_THAT(listed("sinks"), Not(::testing::Contains(HasSubstr("tovrel"))));
}

TEST_F(ServePipeWireTest, RefusesWhenNoPipeWireRunsAndNeverStartsOne) {
    const fs::path empty = file("empty-runtime");
    fs::create_directories(empty);
    SpawnedProgram refused(
        {TOVREL_AUDIO_HOST, "serve", TOVREL_SPEAKERS_MODULE, "--pipewire"},
        environmentWith({"XDG_RUNTIME_DIR=" + empty.string(), "PIPEWIRE_REMOTE=pipewire-0"}),
        file("serve.out"), file("serve.err"));
    const auto end = refused.waitForEnd(kLimit);
    ASSERT_TRUE(end && end->status == 1) << refused.describe();
    EXPECT_TRUE(oneLine(refused.errors()));
    EXPECT_THAT(refused.errors(), HasSubstr("not running"));
    EXPECT_FALSE(fs::exists(empty / "pipewire-0"));
}

// `cmake --install` puts the program, the module and the systemd user unit in a prefix; the unit
// starts after PipeWire, and its command line brings the devices into the person's PipeWire.
TEST_F(ServePipeWireTest, TheInstalledUserUnitRunsServeInThePersonsPipeWire) {
    const fs::path prefix = file("prefix");
    SpawnedProgram install({TOVREL_CMAKE, "--install", TOVREL_BUILD_DIR, "--component", "audio",
                            "--prefix", prefix.string()},
                           environmentWith({}), file("install.out"), file("install.err"));
    const auto installed = install.waitForEnd(std::chrono::seconds(120));
    ASSERT_TRUE(installed && installed->status == 0) << install.describe();
    const fs::path unit = prefix / "lib" / "systemd" / "user" / "tovrel-audio-host.service";
    const std::string text = fileText(unit);
    EXPECT_THAT(text, HasSubstr("\nAfter=pipewire.service\n"));
    EXPECT_THAT(text, HasSubstr("\nWantedBy=pipewire.service\n"));
    // The manual page its Documentation= names is not in this prefix's component: the package
    // test checks that one.
    SpawnedProgram verify({"systemd-analyze", "--user", "verify", "--man=no", unit.string()},
                          stack().clientEnvironment(), file("verify.out"), file("verify.err"));
    const auto verified = verify.waitForEnd(kLimit);
    EXPECT_TRUE(verified && verified->status == 0) << verify.describe();

    // The unit's command line, word by word (it quotes nothing).
    const std::size_t at = text.find("\nExecStart=");
    ASSERT_NE(at, std::string::npos) << text;
    std::istringstream words(text.substr(at + 11, text.find('\n', at + 1) - at - 11));
    std::vector<std::string> command;
    for (std::string word; words >> word;) {
        command.push_back(word);
    }
    SpawnedProgram unitServe(command, stack().clientEnvironment(), file("unit-serve.out"),
                             file("unit-serve.err"));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto sinks = listed("sinks");
            return std::find(sinks.begin(), sinks.end(), kSpeakersSink) != sinks.end() ||
                   !unitServe.running();
        },
        kLimit));
    EXPECT_THAT(listed("sources"), ::testing::Contains(kMicrophoneSource));
    // systemd stops a service with SIGTERM.
    unitServe.signal(SIGTERM);
    const auto end = unitServe.waitForEnd(kLimit);
    ASSERT_TRUE(end && end->status == 0) << unitServe.describe();
}

} // namespace

// serve's process callbacks allocate nothing on the server's real-time thread: JACK's, with the
// device clients in this process against a private jackd, and PipeWire's data thread, with the
// device nodes in this process on a private desktop stack. Each callback is wrapped so that the
// counter counts the allocations of its own thread while the callback runs, and nothing else.

#include "allocation_counter.hpp"
#include "device_client.hpp"
#include "device_nodes.hpp"
#include "driver_testing.hpp"
#include "loop_recording.hpp"
#include "private_jack_server.hpp"
#include "private_pipewire.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace SpeakersTesting;
namespace fs = std::filesystem;

constexpr std::chrono::seconds kLimit{30};

const AudioHost::ServedDevice kServed[] = {
    {kSpeakers, "Tovrel Speakers", kSpeakersOutput, 2, kAudioObjectUnknown, 0, 48000.0},
    {kMicrophone, "Tovrel Microphone", kMicrophoneOutput, 2, kMicrophoneInput, 2, 48000.0},
};

int countedCycle(jack_nframes_t frames, void* state) {
    const AllocationCounter::CountOnThisThread counting;
    return AudioHost::processDeviceCycle(frames, state);
}

void countedNodesCycle(void* state) {
    const AllocationCounter::CountOnThisThread counting;
    AudioHost::processDeviceNodes(state);
}

void allocatingNodesCycle(void* state) {
    const AllocationCounter::CountOnThisThread counting;
    // volatile: a malloc whose block nothing uses may be left out by the compiler.
    void* volatile block = std::malloc(64);
    std::free(block);
    AudioHost::processDeviceNodes(state);
}

class ServeAllocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDriver();
        folder_ = fs::temp_directory_path() /
                  ("tovrel-serve-allocation-test-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        AllocationCounter::resetCountedOnThreads();
    }
    void TearDown() override {
        fs::remove_all(folder_);
        resetDriver();
    }

    fs::path folder_;
};

TEST_F(ServeAllocationTest, TheCounterSeesAnAllocationInACallbackOnTheServersThread) {
    PrivateJackServer server(folder_, 256);
    ASSERT_TRUE(server.ready()) << server.describe();
    std::atomic<int> cycles{0};
    auto client = AudioHost::openJackClient("tovrel-test-allocating", server.name());
    ASSERT_TRUE(client) << client.error();
    const auto allocating = [](jack_nframes_t, void* count) -> int {
        const AllocationCounter::CountOnThisThread counting;
        // volatile: a malloc whose block nothing uses may be left out by the compiler.
        void* volatile block = std::malloc(64);
        std::free(block);
        static_cast<std::atomic<int>*>(count)->fetch_add(1);
        return 0;
    };
    ASSERT_EQ(jack_set_process_callback(client->get(), allocating, &cycles), 0);
    ASSERT_EQ(jack_activate(client->get()), 0);
    ASSERT_TRUE(waitUntil([&] { return cycles.load() >= 10; }, kLimit));
    jack_deactivate(client->get());
    EXPECT_GE(AllocationCounter::countedOnThreads(), 10u);
}

TEST_F(ServeAllocationTest, DeviceCyclesOnTheServersRealTimeThreadAllocateNothing) {
    PrivateJackServer server(folder_, 256);
    ASSERT_TRUE(server.ready()) << server.describe();
    std::vector<AudioHost::DeviceClient> clients;
    for (const AudioHost::ServedDevice& device : kServed) {
        auto client = AudioHost::DeviceClient::open(driver(), device, server.name(), nullptr);
        ASSERT_TRUE(client) << client.error();
        ASSERT_EQ(jack_set_process_callback(client->handle(), countedCycle, &client->state()), 0);
        clients.push_back(std::move(*client));
    }
    const AudioHost::ClockPairing pairing = AudioHost::pairHostAndServerClocks();
    for (AudioHost::DeviceClient& client : clients) {
        ASSERT_TRUE(client.start(pairing));
    }
    // Sound through every port: the microphone's input into the speakers and back into itself.
    for (const auto& [from, to] :
         {std::pair{"Tovrel Microphone:capture_1", "Tovrel Speakers:playback_1"},
          std::pair{"Tovrel Microphone:capture_2", "Tovrel Microphone:playback_1"}}) {
        ASSERT_EQ(jack_connect(server.probe(), from, to), 0) << from << " -> " << to;
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const AudioHost::DeviceClient& client : clients) {
                if (client.state().cycle.counters.cycles.load() < 300) {
                    return false;
                }
            }
            return true;
        },
        kLimit));
    for (AudioHost::DeviceClient& client : clients) {
        client.stop();
    }

    EXPECT_EQ(AllocationCounter::countedOnThreads(), 0u);
    for (const AudioHost::DeviceClient& client : clients) {
        EXPECT_EQ(client.state().cycle.counters.failedOperations.load(), 0u);
        // Stopping the client stopped the device's IO.
        EXPECT_EQ(readU32(client.device().id, fourCC("goin")), 0u) << client.device().name;
    }
}

// The device nodes in this process on a private desktop stack, each cycle run through `process`,
// while a player plays into the microphone and a recorder records it; until every node has run
// `cycles` cycles.
void runNodesOnPipeWire(const fs::path& folder, void (*process)(void*), std::uint64_t cycles) {
    PrivatePipeWire stack(folder, 256, PipeWireStack::desktop);
    ASSERT_TRUE(stack.ready()) << stack.describe();
    for (const std::string& entry : stack.clientEnvironment()) {
        // This process is the client: it reaches the stack as the stack's programs do.
        ::putenv(::strdup(entry.c_str()));
    }
    AudioHost::StopNotice notice;
    auto session = AudioHost::PipeWireSession::connect(std::nullopt, &notice);
    ASSERT_TRUE(session) << session.error();
    std::vector<AudioHost::DeviceNodes> nodes;
    {
        const AudioHost::PipeWireSession::Lock lock(**session);
        for (const AudioHost::ServedDevice& device : kServed) {
            auto made =
                AudioHost::DeviceNodes::create(**session, driver(), device, nullptr, process);
            ASSERT_TRUE(made) << made.error();
            nodes.push_back(std::move(*made));
        }
        for (AudioHost::DeviceNodes& node : nodes) {
            ASSERT_TRUE(node.start(AudioHost::ClockPairing{}));
        }
    }
    // Longer than the cycles take at the stack's default quantum.
    writeStereoWav(folder / "noise.wav", stereoNoise(4 * 48000, 3), 0);
    SpawnedProgram recorder({"parec", "-d", "tovrel_microphone", "--format=float32le",
                             "--rate=48000", "--channels=2", "--latency-msec=100"},
                            stack.clientEnvironment(), folder / "recording.raw",
                            folder / "recorder.err");
    const auto play = [&](const std::string& sink, const std::string& name) {
        return std::make_unique<SpawnedProgram>(
            std::vector<std::string>{"paplay", "-d", sink, (folder / "noise.wav").string()},
            stack.clientEnvironment(), folder / (name + ".out"), folder / (name + ".err"));
    };
    const auto intoMicrophone = play("tovrel_microphone_sink", "microphone-player");
    const auto intoSpeakers = play("tovrel_speakers", "speakers-player");
    EXPECT_TRUE(waitUntil(
        [&] {
            return std::all_of(nodes.begin(), nodes.end(), [&](const AudioHost::DeviceNodes& n) {
                return n.state().cycle.counters.cycles.load() >= cycles;
            });
        },
        kLimit));
    {
        const AudioHost::PipeWireSession::Lock lock(**session);
        for (AudioHost::DeviceNodes& node : nodes) {
            node.stop();
            EXPECT_EQ(node.state().cycle.counters.failedOperations.load(), 0u);
            // Stopping the nodes stopped the device's IO.
            EXPECT_EQ(readU32(node.device().id, fourCC("goin")), 0u) << node.device().name;
        }
        nodes.clear();
    }
}

TEST_F(ServeAllocationTest, TheCounterSeesAnAllocationInACallbackOnPipeWiresDataThread) {
    runNodesOnPipeWire(folder_, allocatingNodesCycle, 20);
    EXPECT_GE(AllocationCounter::countedOnThreads(), 20u);
}

TEST_F(ServeAllocationTest, DeviceCyclesOnPipeWiresDataThreadAllocateNothing) {
    runNodesOnPipeWire(folder_, countedNodesCycle, 40);
    EXPECT_EQ(AllocationCounter::countedOnThreads(), 0u);
}

} // namespace

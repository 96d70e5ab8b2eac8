// The audio host's own work in one cycle of the microphone's loop, without a server: the played
// port buffers through WriteMix and ReadInput of the module loaded as the audio server loads it,
// and the input given to capture buffers, as each host does it. JACK hands out the capture
// buffers in the cycle itself; PipeWire's source has them only in its own turn, after the sink's
// cycle, so the input is given to them afterwards. What the server adds per cycle is measured by
// pipewire_loop_cost.py.

#include "device_cycle.hpp"

#include <tovrel/speakers/driver_loader.hpp>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr AudioObjectID kMicrophone = 4;
constexpr AudioObjectID kMicrophoneOutput = 5;
constexpr AudioObjectID kMicrophoneInput = 6;

AudioServerPlugInDriverRef driver() {
    return SpeakersLoader::loadDriverOnceOrAbort(TOVREL_SPEAKERS_MODULE);
}

const AudioHost::ServedDevice kMicrophoneDevice{
    kMicrophone, "Tovrel Microphone", kMicrophoneOutput, 2, kMicrophoneInput, 2, 48000.0};

// Cycles of `range(0)` frames one after the other; `kLater`: the input given after the cycle.
template <bool kLater>
void LoopCycle(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    (*driver())->StartIO(driver(), kMicrophone, 0);
    auto cycle = std::make_unique<AudioHost::DeviceCycle>(driver(), kMicrophoneDevice,
                                                          AudioHost::ClockPairing{});
    std::array<std::vector<Float32>, 2> played{std::vector<Float32>(frames, 0.25f),
                                               std::vector<Float32>(frames, -0.25f)};
    std::array<std::vector<Float32>, 2> captured{std::vector<Float32>(frames),
                                                 std::vector<Float32>(frames)};
    AudioHost::CyclePorts ports;
    std::array<Float32*, AudioHost::kMaxServedChannels> capture{};
    for (std::size_t c = 0; c < 2; ++c) {
        ports.playback[c] = played[c].data();
        capture[c] = captured[c].data();
        if (!kLater) {
            ports.capture[c] = captured[c].data();
        }
    }
    std::uint32_t frameTime = 0;
    for (auto _ : state) {
        AudioHost::runDeviceCycle(*cycle, AudioHost::ServerCycle{frameTime, frames, 0, 0}, ports);
        if (kLater) {
            AudioHost::giveInput(*cycle, frames, capture);
        }
        benchmark::DoNotOptimize(captured[0].data());
        benchmark::DoNotOptimize(captured[1].data());
        benchmark::ClobberMemory();
        frameTime += frames;
    }
    (*driver())->StopIO(driver(), kMicrophone, 0);
}

// JACK: the capture buffers in the cycle.
void CaptureInTheCycle(benchmark::State& state) {
    LoopCycle<false>(state);
}

// PipeWire: the input given to the source's buffers in its own turn.
void CaptureAfterTheCycle(benchmark::State& state) {
    LoopCycle<true>(state);
}

BENCHMARK(CaptureInTheCycle)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(CaptureAfterTheCycle)->Arg(64)->Arg(256)->Arg(1024);

} // namespace

BENCHMARK_MAIN();

// Costs of the TovrelSpeakers driver, called through its interface table as the audio server
// calls it: the IO cycle beside plain memory copies of the same bytes, the zero time stamp
// after short and very long idles, and property reads. After the runs, the ratios that the
// goals are stated in are printed.

#include <tovrel/speakers/driver_loader.hpp>
#include <tovrel/standin/host_time_control.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr AudioObjectID kSpeakers = 2;
constexpr AudioObjectID kMicrophone = 4;
constexpr AudioObjectID kMicrophoneOutput = 5;
constexpr AudioObjectID kMicrophoneInput = 6;
constexpr UInt32 kRingFrames = 16384;
constexpr std::size_t kBytesPerFrame = 8;

AudioServerPlugInDriverRef driver() {
    static const AudioServerPlugInDriverRef loaded = [] {
        const auto result = SpeakersLoader::loadDriver(TOVREL_SPEAKERS_MODULE);
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().c_str());
            std::exit(1);
        }
        return *result;
    }();
    return loaded;
}

const AudioServerPlugInDriverInterface& table() {
    return **driver();
}

// One IO cycle of the microphone device: the mix written to the ring, then the input read back
// from the same sample time, as a loopback round trip.
void IOCycle(benchmark::State& state) {
    const auto frames = static_cast<UInt32>(state.range(0));
    std::vector<float> mix(frames * 2, 0.25f);
    std::vector<float> input(frames * 2);
    table().StartIO(driver(), kMicrophone, 0);
    AudioServerPlugInIOCycleInfo cycle{};
    cycle.mNominalIOBufferFrameSize = frames;
    UInt64 sampleTime = 0;
    for (auto _ : state) {
        cycle.mOutputTime.mSampleTime = static_cast<Float64>(sampleTime);
        cycle.mInputTime.mSampleTime = static_cast<Float64>(sampleTime);
        table().DoIOOperation(driver(), kMicrophone, kMicrophoneOutput, 0,
                              kAudioServerPlugInIOOperationWriteMix, frames, &cycle, mix.data(),
                              nullptr);
        table().DoIOOperation(driver(), kMicrophone, kMicrophoneInput, 0,
                              kAudioServerPlugInIOOperationReadInput, frames, &cycle, input.data(),
                              nullptr);
        benchmark::DoNotOptimize(input.data());
        sampleTime += frames;
    }
    table().StopIO(driver(), kMicrophone, 0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frames *
                            kBytesPerFrame);
}

// The same bytes moved by hand, through a ring of the same size at the same positions.
alignas(64) float gRing[kRingFrames * 2];

template <bool kCopyOut>
void RingCopies(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    std::vector<float> mix(frames * 2, 0.25f);
    std::vector<float> input(frames * 2);
    std::size_t position = 0;
    for (auto _ : state) {
        const std::size_t first = std::min(frames, kRingFrames - position);
        const std::size_t rest = frames - first;
        std::memcpy(gRing + position * 2, mix.data(), first * kBytesPerFrame);
        std::memcpy(gRing, mix.data() + first * 2, rest * kBytesPerFrame);
        if constexpr (kCopyOut) {
            std::memcpy(input.data(), gRing + position * 2, first * kBytesPerFrame);
            std::memcpy(input.data() + first * 2, gRing, rest * kBytesPerFrame);
        }
        std::memset(gRing + position * 2, 0, first * kBytesPerFrame);
        std::memset(gRing, 0, rest * kBytesPerFrame);
        benchmark::DoNotOptimize(input.data());
        benchmark::ClobberMemory();
        position = (position + frames) % kRingFrames;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frames *
                            kBytesPerFrame);
}

// memcpy plus memset of the cycle's bytes.
void MemcpyMemset(benchmark::State& state) {
    RingCopies<false>(state);
}

// Everything an IO cycle must move: a copy in, a copy out and a clear.
void TwoMemcpyMemset(benchmark::State& state) {
    RingCopies<true>(state);
}

// The zero time stamp when the host clock has moved on by `range(0)` periods since the last
// call. The manual clock moves by whole periods of a time base (125/3) with exactly 8192000
// ticks a period, so a million calls a million periods apart stay within 64 bits.
void ZeroTimeStamp(benchmark::State& state) {
    constexpr UInt64 kTicksPerPeriod = 8'192'000;
    const auto idle = static_cast<UInt64>(state.range(0)) * kTicksPerPeriod;
    StandinHostTime::setTimebase(125, 3);
    StandinHostTime::useManualClock(0);
    table().Initialize(driver(), nullptr);
    table().StartIO(driver(), kSpeakers, 0);
    Float64 sampleTime = 0;
    UInt64 hostTime = 0;
    UInt64 seed = 0;
    for (auto _ : state) {
        StandinHostTime::advanceManualTime(idle);
        table().GetZeroTimeStamp(driver(), kSpeakers, 0, &sampleTime, &hostTime, &seed);
        benchmark::DoNotOptimize(sampleTime);
    }
    table().StopIO(driver(), kSpeakers, 0);
    StandinHostTime::useMonotonicClock();
    StandinHostTime::setTimebase(1, 1);
    table().Initialize(driver(), nullptr);
}

void propertyRead(benchmark::State& state, AudioObjectID object,
                  AudioObjectPropertySelector selector) {
    const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    alignas(8) std::byte data[64];
    UInt32 size = 0;
    for (auto _ : state) {
        table().GetPropertyData(driver(), object, 0, &address, 0, nullptr, sizeof data, &size,
                                data);
        benchmark::DoNotOptimize(data);
    }
}

void PropertyString(benchmark::State& state) {
    propertyRead(state, kMicrophone, kAudioObjectPropertyName);
}

void PropertyList(benchmark::State& state) {
    propertyRead(state, kMicrophone, kAudioDevicePropertyStreams);
}

void PropertyFormat(benchmark::State& state) {
    propertyRead(state, kMicrophoneOutput, kAudioStreamPropertyVirtualFormat);
}

BENCHMARK(IOCycle)->Arg(64)->Arg(512)->Arg(4096)->Arg(16384);
BENCHMARK(MemcpyMemset)->Arg(64)->Arg(512)->Arg(4096)->Arg(16384);
BENCHMARK(TwoMemcpyMemset)->Arg(64)->Arg(512)->Arg(4096)->Arg(16384);
BENCHMARK(ZeroTimeStamp)->Arg(1)->Arg(1'000'000)->Iterations(1'000'000);
BENCHMARK(PropertyString);
BENCHMARK(PropertyList);
BENCHMARK(PropertyFormat);

// Keeps each run's time per iteration so that the ratios can be printed after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // CPU time, so that other work on a shared machine weighs less; with repetitions, the
        // median of each benchmark.
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_[name] = run.GetAdjustedCPUTime();
            } else if (run.run_type == Run::RT_Iteration) {
                times_[name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const {
        std::printf("\nCPU time per operation%s\n", medians_.empty() ? "" : " (medians)");
        std::printf("IO cycle (WriteMix + ReadInput) against plain memory work of its bytes\n");
        std::printf("%8s %12s %16s %7s %20s %7s\n", "frames", "cycle ns", "memcpy+memset ns",
                    "ratio", "2 memcpy+memset ns", "ratio");
        for (int frames : {64, 512, 4096, 16384}) {
            // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "/" + string.
            std::string arg = "/";
            arg += std::to_string(frames);
            const double cycle = time("IOCycle" + arg);
            const double one = time("MemcpyMemset" + arg);
            const double two = time("TwoMemcpyMemset" + arg);
            std::printf("%8d %12.1f %16.1f %7.2f %20.1f %7.2f\n", frames, cycle, one, cycle / one,
                        two, cycle / two);
        }
        // The cycle must copy in, copy out and clear; beyond that, the goals leave room for the
        // calls themselves, which weigh most in short cycles.
        for (const auto& [frames, goal] : {std::pair{64, 2.0}, std::pair{512, 1.2}}) {
            std::string arg = "/";
            arg += std::to_string(frames);
            const double ratio = time("IOCycle" + arg) / time("TwoMemcpyMemset" + arg);
            std::printf("goal at %d frames: at most %.1f times 2 memcpy+memset: %.2f, %s\n", frames,
                        goal, ratio, ratio <= goal ? "met" : "NOT MET");
        }
        const double after1 = time("ZeroTimeStamp/1/iterations:1000000");
        const double afterMillion = time("ZeroTimeStamp/1000000/iterations:1000000");
        std::printf("\nzero time stamp: %.1f ns after 1 period, %.1f ns after 1000000 periods, "
                    "ratio %.2f\n",
                    after1, afterMillion, afterMillion / after1);
    }

private:
    double time(const std::string& name) const {
        if (const auto median = medians_.find(name); median != medians_.end()) {
            return median->second;
        }
        const auto found = times_.find(name);
        return found == times_.end() ? 0.0 : found->second;
    }

    std::map<std::string, double> times_;
    std::map<std::string, double> medians_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    driver();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

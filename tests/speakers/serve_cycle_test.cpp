// The IO cycle that `serve` runs in each JACK client's process callback, driven here without a
// server: the module loaded as the audio server loads it, port buffers of our own, and the
// server's frame clock and cycle times made up cycle by cycle.

#include "device_cycle.hpp"
#include "driver_testing.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace SpeakersTesting;
using AudioHost::CyclePorts;
using AudioHost::DeviceCycle;
using AudioHost::ServedDevice;
using AudioHost::ServerCycle;

const ServedDevice kMicrophoneDevice{
    kMicrophone, "Tovrel Microphone", kMicrophoneOutput, 2, kMicrophoneInput, 2, 48000.0};
const ServedDevice kSpeakersDevice{
    kSpeakers, "Tovrel Speakers", kSpeakersOutput, 2, kAudioObjectUnknown, 0, 48000.0};

// One channel of noise per port, with no silent sample.
std::vector<std::vector<float>> noise(std::size_t frames, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    for (auto& channel : channels) {
        for (float& s : channel) {
            s = sample(random);
            s = s == 0.0f ? 0.25f : s;
        }
    }
    return channels;
}

bool sameBits(const float* a, const float* b, std::size_t count) {
    return std::memcmp(a, b, count * sizeof(float)) == 0;
}

bool silent(const float* samples, std::size_t count) {
    const std::vector<float> zeros(count, 0.0f);
    return sameBits(samples, zeros.data(), count);
}

class ServeCycleTest : public ::testing::Test {
protected:
    void SetUp() override { resetDriver(); }
    void TearDown() override { resetDriver(); }

    // The cycle at frame `frameTime` of `frames` frames, its playback taken from `played` and
    // its capture put into `captured`, both at `offset`.
    static void runCycle(DeviceCycle& cycle, std::uint32_t frameTime, std::uint32_t frames,
                         const std::vector<std::vector<float>>& played,
                         std::vector<std::vector<float>>& captured, std::size_t offset) {
        CyclePorts ports;
        for (std::size_t c = 0; c < 2; ++c) {
            ports.playback[c] = played.empty() ? nullptr : played[c].data() + offset;
            ports.capture[c] = captured.empty() ? nullptr : captured[c].data() + offset;
        }
        runDeviceCycle(cycle, ServerCycle{frameTime, frames, 0, 0}, ports);
    }
};

struct LoopCase {
    std::uint32_t period;
    std::uint32_t firstFrameTime;
};

std::ostream& operator<<(std::ostream& out, const LoopCase& loop) {
    return out << loop.period << " frames from frame " << loop.firstFrameTime;
}

class ServeLoopCycleTest : public ServeCycleTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(ServeLoopCycleTest, WhatIsPlayedComesBackWholeOneCycleLater) {
    const LoopCase loop = GetParam();
    const std::uint32_t latency = AudioHost::loopLatencyFrames(loop.period);
    // Round the ring three times and a bit.
    const std::size_t cycles = (3 * kRingFrames) / loop.period + 3;
    const std::size_t frames = cycles * loop.period;
    const auto played = noise(frames, loop.period);
    std::vector<std::vector<float>> captured(2, std::vector<float>(frames, 7.0f));
    auto cycle =
        std::make_unique<DeviceCycle>(driver(), kMicrophoneDevice, AudioHost::ClockPairing{});
    ASSERT_EQ(table().StartIO(driver(), kMicrophone, 0), 0);
    for (std::size_t k = 0; k < cycles; ++k) {
        // The server's frame clock is 32 bits wide and wraps; the device's sample time goes on.
        const auto frameTime = static_cast<std::uint32_t>(loop.firstFrameTime + k * loop.period);
        runCycle(*cycle, frameTime, loop.period, played, captured, k * loop.period);
    }
    table().StopIO(driver(), kMicrophone, 0);

    EXPECT_EQ(latency, loop.period);
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_TRUE(silent(captured[c].data(), latency)) << "channel " << c;
        EXPECT_TRUE(sameBits(captured[c].data() + latency, played[c].data(), frames - latency))
            << "channel " << c;
    }
    EXPECT_EQ(cycle->counters.cycles.load(), cycles);
    EXPECT_EQ(cycle->counters.gaps.load(), 0u);
    EXPECT_EQ(cycle->counters.failedOperations.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Periods, ServeLoopCycleTest,
                         ::testing::Values(LoopCase{64, 0}, LoopCase{256, 5},
                                           LoopCase{1024, 0xFFFFFFFFu - 4 * 1024},
                                           LoopCase{8192, 123}),
                         [](const auto& loop) {
                             return std::to_string(loop.param.period) + "FramesFrom" +
                                    std::to_string(loop.param.firstFrameTime);
                         });

// Frame clocks with gaps: the server skipped cycles (or its clock stepped back), and every cycle
// it did run carried one period.
struct GapCase {
    const char* name;
    std::vector<std::uint32_t> steps; // the frame clock's step before each cycle after the first
    std::uint64_t gaps;
};

std::ostream& operator<<(std::ostream& out, const GapCase& gap) {
    return out << gap.name;
}

class ServeGapCycleTest : public ServeCycleTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(ServeGapCycleTest, EveryGapIsCountedAndTheLoopStaysWholeAcrossIt) {
    constexpr std::uint32_t kPeriod = 256;
    const GapCase& gap = GetParam();
    const std::size_t cycles = gap.steps.size() + 1;
    const auto played = noise(cycles * kPeriod, 3);
    std::vector<std::vector<float>> captured(2, std::vector<float>(cycles * kPeriod, 7.0f));
    auto cycle =
        std::make_unique<DeviceCycle>(driver(), kMicrophoneDevice, AudioHost::ClockPairing{});
    ASSERT_EQ(table().StartIO(driver(), kMicrophone, 0), 0);
    std::uint32_t frameTime = 1000;
    for (std::size_t k = 0; k < cycles; ++k) {
        frameTime += k == 0 ? 0 : gap.steps[k - 1];
        runCycle(*cycle, frameTime, kPeriod, played, captured, k * kPeriod);
    }
    table().StopIO(driver(), kMicrophone, 0);

    EXPECT_EQ(cycle->counters.gaps.load(), gap.gaps);
    // What was played in flight at a gap comes back in the next cycle the server runs: each
    // played frame once, in order, one cycle later.
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_TRUE(silent(captured[c].data(), kPeriod)) << "channel " << c;
        EXPECT_TRUE(
            sameBits(captured[c].data() + kPeriod, played[c].data(), (cycles - 1) * kPeriod))
            << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(
    FrameClocks, ServeGapCycleTest,
    ::testing::Values(GapCase{"TenCyclesSkipped", {256, 11 * 256, 256}, 1},
                      GapCase{"OneFrameLate", {256, 257, 256, 256}, 1},
                      GapCase{"SkipsInARow", {256, 512, 768, 512, 256, 256}, 3},
                      GapCase{"ClockSteppedBack", {256, 0u - 4096u, 256, 256}, 1},
                      GapCase{"AroundTheRing", std::vector<std::uint32_t>(80, 512), 80}),
    [](const auto& gap) { return std::string(gap.param.name); });

// Runs the microphone cycle through cycles of the given lengths, noise played throughout;
// returns what was played and what was captured, frame after frame.
struct LoopRun {
    std::vector<std::vector<float>> played;
    std::vector<std::vector<float>> captured;
};

LoopRun runLengths(const std::vector<std::uint32_t>& lengths) {
    std::size_t frames = 0;
    for (std::uint32_t length : lengths) {
        frames += length;
    }
    LoopRun run{noise(frames, 11), std::vector<std::vector<float>>(2, std::vector<float>(frames))};
    auto cycle =
        std::make_unique<DeviceCycle>(driver(), kMicrophoneDevice, AudioHost::ClockPairing{});
    table().StartIO(driver(), kMicrophone, 0);
    std::size_t at = 0;
    for (std::uint32_t length : lengths) {
        CyclePorts ports;
        for (std::size_t c = 0; c < 2; ++c) {
            ports.playback[c] = run.played[c].data() + at;
            ports.capture[c] = run.captured[c].data() + at;
        }
        runDeviceCycle(*cycle, ServerCycle{static_cast<std::uint32_t>(at), length, 0, 0}, ports);
        at += length;
    }
    table().StopIO(driver(), kMicrophone, 0);
    return run;
}

TEST_F(ServeCycleTest, ShorterCyclesKeepTheLoopWholeAtTheLatencyItHad) {
    std::vector<std::uint32_t> lengths = {1024, 1024};
    lengths.insert(lengths.end(), 12, 256);
    lengths.insert(lengths.end(), 3, 512);
    lengths.insert(lengths.end(), 4, 1024);
    const LoopRun run = runLengths(lengths);
    const std::size_t frames = run.played[0].size();
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_TRUE(silent(run.captured[c].data(), 1024));
        EXPECT_TRUE(sameBits(run.captured[c].data() + 1024, run.played[c].data(), frames - 1024));
    }
}

TEST_F(ServeCycleTest, LongerCyclesStretchTheLoopWithSilenceAndLoseNothing) {
    std::vector<std::uint32_t> lengths(16, 256);
    lengths.insert(lengths.end(), 8, 1024);
    const LoopRun run = runLengths(lengths);
    // The captured frames that are not silent are the played ones, in order, from the first.
    for (std::size_t c = 0; c < 2; ++c) {
        std::vector<float> heard;
        for (float sample : run.captured[c]) {
            if (!silent(&sample, 1)) {
                heard.push_back(sample);
            }
        }
        ASSERT_GE(heard.size(), run.played[c].size() - 2 * 1024);
        EXPECT_TRUE(sameBits(heard.data(), run.played[c].data(), heard.size()));
    }
}

TEST_F(ServeCycleTest, TheSpeakersTakeTheirStreamAndTheMicrophoneHearsNothingOfIt) {
    constexpr std::uint32_t kPeriod = 512;
    const auto played = noise(8 * kPeriod, 5);
    std::vector<std::vector<float>> none;
    auto speakers =
        std::make_unique<DeviceCycle>(driver(), kSpeakersDevice, AudioHost::ClockPairing{});
    auto microphone =
        std::make_unique<DeviceCycle>(driver(), kMicrophoneDevice, AudioHost::ClockPairing{});
    std::vector<std::vector<float>> heard(2, std::vector<float>(8 * kPeriod, 7.0f));
    const std::vector<std::vector<float>> quiet(2, std::vector<float>(8 * kPeriod, 0.0f));
    ASSERT_EQ(table().StartIO(driver(), kSpeakers, 0), 0);
    ASSERT_EQ(table().StartIO(driver(), kMicrophone, 0), 0);
    for (std::uint32_t k = 0; k < 8; ++k) {
        runCycle(*speakers, k * kPeriod, kPeriod, played, none, k * kPeriod);
        runCycle(*microphone, k * kPeriod, kPeriod, quiet, heard, k * kPeriod);
    }
    table().StopIO(driver(), kSpeakers, 0);
    table().StopIO(driver(), kMicrophone, 0);

    EXPECT_EQ(speakers->counters.cycles.load(), 8u);
    EXPECT_EQ(speakers->counters.failedOperations.load(), 0u);
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_TRUE(silent(heard[c].data(), heard[c].size()));
    }
}

TEST_F(ServeCycleTest, ACycleLongerThanTheRingCanCarryIsPassedOverInSilence) {
    constexpr std::uint32_t kTooLong = AudioHost::kMaxServedFrames + 1;
    const auto played = noise(kTooLong, 9);
    std::vector<std::vector<float>> captured(2, std::vector<float>(kTooLong, 7.0f));
    auto cycle =
        std::make_unique<DeviceCycle>(driver(), kMicrophoneDevice, AudioHost::ClockPairing{});
    ASSERT_EQ(table().StartIO(driver(), kMicrophone, 0), 0);
    runCycle(*cycle, 0, kTooLong, played, captured, 0);
    table().StopIO(driver(), kMicrophone, 0);

    EXPECT_EQ(cycle->counters.oversized.load(), 1u);
    EXPECT_EQ(cycle->counters.cycles.load(), 1u);
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_TRUE(silent(captured[c].data(), kTooLong));
    }
}

// A server whose clock runs `ppm` parts per million fast against the host clock, run for
// `frames` frames in cycles of 1024 on the stand-in's manual host clock (1 tick = 1 ns). The
// device's zero time stamps run at the nominal rate of the host clock, so the drift that the
// cycle measures is the server's.
struct DriftCase {
    double ppm;
    std::uint64_t frames;
};

std::ostream& operator<<(std::ostream& out, const DriftCase& drift) {
    return out << drift.ppm << " ppm over " << drift.frames << " frames";
}

class ServeDriftTest : public ServeCycleTest, public ::testing::WithParamInterface<DriftCase> {};

TEST_P(ServeDriftTest, TheDriftIsTheServersRateAgainstTheDevicesTimeLine) {
    const DriftCase drift = GetParam();
    constexpr std::uint32_t kPeriod = 1024;
    constexpr std::uint64_t kStartHost = 1'000'000'000'000;
    constexpr std::uint64_t kStartUsecs = 5'000'000;
    StandinHostTime::useManualClock(kStartHost);
    table().Initialize(driver(), nullptr);
    const double usecsPerFrame = 1e6 / (48000.0 * (1.0 + drift.ppm * 1e-6));
    const auto serverUsecs = [&](std::uint64_t frame) {
        return kStartUsecs + static_cast<std::uint64_t>(static_cast<double>(frame) * usecsPerFrame);
    };
    auto cycle = std::make_unique<DeviceCycle>(
        driver(), kMicrophoneDevice, AudioHost::ClockPairing{kStartHost, kStartUsecs, 0.001});
    ASSERT_EQ(table().StartIO(driver(), kMicrophone, 0), 0);
    for (std::uint64_t frame = 0; frame < drift.frames; frame += kPeriod) {
        // The callback runs a little after the cycle's start, as a woken thread does.
        StandinHostTime::setManualTime(kStartHost + (serverUsecs(frame) - kStartUsecs) * 1000 +
                                       150'000);
        CyclePorts none;
        runDeviceCycle(*cycle,
                       ServerCycle{static_cast<std::uint32_t>(frame), kPeriod, serverUsecs(frame),
                                   serverUsecs(frame + kPeriod)},
                       none);
    }
    table().StopIO(driver(), kMicrophone, 0);

    const std::optional<double> measured = AudioHost::cycleDriftPpm(*cycle);
    if (drift.frames < kRingFrames) { // one zero time stamp: no line yet
        EXPECT_FALSE(measured) << *measured;
    } else {
        ASSERT_TRUE(measured);
        EXPECT_NEAR(*measured, drift.ppm, 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ServeDriftTest,
                         ::testing::Values(DriftCase{0, 40 * kRingFrames},
                                           DriftCase{50, 40 * kRingFrames},
                                           DriftCase{-120, 40 * kRingFrames},
                                           DriftCase{300, kRingFrames - 1024}),
                         [](const auto& drift) {
                             return (drift.param.ppm < 0 ? "Minus" : "Plus") +
                                    std::to_string(static_cast<int>(std::abs(drift.param.ppm))) +
                                    "PpmOver" + std::to_string(drift.param.frames) + "Frames";
                         });

} // namespace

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

// How a host has its capture buffers: JACK's in the cycle itself, PipeWire's source only in its
// own turn after the cycle, given the cycle's input then.
enum class Capture { InTheCycle, AfterTheCycle };
constexpr Capture kCaptures[] = {Capture::InTheCycle, Capture::AfterTheCycle};

std::ostream& operator<<(std::ostream& out, Capture capture) {
    return out << (capture == Capture::InTheCycle ? "capture in the cycle"
                                                  : "capture after the cycle");
}

// One cycle with the capture buffers as `capture` says.
void runWith(DeviceCycle& cycle, const ServerCycle& server, CyclePorts ports, Capture capture) {
    if (capture == Capture::InTheCycle) {
        runDeviceCycle(cycle, server, ports);
        return;
    }
    const auto given = ports.capture;
    ports.capture = {};
    runDeviceCycle(cycle, server, ports);
    AudioHost::giveInput(cycle, server.frames, given);
}

class ServeCycleTest : public ::testing::Test {
protected:
    void SetUp() override { resetDriver(); }
    void TearDown() override { resetDriver(); }

    // The cycle at frame `frameTime` of `frames` frames, its playback taken from `played` and
    // its capture put into `captured`, both at `offset`.
    static void runCycle(DeviceCycle& cycle, std::uint32_t frameTime, std::uint32_t frames,
                         const std::vector<std::vector<float>>& played,
                         std::vector<std::vector<float>>& captured, std::size_t offset,
                         Capture capture = Capture::InTheCycle) {
        CyclePorts ports;
        for (std::size_t c = 0; c < 2; ++c) {
            ports.playback[c] = played.empty() ? nullptr : played[c].data() + offset;
            ports.capture[c] = captured.empty() ? nullptr : captured[c].data() + offset;
        }
        runWith(cycle, ServerCycle{frameTime, frames, 0, 0}, ports, capture);
    }
};

struct LoopCase {
    std::uint32_t period;
    std::uint32_t firstFrameTime;
};

std::ostream& operator<<(std::ostream& out, const LoopCase& loop) {
    return out << loop.period << " frames from frame " << loop.firstFrameTime;
}

class ServeLoopCycleTest : public ServeCycleTest, public ::testing::WithParamInterface<LoopCase> {
protected:
    // Rounds the ring three times and a bit in cycles of one period: every frame comes back.
    static void checkLoop(const LoopCase& loop, Capture capture) {
        const std::size_t cycles = (3 * kRingFrames) / loop.period + 3;
        const std::size_t frames = cycles * loop.period;
        const auto played = noise(frames, loop.period);
        std::vector<std::vector<float>> captured(2, std::vector<float>(frames, 7.0f));
        auto cycle =
            std::make_unique<DeviceCycle>(driver(), kMicrophoneDevice, AudioHost::ClockPairing{});
        ASSERT_EQ(table().StartIO(driver(), kMicrophone, 0), 0);
        for (std::size_t k = 0; k < cycles; ++k) {
            // The server's frame clock is 32 bits wide and wraps; the device's sample time goes on.
            const auto frameTime =
                static_cast<std::uint32_t>(loop.firstFrameTime + k * loop.period);
            runCycle(*cycle, frameTime, loop.period, played, captured, k * loop.period, capture);
        }
        table().StopIO(driver(), kMicrophone, 0);

        EXPECT_EQ(AudioHost::kLoopLatencyFrames, 0u);
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_TRUE(sameBits(captured[c].data(), played[c].data(), frames)) << "channel " << c;
        }
        EXPECT_EQ(cycle->counters.cycles.load(), cycles);
        EXPECT_EQ(cycle->counters.gaps.load(), 0u);
        EXPECT_EQ(cycle->counters.failedOperations.load(), 0u);
    }
};

TEST_P(ServeLoopCycleTest, WhatIsPlayedComesBackWholeInTheSameCycle) {
    for (const Capture capture : kCaptures) {
        SCOPED_TRACE(::testing::Message() << capture);
        resetDriver();
        checkLoop(GetParam(), capture);
    }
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

TEST_P(ServeGapCycleTest, EveryGapIsCountedAndEachCycleGivesBackItsOwnFrames) {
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
    // A gap carries nothing over: each cycle the server ran gives back what it took.
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_TRUE(sameBits(captured[c].data(), played[c].data(), cycles * kPeriod))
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

LoopRun runLengths(const std::vector<std::uint32_t>& lengths, Capture capture) {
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
        runWith(*cycle, ServerCycle{static_cast<std::uint32_t>(at), length, 0, 0}, ports, capture);
        at += length;
    }
    table().StopIO(driver(), kMicrophone, 0);
    return run;
}

// Quantum changes as a graph makes them: shorter, longer, up to the longest a cycle carries and
// back.
struct LengthsCase {
    const char* name;
    std::vector<std::uint32_t> lengths;
};

std::ostream& operator<<(std::ostream& out, const LengthsCase& lengths) {
    return out << lengths.name;
}

class ServeLengthsCycleTest : public ServeCycleTest,
                              public ::testing::WithParamInterface<LengthsCase> {};

TEST_P(ServeLengthsCycleTest, AChangeOfTheCycleLengthNeitherInsertsNorDropsAFrame) {
    for (const Capture capture : kCaptures) {
        resetDriver();
        const LoopRun run = runLengths(GetParam().lengths, capture);
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_TRUE(
                sameBits(run.captured[c].data(), run.played[c].data(), run.played[c].size()))
                << "channel " << c << ", " << capture;
        }
    }
}

std::vector<std::uint32_t>
joined(std::initializer_list<std::pair<std::size_t, std::uint32_t>> runs) {
    std::vector<std::uint32_t> lengths;
    for (const auto& [count, length] : runs) {
        lengths.insert(lengths.end(), count, length);
    }
    return lengths;
}

INSTANTIATE_TEST_SUITE_P(
    Quanta, ServeLengthsCycleTest,
    ::testing::Values(LengthsCase{"Shorter", joined({{2, 1024}, {12, 256}, {3, 512}, {4, 1024}})},
                      LengthsCase{"Longer", joined({{16, 256}, {8, 1024}})},
                      LengthsCase{"UpToTheLongestAndBack",
                                  joined({{8, 1024}, {3, 8192}, {5, 64}, {2, 4096}, {8, 1024}})},
                      LengthsCase{"OddLengths", joined({{3, 1025}, {7, 333}, {2, 4097}})}),
    [](const auto& lengths) { return std::string(lengths.param.name); });

// What was played and never read back must never come out of a later cycle: cycles that play
// nothing after a tone, across a gap, and after the device's IO stopped and started again.
TEST_F(ServeCycleTest, NothingPlayedComesOutOfALaterCycle) {
    for (const Capture capture : kCaptures) {
        SCOPED_TRACE(::testing::Message() << capture);
        resetDriver();
        constexpr std::uint32_t kPeriod = 1024;
        const auto tone = noise(4 * kPeriod, 13);
        const std::vector<std::vector<float>> none;
        std::vector<std::vector<float>> heard(2, std::vector<float>(kRingFrames * 3, 7.0f));
        std::vector<std::vector<float>> toneHeard(2, std::vector<float>(4 * kPeriod));
        auto cycle =
            std::make_unique<DeviceCycle>(driver(), kMicrophoneDevice, AudioHost::ClockPairing{});
        ASSERT_EQ(table().StartIO(driver(), kMicrophone, 0), 0);
        std::uint32_t frameTime = 0;
        for (std::uint32_t k = 0; k < 4; ++k, frameTime += kPeriod) {
            runCycle(*cycle, frameTime, kPeriod, tone, toneHeard, k * kPeriod, capture);
        }
        // The player stops; the recorder goes on.
        std::size_t at = 0;
        for (std::uint32_t k = 0; k < 4; ++k, frameTime += kPeriod, at += kPeriod) {
            runCycle(*cycle, frameTime, kPeriod, none, heard, at, capture);
        }
        // A gap: the server idled for a long while and its clock went on.
        frameTime += 10 * 48000;
        for (std::uint32_t k = 0; k < 4; ++k, frameTime += kPeriod, at += kPeriod) {
            runCycle(*cycle, frameTime, kPeriod, none, heard, at, capture);
        }
        // The device stopped and started again, as nodes that were suspended are.
        for (std::uint32_t k = 0; k < 2; ++k, frameTime += kPeriod) {
            runCycle(*cycle, frameTime, kPeriod, tone, toneHeard, k * kPeriod, capture);
        }
        table().StopIO(driver(), kMicrophone, 0);
        ASSERT_EQ(table().StartIO(driver(), kMicrophone, 0), 0);
        for (std::uint32_t k = 0; k < 16; ++k, frameTime += kPeriod, at += kPeriod) {
            runCycle(*cycle, frameTime, kPeriod, none, heard, at, capture);
        }
        table().StopIO(driver(), kMicrophone, 0);

        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_TRUE(silent(heard[c].data(), at)) << "channel " << c;
        }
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
    for (const Capture capture : kCaptures) {
        SCOPED_TRACE(::testing::Message() << capture);
        resetDriver();
        constexpr std::uint32_t kTooLong = AudioHost::kMaxServedFrames + 1;
        const auto played = noise(kTooLong, 9);
        std::vector<std::vector<float>> captured(2, std::vector<float>(kTooLong, 7.0f));
        auto cycle =
            std::make_unique<DeviceCycle>(driver(), kMicrophoneDevice, AudioHost::ClockPairing{});
        ASSERT_EQ(table().StartIO(driver(), kMicrophone, 0), 0);
        runCycle(*cycle, 0, kTooLong, played, captured, 0, capture);
        table().StopIO(driver(), kMicrophone, 0);

        EXPECT_EQ(cycle->counters.oversized.load(), 1u);
        EXPECT_EQ(cycle->counters.cycles.load(), 1u);
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_TRUE(silent(captured[c].data(), kTooLong));
        }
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

// A server whose cycles break once: run for a while, then a break, then as long again. At the
// break the frame clock may jump (frames skipped, or back) and the server's microseconds may go
// on without cycles (the nodes idled). The drift is that of the spans without a break, or not
// measured when none is long enough; a break in which the clock stood still and then took up
// its count where it stopped is a pause, not a gap.
struct BrokenDriftCase {
    const char* name;
    std::uint64_t framesBefore; // frames run before the break, and as many after it
    std::int64_t frameJump;     // the frame clock after the break, beyond where it would be
    std::int64_t idleUsecs;     // time in which no cycle ran; less than none, the clock ran ahead
    std::uint64_t gaps;
    std::uint64_t pauses;
    bool measured;
};

std::ostream& operator<<(std::ostream& out, const BrokenDriftCase& drift) {
    return out << drift.name;
}

class ServeBrokenDriftTest : public ServeCycleTest,
                             public ::testing::WithParamInterface<BrokenDriftCase> {};

TEST_P(ServeBrokenDriftTest, ABreakInTheCyclesDoesNotCountInTheDrift) {
    const BrokenDriftCase drift = GetParam();
    constexpr double kPpm = 40;
    constexpr std::uint32_t kPeriod = 1024;
    constexpr std::uint64_t kStartHost = 1'000'000'000'000;
    constexpr std::uint64_t kStartUsecs = 5'000'000;
    StandinHostTime::useManualClock(kStartHost);
    table().Initialize(driver(), nullptr);
    const double usecsPerFrame = 1e6 / (48000.0 * (1.0 + kPpm * 1e-6));
    auto cycle = std::make_unique<DeviceCycle>(
        driver(), kMicrophoneDevice, AudioHost::ClockPairing{kStartHost, kStartUsecs, 0.001});
    ASSERT_EQ(table().StartIO(driver(), kMicrophone, 0), 0);
    // `frame` counts the frames run; the server's frame clock and microseconds are shifted from
    // it by the break.
    const auto runFor = [&](std::uint64_t firstFrame, std::int64_t frameShift,
                            std::int64_t idleBefore) {
        const auto usecsAt = [&](std::uint64_t frame) {
            return kStartUsecs + static_cast<std::uint64_t>(idleBefore) +
                   static_cast<std::uint64_t>(static_cast<double>(frame) * usecsPerFrame);
        };
        for (std::uint64_t frame = firstFrame; frame < firstFrame + drift.framesBefore;
             frame += kPeriod) {
            StandinHostTime::setManualTime(kStartHost + (usecsAt(frame) - kStartUsecs) * 1000 +
                                           150'000);
            CyclePorts none;
            runDeviceCycle(*cycle,
                           ServerCycle{static_cast<std::uint32_t>(frame + frameShift), kPeriod,
                                       usecsAt(frame), usecsAt(frame + kPeriod)},
                           none);
        }
    };
    runFor(0, 0, 0);
    runFor(drift.framesBefore, drift.frameJump, drift.idleUsecs);
    table().StopIO(driver(), kMicrophone, 0);

    EXPECT_EQ(cycle->counters.gaps.load(), drift.gaps);
    EXPECT_EQ(cycle->counters.pauses.load(), drift.pauses);
    const std::optional<double> measured = AudioHost::cycleDriftPpm(*cycle);
    if (!drift.measured) {
        EXPECT_FALSE(measured) << *measured;
    } else {
        ASSERT_TRUE(measured);
        EXPECT_NEAR(*measured, kPpm, 0.5);
    }
}

constexpr std::int64_t kIdleUsecs = 10'000'000;
constexpr std::int64_t kIdleFrames = 480'000;

INSTANTIATE_TEST_SUITE_P(
    Spans, ServeBrokenDriftTest,
    ::testing::Values(
        BrokenDriftCase{"Steady", 20 * kRingFrames, 0, 0, 0, 0, true},
        // The clock stopped while the nodes idled and restarted a frame on.
        BrokenDriftCase{"LongSpans", 20 * kRingFrames, 1, kIdleUsecs, 1, 0, true},
        BrokenDriftCase{"SpansShorterThanTwoStamps", kRingFrames / 4, 1, kIdleUsecs, 1, 0, false},
        // Cycles skipped: the clock ran on through them.
        BrokenDriftCase{"OneGap", 20 * kRingFrames, kIdleFrames, kIdleUsecs, 1, 0, true},
        // The nodes suspended: no cycle ran, and the clock took up its count where it stopped.
        BrokenDriftCase{"APause", 20 * kRingFrames, 0, kIdleUsecs, 0, 1, true},
        BrokenDriftCase{"APauseBetweenShortSpans", kRingFrames / 4, 0, kIdleUsecs, 0, 1, false},
        BrokenDriftCase{"AClockThatGoesBack", 20 * kRingFrames, -4096, 0, 1, 0, true},
        // The cycles follow on, but a cycle's frames went by in no time: PipeWire 0.3 runs the
        // first cycle of a larger quantum in the old one's time.
        BrokenDriftCase{"AClockThatJumpsAheadOfItsTime", 20 * kRingFrames, 0, -21'333, 0, 0, true}),
    [](const auto& drift) { return std::string(drift.param.name); });

} // namespace

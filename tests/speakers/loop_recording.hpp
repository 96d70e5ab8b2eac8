#pragma once

// What the serve tests play and what they make of a recording: noise with two independent
// channels in a WAV file, the recording read back, where the noise lies in it, how it came back
// where it did not come back whole, and serve's summary of a device.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace SpeakersTesting {

// Interleaved stereo noise with no silent sample, so that its start in a recording is plain.
std::vector<float> stereoNoise(std::size_t frames, unsigned seed);

// A 48 kHz stereo 32-bit float WAV file: `samples`, then `silentFrames` of silence (players end
// their last cycle with whatever their buffer held before, or drop a last partial cycle).
void writeStereoWav(const std::filesystem::path& path, const std::vector<float>& samples,
                    std::size_t silentFrames);

// The samples of a 48 kHz stereo sound file; a test failure and none when it is not one.
std::vector<float> readStereoWav(const std::filesystem::path& path);

// Each channel of a 48 kHz sound file of any channel count, apart; a test failure and none when
// it is not one.
std::vector<std::vector<float>> readChannels(const std::filesystem::path& path);

// What is wrong with `recording` as silence, then `played` bit for bit, then silence; empty when
// nothing is. `start` is where the played frames begin.
std::string placementProblem(const std::vector<float>& recording, const std::vector<float>& played,
                             std::size_t& start);

// How the played frames lie in a recording that starts with silence. Walking both in order:
// the played frames that came back bit for bit in place, those missing from the recording, the
// recording's frames between them that were never played, and the places where the recording
// breaks from the played order. A whole loop has no break and nothing lost.
struct LoopAccount {
    std::size_t start = 0; // the recording frame where the first non-silent frame lies
    std::size_t heard = 0;
    std::size_t lost = 0;
    std::size_t inserted = 0;
    std::size_t breaks = 0;
};
LoopAccount accountFor(const std::vector<float>& recording, const std::vector<float>& played);
std::string describe(const LoopAccount& account);

// A JACK player plays from its activation, and through PipeWire's JACK library its links carry
// sound a few cycles after it connected them, each on its own: the first frames it plays may
// reach the loop on one channel (the other silent) or not at all. That is the player's start, not
// the loop's: serve has run its cycles since before the recorder listened. From the first
// non-silent recording frame, the frames with one channel a played frame's and the other silent,
// in order, up to the first whole played frame; `recordingFrame` and `playedFrame` are where the
// recording and the played frames go on whole (the first non-silent frame and 0 when the start
// is not such a start: the loop is then checked from the first played frame).
struct PlayerStart {
    std::size_t firstSound = 0;     // the first non-silent recording frame
    std::size_t recordingFrame = 0; // the first whole played frame in the recording
    std::size_t playedFrame = 0;    // which played frame it is: those before never came back whole
};
PlayerStart playerStart(const std::vector<float>& recording, const std::vector<float>& played);

// serve's summary line of `device`: its counts, none when the line is not there.
struct DeviceSummary {
    std::uint64_t cycles = 0;
    std::optional<std::uint64_t> xruns; // none: the server does not report them
    std::uint64_t gaps = 0;
    std::optional<double> driftPpm; // none: not measured
    std::uint64_t pauses = 0;       // stretches in which the frame clock stood still
};
std::optional<DeviceSummary> summaryOf(const std::string& output, const std::string& device);
std::string summaryLineOf(const std::string& output, const std::string& device);

} // namespace SpeakersTesting

#include "loop_recording.hpp"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_map>

namespace SpeakersTesting {
namespace {

std::uint64_t frameBits(const float* frame) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, frame, sizeof bits);
    return bits;
}

bool silent(const float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, samples + i, sizeof bits);
        if (bits != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

std::vector<float> stereoNoise(std::size_t frames, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<float> noise(frames * 2);
    for (float& s : noise) {
        s = sample(random);
        s = s == 0.0f ? 0.5f : s;
    }
    return noise;
}

void writeStereoWav(const std::filesystem::path& path, const std::vector<float>& samples,
                    std::size_t silentFrames) {
    std::vector<float> whole = samples;
    whole.resize(whole.size() + silentFrames * 2, 0.0f);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* wav = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(wav, nullptr) << sf_strerror(nullptr);
    sf_writef_float(wav, whole.data(), static_cast<sf_count_t>(whole.size() / 2));
    sf_close(wav);
}

std::vector<float> readStereoWav(const std::filesystem::path& path) {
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

std::vector<std::vector<float>> readChannels(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels < 1 || info.samplerate != 48000) {
        ADD_FAILURE() << path << " is not a 48 kHz sound file";
        if (file != nullptr) {
            sf_close(file);
        }
        return {};
    }
    const auto channels = static_cast<std::size_t>(info.channels);
    const auto frames = static_cast<std::size_t>(info.frames);
    std::vector<float> interleaved(frames * channels);
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<std::vector<float>> apart(channels, std::vector<float>(frames));
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < channels; ++c) {
            apart[c][f] = interleaved[f * channels + c];
        }
    }
    return apart;
}

std::string placementProblem(const std::vector<float>& recording, const std::vector<float>& played,
                             std::size_t& start) {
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

LoopAccount accountFor(const std::vector<float>& recording, const std::vector<float>& played) {
    const std::size_t recorded = recording.size() / 2;
    const std::size_t frames = played.size() / 2;
    // Noise frames are all different: each is found by its bits.
    std::unordered_map<std::uint64_t, std::size_t> where;
    for (std::size_t j = 0; j < frames; ++j) {
        where.emplace(frameBits(played.data() + 2 * j), j);
    }
    LoopAccount account;
    std::size_t i = 0;
    while (i < recorded && silent(recording.data() + 2 * i, 2)) {
        ++i;
    }
    account.start = i;
    std::size_t j = 0;
    while (i < recorded && j < frames) {
        if (frameBits(recording.data() + 2 * i) == frameBits(played.data() + 2 * j)) {
            ++account.heard;
            ++i;
            ++j;
            continue;
        }
        // The next recording frame that is a played frame still to come picks the walk up.
        ++account.breaks;
        std::size_t next = i;
        std::size_t resumes = frames;
        for (; next < recorded; ++next) {
            const auto found = where.find(frameBits(recording.data() + 2 * next));
            if (found != where.end() && found->second >= j) {
                resumes = found->second;
                break;
            }
        }
        account.inserted += next - i;
        account.lost += resumes - j;
        i = next;
        j = resumes;
    }
    if (j < frames) {
        ++account.breaks;
        account.lost += frames - j;
    }
    // After the played frames only silence.
    for (; i < recorded; ++i) {
        if (!silent(recording.data() + 2 * i, 2)) {
            ++account.inserted;
        }
    }
    return account;
}

PlayerStart playerStart(const std::vector<float>& recording, const std::vector<float>& played) {
    const std::size_t recorded = recording.size() / 2;
    const std::size_t frames = played.size() / 2;
    PlayerStart start;
    while (start.firstSound < recorded && silent(recording.data() + 2 * start.firstSound, 2)) {
        ++start.firstSound;
    }
    start.recordingFrame = start.firstSound;
    // One channel silent, the other not: a frame of a half-connected player.
    const auto half = [&](std::size_t i) {
        return silent(recording.data() + 2 * i, 1) != silent(recording.data() + 2 * i + 1, 1);
    };
    std::size_t whole = start.firstSound;
    while (whole < recorded && half(whole)) {
        ++whole;
    }
    if (whole == recorded) {
        return start;
    }
    std::size_t j = 0;
    while (j < frames &&
           frameBits(played.data() + 2 * j) != frameBits(recording.data() + 2 * whole)) {
        ++j;
    }
    const std::size_t halves = whole - start.firstSound;
    if (j == frames || j < halves) {
        return start;
    }
    // Each half frame is the played frame before the first whole one on its connected channel.
    for (std::size_t k = 0; k < halves; ++k) {
        const std::size_t i = start.firstSound + k;
        const std::size_t c = silent(recording.data() + 2 * i, 1) ? 1 : 0;
        if (std::memcmp(recording.data() + 2 * i + c, played.data() + 2 * (j - halves + k) + c,
                        sizeof(float)) != 0) {
            return start;
        }
    }
    start.recordingFrame = whole;
    start.playedFrame = j;
    return start;
}

std::string describe(const LoopAccount& account) {
    return "from recording frame " + std::to_string(account.start) + ": " +
           std::to_string(account.heard) + " played frames heard in order, " +
           std::to_string(account.lost) + " lost, " + std::to_string(account.inserted) +
           " frames inserted, " + std::to_string(account.breaks) + " breaks";
}

std::string summaryLineOf(const std::string& output, const std::string& device) {
    const std::string head = "\"" + device + "\": ";
    const std::size_t at = output.find(head);
    return at == std::string::npos ? "" : output.substr(at, output.find('\n', at) - at);
}

namespace {

// The number that `text` holds at `at` followed by `word`, moving `at` past both.
std::optional<std::string> takeField(const std::string& text, std::size_t& at,
                                     const std::string& word) {
    const std::size_t end = text.find(word, at);
    if (end == std::string::npos || end == at) {
        return std::nullopt;
    }
    std::string field = text.substr(at, end - at);
    at = end + word.size();
    return field;
}

std::optional<std::uint64_t> number(const std::optional<std::string>& field) {
    if (!field || field->find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoull(*field);
}

} // namespace

std::optional<DeviceSummary> summaryOf(const std::string& output, const std::string& device) {
    const std::string line = summaryLineOf(output, device);
    std::size_t at = device.size() + 4; // past the quoted name, the colon and the space
    if (line.empty()) {
        return std::nullopt;
    }
    const auto cycles = number(takeField(line, at, " cycles, "));
    const auto xruns = takeField(line, at, " xruns, ");
    const auto gaps = number(takeField(line, at, " gaps in the frame clock, "));
    if (!cycles || !xruns || !gaps || (*xruns != "unknown" && !number(xruns))) {
        return std::nullopt;
    }
    DeviceSummary summary;
    summary.cycles = *cycles;
    summary.xruns = *xruns == "unknown" ? std::nullopt : number(xruns);
    summary.gaps = *gaps;
    if (line.compare(at, 6, "drift ") == 0) {
        const auto ppm = takeField(line, at += 6, " ppm");
        char* end = nullptr;
        const double value = ppm ? std::strtod(ppm->c_str(), &end) : 0.0;
        if (ppm && end == ppm->c_str() + ppm->size()) {
            summary.driftPpm = value;
        }
    }
    const std::size_t pausesEnd = line.find(" in which the frame clock stood still");
    if (pausesEnd != std::string::npos) {
        const std::size_t pausesAt = line.rfind(", ", pausesEnd);
        const std::string field = line.substr(pausesAt + 2, pausesEnd - pausesAt - 2);
        summary.pauses = std::stoull(field.substr(0, field.find(' ')));
    }
    return summary;
}

} // namespace SpeakersTesting

#pragma once

// WAV files of the loopback: 48000 frames a second, two channels, 32-bit float samples, read
// and written through libsndfile, block by block.

#include <sndfile.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace AudioHost {

inline constexpr int kWavSampleRate = 48000;
inline constexpr int kWavChannels = 2;

class WavFile {
public:
    // Opens `path` for reading; anything but a 48 kHz stereo 32-bit float WAV is an error that
    // says what the file is and what is needed.
    static std::expected<WavFile, std::string> openForReading(const std::string& path);
    // Writes a new WAV file into the open, empty file `descriptor` (which stays open when the
    // WAV file is closed: its owner decides what becomes of it); `name` is for messages.
    static std::expected<WavFile, std::string> createForWriting(int descriptor,
                                                                const std::string& name);

    std::int64_t frames() const { return frames_; }
    // Reads up to samples.size() / 2 frames; returns the frames read (0 at the end).
    std::size_t read(std::span<float> samples);
    // Writes whole frames; false when the file cannot take them.
    bool write(std::span<const float> samples);
    // Flushes and closes; false when the file could not be completed.
    bool close();
    std::string error() const;

private:
    struct Closer {
        void operator()(SNDFILE* file) const { sf_close(file); }
    };
    WavFile(SNDFILE* file, std::int64_t frames) : file_(file), frames_(frames) {}

    std::unique_ptr<SNDFILE, Closer> file_;
    std::int64_t frames_ = 0;
};

} // namespace AudioHost

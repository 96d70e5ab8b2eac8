#include "wav_file.hpp"

#include <filesystem>

namespace AudioHost {
namespace {

std::string describe(const SF_INFO& info) {
    const int container = info.format & SF_FORMAT_TYPEMASK;
    const int encoding = info.format & SF_FORMAT_SUBMASK;
    std::string text =
        container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX ? "WAV" : "not a WAV file";
    text += ", " + std::to_string(info.samplerate) + " Hz, " + std::to_string(info.channels) +
            (info.channels == 1 ? " channel, " : " channels, ");
    switch (encoding) {
    case SF_FORMAT_FLOAT:
        return text + "32-bit float";
    case SF_FORMAT_DOUBLE:
        return text + "64-bit float";
    case SF_FORMAT_PCM_16:
        return text + "16-bit integer";
    case SF_FORMAT_PCM_24:
        return text + "24-bit integer";
    case SF_FORMAT_PCM_32:
        return text + "32-bit integer";
    default:
        return text + "another sample encoding";
    }
}

} // namespace

std::expected<WavFile, std::string> WavFile::openForReading(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        std::error_code error;
        if (!std::filesystem::exists(path, error)) {
            return std::unexpected(path + ": no such file");
        }
        return std::unexpected(path + ": " + sf_strerror(nullptr));
    }
    WavFile wav(file, info.frames);
    const int container = info.format & SF_FORMAT_TYPEMASK;
    const bool fits = (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) &&
                      (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT &&
                      info.samplerate == kWavSampleRate && info.channels == kWavChannels;
    if (!fits) {
        return std::unexpected(path + " is " + describe(info) +
                               "; the loopback takes 48000 Hz, 2 channels, 32-bit float WAV");
    }
    return wav;
}

std::expected<WavFile, std::string> WavFile::createForWriting(int descriptor,
                                                              const std::string& name) {
    SF_INFO info{};
    info.samplerate = kWavSampleRate;
    info.channels = kWavChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        return std::unexpected(name + ": " + sf_strerror(nullptr));
    }
    return WavFile(file, 0);
}

std::size_t WavFile::read(std::span<float> samples) {
    const sf_count_t got =
        sf_readf_float(file_.get(), samples.data(), static_cast<sf_count_t>(samples.size() / 2));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool WavFile::write(std::span<const float> samples) {
    const auto frames = static_cast<sf_count_t>(samples.size() / 2);
    if (sf_writef_float(file_.get(), samples.data(), frames) != frames) {
        return false;
    }
    frames_ += frames;
    return true;
}

bool WavFile::close() {
    SNDFILE* file = file_.release();
    return file != nullptr && sf_close(file) == 0;
}

std::string WavFile::error() const {
    return sf_strerror(file_.get());
}

} // namespace AudioHost

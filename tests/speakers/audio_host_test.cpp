// tovrel-audio-host run as a person runs it: its output, its files and its exit status.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
    double seconds = 0;
};

std::string slurp(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class AudioHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Parameterised test names hold a '/', which must not make a nested folder.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        folder_ = fs::temp_directory_path() /
                  ("tovrel-audio-host-test-" + std::to_string(::getpid()) + "-" + name);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path file(const std::string& name) const { return folder_ / name; }

    ProgramRun run(const std::string& arguments) const {
        const std::string command = std::string("'") + TOVREL_AUDIO_HOST + "' " + arguments +
                                    " > '" + file("out.txt").string() + "' 2> '" +
                                    file("err.txt").string() + "'";
        const auto started = std::chrono::steady_clock::now();
        const int raw = std::system(command.c_str());
        ProgramRun result;
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = slurp(file("out.txt"));
        result.err = slurp(file("err.txt"));
        return result;
    }

    // A WAV file of noise in the given layout; returns its samples.
    std::vector<float> writeWav(const fs::path& path, sf_count_t frames, int rate = 48000,
                                int channels = 2, int encoding = SF_FORMAT_FLOAT) const {
        std::mt19937 random(static_cast<unsigned>(frames));
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        std::vector<float> samples(static_cast<std::size_t>(frames * channels));
        for (float& s : samples) {
            s = sample(random);
        }
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | encoding;
        SNDFILE* wav = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(wav, nullptr) << sf_strerror(nullptr);
        sf_writef_float(wav, samples.data(), frames);
        sf_close(wav);
        return samples;
    }

    static std::vector<float> readWav(const fs::path& path, SF_INFO& info) {
        info = SF_INFO{};
        SNDFILE* wav = sf_open(path.c_str(), SFM_READ, &info);
        if (wav == nullptr) {
            return {};
        }
        std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
        sf_readf_float(wav, samples.data(), info.frames);
        sf_close(wav);
        return samples;
    }

    std::string module() const { return std::string("'") + TOVREL_SPEAKERS_MODULE + "'"; }

private:
    fs::path folder_;
};

TEST_F(AudioHostTest, ListShowsTheWholeTreeWithItsProperties) {
    const ProgramRun list = run("list " + module());
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    for (const char* expected : {
             "Plug-in 1",
             "Device 2 \"Tovrel Speakers\"",
             "Stream 3 (output)",
             "Device 4 \"Tovrel Microphone\"",
             "Stream 5 (output)",
             "Stream 6 (input)",
             "\"TovrelSpeakers_UID\" -> 2, \"TovrelMicrophone_UID\" -> 4",
             "global: 5, 6 | input: 6 | output: 5",
             "global: 3 | input: (none) | output: 3",
             "'nsrt'  48000 Hz",
             "48000 Hz, 2 ch, 32-bit float, packed, interleaved",
             "'sact'  yes  (settable)",
             "'ring'  16384",
         }) {
        EXPECT_THAT(list.out, HasSubstr(expected));
    }
}

struct LoopbackCase {
    sf_count_t frames;
    unsigned framesPerCycle;
};

std::ostream& operator<<(std::ostream& out, const LoopbackCase& c) {
    return out << c.frames << " frames in cycles of " << c.framesPerCycle;
}

class LoopbackTest : public AudioHostTest, public ::testing::WithParamInterface<LoopbackCase> {};

TEST_P(LoopbackTest, GivesBackThePlayedFileSampleForSampleInRealTime) {
    const LoopbackCase& c = GetParam();
    const std::vector<float> played = writeWav(file("in.wav"), c.frames);
    const ProgramRun loopback =
        run("loopback " + module() + " '" + file("in.wav").string() + "' '" +
            file("out.wav").string() + "' --frames " + std::to_string(c.framesPerCycle));
    ASSERT_EQ(loopback.status, 0) << loopback.err;

    SF_INFO info{};
    const std::vector<float> recorded = readWav(file("out.wav"), info);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(recorded.size(), played.size());
    // Bit for bit, so that -0.0 and 0.0 differ.
    EXPECT_TRUE(played.empty() ||
                std::memcmp(recorded.data(), played.data(), played.size() * sizeof(float)) == 0);

    const unsigned latency = 2 * c.framesPerCycle;
    EXPECT_THAT(loopback.out, HasSubstr("aligned latency: " + std::to_string(latency) + " frames"));
    // Paced by the device's clock: never faster than the audio itself.
    EXPECT_GE(loopback.seconds, 0.9 * static_cast<double>(c.frames) / 48000.0);
}

INSTANTIATE_TEST_SUITE_P(Cycles, LoopbackTest,
                         ::testing::Values(LoopbackCase{24000, 512}, LoopbackCase{20001, 8192},
                                           LoopbackCase{3001, 7}, LoopbackCase{1, 64},
                                           LoopbackCase{0, 512}));

TEST_F(AudioHostTest, LoopbackRefusesFilesOfAnotherFormatAndSaysWhy) {
    struct Case {
        const char* name;
        int rate;
        int channels;
        int encoding;
        const char* described;
    };
    for (const Case& c : {Case{"rate.wav", 44100, 2, SF_FORMAT_FLOAT, "44100 Hz, 2 channels"},
                          Case{"mono.wav", 48000, 1, SF_FORMAT_FLOAT, "1 channel"},
                          Case{"int16.wav", 48000, 2, SF_FORMAT_PCM_16, "16-bit integer"},
                          Case{"double.wav", 48000, 2, SF_FORMAT_DOUBLE, "64-bit float"}}) {
        writeWav(file(c.name), 480, c.rate, c.channels, c.encoding);
        const ProgramRun loopback = run("loopback " + module() + " '" + file(c.name).string() +
                                        "' '" + file("out.wav").string() + "'");
        EXPECT_EQ(loopback.status, 1) << c.name;
        EXPECT_THAT(loopback.err, HasSubstr(c.described));
        EXPECT_THAT(loopback.err, HasSubstr("48000 Hz, 2 channels, 32-bit float WAV"));
        EXPECT_FALSE(fs::exists(file("out.wav")));
    }
    std::ofstream(file("text.wav")) << "not audio";
    const ProgramRun text = run("loopback " + module() + " '" + file("text.wav").string() + "' '" +
                                file("out.wav").string() + "'");
    EXPECT_EQ(text.status, 1);
    EXPECT_THAT(text.err, HasSubstr("text.wav"));
    const ProgramRun missing = run("loopback " + module() + " '" + file("missing.wav").string() +
                                   "' '" + file("out.wav").string() + "'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("missing.wav"));
}

TEST_F(AudioHostTest, UsageErrorsExitWithTwoAndShowTheUsage) {
    writeWav(file("in.wav"), 480);
    const std::string files =
        " '" + file("in.wav").string() + "' '" + file("out.wav").string() + "'";
    for (const std::string& arguments :
         {std::string(""), std::string("play"), std::string("list"), "list " + module() + " extra",
          "loopback " + module(), "loopback " + module() + files + " --frames 0",
          "loopback " + module() + files + " --frames 8193",
          "loopback " + module() + files + " --frames 12abc",
          "loopback " + module() + files + " --frames"}) {
        const ProgramRun bad = run(arguments);
        EXPECT_EQ(bad.status, 2) << arguments;
        EXPECT_THAT(bad.err, HasSubstr("usage: tovrel-audio-host list MODULE")) << arguments;
        EXPECT_EQ(bad.out, "");
    }
    EXPECT_FALSE(fs::exists(file("out.wav")));
}

TEST_F(AudioHostTest, AModuleThatCannotBeLoadedIsAFailure) {
    std::ofstream(file("broken.so")) << "not a module";
    const ProgramRun list = run("list '" + file("broken.so").string() + "'");
    EXPECT_EQ(list.status, 1);
    EXPECT_THAT(list.err, HasSubstr("cannot load"));
}

} // namespace

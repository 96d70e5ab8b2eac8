// Feeds arbitrary bytes to the pacing record's JSON reader and, through a real file, to the
// pacing file's load and note operations. The reader must return whatever the bytes; the file
// must read as exactly what the reader makes of its bytes (no times when it refuses them); a
// note must keep the other time as loaded; and every record must survive a write and a read.
#include "fuzz_require.hpp"

#include <tovrel/display_switch_clock.hpp>
#include <tovrel/display_switch_pacer.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace {

// A folder of this process's own, removed when the fuzzer exits normally. It lives in memory
// when the system offers a memory file system: every run replaces the file, and a synced write
// to a disk would make the fuzzer a hundred times slower without testing anything more.
std::filesystem::path scratchParent() {
    std::error_code ignored;
    if (std::filesystem::is_directory("/dev/shm", ignored)) {
        return "/dev/shm";
    }
    return std::filesystem::temp_directory_path();
}

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (scratchParent() / "tovrel-pacing-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

const std::filesystem::path& pacingFile() {
    static const ScratchFolder folder;
    static const std::filesystem::path file = folder.path() / "Tovrel" / "display-switch.json";
    return file;
}

void writeBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void requireSaneWaits(const DisplaySwitchPacer& record, double now) {
    const double on = record.waitBeforeOn(now);
    const double off = record.waitBeforeOff(now);
    Fuzz::require(on >= 0.0 && on <= DisplaySwitchPacer::minimumOffSeconds,
                  "waitBeforeOn lies within 0 and the minimum");
    Fuzz::require(off >= 0.0 && off <= DisplaySwitchPacer::minimumOnSeconds,
                  "waitBeforeOff lies within 0 and the minimum");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto read = DisplaySwitchPacer::fromJson(bytes);
    if (read) {
        const auto again = DisplaySwitchPacer::fromJson(read->toJson());
        Fuzz::require(again.has_value() && *again == *read, "a written record reads back equal");
        for (const double now : {0.0, read->lastOff.value_or(0.0), read->lastOn.value_or(0.0),
                                 read->lastOff.value_or(0.0) + 2.0}) {
            requireSaneWaits(*read, now);
        }
    }

    const std::filesystem::path& file = pacingFile();
    writeBytes(file, bytes);
    const DisplaySwitchPacer loaded = DisplaySwitchClock::load(file);
    Fuzz::require(loaded == read.value_or(DisplaySwitchPacer{}),
                  "the file loads as the reader reads its bytes");

    constexpr double noted = 725760000.5;
    DisplaySwitchClock::noteOn(noted, file);
    const DisplaySwitchPacer afterNote = DisplaySwitchClock::load(file);
    Fuzz::require(afterNote == DisplaySwitchPacer(loaded.lastOff, noted),
                  "noteOn sets lastOn and keeps lastOff as loaded");
    return 0;
}

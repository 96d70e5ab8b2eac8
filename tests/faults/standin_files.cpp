/*
 * Keeps a JSON state file in a temporary folder and names it in the environment. StateFile's
 * methods take an exclusive lock around their file access, and the unlocked helpers do the actual
 * reading and replacing. applied works on values alone: it predicts the arrangement that a list of
 * changes leads to, in the form that arrangement() returns. The pacing functions use a separate
 * file, without this lock.
 */
#include "standin_files.hpp"

#include <tovrel/display_switch_clock.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace StandinFiles {
namespace {

// The stand-in's lock: an exclusive flock on the lock file beside the state file.
class Locked {
public:
    // The lock sits on its own file because writing replaces the state file by rename, and a lock
    // on the old file would not cover the new one. Each Locked opens its own descriptor, so taking
    // a second one for the same path while the first lives would block forever.
    explicit Locked(const std::filesystem::path& state) {
        fd_ = ::open((state.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
            ADD_FAILURE() << "cannot lock " << state;
        }
    }
    ~Locked() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    int fd_ = -1;
};

Json readUnlocked(const std::filesystem::path& path) {
    std::ifstream in(path);
    return Json::parse(in);
}

// Replaced in one step, as the stand-in replaces it.
void writeUnlocked(const std::filesystem::path& path, const Json& document) {
    const std::filesystem::path next = path.string() + ".next";
    // The temporary stream closes at the end of this statement, so the whole document is handed
    // over before the rename.
    std::ofstream(next) << document.dump(1);
    std::filesystem::rename(next, path);
}

} // namespace

StateFile::StateFile() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tovrel-faults-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a folder for the state file";
        return;
    }
    folder_ = pattern;
    path_ = folder_ / "displays.json";
    ::setenv("TOVREL_STANDIN_DISPLAYS", path_.c_str(), 1);
    ::unsetenv("DISPLAY"); // never a person's X server
}

StateFile::~StateFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void StateFile::write(const Json& document) const {
    const Locked lock(path_);
    writeUnlocked(path_, document);
}

Json StateFile::read() const {
    const Locked lock(path_);
    return readUnlocked(path_);
}

void StateFile::addFault(std::string_view call, std::int32_t code,
                         std::optional<std::uint32_t> display) const {
    // One lock spans the read and the write, so no change by another lock holder is lost between
    // them. Calling read() or write() in here would wait on this very lock.
    const Locked lock(path_);
    Json document = readUnlocked(path_);
    Json fault = {{"call", call}, {"code", code}, {"count", 1}};
    if (display) {
        fault["display"] = *display;
    }
    // A document without "faults" works too: indexing adds a null, which push_back turns into an
    // array.
    document["faults"].push_back(fault);
    writeUnlocked(path_, document);
}

Json StateFile::arrangement() const {
    const Json document = read();
    Json displays = Json::array();
    for (const Json& display : document["displays"]) {
        displays.push_back(
            {display["id"], display["x"], display["y"], display.value("online", true)});
    }
    return {{"main", document["main"]}, {"displays", displays}};
}

Json StateFile::journal() const {
    return read().value("journal", Json::array());
}

// Example: main 1 at (0, 0), display 2 at (1440, 0), and a change that disables 1. No online
// display is at the origin and 1 is offline, so 2 becomes main; the shift of 1440 puts 2 at (0, 0)
// and 1, though offline, at (-1440, 0).
Json applied(Json arrangement, const Json& changes) {
    Json& displays = arrangement["displays"];
    for (const Json& change : changes) {
        for (Json& display : displays) {
            if (change.contains("origin") && display[0] == change["origin"][0]) {
                display[1] = change["origin"][1];
                display[2] = change["origin"][2];
            }
            if (change.contains("enabled") && display[0] == change["enabled"][0]) {
                display[3] = change["enabled"][1];
            }
        }
    }
    const auto online = [](const Json& display) { return display[3].get<bool>(); };
    // The first online display at the origin becomes main; else the main display stays main
    // while it is online; else the first online display becomes main and the others follow.
    for (const Json& display : displays) {
        if (online(display) && display[1] == 0 && display[2] == 0) {
            arrangement["main"] = display[0];
            return arrangement;
        }
    }
    const Json* main = nullptr;
    for (const Json& display : displays) {
        if (display[0] == arrangement["main"] && online(display)) {
            main = &display;
            break;
        }
    }
    for (const Json& display : displays) {
        if (main == nullptr && online(display)) {
            main = &display;
        }
    }
    if (main == nullptr) {
        return arrangement;
    }
    arrangement["main"] = (*main)[0];
    // Both shifts are read before the loop, which also moves the main display to (0, 0); reading
    // them through main inside it would leave later displays unshifted.
    const double shiftX = (*main)[1].get<double>();
    const double shiftY = (*main)[2].get<double>();
    for (Json& display : displays) {
        display[1] = display[1].get<double>() - shiftX;
        display[2] = display[2].get<double>() - shiftY;
    }
    return arrangement;
}

std::optional<std::string> pacingFile() {
    std::ifstream in(DisplaySwitchClock::url());
    // A file that cannot be opened gives nothing, whereas an existing empty one gives an empty
    // string.
    if (!in) {
        return std::nullopt;
    }
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void writePacingFile(const std::string& content) {
    std::filesystem::create_directories(DisplaySwitchClock::url().parent_path());
    std::ofstream(DisplaySwitchClock::url()) << content;
}

} // namespace StandinFiles

/*
 * Runs a KWin on virtual outputs with a session bus, home and runtime folder of its own, and asks
 * it about its outputs through kscreen-doctor. The constructor makes the folder, then starts the
 * bus, then KWin, because KWin is given the bus address; stopping goes the other way round.
 * Clients run in environment(), which points them at the same folder, bus and socket. A failed
 * step leaves its reason in problem_, which also decides whether the destructor keeps the folder.
 * The start itself polls outputs(), so it succeeds only where kscreen-doctor works.
 */
#include "private_kwin.hpp"
#include "child_process_texts.hpp"
#include "private_folder.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// KWin starts in well under a second; a loaded machine running other servers may need more.
constexpr std::chrono::seconds startLimit{30};
// kscreen-doctor answers in a fraction of a second; past this it is taken as hung.
constexpr std::chrono::seconds clientLimit{30};

// Variables that would lead a child to another display server, bus, home or state file.
const std::initializer_list<std::string_view> foreignVariables = {
    "DISPLAY=",         "WAYLAND_DISPLAY=",
    "WAYLAND_SOCKET=",  "DBUS_SESSION_BUS_ADDRESS=",
    "XDG_RUNTIME_DIR=", "HOME=",
    "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",
    "XDG_CACHE_HOME=",  "XDG_STATE_HOME=",
    "QT_QPA_PLATFORM=", "TOVREL_STANDIN_DISPLAYS="};

// Where PATH finds `name`, or nothing.
std::filesystem::path onPath(const std::string& name) {
    // An unset PATH falls back to the two standard folders. An empty entry, as in
    // "/usr/bin::/bin", is skipped instead of meaning the current folder.
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

} // namespace

PrivateKWin::PrivateKWin(int width, int height, int outputs) {
    folder_ = PrivateFolder::make("tovrel-kwin");
    if (folder_.empty()) {
        problem_ = "cannot make a folder for KWin";
        return;
    }
    std::filesystem::create_directories(folder_ / "home");
    std::filesystem::create_directories(folder_ / "runtime");
    // Wayland clients and Qt refuse a runtime folder that others may enter.
    std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    // A bare name, which Wayland clients resolve inside XDG_RUNTIME_DIR, so several instances can
    // use the same one at a time without meeting.
    socket_ = "tovrel-kwin";
    // Kept for restart(), which starts KWin again with the same outputs.
    width_ = width;
    height_ = height;
    outputCount_ = outputs;
    // KWin is not tried without a bus. When either start fails both are stopped, and problem_ says
    // why.
    if (!startBus() || !startKWin(width, height, outputs)) {
        stop();
        stopBus();
    }
}

PrivateKWin::~PrivateKWin() {
    stop();
    stopBus();
    // Kept when KWin did not start, for its log.
    PrivateFolder::remove(folder_, !problem_.empty());
}

bool PrivateKWin::startBus() {
    bus_ = ChildProcess(
        {.arguments = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                       "--address=unix:path=" + (folder_ / "bus").string(), "--print-address={fd}"},
         .environment = ChildProcessTexts::environmentWithout(foreignVariables),
         .output = ChildStream::null(),
         .errors = ChildStream::truncating(folder_ / "bus.log"),
         .announces = true});
    if (!bus_.running()) {
        problem_ = "cannot start dbus-daemon (scripts/setup installs it)";
        return false;
    }
    // The daemon prints its address once it is listening, so this line is both the address and the
    // sign that the bus is ready.
    busAddress_ = bus_.readLine(Clock::now() + startLimit);
    if (busAddress_.empty()) {
        problem_ = "dbus-daemon gave no address; see " + (folder_ / "bus.log").string();
        return false;
    }
    return true;
}

bool PrivateKWin::startKWin(int width, int height, int outputs) {
    std::filesystem::path program = onPath("kwin_wayland");
    if (program.empty()) {
        problem_ = "kwin_wayland is missing (scripts/setup installs it)";
        return false;
    }
    const std::vector<std::string> arguments = {"kwin_wayland",
                                                "--virtual",
                                                "--socket",
                                                socket_,
                                                "--no-lockscreen",
                                                "--no-global-shortcuts",
                                                "--no-kactivities",
                                                "--width",
                                                std::to_string(width),
                                                "--height",
                                                std::to_string(height),
                                                "--output-count",
                                                std::to_string(outputs)};
    // The inherited values are taken out before the private ones go in, so that a lookup of HOME
    // or the bus cannot find the person's own.
    std::vector<std::string> environment = ChildProcessTexts::environmentWithout(foreignVariables);
    environment.push_back("HOME=" + (folder_ / "home").string());
    environment.push_back("XDG_RUNTIME_DIR=" + (folder_ / "runtime").string());
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);

    ChildStart start{.arguments = arguments,
                     .program = program,
                     .environment = environment,
                     .input = ChildStream::null(),
                     .output = ChildStream::truncating(folder_ / "kwin.log"),
                     .errors = ChildStream::sameAsOutput()};
    kwin_ = ChildProcess(start);
    if (!kwin_.running() && kwin_.startError() == EPERM) {
        // The installed binary carries a file capability that a container may refuse; a copy
        // has none, and KWin needs none to run on a virtual framebuffer. Its name must stay
        // kwin_wayland: KWin finds its own parts by it.
        std::filesystem::create_directories(folder_ / "bin");
        const std::filesystem::path copy = folder_ / "bin" / "kwin_wayland";
        std::error_code failed;
        if (!std::filesystem::exists(copy)) { // made at an earlier start
            std::filesystem::copy_file(program, copy, failed);
        }
        if (!failed) {
            // Only the program path changes; arguments, environment and log stay those of the
            // first try. The variable program follows, so that a failure message names the copy.
            program = start.program = copy;
            kwin_ = ChildProcess(start);
        }
    }
    if (!kwin_.running()) {
        problem_ = "cannot start " + program.string();
        return false;
    }

    // Ready once kscreen-doctor lists every output.
    const auto deadline = Clock::now() + startLimit;
    // An early exit is checked in each round, so that a crash is reported without waiting for
    // startLimit. The socket file is looked for before outputs() is called, which costs a child
    // process. While KWin cannot answer yet, outputs() gives an empty map, which counts as not
    // ready; with three outputs asked for, two listed ones mean another round.
    while (Clock::now() < deadline) {
        if (kwin_.ended()) {
            problem_ = "KWin ended at start; see " + (folder_ / "kwin.log").string();
            return false;
        }
        if (std::filesystem::exists(folder_ / "runtime" / socket_) &&
            this->outputs().size() == static_cast<std::size_t>(outputs)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    problem_ = "KWin did not show its outputs; see " + (folder_ / "kwin.log").string();
    return false;
}

void PrivateKWin::stop() {
    kwin_.terminate();
}

// The bus and the folder outlive the KWin that is stopped, so busAddress_ stays valid and files
// under home are there for the next one. problem_ is cleared because an old reason would make the
// destructor keep the folder even after a good start.
bool PrivateKWin::restart() {
    stop();
    problem_.clear();
    return startKWin(width_, height_, outputCount_);
}

void PrivateKWin::stopBus() {
    bus_.terminate();
}

std::vector<std::string> PrivateKWin::environment() const {
    std::vector<std::string> entries = ChildProcessTexts::environmentWithout(foreignVariables);
    entries.push_back("HOME=" + (folder_ / "home").string());
    entries.push_back("XDG_RUNTIME_DIR=" + (folder_ / "runtime").string());
    entries.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    entries.push_back("WAYLAND_DISPLAY=" + socket_);
    entries.push_back("QT_QPA_PLATFORM=wayland");
    return entries;
}

ChildRun PrivateKWin::runClient(const std::vector<std::string>& command) const {
    return ChildProcess::run(
        {.arguments = command, .environment = environment(), .input = ChildStream::null()},
        clientLimit);
}

int PrivateKWin::kscreenDoctor(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"kscreen-doctor"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runClient(command).status;
}

// A failed run, text that is not JSON, or JSON without outputs gives an empty map, which callers
// cannot tell from a KWin with nothing connected. Past that check, a connected entry lacking its
// name, pos, size or modes makes at() throw.
std::map<std::string, PrivateKWin::Output> PrivateKWin::outputs() const {
    std::map<std::string, Output> found;
    const ChildRun run = runClient({"kscreen-doctor", "-j"});
    const auto config = nlohmann::json::parse(run.out, nullptr, false);
    if (run.status != 0 || !config.is_object() || !config.contains("outputs")) {
        return found;
    }
    for (const auto& entry : config.at("outputs")) {
        if (!entry.value("connected", false)) {
            continue;
        }
        Output output;
        output.enabled = entry.value("enabled", false);
        output.x = entry.at("pos").at("x");
        output.y = entry.at("pos").at("y");
        output.width = entry.at("size").at("width");
        output.height = entry.at("size").at("height");
        output.scale = entry.value("scale", 1.0);
        output.rotation = entry.value("rotation", 1);
        output.priority = entry.value("priority", 0);
        // The current mode is given by its id, so its name is looked up in the list of modes;
        // without a match output.mode is not set.
        const std::string current = entry.value("currentModeId", "");
        for (const auto& mode : entry.at("modes")) {
            if (mode.value("id", "") == current) {
                output.mode = mode.value("name", "");
            }
        }
        found[entry.at("name")] = output;
    }
    return found;
}

std::map<std::string, std::pair<int, int>> PrivateKWin::logicalSizes() const {
    std::map<std::string, std::pair<int, int>> found;
    const ChildRun run = runClient({"kscreen-doctor", "-o"});
    // Without its colours: escape sequences (ESC [ ... m) around every field.
    std::string text;
    for (std::size_t at = 0; at < run.out.size(); ++at) {
        if (run.out[at] == '\x1b') {
            // Jumps to the closing m, and the loop's ++at steps past it: ESC "[01;32mOutput:"
            // leaves "Output:". A sequence without an m drops the rest of the text.
            const std::size_t end = run.out.find('m', at);
            at = end == std::string::npos ? run.out.size() : end;
            continue;
        }
        text += run.out[at];
    }
    // kscreen-doctor 5 gives an output on one line, 6 a field a line: the output's name
    // ("Output: 1 Virtual-0"), whether it is enabled and its geometry ("Geometry: 0,0 975x1300")
    // are taken wherever they stand, word by word.
    std::stringstream words(text);
    std::string name;
    bool on = false;
    // previous holds the last word taken, also where a branch reads one more and stores it in
    // word. Take "Output: 1 Virtual-0 enabled Geometry: 0,0 975x1300": at "1" the name becomes
    // Virtual-0 and on is reset, "enabled" sets on, and at "0,0" the next word is read as the
    // size, so found["Virtual-0"] is {975, 1300}. The word "disabled" does not set on, and
    // "enabled" has to come before the geometry for an output to be listed.
    for (std::string word, previous; words >> word; previous = word) {
        if (previous == "Output:") {
            words >> name; // the word after the output's number
            on = false;
            word = name;
        } else if (word == "enabled") {
            on = true;
        } else if (previous == "Geometry:" && !name.empty() && on) {
            std::string size;
            words >> size;
            word = size;
            int width = 0;
            int height = 0;
            if (std::sscanf(size.c_str(), "%dx%d", &width, &height) == 2) {
                found[name] = {width, height};
            }
        }
    }
    return found;
}

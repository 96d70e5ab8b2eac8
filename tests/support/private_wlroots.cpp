/*
 * Runs sway, labwc or phoc with headless outputs and inspects them with wlr-randr and swaymsg from
 * a Debian 13 root. sway and labwc run inside that root as an unprivileged user, phoc outside it;
 * the shared runtime folder lies in the root's /run, so that both sides reach the same sockets.
 * start() launches the compositor, then awaitHeads() finds its socket and polls wlr-randr until
 * the expected number of outputs is listed. socket_, found there, is what wlrRandr() needs
 * afterwards, and restart() clears it to have it found anew.
 */
#include "private_wlroots.hpp"

#include "child_process_texts.hpp"
#include "private_folder.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// sway starts in a fraction of a second; a loaded machine running other servers may need more.
constexpr std::chrono::seconds startLimit{30};
// wlr-randr answers at once; past this it is taken as hung (a stopped compositor).
constexpr std::chrono::seconds clientLimit{15};
// The user that sway runs as in the root: it refuses to run as root.
constexpr uid_t nobody = 65534;

// What would lead a program to the caller's displays, bus or home. startPhoc() and environment()
// add back their own values for those they need; the commands run in the root start from env -i
// and do not use this list.
const std::initializer_list<std::string_view> foreignVariables = {"DISPLAY=",
                                                                  "WAYLAND_DISPLAY=",
                                                                  "WAYLAND_SOCKET=",
                                                                  "DBUS_SESSION_BUS_ADDRESS=",
                                                                  "XDG_RUNTIME_DIR=",
                                                                  "TOVREL_STANDIN_DISPLAYS=",
                                                                  "HOME="};

// A compositor started with `environment`, what it writes in `log`.
ChildProcess startCompositor(const std::vector<std::string>& command,
                             const std::vector<std::string>& environment,
                             const std::filesystem::path& log) {
    // The log is emptied at each start, so after a restart it tells of the last compositor only.
    return ChildProcess({.arguments = command,
                         .environment = environment,
                         .input = ChildStream::null(),
                         .output = ChildStream::truncating(log),
                         .errors = ChildStream::appending(log)});
}

// The path as programs inside the root see it.
std::string inRoot(const std::filesystem::path& root, const std::filesystem::path& path) {
    // With root /r and path /r/run/x this gives /run/x. The path must lie below the root, or the
    // result would climb out with "..".
    return "/" + std::filesystem::relative(path, root).string();
}

// The start of a command that runs in `root` as nobody, with an environment of its own: sway
// refuses root, and the compositor and its tools share what nobody may read.
std::vector<std::string> asNobodyIn(const std::filesystem::path& root) {
    // The order matters: chroot needs root's rights, so setpriv gives them up only after it. The
    // list ends among env's arguments, so callers append NAME=value entries first and then the
    // program, which env looks up in the PATH given here.
    return {"/usr/sbin/chroot",  root.string(),    "/usr/bin/setpriv", "--reuid=65534",
            "--regid=65534",     "--clear-groups", "/usr/bin/env",     "-i",
            "PATH=/usr/bin:/bin"};
}

} // namespace

std::filesystem::path debian13Root() {
    // A variable that is set but empty counts as not set.
    const char* chosen = std::getenv("TOVREL_DEBIAN13_ROOT");
    const std::filesystem::path root =
        chosen != nullptr && *chosen != '\0' ? chosen : "/var/cache/tovrel/debian13-root";
    // The marker file decides, not the directory: a directory without it yields an empty path,
    // which the constructor reports as no root.
    return std::filesystem::exists(root / ".tovrel-root") ? root : std::filesystem::path();
}

// The root is needed even for phoc, which runs outside it, because wlr-randr runs in it and must
// reach phoc's socket.
PrivateWlroots::PrivateWlroots(Compositor compositor, int outputs)
    : compositor_(compositor), outputs_(outputs), root_(debian13Root()) {
    if (root_.empty()) {
        problem_ = "no Debian 13 root (scripts/debian13-root makes it)";
        return;
    }
    folder_ = PrivateFolder::make("tovrel-wlroots", root_ / "run");
    if (folder_.empty()) {
        problem_ = "cannot make a runtime folder in the Debian 13 root";
        return;
    }
    start();
}

// The starters and awaitHeads() each set problem_ before they return false. Stopping on failure
// leaves no half-started compositor behind.
bool PrivateWlroots::start() {
    const bool started = compositor_ == Compositor::sway    ? startSway()
                         : compositor_ == Compositor::labwc ? startLabwc()
                                                            : startPhoc();
    if (started && awaitHeads()) {
        return true;
    }
    stop();
    return false;
}

PrivateWlroots::~PrivateWlroots() {
    stop();
    // Kept when the compositor did not start, for its log.
    PrivateFolder::remove(folder_, !problem_.empty());
}

// The folder was made by this process's user, so it must change hands before the compositor starts
// and creates its socket there. chown is not recursive: files already inside, such as sway's
// config, keep their owner and are only read.
bool PrivateWlroots::startInRoot(const std::vector<std::string>& arguments, const char* what) {
    if (::chown(folder_.c_str(), nobody, nobody) != 0) {
        problem_ = "cannot give the runtime folder to nobody";
        return false;
    }
    // wlroots shares its buffers through shm_open, as the compositor's own user.
    ::chmod((root_ / "dev" / "shm").c_str(), 01777);
    const std::string runtime = inRoot(root_, folder_);
    std::vector<std::string> command = asNobodyIn(root_);
    command.insert(command.end(),
                   {"HOME=" + runtime, "XDG_RUNTIME_DIR=" + runtime, "WLR_BACKENDS=headless",
                    "WLR_HEADLESS_OUTPUTS=" + std::to_string(outputs_), "WLR_RENDERER=pixman",
                    "WLR_LIBINPUT_NO_DEVICES=1"});
    command.insert(command.end(), arguments.begin(), arguments.end());
    process_ = startCompositor(command, {}, folder_ / "compositor.log");
    // This tells only that the outer command got going. A program that is missing inside the root
    // shows up later, when awaitHeads() sees the process ended.
    if (!process_.running()) {
        problem_ = std::string("cannot start ") + what + " in the Debian 13 root";
        return false;
    }
    return true;
}

bool PrivateWlroots::startSway() {
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before sway reads it. Only sway gets configuration_; labwc and phoc do not use
    // what restart() was given.
    std::ofstream(folder_ / "config") << "# no bar, no bindings: only outputs\n" << configuration_;
    return startInRoot({"sway", "-c", inRoot(root_, folder_) + "/config"}, "sway");
}

bool PrivateWlroots::startLabwc() {
    // Checked beforehand to give a precise message; otherwise a missing labwc would look like a
    // compositor that ended at start.
    if (!std::filesystem::exists(root_ / "usr" / "bin" / "labwc")) {
        problem_ = "no labwc in the Debian 13 root (scripts/debian13-root makes it again)";
        return false;
    }
    // An empty configuration folder: labwc's defaults, no autostart, no panel.
    std::filesystem::create_directories(folder_ / "labwc");
    return startInRoot({"labwc", "-C", inRoot(root_, folder_) + "/labwc"}, "labwc");
}

// Runs as this process's own user, with paths as seen outside the root, so inRoot() is not applied
// here.
bool PrivateWlroots::startPhoc() {
    // phoc takes its outputs from its configuration; the headless backend gives it one each.
    std::ofstream configuration(folder_ / "phoc.ini");
    configuration << "[core]\nxwayland=false\n";
    std::vector<std::string> environment = ChildProcessTexts::environmentWithout(foreignVariables);
    environment.push_back("XDG_RUNTIME_DIR=" + folder_.string());
    environment.push_back("HOME=" + folder_.string());
    environment.push_back("WLR_BACKENDS=headless");
    environment.push_back("WLR_HEADLESS_OUTPUTS=" + std::to_string(outputs_));
    environment.push_back("WLR_RENDERER=pixman");
    environment.push_back("WLR_LIBINPUT_NO_DEVICES=1");
    environment.push_back("GSETTINGS_BACKEND=memory");
    // Must come before the start: until the stream is closed, phoc could find the file still
    // empty.
    configuration.close();
    process_ = startCompositor({"phoc", "-C", (folder_ / "phoc.ini").string()}, environment,
                               folder_ / "compositor.log");
    if (!process_.running()) {
        problem_ = "cannot start phoc (scripts/setup installs it)";
        return false;
    }
    return true;
}

// Two stages, tried every 20 ms: first the socket, then a wlr-randr listing with as many heads as
// outputs were asked for. The socket can exist before the outputs do, so finding it is not enough.
// A failed or unreadable listing is no array and is simply tried again.
bool PrivateWlroots::awaitHeads() {
    const auto deadline = Clock::now() + startLimit;
    while (Clock::now() < deadline) {
        if (process_.ended()) {
            problem_ =
                "the compositor ended at start; see " + (folder_ / "compositor.log").string();
            return false;
        }
        if (socket_.empty()) {
            for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
                const std::string name = entry.path().filename().string();
                // libwayland puts a lock file beside the socket, as wayland-1.lock beside
                // wayland-1; it must not be taken for the socket.
                if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket()) {
                    socket_ = name;
                }
            }
        }
        if (!socket_.empty()) {
            const nlohmann::json listed = heads();
            if (listed.is_array() && listed.size() == static_cast<std::size_t>(outputs_)) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    problem_ =
        "the compositor did not show its outputs; see " + (folder_ / "compositor.log").string();
    return false;
}

void PrivateWlroots::stop() {
    process_.terminate();
}

// The old compositor must end first, as its lock would keep the new one from taking the same
// socket name. socket_ is cleared so that awaitHeads() searches again.
bool PrivateWlroots::restart(const std::string& configuration) {
    stop();
    const std::string before = socket_;
    socket_.clear();
    configuration_ = configuration;
    if (!start()) {
        return false;
    }
    // Clients were given the old name in their environment, so coming back as wayland-2 instead of
    // wayland-1 counts as failure. The new compositor is left running in that case.
    if (socket_ != before) {
        problem_ = "the compositor came back on " + socket_ + ", not on " + before;
        return false;
    }
    return true;
}

std::vector<std::string> PrivateWlroots::environment() const {
    std::vector<std::string> entries = ChildProcessTexts::environmentWithout(foreignVariables);
    // The socket's path rather than its name: libwayland looks a bare name up in XDG_RUNTIME_DIR,
    // which here is the client's folder, not the compositor's. The folder is created on each call,
    // and mkdir leaves an existing one as it is.
    entries.push_back("WAYLAND_DISPLAY=" + socketPath());
    // The programs under test run as another user than sway: their runtime folder, where their
    // session record lies, is one of their own (private, as the XDG rules ask), beside sway's.
    const std::filesystem::path client = clientRuntimeFolder();
    ::mkdir(client.c_str(), 0700);
    entries.push_back("XDG_RUNTIME_DIR=" + client.string());
    entries.push_back("HOME=" + folder_.string());
    return entries;
}

// Here the bare socket name suffices, since XDG_RUNTIME_DIR is the compositor's folder as seen
// from inside the root. Before a socket is known nothing is run and a default Run comes back.
PrivateWlroots::Run PrivateWlroots::wlrRandr(const std::vector<std::string>& arguments) const {
    if (folder_.empty() || socket_.empty()) {
        return {};
    }
    const std::string runtime = inRoot(root_, folder_);
    std::vector<std::string> command = {"/usr/sbin/chroot",
                                        root_.string(),
                                        "/usr/bin/env",
                                        "-i",
                                        "PATH=/usr/bin:/bin",
                                        "XDG_RUNTIME_DIR=" + runtime,
                                        "WAYLAND_DISPLAY=" + socket_,
                                        "wlr-randr"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runToItsEnd(command);
}

// The IPC socket is searched for on each call because sway puts its process id in the name, so it
// changes with a restart.
PrivateWlroots::Run PrivateWlroots::swaymsg(const std::vector<std::string>& arguments) const {
    if (compositor_ != Compositor::sway || folder_.empty()) {
        return {};
    }
    std::string socket;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("sway-ipc.") && entry.is_socket()) {
            socket = inRoot(root_, entry.path());
        }
    }
    if (socket.empty()) {
        return {};
    }
    std::vector<std::string> command = asNobodyIn(root_);
    command.insert(command.end(),
                   {"XDG_RUNTIME_DIR=" + inRoot(root_, folder_), "swaymsg", "-s", socket});
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runToItsEnd(command);
}

// Both signs are needed: swaymsg must end well, and sway's JSON reply must report success. With
// another compositor swaymsg() runs nothing, and this returns false.
bool PrivateWlroots::unplug(const std::string& name) const {
    const Run done = swaymsg({"output", name, "unplug"});
    return done.status == 0 && done.out.find("\"success\": true") != std::string::npos;
}

// The empty environment is enough because the commands begin with an absolute path and set their
// variables through env.
PrivateWlroots::Run PrivateWlroots::runToItsEnd(const std::vector<std::string>& command) {
    return ChildProcess::run({.arguments = command,
                              .environment = std::vector<std::string>(),
                              .input = ChildStream::null()},
                             clientLimit);
}

nlohmann::json PrivateWlroots::heads() const {
    const Run run = wlrRandr({"--json"});
    if (run.status != 0) {
        return nullptr;
    }
    // Parsing without exceptions: bad text gives a discarded value, a failed run gives null.
    // Neither is an array, so callers test is_array() before use.
    return nlohmann::json::parse(run.out, nullptr, false);
}

// Runs wlr-randr afresh each time, so it shows the present state; null when there is no listing or
// no head of that name.
nlohmann::json PrivateWlroots::head(const std::string& name) const {
    const nlohmann::json listed = heads();
    if (listed.is_array()) {
        for (const nlohmann::json& entry : listed) {
            if (entry.value("name", "") == name) {
                return entry;
            }
        }
    }
    return nullptr;
}

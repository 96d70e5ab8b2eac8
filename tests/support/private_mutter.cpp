/*
 * Runs a compositor, or a fake of its display service, in a throwaway folder with its own D-Bus
 * daemon, and talks to it as a client would. The constructor makes the folder, starts the bus and
 * then calls startMutter(), giving up at the first step that fails with the reason in problem_.
 * Later starts reuse that folder, the bus address and, for nested monitors, a running Xvfb.
 * Queries go through call() to gdbus, currentState() turns the printed reply into JSON, and
 * mutterArrangement() and logicalMonitorsText() lead from that reply to the argument of apply().
 */
#include "private_mutter.hpp"
#include "child_process_texts.hpp"
#include "display_config_messages.hpp"
#include "gvariant_text.hpp"
#include "monitors_config.hpp"
#include "private_folder.hpp"

#include <systemd/sd-bus.h>

#include <chrono>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Generous for a loaded machine: bounds on waiting, not measurements.
constexpr std::chrono::seconds startLimit{20};
constexpr std::chrono::seconds stopLimit{5};
// Text, because it goes straight into gdbus's argument list; busyClient() holds the same ten
// seconds in microseconds.
constexpr char gdbusTimeoutSeconds[] = "10";

// Both the bus name and the interface name: call() puts it before the method, as in
// org.gnome.Mutter.DisplayConfig.GetCurrentState, and busyClient() passes it twice to sd-bus.
constexpr char destination[] = "org.gnome.Mutter.DisplayConfig";

// A server that writes its first line (its address or display number) on the descriptor it is
// told (`{fd}` in `arguments`): the process and that line; ended again when the line did not
// come.
std::pair<ChildProcess, std::string> startAnnouncing(std::vector<std::string> arguments,
                                                     const std::vector<std::string>& environment,
                                                     const std::filesystem::path& log) {
    ChildProcess server({.arguments = std::move(arguments),
                         .environment = environment,
                         .input = ChildStream::null(),
                         .output = ChildStream::null(),
                         .errors = ChildStream::appending(log),
                         .announces = true});
    std::string line = server.readLine(Clock::now() + startLimit);
    // Ending a silent server here lets callers test running() alone: after this function it means
    // that the server has announced itself, not merely that it was launched.
    if (line.empty()) {
        server.terminate(stopLimit);
    }
    return {std::move(server), line};
}

} // namespace

// The number of sizes is the number of monitors: {"1512x982", "1024x768"} gives two, and a
// repeated size counts again.
MutterMonitors MutterMonitors::headless(std::vector<std::string> sizes) {
    MutterMonitors monitors;
    monitors.kind = Kind::headless;
    monitors.sizes = std::move(sizes);
    return monitors;
}

// The modes do not add to the count: nested(2, "1512x982:1024x768") is two monitors with two modes
// each.
MutterMonitors MutterMonitors::nested(int count, std::string modes) {
    MutterMonitors monitors;
    monitors.kind = Kind::nested;
    monitors.count = count;
    monitors.modes = std::move(modes);
    return monitors;
}

// count stays 0 here, which does no harm to the start: startMutter() returns for a fake before it
// would wait for monitors.
MutterMonitors MutterMonitors::fake(std::string behaviour) {
    MutterMonitors monitors;
    monitors.kind = Kind::fake;
    monitors.behaviour = std::move(behaviour);
    return monitors;
}

std::size_t MutterMonitors::monitorCount() const {
    return kind == Kind::headless ? sizes.size() : static_cast<std::size_t>(count);
}

// Each step needs the one before: the logs and the bus socket lie in the folder, and Mutter needs
// the bus address. A failed step returns early with problem_ set, and the destructor still runs,
// since the object itself was constructed.
PrivateMutter::PrivateMutter(const MutterMonitors& monitors) {
    folder_ = PrivateFolder::make("tovrel-mutter");
    if (folder_.empty()) {
        problem_ = "cannot make a folder for Mutter";
        return;
    }
    runtime_ = folder_ / "runtime";
    for (const char* sub : {"runtime", "home", "cache", "config", "data"}) {
        std::filesystem::create_directories(folder_ / sub);
    }
    ::chmod(runtime_.c_str(), 0700); // what Wayland and GLib ask of a runtime folder

    // The daemon hands its own environment to services it activates, so the caller's displays and
    // bus are taken out before it starts.
    const std::vector<std::string> environment = ChildProcessTexts::environmentWithout(
        {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS="});
    // With --nofork the daemon stays the direct child, so terminate() reaches it. The address kept
    // is the line the daemon printed, not the one it was asked to listen on.
    std::tie(bus_, busAddress_) = startAnnouncing(
        {"dbus-daemon", "--nofork", "--config-file=" TOVREL_DBUS_SESSION_CONFIG,
         "--address=unix:path=" + (folder_ / "bus").string(), "--print-address={fd}"},
        environment, folder_ / "dbus.log");
    if (!bus_.running()) {
        problem_ = "the private dbus-daemon did not start; see " + (folder_ / "dbus.log").string();
        return;
    }
    startMutter(monitors);
}

// Clients go before the servers they are connected to: Mutter first, then PipeWire and Xvfb, the
// bus last. The folder with its logs is kept when problem_ is set, whether by the constructor, a
// later start or startPipeWire().
PrivateMutter::~PrivateMutter() {
    stopMutter();
    pipewire_.terminate(stopLimit);
    xvfb_.terminate(stopLimit);
    bus_.terminate(stopLimit);
    PrivateFolder::remove(folder_, !problem_.empty());
}

// Variables are removed before their private values are appended, so that no name appears twice
// with two values. DISPLAY and the two MUTTER_DEBUG ones are not put back here: startMutter() adds
// them for nested monitors alone, and a headless Mutter must not inherit the caller's.
std::vector<std::string> PrivateMutter::serverEnvironment() const {
    std::vector<std::string> entries = ChildProcessTexts::environmentWithout(
        {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "HOME=", "XDG_RUNTIME_DIR=",
         "XDG_CACHE_HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "GSETTINGS_BACKEND=",
         "MUTTER_DEBUG_NUM_DUMMY_MONITORS=", "MUTTER_DEBUG_DUMMY_MODE_SPECS=",
         "TOVREL_STANDIN_DISPLAYS="});
    entries.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    entries.push_back("HOME=" + (folder_ / "home").string());
    entries.push_back("XDG_RUNTIME_DIR=" + runtime_.string());
    entries.push_back("XDG_CACHE_HOME=" + (folder_ / "cache").string());
    entries.push_back("XDG_CONFIG_HOME=" + (folder_ / "config").string());
    entries.push_back("XDG_DATA_HOME=" + (folder_ / "data").string());
    // Mutter's settings stay in memory: no dconf service, no file under the real home.
    entries.push_back("GSETTINGS_BACKEND=memory");
    return entries;
}

// Just the two variables that differ, to be laid over an environment; there is no PATH or HOME in
// it, so it is not enough for a program by itself.
std::vector<std::string> PrivateMutter::clientEnvironment() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "XDG_RUNTIME_DIR=" + runtime_.string()};
}

// The socket name joins this process's id and a counter, so the third start in process 4711 gets
// tovrel-4711-2. The counter moves on for a fake too, because the command is built before the kind
// is looked at.
bool PrivateMutter::startMutter(const MutterMonitors& monitors) {
    std::vector<std::string> environment = serverEnvironment();
    // Each start a Wayland socket of its own name, in the private runtime folder.
    std::vector<std::string> command{"mutter", "--wayland", "--no-x11",
                                     "--wayland-display=tovrel-" + std::to_string(::getpid()) +
                                         "-" + std::to_string(mutterStarts_++)};
    if (monitors.kind == MutterMonitors::Kind::fake) {
        std::string ready;
        std::tie(mutter_, ready) =
            startAnnouncing({TOVREL_FAKE_DISPLAY_CONFIG, busAddress_, monitors.behaviour, "{fd}",
                             fakeAppliesLog().string()},
                            environment, folder_ / "mutter.log");
        // The fake's announcement already says that it is ready, so its text is dropped and no
        // monitors are waited for.
        if (!mutter_.running()) {
            problem_ =
                "the fake DisplayConfig did not start; see " + (folder_ / "mutter.log").string();
            return false;
        }
        return true;
    }
    if (monitors.kind == MutterMonitors::Kind::headless) {
        command.insert(command.begin() + 1, "--headless");
        // Sizes {"1512x982", "1024x768"} end the command with --virtual-monitor 1512x982
        // --virtual-monitor 1024x768.
        for (const std::string& size : monitors.sizes) {
            command.push_back("--virtual-monitor");
            command.push_back(size);
        }
    } else {
        // Xvfb outlives a Mutter restart: it is started at the first nested start and used again
        // while it runs, with xDisplay_ still naming it. Its -noreset matters for that, since an X
        // server otherwise resets when its last client leaves, which is what happens when Mutter
        // ends.
        if (!xvfb_.running()) {
            std::string number;
            std::tie(xvfb_, number) =
                startAnnouncing({"Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-noreset",
                                 "-screen", "0", "1280x1024x24"},
                                environment, folder_ / "xvfb.log");
            if (!xvfb_.running()) {
                problem_ = "Xvfb did not start; see " + (folder_ / "xvfb.log").string();
                return false;
            }
            // With -displayfd the server picks a free display and writes the bare number, so "3"
            // becomes ":3".
            xDisplay_ = ":" + number;
        }
        command.insert(command.begin() + 1, "--nested");
        environment.push_back("DISPLAY=" + xDisplay_);
        environment.push_back("MUTTER_DEBUG_NUM_DUMMY_MONITORS=" + std::to_string(monitors.count));
        environment.push_back("MUTTER_DEBUG_DUMMY_MODE_SPECS=" + monitors.modes);
    }
    mutter_ = ChildProcess({.arguments = command,
                            .environment = environment,
                            .input = ChildStream::null(),
                            .output = ChildStream::truncating(folder_ / "mutter.log"),
                            .errors = ChildStream::appending(folder_ / "mutter.log")});
    // This catches only a process that could not be kept running from the outset; whether Mutter
    // works is decided by waitUntilShown().
    if (!mutter_.running()) {
        problem_ = "cannot start mutter (scripts/setup installs it)";
        return false;
    }
    return waitUntilShown(monitors.monitorCount());
}

// Polls every 50 ms until exactly `monitorCount` monitors belong to a logical monitor. A failed
// call or a reply of another form counts as not ready yet and is tried again, while an ended
// process stops the wait at once. The deadline is looked at between tries, so a slow gdbus call
// can run past it.
bool PrivateMutter::waitUntilShown(std::size_t monitorCount) {
    const auto deadline = Clock::now() + startLimit;
    while (Clock::now() < deadline) {
        if (mutter_.ended()) {
            break;
        }
        if (const auto state = currentState()) {
            const Json arrangement = mutterArrangement(*state);
            std::size_t online = 0;
            for (const auto& [connector, monitor] : arrangement.items()) {
                online += monitor.at("online").get<bool>() ? 1 : 0;
            }
            if (online == monitorCount) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    problem_ = "Mutter did not show its monitors; see " + (folder_ / "mutter.log").string();
    return false;
}

// Readiness is the appearance of the pipewire-0 socket in the runtime folder, the same folder that
// Mutter and its clients get as XDG_RUNTIME_DIR.
bool PrivateMutter::startPipeWire() {
    std::vector<std::string> environment = serverEnvironment();
    // The daemon alone, without the session bus or a session manager: the consumer links itself.
    std::erase_if(environment, [](const std::string& entry) {
        return entry.starts_with("DBUS_SESSION_BUS_ADDRESS=");
    });
    // An absent variable would not do: a D-Bus client then looks for a default session bus. The
    // old entry is erased first so that this one stands alone.
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    pipewire_ = ChildProcess({.arguments = {"/usr/bin/pipewire"},
                              .environment = environment,
                              .input = ChildStream::null(),
                              .output = ChildStream::truncating(folder_ / "pipewire.log"),
                              .errors = ChildStream::appending(folder_ / "pipewire.log")});
    const auto deadline = Clock::now() + startLimit;
    while (Clock::now() < deadline && !pipewire_.ended()) {
        if (std::filesystem::exists(runtime_ / "pipewire-0")) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pipewire_.terminate(stopLimit);
    problem_ = "PipeWire did not start; see " + (folder_ / "pipewire.log").string();
    return false;
}

void PrivateMutter::stopMutter() {
    mutter_.terminate(stopLimit);
}

// Nothing starts the bus again, and later starts still use busAddress_, so no Mutter can come up
// after this.
void PrivateMutter::stopBus() {
    bus_.terminate(stopLimit);
}

bool PrivateMutter::restart(const MutterMonitors& monitors) {
    stopMutter();
    return startMutter(monitors);
}

void PrivateMutter::kill() {
    mutter_.kill();
}

// Unlike restart(), this does not end a Mutter that still runs; call kill() first, or the old one
// may still hold the bus name and answer the polls.
bool PrivateMutter::start(const MutterMonitors& monitors) {
    return startMutter(monitors);
}

// The arguments must be in GVariant text form, one string for each D-Bus parameter. The timeout
// makes a call to a paused Mutter fail instead of waiting for resume().
GdbusOutcome PrivateMutter::call(const std::string& method,
                                 const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"gdbus",
                                     "call",
                                     "--session",
                                     "--timeout",
                                     gdbusTimeoutSeconds,
                                     "--dest",
                                     destination,
                                     "--object-path",
                                     "/org/gnome/Mutter/DisplayConfig",
                                     "--method",
                                     std::string(destination) + "." + method};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment =
        ChildProcessTexts::environmentWithout({"DBUS_SESSION_BUS_ADDRESS="});
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    return ChildProcess::run(
        {.arguments = command, .environment = environment, .input = ChildStream::null()});
}

std::optional<Json> PrivateMutter::currentState() const {
    const GdbusOutcome outcome = call("GetCurrentState", {});
    if (outcome.status != 0) {
        return std::nullopt;
    }
    auto state = parseGVariantText(outcome.out);
    // Requiring four elements here lets callers index the serial, monitors and logical monitors
    // without checking the length again.
    if (!state || !state->is_array() || state->size() != 4) {
        return std::nullopt;
    }
    return state;
}

// Mutter refuses a configuration whose serial is out of date, so the state is read right before
// the call. -1 means that this read failed and nothing was sent; any other value is gdbus's own
// status.
int PrivateMutter::apply(const std::string& logicalMonitors, int method) const {
    const auto state = currentState();
    if (!state) {
        return -1;
    }
    return call("ApplyMonitorsConfig", {std::to_string(state->at(0).get<std::int64_t>()),
                                        std::to_string(method), logicalMonitors, "{}"})
        .status;
}

// Returns reads plus turns that succeeded: with reads 6 and readsPerTurn 3, turns follow reads 3
// and 6, for at most 8. A failed read ends the loop, while a failed turn is just not counted.
// readsPerTurn must not be 0, as it divides.
int PrivateMutter::busyClient(int reads, int readsPerTurn) const {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        return 0;
    }
    int made = 0;
    // Marking the connection as a bus client makes sd-bus send the Hello call, without which a bus
    // daemon serves no other request.
    if (sd_bus_set_address(bus, busAddress_.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0) {
        const std::uint64_t limit = 10'000'000; // microseconds
        for (int i = 1; i <= reads; ++i) {
            sd_bus_message* reply = nullptr;
            sd_bus_message* call = nullptr;
            MutterDisplays::MonitorState state;
            // The conditions run in order and stop at the first failure, so reply may still be
            // null below; sd_bus_message_unref() accepts null.
            if (sd_bus_message_new_method_call(bus, &call, destination,
                                               "/org/gnome/Mutter/DisplayConfig", destination,
                                               "GetCurrentState") < 0 ||
                sd_bus_call(bus, call, limit, nullptr, &reply) < 0 ||
                MutterDisplays::readMonitorState(reply, state) < 0) {
                sd_bus_message_unref(call);
                sd_bus_message_unref(reply);
                break;
            }
            sd_bus_message_unref(call);
            sd_bus_message_unref(reply);
            reply = nullptr;
            ++made;
            if (i % readsPerTurn != 0) {
                continue;
            }
            // The change starts from the state just read, whose serial is sent along with it.
            MutterDisplays::MonitorsConfig config = MutterDisplays::currentConfig(state);
            for (auto& logical : config.logicalMonitors) {
                logical.transform = logical.transform == 2 ? 0 : 2;
            }
            const int r = sd_bus_message_new_method_call(bus, &call, destination,
                                                         "/org/gnome/Mutter/DisplayConfig",
                                                         destination, "ApplyMonitorsConfig");
            const bool sent = r >= 0 && sd_bus_message_append(call, "uu", state.serial, 1u) >= 0 &&
                              MutterDisplays::appendMonitorsConfig(call, config) >= 0 &&
                              sd_bus_call(bus, call, limit, nullptr, &reply) >= 0;
            sd_bus_message_unref(call);
            sd_bus_message_unref(reply);
            made += sent ? 1 : 0;
        }
    }
    sd_bus_close(bus);
    sd_bus_unref(bus);
    return made;
}

// Monitors are entered as offline first, then those that a logical monitor lists get its position
// and the rest. An offline one therefore has no x, y or scale, and "mode" is there only if one of
// its modes is current.
Json mutterArrangement(const Json& state) {
    Json arrangement = Json::object();
    try {
        for (const Json& monitor : state.at(1)) {
            Json entry = {{"online", false}};
            for (const Json& mode : monitor.at(1)) {
                if (mode.at(6).value("is-current", false)) {
                    entry["mode"] = mode.at(0);
                }
            }
            arrangement[monitor.at(0).at(0).get<std::string>()] = entry;
        }
        for (const Json& logical : state.at(2)) {
            for (const Json& monitor : logical.at(5)) {
                Json& entry = arrangement[monitor.at(0).get<std::string>()];
                entry["online"] = true;
                entry["x"] = logical.at(0);
                entry["y"] = logical.at(1);
                entry["scale"] = logical.at(2);
                entry["transform"] = logical.at(3);
                entry["primary"] = logical.at(4);
            }
        }
    } catch (const Json::exception&) {
        // Drops what was gathered so far, so callers never see half an arrangement;
        // waitUntilShown() then counts no monitors online.
        return Json::object();
    }
    return arrangement;
}

// The map groups connectors by position and orders the groups by x, then y. Online monitors A and
// B at 0,0 and C at 1512,0 give two tuples, the first listing A and B. Scale, transform and
// primary come from the first connector of a group. No online monitor gives "[]"; an online one
// without a mode makes at() throw.
std::string logicalMonitorsText(const Json& arrangement) {
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::string>> positions;
    for (const auto& [connector, monitor] : arrangement.items()) {
        if (monitor.at("online").get<bool>()) {
            positions[{monitor.at("x").get<std::int64_t>(), monitor.at("y").get<std::int64_t>()}]
                .push_back(connector);
        }
    }
    std::string text = "[";
    for (const auto& [position, connectors] : positions) {
        const Json& first = arrangement.at(connectors.front());
        text += text.size() > 1 ? ", " : "";
        // The uint32 prefix is needed because a bare whole number is an int32 in GVariant text,
        // and @a{sv} because an empty {} has no type of its own.
        text += "(" + std::to_string(position.first) + ", " + std::to_string(position.second) +
                ", " + first.at("scale").dump() + ", uint32 " + first.at("transform").dump() +
                ", " + (first.at("primary").get<bool>() ? "true" : "false") + ", [";
        for (std::size_t i = 0; i < connectors.size(); ++i) {
            text += (i > 0 ? ", " : "") + std::string("('") + connectors[i] + "', '" +
                    arrangement.at(connectors[i]).at("mode").get<std::string>() + "', @a{sv} {})";
        }
        text += "])";
    }
    return text + "]";
}

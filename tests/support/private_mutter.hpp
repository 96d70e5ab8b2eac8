#pragma once

#include "child_process.hpp"

#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Which monitors a private Mutter shows.
struct MutterMonitors {
    // Headless: one virtual monitor per size ("1512x982"), each with that one mode. Nested in a
    // private Xvfb: `count` monitors LVDS1..N, each offering every mode of `modes`
    // ("1512x982:1024x768"), the first one preferred. Fake: not Mutter but
    // tests/support/fake_display_config.cpp behaving as `behaviour` says.
    enum class Kind { headless, nested, fake } kind = Kind::headless;
    std::vector<std::string> sizes;
    int count = 0;
    std::string modes;
    std::string behaviour;

    static MutterMonitors headless(std::vector<std::string> sizes);
    static MutterMonitors nested(int count, std::string modes);
    static MutterMonitors fake(std::string behaviour);
    std::size_t monitorCount() const;
};

// What one gdbus run gave.
using GdbusOutcome = ChildRun;

// A private Mutter (Wayland only, no Xwayland) on a session bus of its own (dbus-daemon with
// tests/support/dbus-session.conf), with its own HOME, XDG_RUNTIME_DIR, XDG_CACHE_HOME,
// XDG_CONFIG_HOME and an in-memory settings store, so that it writes nothing outside its
// folder; nested ones get a private Xvfb. Started by the constructor, which waits until Mutter
// shows every monitor; stopped and removed by the destructor. Never touches the caller's
// screens, bus or settings.
class PrivateMutter {
public:
    explicit PrivateMutter(const MutterMonitors& monitors);
    ~PrivateMutter();
    PrivateMutter(const PrivateMutter&) = delete;
    PrivateMutter& operator=(const PrivateMutter&) = delete;

    // Empty when Mutter answers with every monitor shown; else why not.
    const std::string& problem() const { return problem_; }
    const std::string& busAddress() const { return busAddress_; }
    const std::filesystem::path& runtimeFolder() const { return runtime_; }

    // The variables that point a client process at this Mutter's bus and session folder.
    std::vector<std::string> clientEnvironment() const;

    // Mutter stops answering (SIGSTOP), and answers again (SIGCONT).
    void pause() { mutter_.signal(SIGSTOP); }
    void resume() { mutter_.signal(SIGCONT); }
    // The session bus ends, as at the end of a session.
    void stopBus();
    // Mutter ends and another starts on the same bus and folders, as after a crash of the
    // session's compositor. False, with problem() set, when the new one does not come up.
    bool restart(const MutterMonitors& monitors);
    // The same in two steps: Mutter is killed (SIGKILL) and the bus stays; then a new one.
    void kill();
    bool start(const MutterMonitors& monitors);

    // A PipeWire of its own in Mutter's runtime folder, for its screen casts (Debian 12's, whatever
    // the Mutter: in the Debian 13 root PipeWire cannot check its clients, having no /proc, and
    // keeps them waiting for a session manager). Stopped with Mutter. False, with problem() set,
    // when it does not come up.
    bool startPipeWire();

    // Each change (not a check) a fake was asked to make, one line each.
    std::filesystem::path fakeAppliesLog() const { return folder_ / "fake-applies.log"; }

    // A call of org.gnome.Mutter.DisplayConfig with gdbus, another client of the bus.
    GdbusOutcome call(const std::string& method, const std::vector<std::string>& arguments) const;
    // GetCurrentState as gdbus prints it, read into JSON: [serial, monitors, logical monitors,
    // properties]. Nothing when the call fails.
    std::optional<nlohmann::json> currentState() const;
    // Another busy client on one connection of its own (sd-bus): `reads` GetCurrentState calls,
    // and after every `readsPerTurn`-th a configuration with every logical monitor turned by 180
    // degrees (sizes and places kept; each one costs Mutter memory it keeps, so not thousands).
    // The calls Mutter answered.
    int busyClient(int reads, int readsPerTurn) const;
    // ApplyMonitorsConfig with the serial gdbus just read and `logicalMonitors` in gdbus's text
    // form; gdbus's exit status.
    int apply(const std::string& logicalMonitors, int method = 1) const;

private:
    bool startMutter(const MutterMonitors& monitors);
    void stopMutter();
    bool waitUntilShown(std::size_t monitorCount);
    std::vector<std::string> serverEnvironment() const;

    std::filesystem::path folder_;
    std::filesystem::path runtime_;
    std::string busAddress_;
    std::string xDisplay_;
    ChildProcess bus_;
    ChildProcess xvfb_;
    ChildProcess mutter_;
    ChildProcess pipewire_;
    int mutterStarts_ = 0;
    std::string problem_;
};

// Mutter's arrangement in its own terms, from a GetCurrentState read by currentState(): for each
// monitor's connector, {"online", "x", "y", "mode", "scale", "transform", "primary"} (position,
// scale, transform and primary of its logical monitor; mode the current mode's id). Empty when
// `state` is not of that form.
nlohmann::json mutterArrangement(const nlohmann::json& state);

// The logical monitors argument of ApplyMonitorsConfig, in gdbus's text form, for an
// arrangement of the form above: online monitors at one position share a logical monitor
// (a mirror set).
std::string logicalMonitorsText(const nlohmann::json& arrangement);

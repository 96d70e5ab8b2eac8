#pragma once

#include "monitors_config.hpp"

#include <tovrel/shell/display_server.hpp>
#include <tovrel/standin/display_rules.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

struct sd_bus;

// Mutter's org.gnome.Mutter.DisplayConfig on the session bus (sd-bus), one connection per
// operation, or per the few calls of one that follow each other closely (KeptBus): a connection
// is never taken up again after a pause, so no idle one can go stale, be dropped, or outlive the
// Mutter or the bus it reached unnoticed. Every round trip has a time limit, the connection's
// included, and nothing in it can end the process.
namespace MutterDisplays {

// Result codes of the back end, as the display services answer them.
// The codes every display module answers with (gone or silent; not made).
using StandinDisplays::lostCode;
using StandinDisplays::refusedCode;
constexpr CGError garbageCode = kCGErrorFailure; // an answer that no monitor can have

// Mutter answers in milliseconds, and applies a configuration within a few frames; long enough
// for a compositor busy with a mode set, short enough that a stopped one turns into a failure
// instead of a hang.
constexpr std::chrono::seconds callLimit{5};
// How long an operation waits for a bus or a Mutter that has gone (a compositor restarting takes
// a few seconds) before it fails. Once a wait ran out, the process's next operations try once
// each until Mutter answers again, so that a guard's attempts stay bounded as a whole.
constexpr std::chrono::seconds returnLimit{12};

// ApplyMonitorsConfig's methods.
enum class ApplyMethod : std::uint32_t { verify = 0, temporary = 1, persistent = 2 };

// How an apply ended: done when Mutter answered that it made the change, or shows it after a
// late answer; refused, nothing changed; outdated when refused and Mutter shows another
// arrangement since the read; notSent when the bus or Mutter went away before answering (read
// again and retry while the wait lasts); notMade or unknown after no answer in time.
using DisplayShell::Outcome;

struct CloseBus {
    void operator()(sd_bus* bus) const;
};
using Bus = std::unique_ptr<sd_bus, CloseBus>;

// The connection of the last call, while it serves the next. The calls of one operation of a
// program (a restore lists, switches on, lists again, asks what each monitor lacks) follow each
// other within milliseconds, and a connection's authentication and Hello cost more than the
// GetCurrentState asked on it. Calls come one at a time.
class KeptBus {
public:
    // How soon after its last call a connection still serves: within one operation of a program,
    // never between the far-apart calls of a guard.
    static constexpr std::chrono::milliseconds keptFor{500};

    // The kept connection when its last call ended within keptFor and it is open (and of this
    // process); else none, and the one kept is closed.
    Bus take();
    // Keeps `bus` for the next call, unless it is closed.
    void keep(Bus bus);

private:
    Bus bus_;
    std::chrono::steady_clock::time_point keptAt_;
};

// One operation's connection to the bus that DBUS_SESSION_BUS_ADDRESS names, opened on first
// use and closed by the destructor. A bus that is not there, or a name without an owner, is
// tried again on the same address until the operation's wait runs out.
class DisplayConfigOperation {
public:
    // Starts on the connection `kept` holds while it serves, and gives its own back at the end.
    explicit DisplayConfigOperation(KeptBus& kept);
    ~DisplayConfigOperation();
    DisplayConfigOperation(const DisplayConfigOperation&) = delete;
    DisplayConfigOperation& operator=(const DisplayConfigOperation&) = delete;

    // GetCurrentState, from whichever Mutter owns the name now. garbageCode when the answer is
    // not of the form, or holds what no monitor can have.
    std::expected<MonitorState, CGError> currentState();

    // Has the Mutter that answered `read` check `config` against `read`'s serial (method 0),
    // then apply it with `method`: one change, whole or not at all. A Mutter that has restarted
    // since `read` no longer has that bus name, so it is never handed another's serial. A
    // refusal is followed by a read on the same connection, which Mutter answers after it: a
    // serial other than `read`'s makes it outdated (a monitor came or went meanwhile).
    Outcome apply(const MonitorState& read, const MonitorsConfig& config, ApplyMethod method);

    // Whether the operation's wait for a server that has gone has run out.
    bool waitOver() const;

private:
    bool connected();
    void disconnect();
    Outcome call(const MonitorState& read, const MonitorsConfig& config, ApplyMethod method);
    // Whether a read on this connection shows a serial other than `read`'s.
    bool changedSince(const MonitorState& read);

    KeptBus& kept_;
    Bus bus_;
    std::chrono::steady_clock::time_point waitUntil_;
};

// The module's first look: GetCurrentState within callLimit, without waiting for a server that
// is not there. The reason, for people, when there is no answer. The connection that answered is
// left in `kept` for the first operation.
std::expected<MonitorState, std::string> firstLook(KeptBus& kept);

} // namespace MutterDisplays

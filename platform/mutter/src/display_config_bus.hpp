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
// operation: nothing is held between operations, so no idle connection can go stale, be dropped,
// or outlive the Mutter or the bus it reached. Every round trip has a time limit, the
// connection's included, and nothing in it can end the process.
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

// One operation's connection to the bus that DBUS_SESSION_BUS_ADDRESS names, opened on first
// use and closed by the destructor. A bus that is not there, or a name without an owner, is
// tried again on the same address until the operation's wait runs out.
class DisplayConfigOperation {
public:
    DisplayConfigOperation();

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

    struct CloseBus {
        void operator()(sd_bus* bus) const;
    };
    std::unique_ptr<sd_bus, CloseBus> bus_;
    std::chrono::steady_clock::time_point waitUntil_;
};

// The module's first look: GetCurrentState within callLimit, without waiting for a server that
// is not there. The reason, for people, when there is no answer.
std::expected<MonitorState, std::string> firstLook();

} // namespace MutterDisplays

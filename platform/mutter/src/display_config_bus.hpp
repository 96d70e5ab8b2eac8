#pragma once

#include "monitors_config.hpp"

#include <chrono>
#include <expected>
#include <mutex>

struct sd_bus;

// This process's one connection to Mutter's org.gnome.Mutter.DisplayConfig on the session bus
// (sd-bus). Every round trip has a time limit, the connection's included, and nothing in it can
// end the process: a bus or a Mutter that has gone, or that stops answering, gives a code.
namespace MutterDisplays {

// Result codes of the back end, as the display services answer them.
constexpr CGError lostCode = kCGErrorInvalidConnection; // gone, or silent past the time limit
constexpr CGError refusedCode = kCGErrorCannotComplete; // Mutter refused the request

// ApplyMonitorsConfig's methods.
enum class ApplyMethod : std::uint32_t { verify = 0, temporary = 1, persistent = 2 };

class DisplayConfigBus {
public:
    // Connects to the session bus that DBUS_SESSION_BUS_ADDRESS names and reads Mutter's state
    // (into `state`), both within one time limit. Null when there is no such bus, nobody there
    // owns org.gnome.Mutter.DisplayConfig, or it does not answer in time. Made once and kept
    // for the life of the process.
    static DisplayConfigBus* open(MonitorState& state);
    ~DisplayConfigBus();
    DisplayConfigBus(const DisplayConfigBus&) = delete;
    DisplayConfigBus& operator=(const DisplayConfigBus&) = delete;

    // GetCurrentState, from whichever Mutter owns the name now.
    std::expected<MonitorState, CGError> currentState();

    // Has the Mutter that answered `read` check `config` against `read`'s serial (method 0),
    // then apply it with `method`: one change, whole or not at all. A Mutter that has restarted
    // since `read` no longer has that bus name, so it is never handed another's serial.
    CGError apply(const MonitorState& read, const MonitorsConfig& config, ApplyMethod method);

private:
    explicit DisplayConfigBus(sd_bus* bus) : bus_(bus) {}
    std::expected<MonitorState, CGError> readState(std::chrono::microseconds timeLimit);
    CGError call(const MonitorState& read, const MonitorsConfig& config, ApplyMethod method);

    std::mutex mutex_; // sd-bus connections serve one thread at a time
    sd_bus* bus_;
};

} // namespace MutterDisplays

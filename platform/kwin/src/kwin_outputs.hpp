#pragma once

#include "arrangement_change.hpp"
#include "server_state.hpp"
#include "wayland_connection.hpp"

#include <tovrel/standin/display_rules.hpp>

#include <cstdint>
#include <memory>

struct kde_output_device_v2;
struct kde_output_device_mode_v2;
struct kde_output_management_v2;
struct kde_output_order_v1;

// KWin's outputs as this process follows them: the output devices, their modes and KWin's
// order, kept up to date from KWin's events, and configurations sent through its output
// management. Not safe across threads: its user holds one lock around every call.
namespace KWinDisplays {

using TovrelWayland::Clock;
using TovrelWayland::ConnectFailure;
using TovrelWayland::Connection;
using TovrelWayland::describe;
using TovrelWayland::socketPathFromEnvironment;

// Result codes of the back end, as the display services answer them.
// The codes every display module answers with (gone or silent; not made).
using StandinDisplays::lostCode;
using StandinDisplays::refusedCode;

// Long enough for a compositor that sets modes on real monitors; short enough that a stopped
// compositor turns into a failure instead of a hang.
constexpr std::chrono::seconds replyTimeLimit{10};

class KWinOutputs {
public:
    // Null when no compositor at `socketPath` answers by the deadline with
    // kde_output_management_v2; `why` then says what happened, for people, and `failure` what
    // the connection came to (none when it was made and KWin was silent or lacks the protocol).
    static std::unique_ptr<KWinOutputs> open(const std::string& socketPath,
                                             Clock::time_point deadline, std::string& why,
                                             ConnectFailure& failure);
    static std::unique_ptr<KWinOutputs> open(const std::string& socketPath);
    // Whether the compositor at `socketPath` offers kde_output_management_v2, by `deadline`: one
    // look at its globals, binding nothing, or the look the display services handed over just
    // before. Empty when it does; otherwise what open would say.
    static std::string whyNotOffered(const std::string& socketPath, Clock::time_point deadline);
    // The compositor that WAYLAND_DISPLAY names.
    static std::unique_ptr<KWinOutputs> open() { return open(socketPathFromEnvironment()); }
    ~KWinOutputs();
    KWinOutputs(const KWinOutputs&) = delete;
    KWinOutputs& operator=(const KWinOutputs&) = delete;

    // Waits until every event KWin sent so far is handled: state() is then KWin's state now.
    CGError refresh(Clock::time_point deadline);
    CGError refresh() { return refresh(Clock::now() + replyTimeLimit); }
    // Handles the events that have arrived, without waiting; whether the state changed since
    // it had `generation`.
    bool changedSince(std::uint64_t generation);
    std::uint64_t generation() const { return generation_; }
    const ServerState& state() const { return state_; }
    bool lost() const { return connection_->lost(); }

    // Sends the configuration as one and waits for KWin's answer: success, refusedCode when it
    // answered failed, lostCode when it has gone or did not answer in time. `sentUnanswered`
    // (when given) tells whether the configuration went out and no answer came: KWin may have
    // applied it, or may yet.
    CGError apply(const Configuration& configuration, bool* sentUnanswered = nullptr);

    struct Device;
    struct ModeObject;
    // Called from the protocol listeners.
    void globalAdded(std::uint32_t name, const char* interface, std::uint32_t version);
    void globalRemoved(std::uint32_t name);
    void deviceDone(Device& device);
    void orderOutput(const char* name) { pendingOrder_.emplace_back(name); }
    void orderDone();

private:
    explicit KWinOutputs(std::unique_ptr<Connection> connection);
    void rebuild();
    Device* device(CGDirectDisplayID id) const;

    std::unique_ptr<Connection> connection_;
    kde_output_management_v2* management_ = nullptr;
    std::uint32_t managementName_ = 0;
    kde_output_order_v1* order_ = nullptr;
    std::uint32_t orderName_ = 0;
    std::vector<std::unique_ptr<Device>> devices_; // in the order KWin announced them
    std::vector<std::string> pendingOrder_;
    std::vector<std::string> committedOrder_;
    ServerState state_;
    std::uint64_t generation_ = 0;
};

} // namespace KWinDisplays

#pragma once

#include "configuration.hpp"
#include "heads.hpp"
#include "wayland_connection.hpp"

#include <tovrel/standin/display_rules.hpp>

#include <functional>
#include <memory>

struct zwlr_output_manager_v1;
struct zwlr_output_head_v1;

// One operation's conversation with a wlroots compositor over zwlr_output_manager_v1: connect,
// read the heads, maybe send a configuration, close. Nothing is kept between operations, so no
// idle connection can be dropped under the guard while it waits for hours.
namespace WlrootsDisplays {

using TovrelWayland::Clock;
using TovrelWayland::ConnectFailure;
using TovrelWayland::Connection;
using TovrelWayland::socketPathFromEnvironment;

// Result codes of the back end, as the display services answer them.
// The codes every display module answers with (gone or silent; not made).
using StandinDisplays::lostCode;
using StandinDisplays::refusedCode;

// Every round trip, the connection included: long enough for a compositor that sets modes on
// real monitors, short enough that a stopped one turns into a failure instead of a hang.
constexpr std::chrono::seconds replyTimeLimit{10};
// How long one operation waits for a compositor that went away (socket gone, connection refused
// or closed) to be back; once an outage has lasted this long, each operation tries once more for a
// short while only.
constexpr std::chrono::seconds reconnectLimit{15};
constexpr std::chrono::milliseconds retryLimitAfterOutage{250};
// How long the first look, when the module is loaded, waits for a compositor restarting.
constexpr std::chrono::milliseconds firstLookReconnectLimit{500};

// The newest version of the output manager this code knows; older compositors (wlroots 0.15
// offers 2) lack only make, model, serial and the release requests.
constexpr std::uint32_t knownManagerVersion = 4;

enum class Answer { succeeded, failed, cancelled, noAnswer };

class OutputManager {
public:
    struct Opened {
        std::unique_ptr<OutputManager> manager;
        const char* whyNot = nullptr; // when there is none: short static text
    };
    // Connects to the compositor at `socketPath` and reads its heads by `deadline`. `failure`
    // says why not where the compositor could not be reached or closed the connection.
    static Opened open(const std::string& socketPath, Clock::time_point deadline,
                       ConnectFailure& failure);
    // As above, within the reply time limit, waiting a little for a compositor restarting.
    static Opened open(const std::string& socketPath);
    // Whether the compositor at `socketPath` offers the output manager: one look at its globals,
    // binding nothing, within the same limits as above, or the look the display services handed
    // over just before. Null when it does; otherwise a short static text of why not.
    static const char* whyNotOffered(const std::string& socketPath);
    ~OutputManager();
    OutputManager(const OutputManager&) = delete;
    OutputManager& operator=(const OutputManager&) = delete;

    const Heads& heads() const { return heads_; }
    // Reads the heads again, after whatever the compositor announced meanwhile.
    bool reread();
    // Reads the heads again and, when they are not yet as `wanted`, waits up to `limit` for
    // the compositor to announce more. Whether they are.
    bool awaitHeads(const std::function<bool(const Heads&)>& wanted,
                    std::chrono::milliseconds limit);
    // Sends `configuration` as one, tested only or applied, and waits for the answer.
    Answer send(const Configuration& configuration, bool testOnly);

    struct HeadObject;
    struct ModeObject;
    // Called from the protocol listeners.
    void globalAdded(std::uint32_t name, const char* interface, std::uint32_t version);
    void headAdded(zwlr_output_head_v1* head);
    void managerDone(std::uint32_t serial);
    void managerFinished() { finished_ = true; }

private:
    explicit OutputManager(std::unique_ptr<Connection> connection);
    static Opened open(const std::string& socketPath, Clock::time_point deadline,
                       Clock::time_point reconnectUntil, ConnectFailure& failure);
    void rebuild();
    HeadObject* object(CGDirectDisplayID id) const;

    std::unique_ptr<Connection> connection_;
    zwlr_output_manager_v1* manager_ = nullptr;
    std::uint32_t version_ = 0;
    std::uint32_t serial_ = 0;
    std::uint64_t dones_ = 0;
    bool finished_ = false;
    std::vector<std::unique_ptr<HeadObject>> objects_; // in the order announced
    Heads heads_;
};

} // namespace WlrootsDisplays

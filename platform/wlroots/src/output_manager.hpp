#pragma once

#include "configuration.hpp"
#include "connect_failure.hpp"
#include "heads.hpp"
#include "wire_heads.hpp"
#include "wire_session.hpp"

#include <tovrel/standin/display_rules.hpp>

#include <functional>
#include <memory>

// One operation's conversation with a wlroots compositor over zwlr_output_manager_v1, in the
// bare wire protocol: connect, read the heads, maybe send a configuration, close. Nothing is kept
// between operations, so no idle connection can be dropped under the guard while it waits for
// hours.
namespace WlrootsDisplays {

using TovrelWayland::Clock;
using TovrelWayland::ConnectFailure;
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
    // As above, the output manager bound where `global` says when it is known, and `global`
    // kept up to date (readFirstHeads).
    static Opened open(const std::string& socketPath, Clock::time_point deadline,
                       ConnectFailure& failure, ManagerGlobal& global);
    // As above, within the reply time limit, waiting a little for a compositor restarting.
    static Opened open(const std::string& socketPath);
    // Whether the compositor at `socketPath` offers the output manager, and where (`global`):
    // one look at its globals, binding nothing, within the same limits as above. Null when it
    // does; otherwise a short static text of why not.
    static const char* whyNotOffered(const std::string& socketPath, ManagerGlobal& global);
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

private:
    OutputManager(Wire::Session session, AnnouncedHeads announced);
    static Opened open(const std::string& socketPath, Clock::time_point deadline,
                       Clock::time_point reconnectUntil, ConnectFailure& failure,
                       ManagerGlobal& global);
    // Hands the events to their objects until `done` says so (or, with `wait` false, until
    // those that have arrived are handled). False when the compositor has gone, broke the
    // protocol or the deadline passed first.
    bool readUntil(const std::function<bool()>& done, Clock::time_point deadline, bool wait = true);
    Wire::Next take(const Wire::Event& event);
    // The objects of the head that the heads of now name `id`; null when none does or it has
    // gone since.
    const HeadObjects* objects(CGDirectDisplayID id) const;
    std::uint32_t newObject() { return nextObject_++; }

    Wire::Session session_;
    AnnouncedHeads announced_;
    Heads heads_;                      // as the last done left them
    std::vector<HeadObjects> objects_; // beside each of heads_
    std::uint32_t nextObject_ = managerObject + 1;
    bool broken_ = false;
    // The configuration sent last and its answer; the sync asked for last and whether it came.
    std::uint32_t configuration_ = 0;
    Answer answer_ = Answer::noAnswer;
    std::uint32_t callback_ = 0;
    bool synced_ = false;
};

} // namespace WlrootsDisplays

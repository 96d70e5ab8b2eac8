// The display services over wlroots' output management (sway, Hyprland, river, labwc, wayfire,
// phoc), in the bare wire protocol: each operation connects, reads the heads and closes again. A
// change is one configuration, tested and then applied; what the compositor does with it is read
// back, and a refused one is undone even where the compositor applied part of it (wlroots 0.15,
// phoc).
#include "configuration.hpp"
#include "output_manager.hpp"
#include "reconnection.hpp"
#include "record_around_change.hpp"
#include "session_record.hpp"
#include "session_record_place.hpp"
#include "wire_heads.hpp"

#include <tovrel/shell/display_server.hpp>

namespace WlrootsDisplays {
namespace {

using DisplayShell::Applied;
using DisplayShell::Outcome;

// The census as the display services see it: the heads in the compositor's order of announcing
// them. wlroots' output management has no mirroring of its own, but two heads of one place and
// size show the same part of the layout.
DisplayShell::Census censusOf(const Heads& heads) {
    DisplayShell::Census census{{}, heads.main()};
    const Head* main = heads.head(census.main);
    for (const Head& head : heads.heads) {
        std::string second = head.secondName();
        std::string name = head.name.empty() ? second : head.name;
        const CGRect bounds = head.enabled && main != nullptr ? boundsOf(head, *main) : CGRect{};
        census.displays.push_back(
            {head.id, head.enabled, bounds, 0, std::move(name), std::move(second)});
    }
    DisplayShell::mirrorByBounds(census);
    return census;
}

// What the heads of now show of `configuration`, leaving out the heads that have gone since:
// true only when something is on, since a change that leaves every head off is not done.
bool showsWhatIsLeft(const Heads& before, const Heads& now, const Configuration& configuration) {
    const Configuration left = stillPresent(now, configuration);
    return anyEnabled(left) && showsAsAsked(before, now, left);
}

class WlrootsBackend final : public DisplayShell::Server {
public:
    WlrootsBackend(std::string socketPath, ManagerGlobal global)
        : socketPath_(std::move(socketPath)), global_(global) {}

    DisplayShell::Read read() override {
        const auto heads = readHeads();
        if (!heads) {
            return std::unexpected(lostCode);
        }
        return censusOf(*heads);
    }

    // Works out the configuration from the compositor's heads of now, tests it, applies it and
    // reads the outcome back. A configuration that went stale meanwhile (cancelled: another
    // client changed the heads first, and nothing of this one was applied) is outdated.
    Applied apply(const std::vector<Change>& changes, CGConfigureOption) override {
        const auto manager = connect();
        if (manager == nullptr) {
            return DisplayShell::applied(Outcome::notSent);
        }
        const Heads before = manager->heads();
        const TovrelWayland::RecordUpdate updating(sessionRecordPath());
        const SessionRecordRead read = readSessionRecordFile(sessionRecordPath());
        const auto configuration =
            changedConfiguration(before, withoutVanished(before, changes), read.kept);
        if (!configuration) {
            return DisplayShell::refusedWith(configuration.error());
        }
        if (shows(before, *configuration)) {
            return DisplayShell::applied(Outcome::done); // nothing to change
        }
        const Answer tested = manager->send(*configuration, true);
        if (tested != Answer::succeeded) {
            // A test makes nothing: without an answer to it, nothing of the change was sent.
            return DisplayShell::applied(tested == Answer::failed      ? Outcome::refused
                                         : tested == Answer::cancelled ? Outcome::outdated
                                                                       : Outcome::notSent);
        }
        if (!read.problem.empty() && switchesAHead(before, *configuration)) {
            sayRecordProblem(read);
        }
        const SessionRecord kept = keptAfter(before, *configuration, read.kept);
        const bool keptWritten = writeKept(kept, read);
        const Answer applied = manager->send(*configuration, false);
        const auto wanted = [&](const Heads& now) {
            return showsWhatIsLeft(before, now, *configuration);
        };
        const auto made = [&](const Heads& now) {
            noteApplied(before, now, *configuration, kept, read, keptWritten, lostHere_);
            return Applied{Outcome::done, refusedCode, censusOf(now)};
        };
        if (applied == Answer::succeeded) {
            if (manager->awaitHeads(wanted, std::chrono::seconds(1))) {
                return made(manager->heads());
            }
            // Answered succeeded but shows something else (or a head it switched on has gone,
            // and with it everything that was on): not what was asked.
            putBack(before, *configuration);
            return DisplayShell::applied(Outcome::refused);
        }
        if (applied == Answer::noAnswer) {
            // Unknown: what the compositor shows now tells. Not there, it failed, and whatever
            // part of it the compositor made is put back, as after a refusal.
            const auto again = readHeads();
            if (!again) {
                return DisplayShell::applied(Outcome::unknown);
            }
            if (wanted(*again)) {
                return made(*again);
            }
            putBack(before, *configuration);
            return DisplayShell::applied(Outcome::notMade);
        }
        if (applied == Answer::cancelled) {
            // Another client changed the heads first (a head may have gone); nothing of this one
            // was applied, and what the other did stays.
            return DisplayShell::applied(Outcome::outdated);
        }
        // Refused; some compositors apply a refused configuration in part.
        putBack(before, *configuration);
        return DisplayShell::applied(Outcome::refused);
    }

    // A wlroots compositor forgets a switched-off head's settings: what the session record kept
    // when it was switched off is compared with what the head shows now, read afresh; a head
    // switched on while they could not be kept lacks what it had, whatever that was.
    std::string settingsLacking(CGDirectDisplayID display, bool) override {
        const SessionRecordRead read = readSessionRecordFile(sessionRecordPath());
        const auto kept = read.kept.find(display);
        const auto lostInRecord = read.lost.find(display);
        const auto lostInProcess = lostHere_.find(display);
        if (kept == read.kept.end() && lostInRecord == read.lost.end() &&
            lostInProcess == lostHere_.end()) {
            return {};
        }
        const auto heads = readHeads();
        const Head* head = heads ? heads->head(display) : nullptr;
        if (head == nullptr || !head->enabled) {
            return {};
        }
        if (kept != read.kept.end()) {
            return lostSettings(*head, kept->second);
        }
        const std::string& why =
            lostInRecord != read.lost.end() ? lostInRecord->second : lostInProcess->second;
        return StandinDisplays::settingsUnknownLine(head->name, why);
    }

private:
    // A connection of its own for an operation; a compositor away (restarting) is waited for on
    // the same socket within the outage window. Null when it could not be reached.
    std::unique_ptr<OutputManager> connect() {
        const auto tried = Clock::now();
        auto manager = TovrelWayland::openWithin(
            outage_.deadline(), replyTimeLimit,
            [this](Clock::time_point replyBy, ConnectFailure& failure) {
                return OutputManager::open(socketPath_, replyBy, failure, global_).manager;
            });
        outage_.noteReached(manager != nullptr, tried);
        return manager;
    }

    // The heads of now, read on a connection of its own (nothing is sent on it), waited for
    // like a connection above. None when the compositor could not be
    // reached.
    std::optional<Heads> readHeads() {
        const auto tried = Clock::now();
        auto heads = TovrelWayland::openWithin(
            outage_.deadline(), replyTimeLimit,
            [this](Clock::time_point replyBy, ConnectFailure& failure) {
                return readHeadsOnWire(socketPath_, replyBy, failure, global_);
            });
        outage_.noteReached(heads.has_value(), tried);
        return heads;
    }

    // Puts the heads back as `before` had them, where the compositor changed them anyway; the
    // heads gone since are left out. Where `before` has nothing on among the heads left (its one
    // head on has vanished), `wanted` is put in its place, and where neither has, what is shown
    // stays: a put-back never switches every head off. False when none of that could be done or
    // its outcome not read.
    bool putBack(const Heads& before, const Configuration& wanted) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto manager = connect();
            if (manager == nullptr) {
                return false;
            }
            const Heads& now = manager->heads();
            Configuration target = stillPresent(now, currentConfiguration(before));
            if (!anyEnabled(target)) {
                target = stillPresent(now, wanted);
            }
            if (!anyEnabled(target)) {
                return false;
            }
            if (shows(now, target)) {
                return true;
            }
            const Answer answer = manager->send(target, false);
            if (answer == Answer::succeeded) {
                return manager->awaitHeads([&](const Heads& shown) { return shows(shown, target); },
                                           std::chrono::seconds(1));
            }
            if (answer != Answer::cancelled) {
                return false;
            }
        }
        return false;
    }

    std::string socketPath_;
    // Where the compositor keeps its output manager, so that each connection binds it at once.
    ManagerGlobal global_;
    // How long the operations of this process wait for the compositor.
    TovrelWayland::OutageWindow outage_{reconnectLimit, retryLimitAfterOutage};
    // Heads this process switched on without their settings, for when the record cannot keep
    // that either.
    LostHeads lostHere_;
};

DisplayShell::Opened openWlroots() {
    std::string path = socketPathFromEnvironment();
    if (path.empty()) {
        return {nullptr, "WAYLAND_DISPLAY names no compositor", {}, {}, {}};
    }
    // Only the globals: the heads are read by the operation that needs them, on a connection
    // of its own; the guard, which says it is ready now and reads hours later, needs none.
    ManagerGlobal global;
    if (const char* why = OutputManager::whyNotOffered(path, global); why != nullptr) {
        return {nullptr, why, {}, {}, {}};
    }
    return {std::make_unique<WlrootsBackend>(std::move(path), global),
            {},
            "the wlroots compositor",
            replyTimeLimit,
            {}};
}

} // namespace
} // namespace WlrootsDisplays

TOVREL_DISPLAY_MODULE(WlrootsDisplays::openWlroots)

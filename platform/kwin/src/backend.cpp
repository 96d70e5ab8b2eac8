// The display services over KWin's output management: the census from KWin's output devices on
// a connection made for it, and a change sent as one configuration that KWin applies whole or
// refuses, so that every client sees either the arrangement before or the one after, never half
// of a change. No connection outlives the call that made it.
#include "arrangement_change.hpp"
#include "kwin_server.hpp"
#include "output_order.hpp"
#include "server_state.hpp"
#include "session_record.hpp"
#include "session_record_place.hpp"

#include <tovrel/shell/display_server.hpp>

#include <algorithm>

namespace KWinDisplays {
namespace {

using DisplayShell::Applied;
using DisplayShell::Outcome;

// The census as the display services see it: KWin's outputs in its order of announcing them.
// KWin's output management has no mirroring of its own, but two outputs of one place and size
// (a clone, as kscreen-doctor makes one) show the same.
DisplayShell::Census censusOf(const ServerState& state) {
    DisplayShell::Census census;
    census.main = state.main();
    for (const Output& output : state.outputs) {
        census.displays.push_back({output.id, output.enabled,
                                   state.bounds(output.id).value_or(CGRect{}), 0,
                                   output.name.empty() ? output.model : output.name, output.model});
    }
    DisplayShell::mirrorByBounds(census);
    return census;
}

// ---- What KWin may forget, in the session record.

// Before outputs go off: the order as it is now (with the places of outputs already off), unless
// this back end made the order KWin shows, and what each output going off shows.
void rememberBeforeSwitchingOff(const ServerState& state, const std::vector<Change>& changes,
                                SessionRecord& record) {
    const auto off = switchedOffBy(state, changes);
    if (off.empty()) {
        return;
    }
    const auto enabledNow = enabledOrder(state);
    if (record.order.empty() || enabledNow != record.applied) {
        record.order = mergedOrder(enabledNow, record.order);
    }
    for (const CGDirectDisplayID id : off) {
        const auto settings = settingsOf(*state.output(id));
        if (!settings) {
            continue;
        }
        std::erase_if(record.switchedOff, [&](const KeptSettings& kept) { return kept.id == id; });
        record.switchedOff.push_back(*settings);
    }
}

// After a change: KWin's order now, and the outputs back as they were are forgotten; once every
// output is on in the remembered order, that order has been put back.
void noteApplied(const ServerState& state, SessionRecord& record) {
    record.applied = enabledOrder(state);
    std::erase_if(record.switchedOff, [&](const KeptSettings& kept) {
        const Output* output = state.output(kept.id);
        return output != nullptr && output->enabled && settingsDifference(*output, kept).empty();
    });
    std::vector<CGDirectDisplayID> remembered;
    bool allOn = true;
    for (const CGDirectDisplayID id : record.order) {
        if (const Output* output = state.output(id)) {
            remembered.push_back(id);
            allOn = allOn && output->enabled;
        }
    }
    std::vector<CGDirectDisplayID> shown = record.applied;
    std::erase_if(shown, [&](CGDirectDisplayID id) {
        return std::ranges::find(remembered, id) == remembered.end();
    });
    if (allOn && shown == remembered) {
        record.order.clear();
    }
}

void saveIfChanged(const SessionRecord& record, const SessionRecord& before) {
    if (record != before) {
        saveSessionRecord(sessionRecordPath(), record);
    }
}

class KWinBackend final : public DisplayShell::Server {
public:
    explicit KWinBackend(std::string socketPath) : server_(std::move(socketPath)) {}

    DisplayShell::Read read() override {
        ServerState state;
        const CGError code = server_.run(
            [&](KWinOutputs& outputs) {
                state = outputs.state();
                return kCGErrorSuccess;
            },
            true);
        if (code != kCGErrorSuccess) {
            return std::unexpected(code);
        }
        return censusOf(state);
    }

    // Works out the configuration from KWin's state of now and sends it as one. An answer that
    // does not come in time leaves the outcome open: KWin is read again on a new connection, and
    // the change counts as made when it shows; KWin applies a configuration whole or not at all.
    Applied apply(const std::vector<Change>& changes, CGConfigureOption) override {
        const TovrelWayland::RecordUpdate updating(sessionRecordPath());
        SessionRecord record;
        std::optional<Configuration> sent;
        bool unanswered = false;
        const CGError code = server_.run(
            [&](KWinOutputs& outputs) {
                record = loadSessionRecord(sessionRecordPath());
                const SessionRecord before = record;
                rememberBeforeSwitchingOff(outputs.state(), changes, record);
                const auto configuration = changedConfiguration(
                    outputs.state(), withoutVanished(outputs.state(), changes), record);
                if (!configuration) {
                    return configuration.error();
                }
                // Kept before KWin is asked, so that it is there whatever becomes of the change.
                saveIfChanged(record, before);
                sent = *configuration;
                const CGError applied = outputs.apply(*configuration, &unanswered);
                if (applied == kCGErrorSuccess && outputs.refresh() == kCGErrorSuccess) {
                    const SessionRecord kept = record;
                    noteApplied(outputs.state(), record);
                    saveIfChanged(record, kept);
                }
                return applied;
            },
            false);
        if (unanswered && sent) {
            const auto again = server_.connect();
            if (!again) {
                return DisplayShell::applied(Outcome::unknown);
            }
            if (!showsWhatIsLeft(again->state(), *sent)) {
                return DisplayShell::applied(Outcome::notMade);
            }
            const SessionRecord kept = record;
            noteApplied(again->state(), record);
            saveIfChanged(record, kept);
            return DisplayShell::applied(Outcome::done);
        }
        if (code == kCGErrorSuccess) {
            return DisplayShell::applied(Outcome::done);
        }
        return code == lostCode ? DisplayShell::applied(Outcome::notSent)
                                : DisplayShell::refusedWith(code);
    }

    // KWin keeps a switched-off output's settings, but a restarted KWin has only its defaults:
    // what was recorded when this back end switched the output off is compared with what KWin
    // shows now, read afresh.
    std::string settingsLacking(CGDirectDisplayID display, bool) override {
        const SessionRecord record = loadSessionRecord(sessionRecordPath());
        const KeptSettings* kept = record.kept(display);
        if (kept == nullptr) {
            return {};
        }
        std::string line;
        server_.run(
            [&](KWinOutputs& outputs) {
                const Output* output = outputs.state().output(display);
                if (output != nullptr && output->enabled) {
                    line = settingsDifference(*output, *kept);
                }
                return kCGErrorSuccess;
            },
            true);
        return line;
    }

private:
    KWinServer server_;
};

DisplayShell::Opened openKWin() {
    const std::string path = socketPathFromEnvironment();
    if (path.empty()) {
        return {nullptr, "no socket", {}, {}, {}};
    }
    // Only the globals: reading every output as well would cost more than the rest of a guard's
    // start-up, and each operation reads them anew.
    if (std::string why = KWinOutputs::whyNotOffered(path, Clock::now() + replyTimeLimit);
        !why.empty()) {
        return {nullptr, std::move(why), {}, {}, {}};
    }
    return {std::make_unique<KWinBackend>(path), {}, "KWin", replyTimeLimit, {}};
}

} // namespace
} // namespace KWinDisplays

TOVREL_DISPLAY_MODULE(KWinDisplays::openKWin)

// The display services over GNOME's Mutter (org.gnome.Mutter.DisplayConfig on the session bus):
// the census from one GetCurrentState, and a change turned into one new configuration that
// Mutter checks and then applies whole, so that every client sees either the arrangement before
// or the one after, never half of a change and never every display off. A connection serves only
// the calls that follow each other closely: nothing is held open between operations.
#include "display_config_bus.hpp"
#include "display_id.hpp"
#include "monitors_config.hpp"
#include "saved_modes.hpp"
#include "settings_check.hpp"

#include <tovrel/shell/display_server.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

namespace MutterDisplays {
namespace {

// One line on standard error, in the style of every display module.
void say(const std::string& text) {
    StandinDisplays::sayLine(text);
}

// The census as the display services see it: Mutter's monitors in its display order, online
// while a logical monitor shows them, each named by its connector. Mutter mirrors by showing
// several monitors in one logical monitor.
DisplayShell::Census censusOf(const MonitorState& state) {
    DisplayShell::Census census;
    census.main = state.main();
    census.displays.reserve(state.monitors.size());
    for (const Monitor& monitor : state.monitors) {
        census.displays.push_back({displayId(monitor.key),
                                   state.showing(monitor.key.connector) != nullptr,
                                   state.bounds(monitor).value_or(CGRect{}), state.mirrors(monitor),
                                   monitor.key.connector, monitor.key.product});
    }
    return census;
}

// A state read that failed, as what became of a change that needed it.
DisplayShell::Applied notReadFor(CGError code) {
    return code == lostCode ? DisplayShell::applied(Outcome::notSent)
                            : DisplayShell::refusedWith(code);
}

// The completion options for the application and for the login session both last until the
// session ends, which is what Mutter's temporary configurations do, without GNOME asking the
// person to confirm; only a permanent change is stored, and confirmed, as GNOME's own are.
constexpr CGConfigureOption configurePermanently = 2;

// A remote virtual monitor goes when its client's bus connection closes, and Mutter still shows
// it, at the same serial, for some milliseconds after, while it tears it down: a configuration
// that names it in that moment passes Mutter's serial check, and Mutter 48 does not survive
// applying it. Its client dies at the moment that matters most (the host app that made it
// crashes, and its guard restores at once), so a change that names one is made only once the
// arrangement has stayed as read for a moment longer than Mutter takes to remove a monitor.
constexpr std::chrono::milliseconds settleSpan{200};
// How often a change pauses for an arrangement that changed during the pause before it takes
// the last one as it is.
constexpr int settleLimit = 5;

// What this process asked monitors to come back with when it switched them on, until a check
// finds them so; or why it could not know (the record was lost).
struct Asked {
    std::optional<SavedMode> settings;
    std::string lostBecause;
};

class MutterBackend final : public DisplayShell::Server {
public:
    explicit MutterBackend(KeptBus bus) : bus_(std::move(bus)) {}

    DisplayShell::Read read() override {
        auto state = DisplayConfigOperation(bus_).currentState();
        if (!state) {
            lastRead_.reset();
            return std::unexpected(state.error());
        }
        lastRead_ = std::move(*state);
        return censusOf(*lastRead_);
    }

    // Reads the arrangement, works out the new configuration, and has Mutter check and apply it
    // against the serial of that read. A Mutter that goes away meanwhile is waited for, read
    // again and asked again; an arrangement that changed under the change (a monitor came or
    // went) makes it outdated, to be worked out anew from whatever Mutter shows then. Always from
    // a read of its own: the serial changes only when monitors come or go, so a configuration
    // worked out from an earlier read could undo what another client arranged since.
    DisplayShell::Applied apply(const std::vector<Change>& changes,
                                CGConfigureOption option) override {
        lastRead_.reset();
        DisplayConfigOperation operation(bus_);
        const SavedModes::Location location = SavedModes::location();
        int settles = 0;
        std::optional<std::uint32_t> settledSerial;
        for (;;) {
            const auto state = operation.currentState();
            if (!state) {
                return notReadFor(state.error());
            }
            const SavedModes::Records records = readRecords(location, *state);
            const auto change =
                changedConfig(*state, changesOnPresent(*state, changes), records.byConnector);
            if (!change) {
                return DisplayShell::refusedWith(change.error());
            }
            const bool needed = change->config != currentConfig(*state);
            if (needed) {
                if (namesRemoteMonitor(change->config, *state) && settledSerial != state->serial &&
                    settles < settleLimit) {
                    // Read again on this connection after the pause: the same serial, and the
                    // change goes ahead on it.
                    settledSerial = state->serial;
                    ++settles;
                    std::this_thread::sleep_for(settleSpan);
                    continue;
                }
                const Outcome sent =
                    operation.apply(*state, change->config,
                                    option == configurePermanently ? ApplyMethod::persistent
                                                                   : ApplyMethod::temporary);
                if (sent == Outcome::notSent && !operation.waitOver()) {
                    continue;
                }
                if (sent != Outcome::done) {
                    return DisplayShell::applied(sent);
                }
            }
            keepRecords(location, records, *change);
            // Where nothing had to be sent, what was read is what Mutter shows.
            return needed ? DisplayShell::applied(Outcome::done)
                          : DisplayShell::Applied{Outcome::done, refusedCode, censusOf(*state)};
        }
    }

    // What the display was asked to come back with, by a record of another process or by this
    // one, against what Mutter shows: the state of the list this follows closely, else read
    // afresh. A request of this process is forgotten once it is found so.
    std::string settingsLacking(CGDirectDisplayID display, bool lastReadServes) override {
        if (lastReadServes && lastRead_) {
            return lacking(*lastRead_, display);
        }
        const auto state = DisplayConfigOperation(bus_).currentState();
        return state ? lacking(*state, display) : std::string();
    }

private:
    std::string lacking(const MonitorState& state, CGDirectDisplayID display) {
        const Monitor* monitor = state.monitor(display);
        if (monitor == nullptr || state.showing(monitor->key.connector) == nullptr) {
            return {};
        }
        const std::string& connector = monitor->key.connector;
        const SavedModes::Records records = readRecords(SavedModes::location(), state);
        if (const auto record = records.byConnector.find(connector);
            record != records.byConnector.end() && monitor->mode(record->second.mode) != nullptr) {
            return settingsDifference(state, connector, record->second);
        }
        const auto found = asked_.find(connector);
        if (found == asked_.end()) {
            return {};
        }
        if (!found->second.settings) {
            return StandinDisplays::settingsUnknownLine(connector, found->second.lostBecause);
        }
        std::string line = settingsDifference(state, connector, *found->second.settings);
        if (line.empty()) {
            asked_.erase(found);
        }
        return line;
    }

    // The records of switched-off monitors for `state`; a damaged or unusable record is said.
    SavedModes::Records readRecords(const SavedModes::Location& location,
                                    const MonitorState& state) {
        // The XDG rules ask for a warning when a replacement stands in for the runtime folder:
        // once.
        if (!location.replacement.empty() && !replacementSaid_) {
            replacementSaid_ = true;
            say(location.replacement);
        }
        SavedModes::Records records;
        if (location.file) {
            records = SavedModes::read(*location.file, state);
        } else {
            records.problem = location.problem;
        }
        return records;
    }

    static void sayRecordLost(const std::string& problem) {
        say("the record of switched-off monitors is lost: " + problem +
            "; a monitor without one comes back in its preferred mode");
    }

    // Once a change is made: its notes said, what it asked remembered, and the record of
    // switched-off monitors brought up to date.
    void keepRecords(const SavedModes::Location& location, const SavedModes::Records& records,
                     const ConfigChange& change) {
        if (!records.problem.empty()) {
            sayRecordLost(records.problem);
        }
        for (const std::string& note : change.notes) {
            say(note);
        }
        remember(change, records.problem);
        if (location.file) {
            if (const std::string problem = SavedModes::update(*location.file, change);
                !problem.empty() && problem != records.problem) {
                sayRecordLost(problem);
            }
        }
    }

    void remember(const ConfigChange& change, const std::string& recordProblem) {
        for (const auto& [key, off] : change.switchedOff) {
            asked_.erase(key.connector);
        }
        for (const MonitorKey& key : change.switchedOn) {
            const auto found =
                std::ranges::find(change.asked, key, [](const auto& on) { return on.first; });
            if (found != change.asked.end()) {
                asked_[key.connector] = Asked{found->second, ""};
            } else if (!recordProblem.empty()) {
                asked_[key.connector] = Asked{std::nullopt, recordProblem};
            } else {
                asked_.erase(key.connector);
            }
        }
    }

    // The state of the last read, for the questions that follow it closely (what each monitor
    // lacks, asked right after a list) while the shell's census serves; none after a change.

    KeptBus bus_;
    std::optional<MonitorState> lastRead_;
    std::map<std::string, Asked> asked_; // by connector
    bool replacementSaid_ = false;
};

DisplayShell::Opened openMutter() {
    // The state read here answers the first list: the guard's start-up reads no more.
    KeptBus bus;
    auto state = firstLook(bus);
    if (!state) {
        return {nullptr, std::move(state.error()), {}, {}, {}};
    }
    return {
        std::make_unique<MutterBackend>(std::move(bus)), {}, "Mutter", callLimit, censusOf(*state)};
}

} // namespace
} // namespace MutterDisplays

TOVREL_DISPLAY_MODULE(MutterDisplays::openMutter)

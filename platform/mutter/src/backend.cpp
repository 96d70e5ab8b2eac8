// The display services over GNOME's Mutter (org.gnome.Mutter.DisplayConfig on the session bus):
// the census from one GetCurrentState, and each transaction's changes turned into one new
// configuration that Mutter checks and then applies whole, so that every client sees either the
// arrangement before or the one after, never half of a change and never every display off.
#include "display_config_bus.hpp"
#include "display_id.hpp"
#include "monitors_config.hpp"
#include "saved_modes.hpp"

#include <tovrel/standin/callers_array.hpp>
#include <tovrel/standin/display_backend.h>
#include <tovrel/standin/open_transactions.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_set>

namespace MutterDisplays {
namespace {

DisplayConfigBus* bus = nullptr; // set once, before the table is handed out

// ---- The census.

// The reads of one operation (the list, then main, bounds and mirroring) answer from one
// GetCurrentState, so that they agree with each other; a census serves the reads that follow
// its list closely, and none after this process changed the arrangement.
constexpr std::chrono::milliseconds censusSpan{500};

std::atomic<std::uint64_t> ownChanges{0}; // transactions this process applied

struct Census {
    MonitorState state;
    std::chrono::steady_clock::time_point taken;
    std::uint64_t ownChanges = 0;
    // Read while the module was opened, by the first call of the display services: fresh for
    // that call.
    bool opening = false;
};

thread_local std::optional<Census> census;

// The census to answer from: a fresh one when `fresh`, else the last one while it still serves.
const MonitorState* currentState(bool fresh, CGError& code) {
    code = kCGErrorSuccess;
    if (census && (!fresh || census->opening) && census->ownChanges == ownChanges.load() &&
        std::chrono::steady_clock::now() - census->taken < censusSpan) {
        census->opening = false;
        return &census->state;
    }
    const auto changes = ownChanges.load();
    auto state = bus->currentState();
    if (!state) {
        census.reset();
        code = state.error();
        return nullptr;
    }
    census = Census{std::move(*state), std::chrono::steady_clock::now(), changes, false};
    return &census->state;
}

CGError getOnlineDisplayList(uint32_t maxDisplays, CGDirectDisplayID* onlineDisplays,
                             uint32_t* displayCount) {
    if (displayCount == nullptr) {
        return kCGErrorIllegalArgument;
    }
    *displayCount = 0;
    CGError code = kCGErrorSuccess;
    const MonitorState* state = currentState(true, code);
    if (state == nullptr) {
        return code;
    }
    *displayCount = StandinDisplays::fillCallersArray(state->online(), maxDisplays, onlineDisplays,
                                                      [](CGDirectDisplayID id) { return id; });
    return kCGErrorSuccess;
}

CGDirectDisplayID mainDisplayID() {
    CGError code = kCGErrorSuccess;
    const MonitorState* state = currentState(false, code);
    return state != nullptr ? state->main() : 0;
}

CGRect displayBounds(CGDirectDisplayID display) {
    CGError code = kCGErrorSuccess;
    const MonitorState* state = currentState(false, code);
    return state != nullptr ? state->bounds(display).value_or(CGRect{}) : CGRect{};
}

CGDirectDisplayID displayMirrorsDisplay(CGDirectDisplayID display) {
    CGError code = kCGErrorSuccess;
    const MonitorState* state = currentState(false, code);
    return state != nullptr ? state->mirrors(display) : 0;
}

CGError connectedDisplays(uint32_t maxDisplays, TovrelConnectedDisplay* displays,
                          uint32_t* displayCount) {
    if (displayCount == nullptr) {
        return kCGErrorIllegalArgument;
    }
    *displayCount = 0;
    CGError code = kCGErrorSuccess;
    const MonitorState* state = currentState(true, code);
    if (state == nullptr) {
        return code;
    }
    *displayCount = StandinDisplays::fillCallersArray(
        state->monitors, maxDisplays, displays, [&](const Monitor& monitor) {
            TovrelConnectedDisplay entry{};
            entry.id = displayId(monitor.key);
            entry.online = state->showing(monitor.key.connector) != nullptr;
            TovrelCopyDisplayName(entry.name, sizeof entry.name, monitor.key.connector.c_str());
            TovrelCopyDisplayName(entry.description, sizeof entry.description,
                                  monitor.key.product.c_str());
            return entry;
        });
    return kCGErrorSuccess;
}

// ---- Transactions: kept in the process until completion.

StandinDisplays::OpenTransactions& transactions() {
    static StandinDisplays::OpenTransactions instance;
    return instance;
}

CGError beginConfiguration(CGDisplayConfigRef* config) {
    if (config == nullptr) {
        return kCGErrorIllegalArgument;
    }
    *config = transactions().open();
    return kCGErrorSuccess;
}

// A change names a monitor that Mutter shows now, switched on or off.
CGError addChange(CGDisplayConfigRef config, const Change& change) {
    if (!transactions().contains(config)) {
        return kCGErrorIllegalArgument;
    }
    CGError code = kCGErrorSuccess;
    const MonitorState* state = currentState(false, code);
    if (state == nullptr) {
        return code;
    }
    if (state->monitor(change.display) == nullptr) {
        return StandinDisplays::missingDisplayCode(change);
    }
    config->changes.push_back(change);
    return kCGErrorSuccess;
}

CGError configureOrigin(CGDisplayConfigRef config, CGDirectDisplayID display, int32_t x,
                        int32_t y) {
    return addChange(config, Change{Change::Kind::origin, display, x, y, false});
}

CGError configureEnabled(CGDisplayConfigRef config, CGDirectDisplayID display, bool enabled) {
    return addChange(config, Change{Change::Kind::enabled, display, 0, 0, enabled});
}

// The completion options for the application and for the login session both last until the
// session ends, which is what Mutter's temporary configurations do, without GNOME asking the
// person to confirm; only a permanent change is stored, and confirmed, as GNOME's own are.
constexpr CGConfigureOption configurePermanently = 2;

// Reads the arrangement, works out the new configuration, and has Mutter check and apply it
// against the serial of that read.
CGError applyChanges(const std::vector<Change>& changes, CGConfigureOption option) {
    const auto state = bus->currentState();
    if (!state) {
        return state.error();
    }
    const auto savedModes = SavedModes::location();
    const auto change = changedConfig(*state, changes,
                                      savedModes ? SavedModes::read(*savedModes, *state)
                                                 : std::map<std::string, SavedMode>{});
    if (!change) {
        return change.error();
    }
    if (change->config == currentConfig(*state)) {
        return kCGErrorSuccess; // nothing would change on screen
    }
    const CGError code = bus->apply(*state, change->config,
                                    option == configurePermanently ? ApplyMethod::persistent
                                                                   : ApplyMethod::temporary);
    ownChanges.fetch_add(1);
    if (code == kCGErrorSuccess && savedModes) {
        SavedModes::update(*savedModes, *change);
    }
    return code;
}

CGError completeConfiguration(CGDisplayConfigRef config, CGConfigureOption option) {
    return transactions().complete(config, [option](const std::vector<Change>& changes) {
        return applyChanges(changes, option);
    });
}

CGError cancelConfiguration(CGDisplayConfigRef config) {
    return transactions().close(config) ? kCGErrorSuccess : kCGErrorIllegalArgument;
}

// Switching a monitor off and on is leaving it out of the configuration or putting it back:
// always there.
bool switchAvailable() {
    return true;
}

// Nothing is compared yet: the server keeps a display's settings while it is off.
bool settingsLost(CGDirectDisplayID, char*, size_t) {
    return false;
}

constexpr TovrelDisplayBackend mutterBackend{
    getOnlineDisplayList, mainDisplayID,   displayBounds,     displayMirrorsDisplay,
    beginConfiguration,   configureOrigin, configureEnabled,  completeConfiguration,
    cancelConfiguration,  switchAvailable, connectedDisplays, settingsLost,
};

} // namespace
} // namespace MutterDisplays

extern "C" __attribute__((visibility("default"))) const TovrelDisplayBackend*
TovrelDisplaysOpen(void) {
    using namespace MutterDisplays;
    // The display services open a module once per process; opening it again (only tests do)
    // replaces the first connection.
    delete bus;
    MonitorState state;
    bus = DisplayConfigBus::open(state);
    if (bus == nullptr) {
        return nullptr;
    }
    census = Census{std::move(state), std::chrono::steady_clock::now(), ownChanges.load(), true};
    return &mutterBackend;
}

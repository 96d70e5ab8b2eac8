// The display services over an X server through RandR: the census from one grabbed read of the
// server, and transactions applied under a grab as one batch of requests with a roll-back, so
// that every X client sees either the arrangement before or the one after, never half of a
// change, even when the server stalls in the middle.
#include "arrangement_change.hpp"
#include "connection.hpp"
#include "server_state.hpp"

#include <tovrel/standin/callers_array.hpp>
#include <tovrel/standin/display_backend.h>
#include <tovrel/standin/open_transactions.hpp>

#include <atomic>
#include <chrono>
#include <ranges>
#include <unordered_set>

namespace X11Displays {
namespace {

Connection* connection = nullptr; // set once, before the table is handed out

// ---- The census.

// The reads of one operation (the list, then main, bounds and mirroring) answer from one read
// of the server. A census stays good while the server reports no change; after a change it
// still serves the reads that follow its list closely, so that they agree with that list.
constexpr std::chrono::milliseconds censusSpan{500};

std::atomic<std::uint64_t> ownChanges{0}; // transactions this process applied

struct Census {
    ServerState state;
    std::chrono::steady_clock::time_point taken;
    std::uint64_t ownChanges = 0;
    bool changedSince = false;
};

thread_local std::optional<Census> census;

std::expected<ServerState, CGError> readUnderGrab() {
    const Connection::Grab grab(*connection);
    auto state = readServerState(*connection, false);
    // Events queued before the replies came are changes this read already shows.
    connection->changesReported();
    return state;
}

// The census to answer from: a fresh one when `fresh`, else the last one while it still serves.
const ServerState* currentState(bool fresh, CGError& code) {
    const QuietPipe quiet;
    code = kCGErrorSuccess;
    if (!fresh && census && census->ownChanges == ownChanges.load()) {
        census->changedSince = census->changedSince || connection->changesReported();
        if (!census->changedSince ||
            std::chrono::steady_clock::now() - census->taken < censusSpan) {
            return &census->state;
        }
    }
    const auto changes = ownChanges.load();
    auto state = readUnderGrab();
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
    const ServerState* state = currentState(true, code);
    if (state == nullptr) {
        return code;
    }
    *displayCount = StandinDisplays::fillCallersArray(state->online(), maxDisplays, onlineDisplays,
                                                      [](CGDirectDisplayID id) { return id; });
    return kCGErrorSuccess;
}

CGDirectDisplayID mainDisplayID() {
    CGError code = kCGErrorSuccess;
    const ServerState* state = currentState(false, code);
    return state != nullptr ? state->main() : 0;
}

CGRect displayBounds(CGDirectDisplayID display) {
    CGError code = kCGErrorSuccess;
    const ServerState* state = currentState(false, code);
    return state != nullptr ? state->bounds(display).value_or(CGRect{}) : CGRect{};
}

CGDirectDisplayID displayMirrorsDisplay(CGDirectDisplayID display) {
    CGError code = kCGErrorSuccess;
    const ServerState* state = currentState(false, code);
    return state != nullptr ? state->mirrors(display) : 0;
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
    *config = nullptr;
    if (connection->lost()) {
        return lostCode;
    }
    *config = transactions().open();
    return kCGErrorSuccess;
}

// A change names an output of the server; switching on needs it connected.
CGError addChange(CGDisplayConfigRef config, const Change& change) {
    if (!transactions().contains(config)) {
        return kCGErrorIllegalArgument;
    }
    CGError code = kCGErrorSuccess;
    const ServerState* state = currentState(false, code);
    if (state == nullptr) {
        return code;
    }
    const Output* output = state->output(change.display);
    if (output == nullptr) {
        return kCGErrorIllegalArgument;
    }
    if (change.switchesOn() && !output->connected) {
        return kCGErrorFailure; // the display is gone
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

// What puts the server back as `start` showed it after a failed attempt at `attempted`: its
// CRTCs, screen and primary output, and the records as they were.
Arrangement rolledBack(const ServerState& start, const SavedModes& saved,
                       const Arrangement& attempted) {
    Arrangement back = currentArrangement(start);
    for (const auto& [output, record] : saved) {
        if (record && (attempted.cleared.contains(output) || attempted.saved.contains(output))) {
            back.saved[output] = *record;
        }
    }
    for (const auto& [output, record] : attempted.saved) {
        if (!saved.contains(output)) {
            back.cleared.insert(output);
        }
    }
    return back;
}

// Applies the changes under one grab: reads the starting state and the records, works out the
// new arrangement (refused when it leaves no display on), sends it, and on any refused request
// puts every CRTC, the screen size, the primary output and the records back as they were.
CGError apply(const std::vector<Change>& changes) {
    const QuietPipe quiet;
    const Connection::Grab grab(*connection);
    const auto start = readServerState(*connection, true);
    if (!start) {
        return start.error();
    }
    const auto saved = readSavedModes(*connection, *start);
    if (!saved) {
        return saved.error();
    }
    const auto target = changedArrangement(*start, changes, *saved);
    if (!target) {
        return target.error();
    }
    // A server that answered no more in time carries the change out whole when it goes on;
    // one that refused part of it gets everything put back.
    const CGError code = applyArrangement(*connection, *start, *target);
    if (code == refusedCode) {
        if (const auto now = readServerState(*connection, true)) {
            applyArrangement(*connection, *now, rolledBack(*start, *saved, *target));
        }
    }
    ownChanges.fetch_add(1);
    return code;
}

// Either option lasts as long as the X server's own configuration does.
CGError completeConfiguration(CGDisplayConfigRef config, CGConfigureOption) {
    return transactions().complete(config, apply);
}

CGError cancelConfiguration(CGDisplayConfigRef config) {
    return transactions().close(config) ? kCGErrorSuccess : kCGErrorIllegalArgument;
}

// Switching a display off and on is what RandR does with CRTCs: always there.
bool switchAvailable() {
    return true;
}

// Nothing is compared yet: the server keeps a display's settings while it is off.
bool settingsLost(CGDirectDisplayID, char*, size_t) {
    return false;
}

// Connected outputs, with a CRTC or without one (switched off), named as xrandr names them.
CGError connectedDisplays(uint32_t maxDisplays, TovrelConnectedDisplay* displays,
                          uint32_t* displayCount) {
    if (displayCount == nullptr) {
        return kCGErrorIllegalArgument;
    }
    *displayCount = 0;
    CGError code = kCGErrorSuccess;
    const ServerState* state = currentState(true, code);
    if (state == nullptr) {
        return code;
    }
    *displayCount = StandinDisplays::fillCallersArray(
        state->outputs | std::views::filter(&Output::connected), maxDisplays, displays,
        [&](const Output& output) {
            TovrelConnectedDisplay entry{};
            entry.id = output.id;
            entry.online = state->showing(output) != nullptr;
            TovrelCopyDisplayName(entry.name, sizeof entry.name, output.name.c_str());
            return entry;
        });
    return kCGErrorSuccess;
}

constexpr TovrelDisplayBackend x11Backend{
    getOnlineDisplayList, mainDisplayID,   displayBounds,     displayMirrorsDisplay,
    beginConfiguration,   configureOrigin, configureEnabled,  completeConfiguration,
    cancelConfiguration,  switchAvailable, connectedDisplays, settingsLost,
};

} // namespace
} // namespace X11Displays

extern "C" __attribute__((visibility("default"))) const TovrelDisplayBackend*
TovrelDisplaysOpen(void) {
    X11Displays::connection = X11Displays::Connection::open();
    return X11Displays::connection != nullptr ? &X11Displays::x11Backend : nullptr;
}

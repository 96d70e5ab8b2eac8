// The display services over an X server through RandR: the census from one grabbed read of the
// server, and transactions applied under a grab with a roll-back, so that every X client sees
// either the arrangement before or the one after, never half of a change.
#include "arrangement_change.hpp"
#include "connection.hpp"
#include "server_state.hpp"

#include <tovrel/standin/display_backend.h>

#include <atomic>
#include <chrono>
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
    const auto displays = state->online();
    uint32_t count = 0;
    for (const xcb_randr_output_t display : displays) {
        if (onlineDisplays != nullptr) {
            if (count == maxDisplays) {
                break;
            }
            onlineDisplays[count] = display;
        }
        ++count;
    }
    *displayCount = count;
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

struct Transaction {
    std::vector<Change> changes;
};

class OpenTransactions {
public:
    Transaction* open() {
        auto* transaction = new Transaction;
        const std::lock_guard lock(mutex_);
        open_.insert(transaction);
        return transaction;
    }
    Transaction* find(CGDisplayConfigRef config) {
        const std::lock_guard lock(mutex_);
        const auto found = open_.find(reinterpret_cast<Transaction*>(config));
        return found == open_.end() ? nullptr : *found;
    }
    void close(Transaction* transaction) {
        {
            const std::lock_guard lock(mutex_);
            open_.erase(transaction);
        }
        delete transaction;
    }

private:
    std::mutex mutex_;
    std::unordered_set<Transaction*> open_;
};

OpenTransactions& transactions() {
    static OpenTransactions instance;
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
    *config = reinterpret_cast<CGDisplayConfigRef>(transactions().open());
    return kCGErrorSuccess;
}

// A change names an output of the server; switching on needs it connected.
CGError addChange(CGDisplayConfigRef config, const Change& change, bool switchingOn) {
    Transaction* transaction = transactions().find(config);
    if (transaction == nullptr) {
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
    if (switchingOn && !output->connected) {
        return kCGErrorFailure; // the display is gone
    }
    transaction->changes.push_back(change);
    return kCGErrorSuccess;
}

CGError configureOrigin(CGDisplayConfigRef config, CGDirectDisplayID display, int32_t x,
                        int32_t y) {
    return addChange(config, Change{Change::Kind::origin, display, x, y, false}, false);
}

CGError configureEnabled(CGDisplayConfigRef config, CGDirectDisplayID display, bool enabled) {
    return addChange(config, Change{Change::Kind::enabled, display, 0, 0, enabled}, enabled);
}

// What the outputs about to be switched on recorded when they were switched off.
std::map<xcb_randr_output_t, SavedMode> readSavedModes(const ServerState& state,
                                                       const std::vector<Change>& changes) {
    std::map<xcb_randr_output_t, xcb_randr_get_output_property_cookie_t> asked;
    for (const Change& change : changes) {
        const Output* output = state.output(change.display);
        if (change.kind == Change::Kind::enabled && change.enabled && output != nullptr &&
            state.showing(*output) == nullptr && !asked.contains(output->id)) {
            asked[output->id] = xcb_randr_get_output_property(connection->get(), output->id,
                                                              connection->savedModeAtom(),
                                                              XCB_ATOM_INTEGER, 0, 4, 0, 0);
        }
    }
    std::map<xcb_randr_output_t, SavedMode> saved;
    for (const auto& [output, cookie] : asked) {
        const auto reply = connection->reply<xcb_randr_get_output_property_reply_t>(cookie);
        if (!reply || (*reply)->format != 32 || (*reply)->num_items != 4) {
            continue; // nothing recorded: the preferred mode
        }
        const auto* data = reinterpret_cast<const std::uint32_t*>(
            xcb_randr_get_output_property_data(reply->get()));
        saved[output] =
            SavedMode{data[0], static_cast<std::uint16_t>(data[1]),
                      static_cast<std::int32_t>(data[2]), static_cast<std::int32_t>(data[3])};
    }
    return saved;
}

// Applies the changes under one grab: reads the starting state, puts the new arrangement on the
// server, and on any refused request puts every CRTC, the screen size and the primary output
// back as they were.
CGError apply(const std::vector<Change>& changes) {
    const QuietPipe quiet;
    const Connection::Grab grab(*connection);
    const auto start = readServerState(*connection, true);
    if (!start) {
        return start.error();
    }
    const auto target = changedArrangement(*start, changes, readSavedModes(*start, changes));
    if (!target) {
        return target.error();
    }
    const CGError code = applyArrangement(*connection, *start, *target);
    if (code != kCGErrorSuccess && !connection->lost()) {
        if (const auto now = readServerState(*connection, true)) {
            applyArrangement(*connection, *now, currentArrangement(*start));
        }
    }
    ownChanges.fetch_add(1);
    return code;
}

CGError completeConfiguration(CGDisplayConfigRef config, CGConfigureOption) {
    Transaction* transaction = transactions().find(config);
    if (transaction == nullptr) {
        return kCGErrorIllegalArgument;
    }
    // Completion ends the transaction whatever happens; no cancel follows it. Either option
    // lasts as long as the X server's own configuration does.
    const CGError code = apply(transaction->changes);
    transactions().close(transaction);
    return code;
}

CGError cancelConfiguration(CGDisplayConfigRef config) {
    Transaction* transaction = transactions().find(config);
    if (transaction == nullptr) {
        return kCGErrorIllegalArgument;
    }
    transactions().close(transaction);
    return kCGErrorSuccess;
}

// Switching a display off and on is what RandR does with CRTCs: always there.
bool switchAvailable() {
    return true;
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
    uint32_t count = 0;
    for (const Output& output : state->outputs) {
        if (!output.connected) {
            continue;
        }
        if (displays != nullptr) {
            if (count == maxDisplays) {
                break;
            }
            TovrelConnectedDisplay& entry = displays[count];
            entry = TovrelConnectedDisplay{};
            entry.id = output.id;
            entry.online = state->showing(output) != nullptr;
            TovrelCopyDisplayName(entry.name, sizeof entry.name, output.name.c_str());
        }
        ++count;
    }
    *displayCount = count;
    return kCGErrorSuccess;
}

constexpr TovrelDisplayBackend x11Backend{
    getOnlineDisplayList, mainDisplayID,   displayBounds,     displayMirrorsDisplay,
    beginConfiguration,   configureOrigin, configureEnabled,  completeConfiguration,
    cancelConfiguration,  switchAvailable, connectedDisplays,
};

} // namespace
} // namespace X11Displays

extern "C" __attribute__((visibility("default"))) const TovrelDisplayBackend*
TovrelDisplaysOpen(void) {
    X11Displays::connection = X11Displays::Connection::open();
    return X11Displays::connection != nullptr ? &X11Displays::x11Backend : nullptr;
}

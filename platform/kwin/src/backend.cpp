// The display services over KWin's output management: the census from KWin's output devices
// brought up to date by a round trip, and a transaction sent as one configuration that KWin
// applies whole or refuses, so that every client sees either the arrangement before or the one
// after, never half of a change.
#include "arrangement_change.hpp"
#include "kwin_outputs.hpp"
#include "server_state.hpp"

#include <tovrel/standin/callers_array.hpp>
#include <tovrel/standin/display_backend.h>
#include <tovrel/standin/open_transactions.hpp>

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_set>

namespace KWinDisplays {
namespace {

KWinOutputs* outputs = nullptr; // set once, before the table is handed out

// One caller at a time talks to KWin: libwayland's event handling is not shared across threads
// here, and the state it fills in is one.
std::mutex& kwinLock() {
    static std::mutex lock;
    return lock;
}

// Displays this process has seen, so that switching on one that has gone since says so.
std::set<CGDirectDisplayID>& seenDisplays() {
    static std::set<CGDirectDisplayID> seen;
    return seen;
}

// ---- The census.

// The reads of one operation (the list, then main, bounds and mirroring) answer from one state.
// It stays good while KWin reports no change; after a change it still serves the reads that
// follow its list closely, so that they agree with that list.
constexpr std::chrono::milliseconds censusSpan{500};

std::uint64_t ownChanges = 0; // transactions this process applied; under kwinLock()

struct Census {
    ServerState state;
    Clock::time_point taken;
    std::uint64_t generation = 0;
    std::uint64_t ownChanges = 0;
    bool changedSince = false;
};

thread_local std::optional<Census> census;

// The state to answer from, with kwinLock() held: a fresh one when `fresh`, else the last one
// while it still serves.
const ServerState* currentState(bool fresh, CGError& code) {
    code = kCGErrorSuccess;
    if (!fresh && census && census->ownChanges == ownChanges) {
        census->changedSince = census->changedSince || outputs->changedSince(census->generation);
        if (!census->changedSince || Clock::now() - census->taken < censusSpan) {
            return &census->state;
        }
    }
    if (const CGError refreshed = outputs->refresh(); refreshed != kCGErrorSuccess) {
        census.reset();
        code = refreshed;
        return nullptr;
    }
    census = Census{outputs->state(), Clock::now(), outputs->generation(), ownChanges, false};
    for (const Output& output : census->state.outputs) {
        seenDisplays().insert(output.id);
    }
    return &census->state;
}

CGError getOnlineDisplayList(uint32_t maxDisplays, CGDirectDisplayID* onlineDisplays,
                             uint32_t* displayCount) {
    if (displayCount == nullptr) {
        return kCGErrorIllegalArgument;
    }
    *displayCount = 0;
    const std::lock_guard lock(kwinLock());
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
    const std::lock_guard lock(kwinLock());
    CGError code = kCGErrorSuccess;
    const ServerState* state = currentState(false, code);
    return state != nullptr ? state->main() : 0;
}

CGRect displayBounds(CGDirectDisplayID display) {
    const std::lock_guard lock(kwinLock());
    CGError code = kCGErrorSuccess;
    const ServerState* state = currentState(false, code);
    return state != nullptr ? state->bounds(display).value_or(CGRect{}) : CGRect{};
}

// KWin's output management tells of no mirroring: each output shows a desktop of its own.
CGDirectDisplayID displayMirrorsDisplay(CGDirectDisplayID) {
    return 0;
}

CGError connectedDisplays(uint32_t maxDisplays, TovrelConnectedDisplay* displays,
                          uint32_t* displayCount) {
    if (displayCount == nullptr) {
        return kCGErrorIllegalArgument;
    }
    *displayCount = 0;
    const std::lock_guard lock(kwinLock());
    CGError code = kCGErrorSuccess;
    const ServerState* state = currentState(true, code);
    if (state == nullptr) {
        return code;
    }
    *displayCount = StandinDisplays::fillCallersArray(
        state->outputs, maxDisplays, displays, [](const Output& output) {
            TovrelConnectedDisplay entry{};
            entry.id = output.id;
            entry.online = output.enabled;
            const std::string& name = output.name.empty() ? output.model : output.name;
            TovrelCopyDisplayName(entry.name, sizeof entry.name, name.c_str());
            TovrelCopyDisplayName(entry.description, sizeof entry.description,
                                  output.model.c_str());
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
    *config = nullptr;
    {
        const std::lock_guard lock(kwinLock());
        if (outputs->lost()) {
            return lostCode;
        }
    }
    *config = transactions().open();
    return kCGErrorSuccess;
}

// A change names an output KWin has; switching on one that this process saw but KWin no longer
// has is switching on a display that is gone.
CGError addChange(CGDisplayConfigRef config, const Change& change) {
    if (!transactions().contains(config)) {
        return kCGErrorIllegalArgument;
    }
    const std::lock_guard lock(kwinLock());
    CGError code = kCGErrorSuccess;
    const ServerState* state = currentState(false, code);
    if (state == nullptr) {
        return code;
    }
    if (state->output(change.display) == nullptr) {
        return seenDisplays().contains(change.display) ? StandinDisplays::missingDisplayCode(change)
                                                       : kCGErrorIllegalArgument;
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

// Works out the configuration from KWin's state of now and sends it as one.
CGError apply(const std::vector<Change>& changes) {
    const std::lock_guard lock(kwinLock());
    if (const CGError refreshed = outputs->refresh(); refreshed != kCGErrorSuccess) {
        return refreshed;
    }
    const auto configuration = changedConfiguration(outputs->state(), changes);
    if (!configuration) {
        return configuration.error();
    }
    const CGError code = outputs->apply(*configuration);
    ++ownChanges;
    return code;
}

// Either option lasts as long as KWin's own configuration does.
CGError completeConfiguration(CGDisplayConfigRef config, CGConfigureOption) {
    return transactions().complete(config, apply);
}

CGError cancelConfiguration(CGDisplayConfigRef config) {
    return transactions().close(config) ? kCGErrorSuccess : kCGErrorIllegalArgument;
}

// Switching an output off and on is part of KWin's output management: always there.
bool switchAvailable() {
    return true;
}

// Nothing is compared yet: the server keeps a display's settings while it is off.
bool settingsLost(CGDirectDisplayID, char*, size_t) {
    return false;
}

constexpr TovrelDisplayBackend kwinBackend{
    getOnlineDisplayList, mainDisplayID,   displayBounds,     displayMirrorsDisplay,
    beginConfiguration,   configureOrigin, configureEnabled,  completeConfiguration,
    cancelConfiguration,  switchAvailable, connectedDisplays, settingsLost,
};

} // namespace
} // namespace KWinDisplays

extern "C" __attribute__((visibility("default"))) const TovrelDisplayBackend*
TovrelDisplaysOpen(void) {
    // Kept for the life of the process, like the table that uses it.
    static KWinDisplays::KWinOutputs* const opened = KWinDisplays::KWinOutputs::open().release();
    KWinDisplays::outputs = opened;
    return opened != nullptr ? &KWinDisplays::kwinBackend : nullptr;
}

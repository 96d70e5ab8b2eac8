// The table of the display services over one back end: the same census rules, transactions,
// codes and lines on every server. One caller at a time talks to the back end, so that its
// census and its records change in one order.
#include "census_cache.hpp"

#include <tovrel/shell/display_server.hpp>
#include <tovrel/standin/callers_array.hpp>

#include <mutex>

namespace DisplayShell {
namespace {

using CensusCache::Use;

// The back end and what it is called, bound once when the module opens.
struct Bound {
    std::unique_ptr<Server> server;
    std::string name;
    std::chrono::seconds replyLimit{5};
    std::string whyNot;
};

// Never destroyed: a thread may still be in a call while the process exits.
Bound& bound() {
    static Bound& instance = *new Bound;
    return instance;
}

std::mutex& serverLock() {
    static std::mutex lock;
    return lock;
}

// How often a change that another client overtook is worked out again from the arrangement of
// then before it is answered as refused.
constexpr int outdatedLimit = 5;

const Census* current(Use use, CGError& code) {
    return CensusCache::current(*bound().server, use, code);
}

// ---- The census.

// A list into the caller's array: the count first set to 0, so that a failed read leaves none.
template <typename Fill>
CGError listInto(uint32_t* displayCount, Fill fill) {
    if (displayCount == nullptr) {
        return kCGErrorIllegalArgument;
    }
    *displayCount = 0;
    const std::lock_guard lock(serverLock());
    CGError code = kCGErrorSuccess;
    const Census* census = current(Use::list, code);
    if (census == nullptr) {
        return code;
    }
    *displayCount = fill(*census);
    return kCGErrorSuccess;
}

CGError getOnlineDisplayList(uint32_t maxDisplays, CGDirectDisplayID* onlineDisplays,
                             uint32_t* displayCount) {
    return listInto(displayCount, [&](const Census& census) {
        return StandinDisplays::fillCallersArray(census.online(), maxDisplays, onlineDisplays,
                                                 [](CGDirectDisplayID id) { return id; });
    });
}

CGError connectedDisplays(uint32_t maxDisplays, TovrelConnectedDisplay* displays,
                          uint32_t* displayCount) {
    return listInto(displayCount, [&](const Census& census) {
        return StandinDisplays::fillCallersArray(
            census.displays, maxDisplays, displays, [](const Display& display) {
                TovrelConnectedDisplay entry{};
                entry.id = display.id;
                entry.online = display.online;
                TovrelCopyDisplayName(entry.name, sizeof entry.name, display.name.c_str());
                TovrelCopyDisplayName(entry.description, sizeof entry.description,
                                      display.description.c_str());
                return entry;
            });
    });
}

CGDirectDisplayID mainDisplayID() {
    const std::lock_guard lock(serverLock());
    CGError code = kCGErrorSuccess;
    const Census* census = current(Use::serving, code);
    return census != nullptr ? census->main : 0;
}

CGRect displayBounds(CGDirectDisplayID display) {
    const std::lock_guard lock(serverLock());
    CGError code = kCGErrorSuccess;
    const Census* census = current(Use::serving, code);
    return census != nullptr ? census->bounds(display).value_or(CGRect{}) : CGRect{};
}

CGDirectDisplayID displayMirrorsDisplay(CGDirectDisplayID display) {
    const std::lock_guard lock(serverLock());
    CGError code = kCGErrorSuccess;
    const Census* census = current(Use::serving, code);
    const Display* shown = census != nullptr ? census->display(display) : nullptr;
    return shown != nullptr && shown->online ? shown->mirrors : 0;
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

// A change names a display the server has connected now; one it has not (gone, or never there)
// is answered by the one rule of every server.
CGError addChange(CGDisplayConfigRef config, const Change& change) {
    if (!transactions().contains(config)) {
        return kCGErrorIllegalArgument;
    }
    const std::lock_guard lock(serverLock());
    CGError code = kCGErrorSuccess;
    const Census* census = current(Use::serving, code);
    if (census == nullptr) {
        return code;
    }
    if (census->display(change.display) == nullptr) {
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

// The code a caller gets for what became of a change; a change without an answer in time is
// said in one line, whatever came of it.
CGError codeOf(const Applied& applied) {
    const Bound& server = bound();
    switch (applied.outcome) {
    case Outcome::done:
        return kCGErrorSuccess;
    case Outcome::refused:
        return applied.refusal;
    case Outcome::outdated:
        return refusedCode;
    case Outcome::notSent:
        return lostCode;
    case Outcome::notMade:
        return StandinDisplays::silentChangeCode(server.name, server.replyLimit,
                                                 StandinDisplays::AfterSilence::notMade);
    case Outcome::unknown:
        return StandinDisplays::silentChangeCode(server.name, server.replyLimit,
                                                 StandinDisplays::AfterSilence::unknown);
    }
    return lostCode;
}

CGError apply(const std::vector<Change>& changes, CGConfigureOption option) {
    const std::lock_guard lock(serverLock());
    for (int attempt = 1;; ++attempt) {
        Applied applied = bound().server->apply(changes, option);
        CensusCache::noteOwnChange(applied.outcome == Outcome::done ? std::move(applied.shownThen)
                                                                    : std::nullopt);
        if (applied.outcome != Outcome::outdated || attempt == outdatedLimit) {
            return codeOf(applied);
        }
    }
}

CGError completeConfiguration(CGDisplayConfigRef config, CGConfigureOption option) {
    return transactions().complete(
        config, [option](const std::vector<Change>& changes) { return apply(changes, option); });
}

CGError cancelConfiguration(CGDisplayConfigRef config) {
    return transactions().close(config) ? kCGErrorSuccess : kCGErrorIllegalArgument;
}

// Switching a display off and on is part of what every server here offers.
bool switchAvailable() {
    // Asked when the enable switch is bound, which may be long before the first read (the guard
    // binds it at its start and reads hours later, after other processes have changed the
    // arrangement).
    CensusCache::forgetOpeningRead();
    return true;
}

bool settingsLost(CGDirectDisplayID display, char* what, size_t whatSize) {
    const std::lock_guard lock(serverLock());
    return StandinDisplays::answerSettingsLost(
        bound().server->settingsLacking(display, CensusCache::serves()), what, whatSize);
}

constexpr TovrelDisplayBackend table{
    getOnlineDisplayList, mainDisplayID,   displayBounds,     displayMirrorsDisplay,
    beginConfiguration,   configureOrigin, configureEnabled,  completeConfiguration,
    cancelConfiguration,  switchAvailable, connectedDisplays, settingsLost,
};

} // namespace

const TovrelDisplayBackend* open(Opener opener) {
    // Each opening looks whether the server is there now and answers so. The first back end
    // found is the one this process works with, however often its server goes away and comes
    // back; kept for the life of the process, like the table that uses it.
    Opened found = opener();
    const std::lock_guard lock(serverLock());
    Bound& server = bound();
    if (found.server == nullptr) {
        server.whyNot = found.whyNot.empty() ? "no answer" : std::move(found.whyNot);
        return nullptr;
    }
    server.whyNot.clear();
    if (server.server == nullptr) {
        server.server = std::move(found.server);
        server.name = std::move(found.name);
        server.replyLimit = found.replyLimit;
    }
    if (found.firstCensus) {
        CensusCache::keepOpeningRead(std::move(*found.firstCensus));
    }
    return &table;
}

const char* whyNot() {
    return bound().whyNot.c_str();
}

} // namespace DisplayShell

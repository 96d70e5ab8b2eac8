#include "census_cache.hpp"

#include <atomic>

namespace DisplayShell::CensusCache {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::uint64_t> ownChanges{0}; // changes this process applied, from any thread

struct Kept {
    Census census;
    Clock::time_point taken;
    std::uint64_t ownChanges = 0;
    bool forNextList = false; // read a moment ago for the list that comes next
};

thread_local std::optional<Kept> kept;

} // namespace

bool serves() {
    return kept && kept->ownChanges == ownChanges.load() && Clock::now() - kept->taken < span;
}

const Census* current(Server& server, Use use, CGError& code) {
    code = kCGErrorSuccess;
    if (serves() && (use == Use::serving || kept->forNextList)) {
        if (use == Use::list) {
            kept->forNextList = false;
        }
        return &kept->census;
    }
    const std::uint64_t changes = ownChanges.load();
    Read read = server.read();
    if (!read) {
        kept.reset();
        code = read.error();
        return nullptr;
    }
    kept = Kept{std::move(*read), Clock::now(), changes, false};
    return &kept->census;
}

void noteOwnChange(std::optional<Census> shownThen) {
    const std::uint64_t changes = ownChanges.fetch_add(1) + 1;
    if (shownThen) {
        kept = Kept{std::move(*shownThen), Clock::now(), changes, true};
    } else {
        kept.reset();
    }
}

void keepOpeningRead(Census census) {
    kept = Kept{std::move(census), Clock::now(), ownChanges.load(), true};
}

void forgetOpeningRead() {
    if (kept) {
        kept->forNextList = false;
    }
}

} // namespace DisplayShell::CensusCache

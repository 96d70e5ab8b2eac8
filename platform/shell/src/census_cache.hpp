// The census an operation answers from. The reads of one operation (a list, then the main
// display, bounds and mirroring) answer from the state its list read, so that they agree with
// each other, for as long as they follow it closely and this process changed nothing since: a
// census kept longer could miss another client's change. A list reads afresh, except where the
// state was read a moment ago for it: while opening, or by this process's own change once made.
#pragma once

#include <tovrel/shell/display_server.hpp>

namespace DisplayShell::CensusCache {

constexpr std::chrono::milliseconds span{500};

enum class Use {
    list,    // a list of displays: a fresh read, or one read for it a moment ago, once
    serving, // what follows a list: the last census while it serves
};

// The census to answer from, read from `server` when none serves; null with `code` when the read
// failed.
const Census* current(Server& server, Use use, CGError& code);

// Whether the census of this thread still serves the reads that follow its list.
bool serves();

// This process applied a change: the census of before no longer serves; what the server showed
// once the change was made (when the back end read it) answers the next list.
void noteOwnChange(std::optional<Census> shownThen);

// The state read while the module opened, for the first list.
void keepOpeningRead(Census census);

// The enable switch was bound, which may come long before the first read: the state read at the
// opening answers nothing after it.
void forgetOpeningRead();

} // namespace DisplayShell::CensusCache

#pragma once

#include "configuration.hpp"
#include "session_record.hpp"

// The session record around one change: what the heads it switches off showed is kept before the
// change is applied, and once it is made, what has served is dropped and what was lost is noted.
// What goes wrong with the record is said on standard error, once for each change that it
// concerns.
namespace WlrootsDisplays {

// Whether `configuration` switches a head of `heads` on or off: only then does the record matter.
bool switchesAHead(const Heads& heads, const Configuration& configuration);

// Says what is wrong with the record `read` gave, before a change that switches heads; a damaged
// one is replaced, since what it kept is lost either way.
void sayRecordProblem(const SessionRecordRead& read);

// The record after `configuration`: what each head it switches off showed, kept for whoever
// switches it on.
SessionRecord keptAfter(const Heads& heads, const Configuration& configuration,
                        SessionRecord record);

// Writes `kept` where it differs from what `read` gave; false, said where the record had no
// problem before, when it could not be written.
bool writeKept(const SessionRecord& kept, const SessionRecordRead& read);

// After a change was applied: what the record kept and a head now shows has served; a head
// switched on without a kept entry while the record could not be trusted has lost its settings
// (in the record, and in `lostHere` for when the record cannot keep that either), and one
// switched off has them kept anew.
void noteApplied(const Heads& before, const Heads& after, const Configuration& configuration,
                 SessionRecord kept, const SessionRecordRead& read, bool keptWritten,
                 LostHeads& lostHere);

} // namespace WlrootsDisplays

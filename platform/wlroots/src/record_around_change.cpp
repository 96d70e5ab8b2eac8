/*
 * Carries the session record through one change of configuration. keptAfter needs the heads as
 * they were before the change, because it takes settings only from heads still enabled; writeKept
 * then stores the result. noteApplied compares the heads before and after, and settles which
 * entries have served and which heads lost theirs. The same SessionRecordRead serves throughout as
 * the baseline: it tells whether a write is needed and whether a problem was known beforehand.
 */
#include "record_around_change.hpp"

#include <tovrel/standin/display_rules.hpp>

#include <algorithm>

namespace WlrootsDisplays {
namespace {

void say(const std::string& text) {
    StandinDisplays::sayLine(text);
}

std::string recordName() {
    const std::filesystem::path path = sessionRecordPath();
    return path.empty() ? "the wlroots session record"
                        : "the wlroots session record " + path.string();
}

} // namespace

// A setting whose head is no longer among `heads` does not count as a switch.
bool switchesAHead(const Heads& heads, const Configuration& configuration) {
    return std::ranges::any_of(configuration, [&](const HeadSetting& setting) {
        const Head* head = heads.head(setting.id);
        return head != nullptr && head->enabled != setting.enabled;
    });
}

void sayRecordProblem(const SessionRecordRead& read) {
    // The write comes before the message, which reports how it went. The replacement keeps no
    // settings but carries the noted losses over.
    const bool replaced = read.damaged && writeSessionRecord(sessionRecordPath(), {}, read.lost);
    say(recordName() + " " + read.problem +
        (!read.damaged ? ""
         : replaced    ? "; it is replaced"
                       : "; it cannot be replaced") +
        ": a head switched on without what it kept comes back in its preferred mode, scale 1 "
        "and no rotation, and is not restored");
}

bool writeKept(const SessionRecord& kept, const SessionRecordRead& read) {
    if (kept == read.kept) {
        return true;
    }
    const bool written = writeSessionRecord(sessionRecordPath(), kept, read.lost);
    // With a problem already known from reading, the failure is returned without this second
    // message.
    if (!written && read.problem.empty()) {
        say(recordName() + " cannot be written: the heads switched off now come back without "
                           "their mode, scale and rotation, and are not restored");
    }
    return written;
}

SessionRecord keptAfter(const Heads& heads, const Configuration& configuration,
                        SessionRecord record) {
    for (const HeadSetting& setting : configuration) {
        const Head* head = heads.head(setting.id);
        // A head that is already off is passed over, so the entry from when it went off survives.
        if (head != nullptr && head->enabled && !setting.enabled) {
            if (const auto settings = settingsOf(*head)) {
                record[head->id] = *settings;
            }
        }
    }
    return record;
}

void noteApplied(const Heads& before, const Heads& after, const Configuration& configuration,
                 SessionRecord kept, const SessionRecordRead& read, bool keptWritten,
                 LostHeads& lostHere) {
    LostHeads lost = read.lost;
    for (const HeadSetting& setting : configuration) {
        const Head* earlier = before.head(setting.id);
        if (earlier == nullptr || earlier->enabled == setting.enabled) {
            continue;
        }
        if (!setting.enabled) {
            // An earlier loss is forgotten only when the new settings really reached the record;
            // otherwise the note stays.
            if (keptWritten) {
                lost.erase(setting.id);
                lostHere.erase(setting.id);
            }
        } else if (!read.problem.empty() && !read.kept.contains(setting.id)) {
            // The record had a problem and held nothing for this head, so the reason is noted in
            // both places.
            const std::string why = recordName() + " " + read.problem;
            lost[setting.id] = why;
            lostHere[setting.id] = why;
        }
    }
    bool changed = lost != read.lost;
    for (const Head& head : after.heads) {
        const Head* earlier = before.head(head.id);
        const auto entry = kept.find(head.id);
        // An entry stays while its head is off, is new since the change, or still lacks something
        // the entry holds.
        if (!head.enabled || earlier == nullptr || entry == kept.end() ||
            !lostSettings(head, entry->second).empty()) {
            continue;
        }
        // Back on, or on before without them (a compositor restarted with its defaults).
        if (!earlier->enabled || !lostSettings(*earlier, entry->second).empty()) {
            kept.erase(entry);
            changed = true;
        }
    }
    // Entries and losses go out in one write, made only when either changed here.
    if (changed && !writeSessionRecord(sessionRecordPath(), kept, lost) && read.problem.empty()) {
        say(recordName() + " cannot be written: what it keeps of switched-off heads is out of "
                           "date");
    }
}

} // namespace WlrootsDisplays

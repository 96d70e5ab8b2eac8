#pragma once

#include "heads.hpp"
#include "session_record.hpp"

#include <tovrel/standin/open_transactions.hpp>

#include <expected>
#include <optional>
#include <vector>

// A transaction's changes turned into one whole configuration of every head, as the wlroots
// output management takes it.
namespace WlrootsDisplays {

struct HeadSetting {
    CGDirectDisplayID id = 0;
    bool enabled = false;
    // While enabled: the compositor's layout position, the mode (none: the compositor picks
    // one, for a head it forgot everything of), transform and scale.
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::optional<Mode> mode;
    std::int32_t transform = 0;
    double scale = 1;

    bool operator==(const HeadSetting&) const = default;
};

using Configuration = std::vector<HeadSetting>; // every head, in the compositor's order

using Change = StandinDisplays::Change; // one change of a transaction, as the caller made it

// The configuration that keeps every head as it is.
Configuration currentConfiguration(const Heads& heads);

// The configuration after `changes`, applied in order to `heads`. A head switched on gets what
// the session record kept for it (else its current or preferred mode) and a place to the right
// of the others unless an origin names it; then the main display is settled as the state-file
// back end does it, and the arrangement is moved so that the main display sits at the layout's
// (0, 0), which is what makes it main here. A head on without what the record kept for it gets
// that back when a change names it. An arrangement with no head on is refused
// (kCGErrorCannotComplete); a change naming a head the compositor no longer has gives the code
// it would have given when it was added.
std::expected<Configuration, CGError> changedConfiguration(const Heads& heads,
                                                           const std::vector<Change>& changes,
                                                           const SessionRecord& kept);

// `configuration` without the heads that `heads` no longer has: a head unplugged (or a virtual
// one that died with its client) during a change is neither waited for nor sent again.
Configuration stillPresent(const Heads& heads, const Configuration& configuration);

// As shows(), but a head that `configuration` leaves on where `before` had it may stand
// elsewhere: some compositors (labwc) place the others anew when a head goes off or changes
// size, and that place is theirs, not one that was asked for.
bool showsAsAsked(const Heads& before, const Heads& heads, const Configuration& configuration);

// Whether `configuration` has a head on: none that leaves every head off is ever sent.
bool anyEnabled(const Configuration& configuration);

// `changes` without the origins and switch-offs of heads that `heads` no longer has: there is
// nothing left of them to place or switch off. A switch-on of such a head stays, and fails.
std::vector<Change> withoutVanished(const Heads& heads, const std::vector<Change>& changes);

// Whether the compositor's heads show `configuration`: on and off as asked, and each enabled
// head at its position, in its mode's size, transform and scale.
bool shows(const Heads& heads, const Configuration& configuration);

} // namespace WlrootsDisplays

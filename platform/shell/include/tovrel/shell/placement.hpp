// Where a change puts each display, worked out the same way on every server: in the display
// services' coordinates, before a back end turns the outcome into its server's settings.
#pragma once

#include <tovrel/standin/open_transactions.hpp>

#include <CoreGraphics/CoreGraphics.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

namespace DisplayShell {

struct Size {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// A display while a change is worked out: whether it is on, and while it is, where it is and the
// size it takes.
struct Placed {
    CGDirectDisplayID id = 0;
    bool enabled = false;
    std::int64_t x = 0;
    std::int64_t y = 0;
    Size size;
};

// What a back end's own settings make of a change, for the display `placed[index]` names.
struct PlacementSteps {
    // Switched on: gives it the settings it comes back with and says the size they take; a code
    // fails the whole change.
    std::function<std::expected<Size, CGError>(std::size_t index)> switchOn;
    // Switched off; may be empty.
    std::function<void(std::size_t index)> switchedOff;
    // An enabled display given an origin: the size it takes from now, where the back end gives
    // it settings again; may be empty.
    std::function<Size(std::size_t index)> moved;
};

// Moves every display of `placed` by one amount so that `main` is at (0, 0): the display
// services' coordinates from a server's. Unmoved when `main` is not among them.
void placeFromMain(std::vector<Placed>& placed, CGDirectDisplayID main);

// Applies `changes` in order to `placed`. An origin moves an enabled display and waits for a
// switched-off one to be switched on; a display switched on without one goes to the right of the
// others, level with the top one (to (0, 0) when no other is on). A change naming a display that
// `placed` lacks (gone since it was added) gives the code it would have given then.
std::expected<void, CGError> placeChanges(std::vector<Placed>& placed,
                                          const std::vector<StandinDisplays::Change>& changes,
                                          const PlacementSteps& steps);

// The main display once `placed` is changed, as the Mac settles it: an enabled display at (0, 0),
// the first of `tryFirst` that is one, else the first in `placed`; else `oldMain` while it is on;
// else the first enabled display. Null when none is on.
const Placed* settledMain(const std::vector<Placed>& placed,
                          const std::vector<CGDirectDisplayID>& tryFirst,
                          CGDirectDisplayID oldMain);

} // namespace DisplayShell

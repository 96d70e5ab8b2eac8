#pragma once

#include "saved_mode.hpp"
#include "server_state.hpp"

#include <tovrel/standin/open_transactions.hpp>

#include <map>
#include <set>

// A transaction's changes turned into a new arrangement of CRTCs, and that arrangement put on
// the server, all or nothing.
namespace X11Displays {

using Change = StandinDisplays::Change;

struct CrtcConfig {
    std::int16_t x = 0;
    std::int16_t y = 0;
    xcb_randr_mode_t mode = 0; // 0: off
    std::uint16_t rotation = XCB_RANDR_ROTATION_ROTATE_0;
    std::vector<xcb_randr_output_t> outputs;
    std::uint16_t width = 0; // as it shows on the screen: rotation and transform included
    std::uint16_t height = 0;
    Panning panning;
    Transform transform;

    bool operator==(const CrtcConfig&) const = default;
};

struct Arrangement {
    std::map<xcb_randr_crtc_t, CrtcConfig> crtcs; // every CRTC of the server
    std::uint16_t screenWidth = 0;
    std::uint16_t screenHeight = 0;
    xcb_randr_output_t primary = 0;
    // Recorded on the outputs before they are switched off.
    std::map<xcb_randr_output_t, SavedMode> saved;
    // Outputs whose records go, once the rest is done: they are on.
    std::set<xcb_randr_output_t> cleared;
};

// The arrangement the server shows now.
Arrangement currentArrangement(const ServerState& state);

// The arrangement after `changes`, applied in order to `state`: switched-on displays get a free
// CRTC, their recorded mode, transform and panning (else the preferred mode) and a free place
// unless an origin names it; a display moves with its panning area, and a mirror set as one;
// then the main display is settled as the state-file back end does it, the whole arrangement
// is shifted so that its top-left corner is at X (0, 0), and the screen is the bounding box.
// `saved` holds the records on the outputs; those that a display switched on here followed (or
// could not read) are cleared; one it could not follow stays, for settingsLost to tell.
// A result with no display on, or larger than the largest screen, is refused.
std::expected<Arrangement, CGError> changedArrangement(const ServerState& state,
                                                       const std::vector<Change>& changes,
                                                       const SavedModes& saved);

// How a change is put on the server: the first is tried first; the second is what a server
// that refused the first takes, since nothing then stands in another's way.
enum class ApplyOrder {
    fewestSteps,         // what keeps each display showing as long as it can
    everyChangeOffFirst, // every changed CRTC off, the screen at its new size, then the rest
};

// Puts `to` on the server, which shows `from`, in an order the server accepts at every step
// (switch-offs, moves that fit the screen as it is, a larger screen, the other CRTCs, the final
// screen size, panning, the primary output), records written first and cleared last: all of it
// sent in one batch, then checked. refusedCode when the server refused any of it (the rest is
// carried out all the same), lostCode when it did not answer in time.
CGError applyArrangement(Connection& connection, const ServerState& from, const Arrangement& to,
                         ApplyOrder order = ApplyOrder::fewestSteps);

} // namespace X11Displays

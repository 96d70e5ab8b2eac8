#pragma once

#include "server_state.hpp"

#include <map>
#include <optional>

// What a display showed when it was switched off, kept on its output (the property
// _TOVREL_SAVED_MODE), so that whichever process switches it back on shows it that way again:
// mode, rotation, transform and panning. A record lives only while its display is off:
// switching the display on deletes it.
namespace X11Displays {

struct SavedMode {
    xcb_randr_mode_t mode = 0;
    std::uint16_t rotation = XCB_RANDR_ROTATION_ROTATE_0;
    std::int32_t x = 0; // X position of the CRTC
    std::int32_t y = 0;
    std::uint16_t width = 0; // as it showed on the screen: rotation and transform included
    std::uint16_t height = 0;
    Panning panning;
    Transform transform;
    // Kept only to tell what a display that came back on without it lacks (settingsLost):
    // never followed, since the display has been on in the meantime.
    bool reportOnly = false;

    bool operator==(const SavedMode&) const = default;
};

// What `crtc` shows now.
SavedMode savedFrom(const Crtc& crtc);

std::vector<std::uint32_t> encode(const SavedMode& saved);

// The records the connected outputs hold: an entry for each output that has the property,
// nothing in it when the property is not a record that this back end wrote.
using SavedModes = std::map<xcb_randr_output_t, std::optional<SavedMode>>;
std::expected<SavedModes, CGError> readSavedModes(Connection& connection, const ServerState& state);

// What a record is worth for switching `output` on with `crtc`.
enum class RecordUse {
    follow,     // it fits: the display shows it again
    unfollowed, // the output lacks its mode or the CRTC its rotation: kept, to tell the loss
    garbage,    // not a record this back end could have written: dropped
};
RecordUse useOf(const SavedMode& record, const Output& output, const Crtc& crtc,
                const ServerState& state);

// What `output` shows when switched on with `crtc`: its record when it is to be followed; else
// the output's preferred mode, unrotated, untransformed, without panning.
SavedMode modeToShow(const std::optional<SavedMode>& record, const Output& output, const Crtc& crtc,
                     const ServerState& state);

// Whether a display that shows `crtc` shows the mode and rotation of `record`.
bool showsRecord(const SavedMode& record, const Crtc& crtc);

} // namespace X11Displays

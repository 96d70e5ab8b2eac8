#pragma once

#include "connection.hpp"

#include <optional>
#include <string>

// What the X server holds of the arrangement, read in one go, and how the display services see
// it: a display is a connected output, online when it has a CRTC; the main display is the
// primary output; coordinates are X positions minus the main display's.
namespace X11Displays {

struct Mode {
    xcb_randr_mode_t id = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

struct Crtc {
    xcb_randr_crtc_t id = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 0; // as it shows on the screen, after rotation
    std::uint16_t height = 0;
    xcb_randr_mode_t mode = 0; // 0: off
    std::uint16_t rotation = XCB_RANDR_ROTATION_ROTATE_0;
    std::vector<xcb_randr_output_t> outputs;
};

struct Output {
    xcb_randr_output_t id = 0;
    bool connected = false;
    xcb_randr_crtc_t crtc = 0;
    std::vector<xcb_randr_crtc_t> possibleCrtcs;
    std::vector<xcb_randr_mode_t> modes; // the preferred ones first
    std::string name;                    // as xrandr shows it: "DP-1", "DUMMY0"
};

// A point in the display services' coordinates.
struct Point {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

struct ServerState {
    xcb_timestamp_t configTimestamp = 0;
    std::vector<Output> outputs; // in the server's order
    std::vector<Crtc> crtcs;
    std::vector<Mode> modes;
    xcb_randr_output_t primary = 0;
    // Read for transactions only.
    std::uint16_t screenWidth = 0;
    std::uint16_t screenHeight = 0;

    const Output* output(xcb_randr_output_t id) const;
    const Crtc* crtc(xcb_randr_crtc_t id) const;
    const Mode* mode(xcb_randr_mode_t id) const;

    // The CRTC showing this output, when it is a display and online.
    const Crtc* showing(const Output& output) const;
    std::vector<xcb_randr_output_t> online() const;
    // The primary output when it is online; else the first online display at X (0, 0); else the
    // first online display; else the primary output.
    xcb_randr_output_t main() const;
    // X position of the main display: where the display services' (0, 0) is.
    Point mainPosition() const;
    std::optional<CGRect> bounds(xcb_randr_output_t display) const;
    // The lowest-numbered other output on the same CRTC, or 0.
    xcb_randr_output_t mirrors(xcb_randr_output_t display) const;
};

// Reads the whole arrangement. The caller holds a grab, so that it is all of one moment.
std::expected<ServerState, CGError> readServerState(Connection& connection, bool withScreen);

} // namespace X11Displays

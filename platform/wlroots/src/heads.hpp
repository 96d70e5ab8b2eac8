#pragma once

#include "hashed_display_ids.hpp"

#include <CoreGraphics/CoreGraphics.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A wlroots compositor's heads as plain values, and how the display services see them: a
// display is a head, online while enabled; wlroots has no primary output, so the main display is
// the enabled head at (0, 0) (else the first enabled head), and coordinates are the compositor's
// minus the main display's position.
namespace WlrootsDisplays {

struct Mode {
    std::int32_t width = 0; // in the output's own pixels, before any transform
    std::int32_t height = 0;
    std::int32_t refresh = 0; // millihertz; 0 when the compositor gives none
    bool preferred = false;

    bool operator==(const Mode&) const = default;
    bool sameSize(const Mode& other) const {
        return width == other.width && height == other.height;
    }
};

struct Head {
    CGDirectDisplayID id = 0;
    std::string name; // the connector, as wlr-randr shows it: HEADLESS-1, DP-1, ...
    std::string description;
    std::string make;
    std::string model;
    std::string serial;
    bool enabled = false;
    std::int32_t x = 0; // the compositor's layout position, while enabled
    std::int32_t y = 0;
    std::int32_t transform = 0; // wl_output's: 0 normal, 1 90, ... 7 flipped 270
    double scale = 1;
    std::vector<Mode> modes;
    // The mode it shows, which may be a custom one; none while switched off.
    std::optional<Mode> current;

    // The second name a person knows it by: the description, else make and model.
    std::string secondName() const;
};

// The size a head with `mode`, `transform` and `scale` takes in the layout: wlroots turns the
// mode, then divides by the scale and drops the fraction.
struct LayoutSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};
LayoutSize layoutSize(const Mode& mode, std::int32_t transform, double scale);

struct Heads {
    std::vector<Head> heads; // in the order the compositor announced them

    const Head* head(CGDirectDisplayID id) const;
    CGDirectDisplayID main() const;
};

// Where an enabled head is in the display services' coordinates, `main` being the main display:
// its layout position less the main one's, in the size its mode takes.
CGRect boundsOf(const Head& head, const Head& main);

// Identifiers from what a head is (make, model, serial) and where (its name), so that every
// process finds the same one, also while it is switched off: 32-bit FNV-1a, never 0, different
// for different heads (a clash is settled in the identities' sorted order).
std::string identityOf(const Head& head);
using TovrelWayland::displayIds;
// Gives each of `heads`, as announced, its identifier.
void assignIds(Heads& heads);

} // namespace WlrootsDisplays

#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One display as the show command sees it.
struct DisplayBox {
    std::uint32_t id;
    double x;
    double y;
    double width;
    double height;
    bool main;
    std::uint32_t mirrorOf; // 0 when it mirrors none
    std::string name;       // empty when the system gives none
    bool online = true;     // false: connected but switched off, with no place or size
};

// The displays drawn as boxes at their places, scaled to fit about `columns` terminal columns
// (cells are taken to be twice as tall as wide), each labelled with its identifier and the main
// display marked with '*'. Displays whose bounds cannot be drawn (not finite, empty) are left
// out of the picture, and so are displays that are switched off.
std::string drawArrangement(const std::vector<DisplayBox>& displays, int columns = 72);

// The same displays as a table: id, name, origin, size, main, mirror; a display that is
// switched off says "off" where its origin would be.
std::string tabulateArrangement(const std::vector<DisplayBox>& displays);

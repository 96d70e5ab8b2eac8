#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace DisplayLayout {

// Membership in a census (at most 32 displays, so a plain search is the cheapest set).
inline bool contains(const std::vector<std::uint32_t>& displays, std::uint32_t display) {
    return std::ranges::find(displays, display) != displays.end();
}

} // namespace DisplayLayout

#pragma once

#include <cstdint>
#include <string>

namespace Platform {

// What `display`, online now, lacks of the mode, scale or rotation it had before it was switched
// off, as one line for people ("DP-1: scale 1 instead of 2"); empty when it has them back or
// nothing is known. On the Mac the window server puts a display's mode back itself.
std::string displaySettingsLost(std::uint32_t display);

} // namespace Platform

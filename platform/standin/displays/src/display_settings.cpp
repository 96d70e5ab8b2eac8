// The settings a display came back without, as the chosen back end tells them.
#include <CoreGraphics/CoreGraphics.h>
#include <tovrel/standin/display_server.h>

#pragma GCC visibility push(default)
#include <tovrel/platform/display_settings.hpp>
#pragma GCC visibility pop

#include <array>

namespace Platform {

std::string displaySettingsLost(std::uint32_t display) {
    std::array<char, 256> what{};
    if (!TovrelStandinDisplaySettingsLost(display, what.data(), what.size())) {
        return {};
    }
    return what[0] != '\0' ? std::string(what.data()) : "display " + std::to_string(display);
}

} // namespace Platform

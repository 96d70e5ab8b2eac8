#include <tovrel/platform/display_settings.hpp>

namespace Platform {

// The window server switches a display on in the mode it had; there is nothing to compare.
std::string displaySettingsLost(std::uint32_t) {
    return {};
}

} // namespace Platform

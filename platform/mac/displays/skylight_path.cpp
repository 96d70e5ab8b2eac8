#include <tovrel/platform/skylight.hpp>

namespace Platform {

std::string skyLightFrameworkPath() {
    return "/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight";
}

} // namespace Platform

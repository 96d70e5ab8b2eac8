#pragma once

#include <string>

namespace Platform {

// Where the private framework with the display-enable switch lives. The caller binds it with
// dlopen and dlsym; a path that cannot be opened means the switch is unavailable.
std::string skyLightFrameworkPath();

} // namespace Platform

// Where the stand-in's display-enable switch library lives: beside this library, in the build
// tree and the install tree alike.
#include <CoreGraphics/CoreGraphics.h>
#include <tovrel/standin/display_server.h>

#pragma GCC visibility push(default)
#include <tovrel/platform/skylight.hpp>
#pragma GCC visibility pop

#include <dlfcn.h>
#include <filesystem>

namespace Platform {

std::string skyLightFrameworkPath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&CGMainDisplayID), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    const std::filesystem::path folder = std::filesystem::path(info.dli_fname).parent_path();
    // With "skyLight" false the switch is missing, as on a Mac whose system lacks it.
    if (!TovrelStandinSkyLightAvailable()) {
        return (folder / "missing-SkyLight" / "libSkyLight.so").string();
    }
    return (folder / "libSkyLight.so").string();
}

} // namespace Platform

// The entry point by which the display services hand a Wayland module the globals they just saw
// its compositor offer (TOVREL_DISPLAYS_OFFERED), so that the module's open does not ask again.
#include "wayland_globals.hpp"

#include <tovrel/standin/display_backend.h>

#include <cstddef>
#include <new>
#include <string>
#include <utility>
#include <vector>

extern "C" __attribute__((visibility("default"))) void
TovrelDisplaysOffered(const char* socketPath, const char* const* interfaces, size_t count) {
    if (socketPath == nullptr || (interfaces == nullptr && count > 0)) {
        return;
    }
    try {
        std::vector<std::string> names;
        names.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (interfaces[i] != nullptr) {
                names.emplace_back(interfaces[i]);
            }
        }
        TovrelWayland::Globals::handOver(socketPath, std::move(names));
    } catch (const std::bad_alloc&) {
        // Nothing handed over: the module's open asks the compositor itself.
    }
}

// The entry point has the type the display services call it by.
[[maybe_unused]] static constexpr TovrelDisplaysOfferedFunction offeredEntry =
    &TovrelDisplaysOffered;

#include "session_record_place.hpp"

#include <tovrel/platform/records.hpp>

#include <cstdio>

namespace TovrelWayland {

std::filesystem::path SessionRecordPlace::path() {
    const ::Records::RuntimeFolder runtime = ::Records::runtimeFolder();
    if (!runtime.problem.empty()) {
        if (!said_.exchange(true)) {
            std::fprintf(stderr,
                         "Tovrel displays: the runtime folder %s is %s: %s is neither read nor "
                         "kept there (%s).\n",
                         runtime.path.c_str(), runtime.problem.c_str(), record_.c_str(),
                         lost_.c_str());
        }
        return {};
    }
    if (!runtime.replacement.empty() && !said_.exchange(true)) {
        std::fprintf(stderr, "Tovrel displays: %s.\n", runtime.replacement.c_str());
    }
    return runtime.path / fileName_;
}

} // namespace TovrelWayland

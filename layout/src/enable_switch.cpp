#include "enable_switch.hpp"

#include <tovrel/display_layout.hpp>
#include <tovrel/platform/skylight.hpp>

#include <dlfcn.h>

namespace DisplayLayout {
namespace {

struct Binding {
    void* framework = nullptr; // never closed: the switch stays bound for the process
    SetEnabled setEnabled = nullptr;
};

Binding bind() {
    Binding binding;
    binding.framework = ::dlopen(Platform::skyLightFrameworkPath().c_str(), RTLD_NOW);
    if (binding.framework != nullptr) {
        binding.setEnabled =
            reinterpret_cast<SetEnabled>(::dlsym(binding.framework, "SLSConfigureDisplayEnabled"));
    }
    return binding;
}

} // namespace

SetEnabled setEnabled() {
    // A function-local static binds once, safely across threads, and is never retried.
    static const Binding binding = bind();
    return binding.setEnabled;
}

bool isSupported() {
    return setEnabled() != nullptr;
}

} // namespace DisplayLayout

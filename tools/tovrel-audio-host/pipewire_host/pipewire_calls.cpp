/*
 * Wraps PipeWire's method macros in plain functions, so that the warnings their casts raise are
 * switched off in this one source only. Each function passes its arguments on and returns the
 * macro's result.
 */
#include "pipewire_calls.hpp"

// The macros' own C casts and statement expressions.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wpedantic"

namespace AudioHost::PipeWireCalls {

int addCoreListener(pw_core* core, spa_hook* listener, const pw_core_events* events, void* data) {
    return pw_core_add_listener(core, listener, events, data);
}

// The result is the sequence number that comes back in the core's done event; roundTrip compares
// the two to know its own answer.
int syncCore(pw_core* core) {
    return pw_core_sync(core, PW_ID_CORE, 0);
}

int addRegistryListener(pw_registry* registry, spa_hook* listener, const pw_registry_events* events,
                        void* data) {
    return pw_registry_add_listener(registry, listener, events, data);
}

int addMetadataListener(pw_metadata* metadata, spa_hook* listener, const pw_metadata_events* events,
                        void* data) {
    return pw_metadata_add_listener(metadata, listener, events, data);
}

int addProfilerListener(pw_profiler* profiler, spa_hook* listener, const pw_profiler_events* events,
                        void* data) {
    return pw_profiler_add_listener(profiler, listener, events, data);
}

} // namespace AudioHost::PipeWireCalls

#pragma once

// PipeWire's interface methods are C macros that cast their object; called from here they
// stay in one place where those casts are allowed.

#include <pipewire/extensions/metadata.h>
#include <pipewire/extensions/profiler.h>
#include <pipewire/pipewire.h>

namespace AudioHost::PipeWireCalls {

int addCoreListener(pw_core* core, spa_hook* listener, const pw_core_events* events, void* data);
int syncCore(pw_core* core);
int addRegistryListener(pw_registry* registry, spa_hook* listener, const pw_registry_events* events,
                        void* data);
int addMetadataListener(pw_metadata* metadata, spa_hook* listener, const pw_metadata_events* events,
                        void* data);
int addProfilerListener(pw_profiler* profiler, spa_hook* listener, const pw_profiler_events* events,
                        void* data);

} // namespace AudioHost::PipeWireCalls

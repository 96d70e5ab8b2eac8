#include "session_manager_watch.hpp"

#include "pipewire_calls.hpp"

#include <pipewire/extensions/metadata.h>

#include <cstring>

namespace AudioHost {

std::expected<std::unique_ptr<SessionManagerWatch>, std::string>
SessionManagerWatch::start(PipeWireSession& session, StopNotice& notice) {
    std::unique_ptr<SessionManagerWatch> watch(new SessionManagerWatch());
    watch->notice_ = &notice;
    watch->registry_ = pw_core_get_registry(session.core(), PW_VERSION_REGISTRY, 0);
    if (watch->registry_ == nullptr) {
        return std::unexpected(std::string("cannot read the server's registry"));
    }
    static const pw_registry_events events = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = noteGlobal;
        e.global_remove = noteGlobalRemoved;
        return e;
    }();
    PipeWireCalls::addRegistryListener(watch->registry_, &watch->registryListener_, &events,
                                       watch.get());
    return watch;
}

SessionManagerWatch::~SessionManagerWatch() {
    if (registry_ != nullptr) {
        spa_hook_remove(&registryListener_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
}

void SessionManagerWatch::noteGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                                     const spa_dict* props) {
    auto& watch = *static_cast<SessionManagerWatch*>(data);
    const char* name = props != nullptr ? spa_dict_lookup(props, PW_KEY_METADATA_NAME) : nullptr;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && name != nullptr &&
        std::strcmp(name, "default") == 0) {
        watch.metadataId_ = id;
    }
}

void SessionManagerWatch::noteGlobalRemoved(void* data, uint32_t id) {
    auto& watch = *static_cast<SessionManagerWatch*>(data);
    if (id == watch.metadataId_) {
        watch.metadataId_ = SPA_ID_INVALID;
        noteSessionManagerGone(*watch.notice_);
    }
}

} // namespace AudioHost

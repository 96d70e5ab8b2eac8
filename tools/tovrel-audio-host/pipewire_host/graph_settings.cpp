/*
 * Takes a one-time snapshot of the server's graph settings and node names by listening to its
 * registry for two round trips. The registry callback collects the node names and binds the
 * metadata object named settings, whose properties then reach a second callback. Both callbacks
 * get the same SettingsReader as their data, and they run while roundTrip waits on the loop.
 */
#include "graph_settings.hpp"

#include "pipewire_calls.hpp"

#include <charconv>
#include <cstring>
#include <string_view>

namespace AudioHost {
namespace {

struct SettingsReader {
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    pw_metadata* metadata = nullptr;
    spa_hook metadataListener{};
    GraphSettings settings;
    // Set only once the bind gave an object, so that a server without this metadata yields no
    // settings rather than a rate of 0.
    bool found = false;
};

// from_chars leaves the value untouched when it fails, so null, text without leading digits and
// numbers beyond 32 bits give 0, which for the forced values means not forced; "48000" gives
// 48000.
std::uint32_t number(const char* text) {
    std::uint32_t value = 0;
    if (text != nullptr) {
        std::from_chars(text, text + std::strlen(text), value);
    }
    return value;
}

int noteProperty(void* data, uint32_t subject, const char* key, const char*, const char* value) {
    auto& reader = *static_cast<SettingsReader*>(data);
    // The graph's settings are filed under the core's id, and a null key names no single property;
    // neither other case changes the snapshot.
    if (subject != PW_ID_CORE || key == nullptr) {
        return 0;
    }
    const std::string_view name = key;
    GraphSettings& settings = reader.settings;
    if (name == "clock.rate") {
        settings.rate = number(value);
    } else if (name == "clock.force-rate") {
        settings.forcedRate = number(value);
    } else if (name == "clock.max-quantum") {
        settings.maxQuantum = number(value);
    } else if (name == "clock.force-quantum") {
        settings.forcedQuantum = number(value);
    }
    return 0;
}

void noteGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                const spa_dict* props) {
    auto& reader = *static_cast<SettingsReader*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && props != nullptr) {
        if (const char* node = spa_dict_lookup(props, PW_KEY_NODE_NAME)) {
            reader.settings.nodeNames.emplace_back(node);
        }
        return;
    }
    const char* name = props != nullptr ? spa_dict_lookup(props, PW_KEY_METADATA_NAME) : nullptr;
    // Binds the first match only: a second bind would overwrite the pointer and add a hook that is
    // already in a list.
    if (reader.metadata != nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0 ||
        name == nullptr || std::strcmp(name, "settings") != 0) {
        return;
    }
    reader.metadata = static_cast<pw_metadata*>(
        pw_registry_bind(reader.registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (reader.metadata == nullptr) {
        return;
    }
    reader.found = true;
    static const pw_metadata_events events = [] {
        pw_metadata_events e{};
        e.version = PW_VERSION_METADATA_EVENTS;
        e.property = noteProperty;
        return e;
    }();
    PipeWireCalls::addMetadataListener(reader.metadata, &reader.metadataListener, &events, &reader);
}

} // namespace

std::optional<GraphSettings> readGraphSettings(PipeWireSession& session) {
    SettingsReader reader;
    reader.registry = pw_core_get_registry(session.core(), PW_VERSION_REGISTRY, 0);
    if (reader.registry == nullptr) {
        return std::nullopt;
    }
    static const pw_registry_events events = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = noteGlobal;
        return e;
    }();
    PipeWireCalls::addRegistryListener(reader.registry, &reader.registryListener, &events, &reader);
    // The first round trip brings the globals (and the bind), the second the properties.
    const bool answered = session.roundTrip() && session.roundTrip();
    // The hooks live in reader, which ends with this function, so they are unlinked before their
    // proxies go, even when the server did not answer.
    if (reader.metadata != nullptr) {
        spa_hook_remove(&reader.metadataListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(reader.metadata));
    }
    spa_hook_remove(&reader.registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(reader.registry));
    if (!answered || !reader.found) {
        return std::nullopt;
    }
    return reader.settings;
}

} // namespace AudioHost

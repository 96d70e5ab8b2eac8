#pragma once

// Whether the desktop's session manager goes while the devices run (restarted, or crashed). The
// session manager is told apart by the "default" metadata it keeps (the default devices): it goes
// with the session manager's connection, and the next session manager makes its own. Its going is
// told to a StopNotice, so that serve makes its nodes anew for the next one.

#include "pipewire_session.hpp"
#include "stop_notice.hpp"

#include <pipewire/pipewire.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace AudioHost {

class SessionManagerWatch {
public:
    // Listens to the server's registry from now on; the session's loop must be locked.
    static std::expected<std::unique_ptr<SessionManagerWatch>, std::string>
    start(PipeWireSession& session, StopNotice& notice);

    SessionManagerWatch(const SessionManagerWatch&) = delete;
    SessionManagerWatch& operator=(const SessionManagerWatch&) = delete;
    ~SessionManagerWatch(); // the loop must be locked

private:
    SessionManagerWatch() = default;
    static void noteGlobal(void* data, uint32_t id, uint32_t permissions, const char* type,
                           uint32_t version, const spa_dict* props);
    static void noteGlobalRemoved(void* data, uint32_t id);

    pw_registry* registry_ = nullptr;
    spa_hook registryListener_{};
    StopNotice* notice_ = nullptr;
    std::uint32_t metadataId_ = SPA_ID_INVALID; // the session manager's metadata while it is there
};

} // namespace AudioHost

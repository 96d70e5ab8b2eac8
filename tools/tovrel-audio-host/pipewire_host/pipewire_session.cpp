#include "pipewire_session.hpp"

#include "pipewire_calls.hpp"

#include <pipewire/impl.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace AudioHost {
namespace {

// pw_init once for the process; its counterpart is left to the process's end, since other
// sessions (the probe, then the served one) may come and go.
void initialiseOnce() {
    static const bool initialised = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)initialised;
}

pw_properties* connectionProperties(const std::optional<std::string>& remote) {
    pw_properties* properties = pw_properties_new(nullptr, nullptr);
    if (remote) {
        pw_properties_set(properties, PW_KEY_REMOTE_NAME, remote->c_str());
    }
    return properties;
}

} // namespace

std::string pipewireLabel(const std::optional<std::string>& remote) {
    return remote ? "PipeWire remote \"" + *remote + "\"" : std::string("the PipeWire server");
}

bool pipewireLibraryIsOneOrLater() {
    const char* version = pw_get_library_version();
    return version != nullptr && std::atoi(version) >= 1;
}

bool pipewireAnswers(const std::optional<std::string>& remote) {
    initialiseOnce();
    pw_loop* loop = pw_loop_new(nullptr);
    if (loop == nullptr) {
        return false;
    }
    pw_context* context = pw_context_new(loop, nullptr, 0);
    bool answers = false;
    if (context != nullptr) {
        pw_core* core = pw_context_connect(context, connectionProperties(remote), 0);
        answers = core != nullptr;
        if (core != nullptr) {
            pw_core_disconnect(core);
        }
        pw_context_destroy(context);
    }
    pw_loop_destroy(loop);
    return answers;
}

std::expected<std::unique_ptr<PipeWireSession>, std::string>
PipeWireSession::connect(const std::optional<std::string>& remote, StopNotice* notice) {
    initialiseOnce();
    std::unique_ptr<PipeWireSession> session(new PipeWireSession());
    session->notice_ = notice;
    session->loop_ = pw_thread_loop_new("tovrel-audio-host", nullptr);
    if (session->loop_ == nullptr) {
        return std::unexpected(std::string("cannot make PipeWire's loop"));
    }
    // The real-time configuration for clients: the data thread is made real-time, as a
    // sound device's must be. 0.3 keeps it in client-rt.conf; 1.x in client.conf, whose
    // modules make the data thread real-time (and warns of client-rt.conf as deprecated).
    const char* configName = pipewireLibraryIsOneOrLater() ? "client.conf" : "client-rt.conf";
    session->context_ =
        pw_context_new(pw_thread_loop_get_loop(session->loop_),
                       pw_properties_new(PW_KEY_CONFIG_NAME, configName, nullptr), 0);
    if (session->context_ == nullptr) {
        return std::unexpected(std::string("cannot make a PipeWire context"));
    }
    // What the client needs to hear the server's profiler (serve's xrun counts come from it).
    pw_context_load_module(session->context_, "libpipewire-module-profiler", nullptr, nullptr);
    if (pw_thread_loop_start(session->loop_) != 0) {
        return std::unexpected(std::string("cannot start PipeWire's loop"));
    }
    const Lock lock(*session);
    session->core_ = pw_context_connect(session->context_, connectionProperties(remote), 0);
    if (session->core_ == nullptr) {
        return std::unexpected("cannot connect to " + pipewireLabel(remote) +
                               ": it is not running");
    }
    static const pw_core_events events = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = coreDone;
        e.error = coreError;
        return e;
    }();
    PipeWireCalls::addCoreListener(session->core_, &session->coreListener_, &events, session.get());
    return session;
}

PipeWireSession::~PipeWireSession() {
    if (loop_ != nullptr) {
        pw_thread_loop_stop(loop_);
    }
    if (core_ != nullptr) {
        spa_hook_remove(&coreListener_);
        pw_core_disconnect(core_);
    }
    if (context_ != nullptr) {
        pw_context_destroy(context_);
    }
    if (loop_ != nullptr) {
        pw_thread_loop_destroy(loop_);
    }
}

bool PipeWireSession::roundTrip() {
    synced_ = false;
    pendingSync_ = PipeWireCalls::syncCore(core_);
    // The stop signals are blocked in every thread: they are looked for a few times a second.
    constexpr std::int64_t kSignalLook = 100'000'000; // ns
    while (!synced_ && !serverGone_) {
        if (notice_ != nullptr && takeStopSignal(*notice_)) {
            return false;
        }
        timespec deadline{};
        pw_thread_loop_get_time(loop_, &deadline, kSignalLook);
        pw_thread_loop_timed_wait_full(loop_, &deadline);
    }
    return !serverGone_;
}

void PipeWireSession::coreDone(void* data, uint32_t id, int seq) {
    auto& session = *static_cast<PipeWireSession*>(data);
    if (id == PW_ID_CORE && seq == session.pendingSync_) {
        session.synced_ = true;
        pw_thread_loop_signal(session.loop_, false);
    }
}

// A broken connection to the core is the server's going; other errors belong to the objects
// that caused them.
void PipeWireSession::coreError(void* data, uint32_t id, int, int res, const char*) {
    auto& session = *static_cast<PipeWireSession*>(data);
    if (id != PW_ID_CORE || res != -EPIPE || session.serverGone_) {
        return;
    }
    session.serverGone_ = true;
    pw_thread_loop_signal(session.loop_, false);
    if (session.notice_ != nullptr) {
        noteServerGone(*session.notice_);
    }
}

} // namespace AudioHost

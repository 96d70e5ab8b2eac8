#pragma once

// A connection to a running PipeWire server: its own loop thread for the server's events and
// the streams' non-real-time events, a context with the client's real-time configuration (so
// that the streams' data thread runs at real-time priority), and the core. Never starts a
// server. The server's going away is told to a StopNotice.

#include "stop_notice.hpp"

#include <pipewire/pipewire.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace AudioHost {

// "the PipeWire server" or "PipeWire remote \"NAME\"", for messages.
std::string pipewireLabel(const std::optional<std::string>& remote);

// Whether the PipeWire library this process runs with (not the one it was built against) is of
// version 1 or later, whose client configuration and stream scheduling differ from 0.3's.
bool pipewireLibraryIsOneOrLater();

// Whether a PipeWire server answers on `remote` (none: the default one), asked without
// anything left behind.
bool pipewireAnswers(const std::optional<std::string>& remote);

class PipeWireSession {
public:
    // Connects to `remote` (none: the default one). `notice` hears of the server's going.
    static std::expected<std::unique_ptr<PipeWireSession>, std::string>
    connect(const std::optional<std::string>& remote, StopNotice* notice);

    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;
    // Disconnects and stops the loop thread; whatever uses the core must be gone before.
    ~PipeWireSession();

    pw_thread_loop* loop() const { return loop_; }
    pw_core* core() const { return core_; }
    // Waits, with the loop locked, until the server has handled everything sent so far; false
    // when it went away instead, or when a stop signal came first (a server that takes the
    // connection and never answers would otherwise keep serve from ever stopping).
    bool roundTrip();
    bool serverGone() const { return serverGone_; }
    // Whether a stop signal came while serve waited for the server.
    bool stopSignalled() const { return notice_ != nullptr && notice_->stopSignalled; }

    // Holds the loop's lock while it lives.
    class Lock {
    public:
        explicit Lock(const PipeWireSession& session) : loop_(session.loop_) {
            pw_thread_loop_lock(loop_);
        }
        ~Lock() { pw_thread_loop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* loop_;
    };

private:
    PipeWireSession() = default;
    static void coreDone(void* data, uint32_t id, int seq);
    static void coreError(void* data, uint32_t id, int seq, int res, const char* message);

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    spa_hook coreListener_{};
    StopNotice* notice_ = nullptr;
    int pendingSync_ = -1;
    bool synced_ = false;
    bool serverGone_ = false;
};

} // namespace AudioHost

#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

// A Unix socket between a Wayland client and KWin that passes everything on, except at the one
// moment a test wants: when the client applies an output configuration
// (kde_output_configuration_v2.apply), the proxy either holds everything KWin sends on that
// connection for a while (KWin made the change, its answer comes late) or keeps the request
// from KWin (the change is never made, no answer comes), or holds everything KWin sends on every
// connection for a while (a KWin that hangs after making the change). Until then every
// connection passes freely.
class WaylandProxy {
public:
    enum class OnApply { holdReply, dropRequest, holdEverything };

    // Listens at `path` and passes connections on to the compositor at `compositorPath`.
    WaylandProxy(std::filesystem::path path, std::filesystem::path compositorPath, OnApply onApply,
                 std::chrono::seconds hold);
    ~WaylandProxy(); // stops, closes every connection, removes the socket
    WaylandProxy(const WaylandProxy&) = delete;
    WaylandProxy& operator=(const WaylandProxy&) = delete;

    bool listening() const { return listener_ >= 0; }
    bool applySeen() const { return applySeen_.load(); }

private:
    void serve();

    std::filesystem::path path_;
    std::filesystem::path compositorPath_;
    OnApply onApply_;
    std::chrono::seconds hold_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> applySeen_{false};
    std::thread thread_;
};

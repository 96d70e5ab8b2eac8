#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

// A Unix socket between a Wayland client and a compositor that passes everything on, except at
// the one moment a test wants: when the client applies an output configuration, the proxy either
// holds everything the compositor sends on that connection for a while (the change is made, its
// answer comes late) or keeps the request from the compositor (the change is never made, no
// answer comes), or holds everything the compositor sends on every connection for a while (a
// compositor that hangs after making the change). Until then every connection passes freely;
// everything else, a test of a configuration among it, passes.
class WaylandProxy {
public:
    enum class OnApply { holdReply, dropRequest, holdEverything };

    // The requests of an output management protocol that lead to an apply.
    struct Protocol {
        const char* manager;               // the global's interface, as bound
        std::uint16_t createConfiguration; // the manager's request that makes a configuration
        std::uint16_t apply;               // the configuration's request that applies it
    };
    static constexpr Protocol kdeOutputManagement{"kde_output_management_v2", 0, 5};
    static constexpr Protocol wlrOutputManagement{"zwlr_output_manager_v1", 0, 2};

    // Listens at `path` and passes connections on to the compositor at `compositorPath`, which
    // speaks `protocol`.
    WaylandProxy(std::filesystem::path path, std::filesystem::path compositorPath,
                 const Protocol& protocol, OnApply onApply, std::chrono::seconds hold);
    ~WaylandProxy(); // stops, closes every connection, removes the socket
    WaylandProxy(const WaylandProxy&) = delete;
    WaylandProxy& operator=(const WaylandProxy&) = delete;

    bool listening() const { return listener_ >= 0; }
    bool applySeen() const { return applySeen_.load(); }

private:
    void serve();

    std::filesystem::path path_;
    std::filesystem::path compositorPath_;
    Protocol protocol_;
    OnApply onApply_;
    std::chrono::seconds hold_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> applySeen_{false};
    std::thread thread_;
};

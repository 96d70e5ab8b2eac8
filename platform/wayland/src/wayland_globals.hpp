#pragma once

#include "wire_session.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Which globals a Wayland compositor offers, read over its socket with the bare wire protocol:
// one registry and one sync, no client library, a tenth of what the same look costs through
// libwayland-client. The display services use it to load the module of the compositor that runs
// instead of trying each module in turn; the modules, to tell whether theirs is offered before a
// process says it is ready. No library is needed for it, so the display services, which load no
// Wayland library, build it in as well.
namespace TovrelWayland::Globals {

using Failure = Wire::Failure;

// The compositor's socket as clients find it: WAYLAND_DISPLAY, absolute or in XDG_RUNTIME_DIR.
// Empty when there is none, or when WAYLAND_SOCKET hands over a connection that must not be used.
std::string socketPath();

// The interface names of the compositor's globals, within `limit`.
std::expected<std::vector<std::string>, Failure> interfaces(const std::string& socketPath,
                                                            std::chrono::milliseconds limit);

// The globals that the display services handed over for `socketPath` moments ago (handOver()),
// taken once; none when they did not.
std::optional<std::vector<std::string>> handedOver(const std::string& socketPath);

// A module's first look: the globals that the display services handed over for `socketPath`
// moments ago (handOver()), taken once, else interfaces().
std::expected<std::vector<std::string>, Failure> firstLook(const std::string& socketPath,
                                                           std::chrono::milliseconds limit);

// Keeps what the display services saw the compositor at `socketPath` offer, just before they
// open the module, for its firstLook(): the same question is not asked twice in a row.
void handOver(const std::string& socketPath, std::vector<std::string> interfaces);

// The same look in two steps, so that the caller can do other work while the compositor
// answers: asked() connects and sends the questions without waiting for anything but the
// connection; interfaces() then reads the answer, by the same limit from the asking.
class Asked {
public:
    static std::expected<Asked, Failure> ask(const std::string& socketPath,
                                             std::chrono::milliseconds limit);
    std::expected<std::vector<std::string>, Failure> interfaces();
    // The compositor's process, as the system tells it; 0 when unknown.
    int compositorProcess() const { return session_.peerProcess(); }

private:
    explicit Asked(Wire::Session session) : session_(std::move(session)) {}

    Wire::Session session_;
};

} // namespace TovrelWayland::Globals

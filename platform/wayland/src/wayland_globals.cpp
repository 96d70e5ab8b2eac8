#include "wayland_globals.hpp"

#include <cstdlib>

namespace TovrelWayland::Globals {

using Wire::callbackDone;
using Wire::callbackObject;
using Wire::registryGlobal;
using Wire::registryObject;

std::string socketPath() {
    const char* handed = std::getenv("WAYLAND_SOCKET");
    if (handed != nullptr && *handed != '\0') {
        return {};
    }
    return socketPathFromEnvironment();
}

std::expected<std::vector<std::string>, Failure> interfaces(const std::string& socketPath,
                                                            std::chrono::milliseconds limit) {
    auto session = Wire::Session::open(socketPath, Wire::Clock::now() + limit);
    if (!session) {
        return std::unexpected(session.error());
    }
    if (!session->askForGlobals()) {
        return std::unexpected(Failure::closed);
    }
    std::vector<std::string> found;
    found.reserve(64); // a desktop compositor offers a few dozen globals
    const auto read = session->readUntil([&](const Wire::Event& event) {
        if (event.object == callbackObject && event.opcode == callbackDone) {
            return Wire::Next::done;
        }
        if (event.object == registryObject && event.opcode == registryGlobal) {
            Wire::Arguments arguments(event);
            arguments.uint(); // the global's name
            std::string interface = arguments.string();
            if (!arguments.malformed() && !interface.empty()) {
                found.push_back(std::move(interface));
            }
        }
        return Wire::Next::more;
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return found;
}

} // namespace TovrelWayland::Globals

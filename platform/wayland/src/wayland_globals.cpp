#include "wayland_globals.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>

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

namespace {

struct Handed {
    std::mutex mutex;
    std::optional<std::pair<std::string, std::vector<std::string>>> look;
};

Handed& handed() {
    static Handed once;
    return once;
}

} // namespace

void handOver(const std::string& socketPath, std::vector<std::string> interfaces) {
    Handed& store = handed();
    const std::lock_guard lock(store.mutex);
    store.look.emplace(socketPath, std::move(interfaces));
}

std::optional<std::vector<std::string>> handedOver(const std::string& socketPath) {
    Handed& store = handed();
    const std::lock_guard lock(store.mutex);
    if (!store.look) {
        return std::nullopt;
    }
    auto look = std::move(*store.look);
    store.look.reset();
    if (look.first != socketPath) {
        return std::nullopt;
    }
    return std::move(look.second);
}

std::expected<std::vector<std::string>, Failure> firstLook(const std::string& socketPath,
                                                           std::chrono::milliseconds limit) {
    if (auto look = handedOver(socketPath)) {
        return std::move(*look);
    }
    return interfaces(socketPath, limit);
}

std::expected<std::vector<std::string>, Failure> interfaces(const std::string& socketPath,
                                                            std::chrono::milliseconds limit) {
    auto asked = Asked::ask(socketPath, limit);
    if (!asked) {
        return std::unexpected(asked.error());
    }
    return asked->interfaces();
}

std::expected<Asked, Failure> Asked::ask(const std::string& socketPath,
                                         std::chrono::milliseconds limit) {
    auto session = Wire::Session::open(socketPath, Wire::Clock::now() + limit);
    if (!session) {
        return std::unexpected(session.error());
    }
    if (!session->askForGlobals()) {
        return std::unexpected(Failure::closed);
    }
    return Asked(std::move(*session));
}

std::expected<std::vector<std::string>, Failure> Asked::interfaces() {
    std::vector<std::string> found;
    found.reserve(64); // a desktop compositor offers a few dozen globals
    const auto read = session_.readUntil([&](const Wire::Event& event) {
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

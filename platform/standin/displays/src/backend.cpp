// The exported display services: each call goes to the back end this process chose on first
// use. TOVREL_STANDIN_DISPLAYS names a state file; otherwise the first real display server that
// answers (GNOME's Mutter, KDE's KWin, a wlroots compositor such as sway, an X server with RandR
// 1.3 or later); otherwise none, and every call fails: a made-up arrangement would let a guard
// claim to protect screens it cannot see.
#include <CoreGraphics/CoreGraphics.h>
#include <tovrel/standin/display_backend.h>
#include <tovrel/standin/display_server.h>

#include "no_server_backend.hpp"
#include "state_file.hpp"
#include "state_file_backend.hpp"
#include "wayland_globals.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace StandinDisplays {

namespace {

constexpr TovrelDisplayBackend stateFileBackend{
    StateFileBackend::getOnlineDisplayList, StateFileBackend::mainDisplayID,
    StateFileBackend::displayBounds,        StateFileBackend::displayMirrorsDisplay,
    StateFileBackend::beginConfiguration,   StateFileBackend::configureOrigin,
    StateFileBackend::configureEnabled,     StateFileBackend::completeConfiguration,
    StateFileBackend::cancelConfiguration,  StateFileBackend::switchAvailable,
    StateFileBackend::connectedDisplays,    StateFileBackend::settingsLost,
};

constexpr TovrelDisplayBackend noServerBackend{
    NoServerBackend::getOnlineDisplayList, NoServerBackend::mainDisplayID,
    NoServerBackend::displayBounds,        NoServerBackend::displayMirrorsDisplay,
    NoServerBackend::beginConfiguration,   NoServerBackend::configureOrigin,
    NoServerBackend::configureEnabled,     NoServerBackend::completeConfiguration,
    NoServerBackend::cancelConfiguration,  NoServerBackend::switchAvailable,
    NoServerBackend::connectedDisplays,    NoServerBackend::settingsLost,
};

struct Chosen {
    const TovrelDisplayBackend* table;
    const char* server; // null: none found
    std::string search; // what was tried and what each led to, a line each
};

// The real servers, in the order they are tried: a desktop's compositor owns the arrangement
// when it runs (under GNOME on X11, Mutter would undo RandR changes at the next hotplug), so it
// comes before the X server.
// Each is looked for only where its variable names one, so that a process does not load the
// libraries of servers it cannot reach.
struct RealServer {
    const char* module;
    const char* server;
    const char* variable;
    // An X server is not tried in a Wayland session: there it is the compositor's Xwayland,
    // whose outputs RandR changes nothing on.
    bool notInWaylandSession;
};
constexpr std::array realServers{
    RealServer{"libTovrelMutterDisplays.so", "Mutter", "DBUS_SESSION_BUS_ADDRESS", false},
    RealServer{"libTovrelKWinDisplays.so", "KWin", "WAYLAND_DISPLAY", false},
    RealServer{"libTovrelWlrootsDisplays.so", "wlroots", "WAYLAND_DISPLAY", false},
    RealServer{"libTovrelX11Displays.so", "X11", "DISPLAY", true},
};

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// A look at the globals of the Wayland compositor that WAYLAND_DISPLAY names.
using Offered = std::expected<std::vector<std::string>, TovrelWayland::Globals::Failure>;

// The module loaded (not opened), or null with the reason in `whyNot`. The modules sit beside
// this library, in the build tree and the install tree alike. Each is loaded only by processes
// that try its server, so the others never need its libraries; one that is not there (not built
// on this system) is passed over. Loading one that is loaded already only counts it again.
void* loadModule(const char* name, std::string& whyNot) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&CGMainDisplayID), &info) == 0 ||
        info.dli_fname == nullptr) {
        whyNot = "the display services cannot tell where their modules are";
        return nullptr;
    }
    const auto module = std::filesystem::path(info.dli_fname).parent_path() / name;
    if (!std::filesystem::exists(module)) {
        whyNot = std::string("not built on this system (no ") + name + ")";
        return nullptr;
    }
    // Bound whole at loading: a symbol missing from the server's client library fails the
    // loading here, with a reason, rather than ending the process at its first call, which for
    // the guard may come hours later, at the one moment it is there for.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        whyNot = std::string("its module cannot be loaded: ") + (error != nullptr ? error : name);
    }
    return handle;
}

// The module's table, or null with the reason in `whyNot`. A module of a Wayland compositor is
// handed what the look at its globals found, when there was one, so that it does not look again.
const TovrelDisplayBackend* openModule(const char* name, const Offered* offered,
                                       std::string& whyNot) {
    void* handle = loadModule(name, whyNot);
    if (handle == nullptr) {
        return nullptr;
    }
    auto open = reinterpret_cast<TovrelDisplaysOpenFunction>(::dlsym(handle, TOVREL_DISPLAYS_OPEN));
    if (open == nullptr) {
        whyNot = std::string(name) + " is not a display module";
        return nullptr;
    }
    auto handOver = offered != nullptr && offered->has_value()
                        ? reinterpret_cast<TovrelDisplaysOfferedFunction>(
                              ::dlsym(handle, TOVREL_DISPLAYS_OFFERED))
                        : nullptr;
    if (handOver != nullptr) {
        std::vector<const char*> interfaces;
        interfaces.reserve((*offered)->size());
        for (const std::string& interface : **offered) {
            interfaces.push_back(interface.c_str());
        }
        const std::string socketPath = TovrelWayland::Globals::socketPath();
        handOver(socketPath.c_str(), interfaces.data(), interfaces.size());
    }
    // Kept loaded for the life of the process, even when its server is not there: a library it
    // pulled in may have registered exit handlers.
    const TovrelDisplayBackend* table = open();
    if (table == nullptr) {
        // Modules that say why answer it; the others are only known not to have answered.
        auto why = reinterpret_cast<TovrelDisplaysWhyNotFunction>(
            ::dlsym(handle, TOVREL_DISPLAYS_WHY_NOT));
        const char* text = why != nullptr ? why() : nullptr;
        whyNot = text != nullptr && *text != '\0' ? text : "no answer";
    }
    return table;
}

// How long the look at a Wayland compositor's globals may take; one that does not answer by then
// is left to the modules, which wait for a compositor restarting.
constexpr std::chrono::milliseconds globalsLimit{500};

// The name of process `process` (its command, as /proc tells it, at most 15 characters); empty
// when unknown.
std::string processName(int process) {
    if (process <= 0) {
        return {};
    }
    const std::string path = "/proc/" + std::to_string(process) + "/comm";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    std::array<char, 32> name{};
    const ssize_t got = ::read(fd, name.data(), name.size());
    ::close(fd);
    if (got <= 0) {
        return {};
    }
    std::string_view text(name.data(), static_cast<std::size_t>(got));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

const RealServer* realServer(std::string_view server) {
    const auto found = std::find_if(realServers.begin(), realServers.end(), [&](const auto& real) {
        return std::string_view(real.server) == server;
    });
    return found != realServers.end() ? &*found : nullptr;
}

// The module to load while a compositor answers the look at its globals: the one that its
// process's name tells (KWin's kwin_wayland, GNOME's gnome-shell with a session bus named), else
// the wlroots one, which most other compositors are built on. Only a guess, to use the wait: the
// answer decides which modules are tried, and in which order.
const RealServer* likelyServer(int compositor) {
    const std::string name = processName(compositor);
    if (name.starts_with("kwin")) {
        return realServer("KWin");
    }
    if (name == "gnome-shell" || name == "mutter") {
        return isSet("DBUS_SESSION_BUS_ADDRESS") ? realServer("Mutter") : nullptr;
    }
    return realServer("wlroots");
}

// The look at a Wayland compositor's globals. While the compositor answers, the module it most
// likely needs is loaded, not opened (it stays loaded, as every module tried does): the time
// that would go to waiting goes to loading it and its client library.
Offered lookAtGlobals() {
    auto asked =
        TovrelWayland::Globals::Asked::ask(TovrelWayland::Globals::socketPath(), globalsLimit);
    if (!asked) {
        return std::unexpected(asked.error());
    }
    if (const RealServer* likely = likelyServer(asked->compositorProcess())) {
        std::string ignored; // said when the module is tried
        loadModule(likely->module, ignored);
    }
    return asked->interfaces();
}

// The real servers in the order to try them. In a Wayland session the compositor tells what it
// is by the output management it offers: its module goes first, so that a process under KWin or
// sway does not load and try the modules of Mutter (a session bus is there as well) or of the
// other compositor first. The order stays as it is when the compositor does not answer or offers
// neither (Mutter, whose own protocol is on the bus).
std::array<const RealServer*, realServers.size()> tryingOrder(const Offered* offered) {
    std::array<const RealServer*, realServers.size()> order{};
    for (std::size_t i = 0; i < realServers.size(); ++i) {
        order[i] = &realServers[i];
    }
    if (offered == nullptr || !offered->has_value()) {
        return order;
    }
    const auto offers = [&](std::string_view interface) {
        return std::find((*offered)->begin(), (*offered)->end(), interface) != (*offered)->end();
    };
    const char* first = offers("kde_output_device_v2")     ? "KWin"
                        : offers("zwlr_output_manager_v1") ? "wlroots"
                                                           : nullptr;
    if (first != nullptr) {
        const auto at = std::find_if(order.begin(), order.end(), [&](const RealServer* server) {
            return std::string_view(server->server) == first;
        });
        std::rotate(order.begin(), at, at + 1);
    }
    return order;
}

Chosen choose() {
    if (isSet("TOVREL_STANDIN_DISPLAYS")) {
        return {&stateFileBackend, "state file", {}};
    }
    std::string search;
    const bool waylandSession = isSet("WAYLAND_DISPLAY");
    std::optional<Offered> offered;
    if (waylandSession) {
        offered = lookAtGlobals();
    }
    const Offered* look = offered ? &*offered : nullptr;
    for (const RealServer* candidate : tryingOrder(look)) {
        const RealServer& server = *candidate;
        if (!isSet(server.variable)) {
            // Said once for a variable that several servers would be looked for through.
            const std::string line = "  " + std::string(server.variable) + ": not set\n";
            if (search.find(line) == std::string::npos) {
                search += line;
            }
            continue;
        }
        std::string named = std::string(server.variable) + "=" + std::getenv(server.variable);
        if (server.notInWaylandSession && waylandSession) {
            search += "  " + named + ": " + server.server +
                      ": not tried in a Wayland session (WAYLAND_DISPLAY is set), where it is "
                      "Xwayland\n";
            continue;
        }
        std::string whyNot;
        if (const TovrelDisplayBackend* table = openModule(server.module, look, whyNot)) {
            return {table, server.server, {}};
        }
        search += "  " + named + ": " + server.server + ": " + whyNot + "\n";
    }
    return {&noServerBackend, nullptr, std::move(search)};
}

const Chosen& chosen() {
    // Chosen once per process, safely across threads.
    static const Chosen once = choose();
    return once;
}

const TovrelDisplayBackend& backend() {
    return *chosen().table;
}

} // namespace
} // namespace StandinDisplays

using StandinDisplays::backend;

CGError CGGetOnlineDisplayList(uint32_t maxDisplays, CGDirectDisplayID* onlineDisplays,
                               uint32_t* displayCount) {
    return backend().getOnlineDisplayList(maxDisplays, onlineDisplays, displayCount);
}

CGDirectDisplayID CGMainDisplayID(void) {
    return backend().mainDisplayID();
}

CGRect CGDisplayBounds(CGDirectDisplayID display) {
    return backend().displayBounds(display);
}

// A rectangle with a negative size extends to the left of (or above) its origin.
CGFloat CGRectGetMinX(CGRect rect) {
    return std::min(rect.origin.x, rect.origin.x + rect.size.width);
}

CGFloat CGRectGetMinY(CGRect rect) {
    return std::min(rect.origin.y, rect.origin.y + rect.size.height);
}

CGDirectDisplayID CGDisplayMirrorsDisplay(CGDirectDisplayID display) {
    return backend().displayMirrorsDisplay(display);
}

CGError CGBeginDisplayConfiguration(CGDisplayConfigRef* config) {
    return backend().beginConfiguration(config);
}

CGError CGConfigureDisplayOrigin(CGDisplayConfigRef config, CGDirectDisplayID display, int32_t x,
                                 int32_t y) {
    return backend().configureOrigin(config, display, x, y);
}

CGError TovrelStandinConfigureDisplayEnabled(CGDisplayConfigRef config, CGDirectDisplayID display,
                                             bool enabled) {
    return backend().configureEnabled(config, display, enabled);
}

CGError CGCompleteDisplayConfiguration(CGDisplayConfigRef config, CGConfigureOption option) {
    return backend().completeConfiguration(config, option);
}

CGError CGCancelDisplayConfiguration(CGDisplayConfigRef config) {
    return backend().cancelConfiguration(config);
}

bool TovrelStandinSkyLightAvailable(void) {
    return backend().switchAvailable();
}

CGError TovrelStandinConnectedDisplays(uint32_t maxDisplays, TovrelConnectedDisplay* displays,
                                       uint32_t* displayCount) {
    return backend().connectedDisplays(maxDisplays, displays, displayCount);
}

bool TovrelStandinDisplaySettingsLost(CGDirectDisplayID display, char* what, size_t whatSize) {
    return backend().settingsLost(display, what, whatSize);
}

const char* TovrelStandinDisplayServer(void) {
    return StandinDisplays::chosen().server;
}

const char* TovrelStandinDisplayServerSearch(void) {
    return StandinDisplays::chosen().search.c_str();
}

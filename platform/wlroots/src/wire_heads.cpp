#include "wire_heads.hpp"

#include "output_manager.hpp"
#include "wire_session.hpp"

#include <wayland-util.h>
#include <wlr-output-management-unstable-v1-client-protocol.h>

#include <algorithm>
#include <map>
#include <memory>

namespace WlrootsDisplays {
namespace {

namespace Wire = TovrelWayland::Wire;
using Wire::Next;

using Wire::callbackDone;
using Wire::callbackObject;
using Wire::registryBind;
using Wire::registryGlobal;
using Wire::registryObject;

// The output manager, the next object this side makes after the registry's callback.
constexpr std::uint32_t managerObject = 4;

// The output management protocol's opcodes, in the order of its descriptions.
enum ManagerEvent : std::uint16_t { managerHead, managerDone, managerFinished };
enum HeadEvent : std::uint16_t {
    headName,
    headDescription,
    headPhysicalSize,
    headMode,
    headEnabled,
    headCurrentMode,
    headPosition,
    headTransform,
    headScale,
    headFinished,
    headMake,
    headModel,
    headSerial,
};
enum ModeEvent : std::uint16_t { modeSize, modeRefresh, modePreferred, modeFinished };

struct AnnouncedMode {
    Mode mode;
    bool finished = false;
};

struct AnnouncedHead {
    Head head;
    std::vector<std::uint32_t> modes; // in the order announced
    std::uint32_t current = 0;        // 0: none told, or switched off since
    bool finished = false;
};

// What the compositor has announced, object by object.
struct Announced {
    std::vector<std::uint32_t> order; // heads, in the order announced
    std::map<std::uint32_t, AnnouncedHead> heads;
    std::map<std::uint32_t, AnnouncedMode> modes;

    Heads assembled() const {
        Heads result;
        for (const std::uint32_t id : order) {
            const AnnouncedHead& announced = heads.at(id);
            if (announced.finished) {
                continue;
            }
            Head head = announced.head;
            for (const std::uint32_t mode : announced.modes) {
                if (const AnnouncedMode& listed = modes.at(mode); !listed.finished) {
                    head.modes.push_back(listed.mode);
                }
            }
            if (const auto shown = modes.find(announced.current);
                head.enabled && shown != modes.end()) {
                head.current = shown->second.mode;
            }
            result.heads.push_back(std::move(head));
        }
        assignIds(result);
        return result;
    }
};

Next headEvent(Announced& announced, AnnouncedHead& object, const Wire::Event& event) {
    Wire::Arguments arguments(event);
    Head& head = object.head;
    switch (event.opcode) {
    case headName:
        head.name = arguments.string();
        break;
    case headDescription:
        head.description = arguments.string();
        break;
    case headMode: {
        const std::uint32_t mode = arguments.uint();
        if (mode == 0 || announced.modes.contains(mode) || announced.heads.contains(mode)) {
            return Next::malformed;
        }
        announced.modes[mode] = {};
        object.modes.push_back(mode);
        break;
    }
    case headEnabled:
        head.enabled = arguments.integer() != 0;
        if (!head.enabled) {
            object.current = 0; // what a disabled head showed is no longer told
        }
        break;
    case headCurrentMode: {
        const std::uint32_t mode = arguments.uint();
        object.current = std::ranges::find(object.modes, mode) != object.modes.end() ? mode : 0;
        break;
    }
    case headPosition:
        head.x = arguments.integer();
        head.y = arguments.integer();
        break;
    case headTransform:
        head.transform = arguments.integer();
        break;
    case headScale:
        head.scale = wl_fixed_to_double(arguments.integer());
        break;
    case headFinished:
        object.finished = true;
        break;
    case headMake:
        head.make = arguments.string();
        break;
    case headModel:
        head.model = arguments.string();
        break;
    case headSerial:
        head.serial = arguments.string();
        break;
    default: // the physical size, adaptive sync and whatever later versions add
        break;
    }
    return arguments.malformed() ? Next::malformed : Next::more;
}

Next modeEvent(AnnouncedMode& object, const Wire::Event& event) {
    Wire::Arguments arguments(event);
    switch (event.opcode) {
    case modeSize:
        object.mode.width = arguments.integer();
        object.mode.height = arguments.integer();
        break;
    case modeRefresh:
        object.mode.refresh = arguments.integer();
        break;
    case modePreferred:
        object.mode.preferred = true;
        break;
    case modeFinished:
        object.finished = true;
        break;
    default:
        break;
    }
    return arguments.malformed() ? Next::malformed : Next::more;
}

TovrelWayland::ConnectFailure connectFailureOf(Wire::Failure failure) {
    using TovrelWayland::ConnectFailure;
    switch (failure) {
    case Wire::Failure::noSocket:
        return ConnectFailure::noSocket;
    case Wire::Failure::refused:
        return ConnectFailure::refused;
    case Wire::Failure::busy:
        return ConnectFailure::busy;
    case Wire::Failure::closed:
        return ConnectFailure::closed;
    case Wire::Failure::other:
        return ConnectFailure::other;
    case Wire::Failure::unanswered:
        break;
    }
    return ConnectFailure::none; // there, but silent or not speaking the protocol
}

} // namespace

std::optional<Heads> readHeadsOnWire(const std::string& socketPath,
                                     TovrelWayland::Clock::time_point deadline,
                                     TovrelWayland::ConnectFailure& failure) {
    failure = TovrelWayland::ConnectFailure::none;
    auto session = Wire::Session::open(socketPath, deadline);
    if (!session) {
        failure = connectFailureOf(session.error());
        return std::nullopt;
    }
    if (!session->askForGlobals()) {
        failure = TovrelWayland::ConnectFailure::closed;
        return std::nullopt;
    }
    const std::string managerInterface = zwlr_output_manager_v1_interface.name;
    bool bound = false;
    bool described = false;
    Announced announced;
    const auto read = session->readUntil([&](const Wire::Event& event) {
        if (event.object == registryObject && event.opcode == registryGlobal && !bound) {
            // Bound as soon as it is announced: its heads follow in the same wait.
            Wire::Arguments arguments(event);
            const std::uint32_t name = arguments.uint();
            const std::string interface = arguments.string();
            const std::uint32_t version = arguments.uint();
            if (arguments.malformed() || interface != managerInterface) {
                return Next::more;
            }
            bound = true;
            return session->send(Wire::Request(registryObject, registryBind)
                                     .uint(name)
                                     .string(interface)
                                     .uint(std::min(version, knownManagerVersion))
                                     .uint(managerObject)
                                     .bytes())
                       ? Next::more
                       : Next::malformed;
        }
        if (event.object == callbackObject && event.opcode == callbackDone) {
            // Every global has been announced by now.
            return bound ? Next::more : Next::done;
        }
        if (event.object == managerObject) {
            if (event.opcode == managerHead) {
                Wire::Arguments arguments(event);
                const std::uint32_t head = arguments.uint();
                if (arguments.malformed() || head == 0 || announced.heads.contains(head) ||
                    announced.modes.contains(head)) {
                    return Next::malformed;
                }
                announced.heads[head] = {};
                announced.order.push_back(head);
                return Next::more;
            }
            if (event.opcode == managerDone) {
                described = true;
                return Next::done; // the heads, each complete, come before the first done
            }
            return event.opcode == managerFinished ? Next::malformed : Next::more;
        }
        if (const auto head = announced.heads.find(event.object); head != announced.heads.end()) {
            return headEvent(announced, head->second, event);
        }
        if (const auto mode = announced.modes.find(event.object); mode != announced.modes.end()) {
            return modeEvent(mode->second, event);
        }
        return Next::more; // the display's deleted ids, and whatever else
    });
    if (!read) {
        failure = connectFailureOf(read.error());
        return std::nullopt;
    }
    if (!described) {
        return std::nullopt; // no output manager offered
    }
    return announced.assembled();
}

} // namespace WlrootsDisplays

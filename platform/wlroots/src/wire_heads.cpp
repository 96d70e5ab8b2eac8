#include "wire_heads.hpp"

#include <wayland-util.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace WlrootsDisplays {
namespace {

using Wire::Next;

using Wire::callbackDone;
using Wire::callbackObject;
using Wire::registryBind;
using Wire::registryGlobal;
using Wire::registryObject;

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

Next AnnouncedHeads::headEvent(AnnouncedHead& object, const Wire::Event& event) {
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
        if (mode == 0 || modes_.contains(mode) || heads_.contains(mode)) {
            return Next::malformed;
        }
        modes_[mode] = {};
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

bool AnnouncedHeads::take(const Wire::Event& event, Next& next) {
    next = Next::more;
    if (event.object == managerObject) {
        Wire::Arguments arguments(event);
        switch (event.opcode) {
        case managerHead: {
            const std::uint32_t head = arguments.uint();
            if (arguments.malformed() || head == 0 || heads_.contains(head) ||
                modes_.contains(head)) {
                next = Next::malformed;
                break;
            }
            heads_[head] = {};
            order_.push_back(head);
            break;
        }
        case managerDone:
            serial_ = arguments.uint();
            ++dones_;
            next = arguments.malformed() ? Next::malformed : Next::more;
            break;
        case managerFinished:
            finished_ = true;
            break;
        default:
            break;
        }
        return true;
    }
    if (const auto head = heads_.find(event.object); head != heads_.end()) {
        next = headEvent(head->second, event);
        return true;
    }
    const auto found = modes_.find(event.object);
    if (found == modes_.end()) {
        return false;
    }
    AnnouncedMode& object = found->second;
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
    next = arguments.malformed() ? Next::malformed : Next::more;
    return true;
}

bool AnnouncedHeads::headGone(std::uint32_t head) const {
    const auto found = heads_.find(head);
    return found == heads_.end() || found->second.finished;
}

Heads AnnouncedHeads::assembled(std::vector<HeadObjects>* objects) const {
    Heads result;
    result.heads.reserve(order_.size());
    if (objects != nullptr) {
        objects->clear();
    }
    for (const std::uint32_t id : order_) {
        const AnnouncedHead& announced = heads_.at(id);
        if (announced.finished) {
            continue;
        }
        Head head = announced.head;
        HeadObjects held{id, {}};
        for (const std::uint32_t mode : announced.modes) {
            if (const AnnouncedMode& listed = modes_.at(mode); !listed.finished) {
                head.modes.push_back(listed.mode);
                if (objects != nullptr) {
                    held.modes.emplace_back(mode, listed.mode);
                }
            }
        }
        if (const auto shown = modes_.find(announced.current);
            head.enabled && shown != modes_.end()) {
            head.current = shown->second.mode;
        }
        result.heads.push_back(std::move(head));
        if (objects != nullptr) {
            objects->push_back(std::move(held));
        }
    }
    assignIds(result);
    return result;
}

namespace {

// One conversation up to the manager's first done (with `bind`) or the registry's last global.
FirstRead converse(const std::string& socketPath, TovrelWayland::Clock::time_point deadline,
                   AnnouncedHeads& announced, TovrelWayland::ConnectFailure& failure,
                   ManagerGlobal& global, bool bind) {
    failure = TovrelWayland::ConnectFailure::none;
    auto session = Wire::Session::open(socketPath, deadline);
    if (!session) {
        failure = connectFailureOf(session.error());
        return {};
    }
    const auto bindRequest = [](const ManagerGlobal& found) {
        return Wire::Request(registryObject, registryBind)
            .uint(found.name)
            .string(managerInterface)
            .uint(std::min(found.version, knownManagerVersion))
            .uint(managerObject)
            .bytes();
    };
    const bool bindAtOnce = bind && global.name != 0;
    // The bind, where it can go at once, in the same write as the registry's request.
    const bool sent =
        session->askForGlobals(bindAtOnce ? bindRequest(global) : std::vector<unsigned char>{});
    if (!sent) {
        failure = TovrelWayland::ConnectFailure::closed;
        return {};
    }
    bool bound = bindAtOnce;
    bool offered = bindAtOnce;
    const auto read = session->readUntil([&](const Wire::Event& event) {
        if (event.object == registryObject && event.opcode == registryGlobal) {
            if (offered) {
                return Next::more;
            }
            Wire::Arguments arguments(event);
            const std::uint32_t name = arguments.uint();
            const std::string interface = arguments.string();
            const std::uint32_t version = arguments.uint();
            if (arguments.malformed() || interface != managerInterface) {
                return Next::more;
            }
            offered = true;
            global = {name, version};
            if (!bind) {
                return Next::more;
            }
            // Bound as soon as it is announced: its heads follow in the same wait.
            bound = true;
            return session->send(bindRequest(global)) ? Next::more : Next::malformed;
        }
        if (event.object == callbackObject && event.opcode == callbackDone) {
            // Every global has been announced by now.
            return bound ? Next::more : Next::done;
        }
        if (!bound) {
            return Next::more; // the display's deleted ids, and whatever else
        }
        Next next = Next::more;
        if (!announced.take(event, next)) {
            return Next::more;
        }
        if (next != Next::more) {
            return next;
        }
        if (announced.finished()) {
            return Next::malformed;
        }
        // The heads, each complete, come before the first done.
        return announced.dones() > 0 ? Next::done : Next::more;
    });
    if (!read) {
        failure = connectFailureOf(read.error());
        return {};
    }
    if (!offered) {
        global = {};
        return {FirstLook::noManager, std::nullopt};
    }
    if (!bind) {
        return {FirstLook::offered, std::nullopt};
    }
    return {FirstLook::described, std::move(*session)};
}

} // namespace

FirstRead readFirstHeads(const std::string& socketPath, TovrelWayland::Clock::time_point deadline,
                         AnnouncedHeads& announced, TovrelWayland::ConnectFailure& failure,
                         ManagerGlobal& global) {
    if (global.name == 0) {
        return converse(socketPath, deadline, announced, failure, global, true);
    }
    FirstRead read = converse(socketPath, deadline, announced, failure, global, true);
    if (read.look != FirstLook::failed || failure != TovrelWayland::ConnectFailure::none ||
        TovrelWayland::Clock::now() >= deadline) {
        return read;
    }
    // Refused before the deadline (the name is another global's now, or none): looked for anew.
    global = {};
    announced = AnnouncedHeads{};
    return converse(socketPath, deadline, announced, failure, global, true);
}

FirstLook lookForManager(const std::string& socketPath, TovrelWayland::Clock::time_point deadline,
                         TovrelWayland::ConnectFailure& failure, ManagerGlobal& global) {
    AnnouncedHeads unused;
    return converse(socketPath, deadline, unused, failure, global, false).look;
}

std::optional<Heads> readHeadsOnWire(const std::string& socketPath,
                                     TovrelWayland::Clock::time_point deadline,
                                     TovrelWayland::ConnectFailure& failure) {
    ManagerGlobal global;
    return readHeadsOnWire(socketPath, deadline, failure, global);
}

std::optional<Heads> readHeadsOnWire(const std::string& socketPath,
                                     TovrelWayland::Clock::time_point deadline,
                                     TovrelWayland::ConnectFailure& failure,
                                     ManagerGlobal& global) {
    AnnouncedHeads announced;
    const FirstRead read = readFirstHeads(socketPath, deadline, announced, failure, global);
    if (read.look != FirstLook::described) {
        return std::nullopt;
    }
    return announced.assembled();
}

} // namespace WlrootsDisplays

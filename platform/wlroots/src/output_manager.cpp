#include "output_manager.hpp"

#include "wayland_globals.hpp"

#include <wlr-output-management-unstable-v1-client-protocol.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <thread>

namespace WlrootsDisplays {

// A mode object as the compositor describes it; it belongs to its head.
struct OutputManager::ModeObject {
    zwlr_output_mode_v1* proxy = nullptr;
    Mode mode;
    bool finished = false;
};

// A head object with the values its events gave; `pending` collects them until the manager's
// done makes them the head's state.
struct OutputManager::HeadObject {
    OutputManager* owner = nullptr;
    zwlr_output_head_v1* proxy = nullptr;
    Head head;
    std::vector<std::unique_ptr<ModeObject>> modes;
    ModeObject* current = nullptr;
    bool finished = false;
};

namespace {

using HeadObject = OutputManager::HeadObject;
using ModeObject = OutputManager::ModeObject;

std::string text(const char* value) {
    return value != nullptr ? value : "";
}

// Events reach dispatchers, which libwayland calls directly with the arguments of the event;
// a listener would cost a call through libffi, prepared anew for each of the hundreds of events
// of a read. Opcodes are in the order of the protocol's descriptions.
template <typename Proxy>
void dispatchTo(Proxy* proxy, wl_dispatcher_func_t dispatcher, void* data) {
    wl_proxy_add_dispatcher(reinterpret_cast<wl_proxy*>(proxy), dispatcher, nullptr, data);
}

void* dataOf(void* proxy) {
    return wl_proxy_get_user_data(static_cast<wl_proxy*>(proxy));
}

int modeEvent(const void*, void* proxy, std::uint32_t opcode, const wl_message*,
              wl_argument* arguments) {
    ModeObject& object = *static_cast<ModeObject*>(dataOf(proxy));
    switch (opcode) {
    case 0: // size
        object.mode.width = arguments[0].i;
        object.mode.height = arguments[1].i;
        break;
    case 1: // refresh
        object.mode.refresh = arguments[0].i;
        break;
    case 2: // preferred
        object.mode.preferred = true;
        break;
    case 3: // finished
        object.finished = true;
        break;
    default:
        break;
    }
    return 0;
}

int headEvent(const void*, void* proxy, std::uint32_t opcode, const wl_message*,
              wl_argument* arguments) {
    HeadObject& object = *static_cast<HeadObject*>(dataOf(proxy));
    Head& head = object.head;
    switch (opcode) {
    case 0: // name
        head.name = text(arguments[0].s);
        break;
    case 1: // description
        head.description = text(arguments[0].s);
        break;
    case 3: { // mode
        auto* modeProxy = reinterpret_cast<zwlr_output_mode_v1*>(arguments[0].o);
        if (modeProxy == nullptr) {
            break;
        }
        auto mode = std::make_unique<ModeObject>();
        mode->proxy = modeProxy;
        dispatchTo(modeProxy, modeEvent, mode.get());
        object.modes.push_back(std::move(mode));
        break;
    }
    case 4: // enabled
        head.enabled = arguments[0].i != 0;
        if (!head.enabled) {
            object.current = nullptr; // what a disabled head showed is no longer told
        }
        break;
    case 5: { // current_mode
        const auto* shown = reinterpret_cast<zwlr_output_mode_v1*>(arguments[0].o);
        object.current = nullptr;
        for (const auto& mode : object.modes) {
            if (mode->proxy == shown) {
                object.current = mode.get();
            }
        }
        break;
    }
    case 6: // position
        head.x = arguments[0].i;
        head.y = arguments[1].i;
        break;
    case 7: // transform
        head.transform = arguments[0].i;
        break;
    case 8: // scale
        head.scale = wl_fixed_to_double(arguments[0].f);
        break;
    case 9: // finished
        object.finished = true;
        break;
    case 10: // make
        head.make = text(arguments[0].s);
        break;
    case 11: // model
        head.model = text(arguments[0].s);
        break;
    case 12: // serial_number
        head.serial = text(arguments[0].s);
        break;
    default: // physical_size, adaptive_sync and what later versions add
        break;
    }
    return 0;
}

int managerEvent(const void*, void* proxy, std::uint32_t opcode, const wl_message*,
                 wl_argument* arguments) {
    auto& manager = *static_cast<OutputManager*>(dataOf(proxy));
    switch (opcode) {
    case 0: // head
        if (arguments[0].o != nullptr) {
            manager.headAdded(reinterpret_cast<zwlr_output_head_v1*>(arguments[0].o));
        }
        break;
    case 1: // done
        manager.managerDone(arguments[0].u);
        break;
    case 2: // finished
        manager.managerFinished();
        break;
    default:
        break;
    }
    return 0;
}

int registryEvent(const void*, void* proxy, std::uint32_t opcode, const wl_message*,
                  wl_argument* arguments) {
    if (opcode == 0 && arguments[1].s != nullptr) { // global; global_remove is of no concern
        static_cast<OutputManager*>(dataOf(proxy))
            ->globalAdded(arguments[0].u, arguments[1].s, arguments[2].u);
    }
    return 0;
}

int configurationEvent(const void*, void* proxy, std::uint32_t opcode, const wl_message*,
                       wl_argument*) {
    constexpr Answer answers[] = {Answer::succeeded, Answer::failed, Answer::cancelled};
    if (opcode < std::size(answers)) {
        *static_cast<Answer*>(dataOf(proxy)) = answers[opcode];
    }
    return 0;
}

} // namespace

OutputManager::OutputManager(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

OutputManager::Opened OutputManager::open(const std::string& socketPath, Clock::time_point deadline,
                                          ConnectFailure& failure) {
    return open(socketPath, deadline, Clock::time_point::min(), failure);
}

OutputManager::Opened OutputManager::open(const std::string& socketPath) {
    ConnectFailure failure{};
    return open(socketPath, Clock::now() + replyTimeLimit, Clock::now() + firstLookReconnectLimit,
                failure);
}

OutputManager::Opened OutputManager::open(const std::string& socketPath, Clock::time_point deadline,
                                          Clock::time_point reconnectUntil,
                                          ConnectFailure& failure) {
    auto connection = Connection::open(socketPath, deadline, reconnectUntil, failure);
    if (connection == nullptr) {
        return {nullptr, "no Wayland compositor answers at WAYLAND_DISPLAY"};
    }
    std::unique_ptr<OutputManager> manager(new OutputManager(std::move(connection)));
    // A compositor that closes the connection before it answered is going away.
    const auto unanswered = [&](const char* why) -> Opened {
        if (manager->connection_->lost()) {
            failure = ConnectFailure::closed;
        }
        return {nullptr, why};
    };
    dispatchTo(manager->connection_->registry(), registryEvent, manager.get());
    if (!manager->connection_->roundtrip(deadline)) {
        return unanswered("the Wayland compositor did not answer in time");
    }
    if (manager->manager_ == nullptr) {
        return {nullptr, "no zwlr_output_manager_v1"};
    }
    // The heads, each complete, come before the manager's first done.
    if (!manager->connection_->dispatchUntil([&] { return manager->dones_ > 0; }, deadline)) {
        return unanswered("the compositor did not describe its outputs in time");
    }
    return {std::move(manager), nullptr};
}

const char* OutputManager::whyNotOffered(const std::string& socketPath) {
    using TovrelWayland::Globals::Failure;
    const auto deadline = Clock::now() + replyTimeLimit;
    const auto reconnectUntil = Clock::now() + firstLookReconnectLimit;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // At first what the display services saw it offer just before, when they handed it
        // over.
        const auto offered = TovrelWayland::Globals::firstLook(socketPath, left);
        if (offered) {
            return std::ranges::find(*offered, zwlr_output_manager_v1_interface.name) !=
                           offered->end()
                       ? nullptr
                       : "no zwlr_output_manager_v1";
        }
        const Failure failed = offered.error();
        if (failed == Failure::unanswered || failed == Failure::busy || left.count() <= 0) {
            return "the Wayland compositor did not answer in time";
        }
        if (Clock::now() >= reconnectUntil) {
            return "no Wayland compositor answers at WAYLAND_DISPLAY";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // restarting: soon back
    }
}

OutputManager::~OutputManager() {
    // Only this side's proxies go: the compositor drops the client's heads and modes together
    // when the connection closes right after, so no release requests are sent one by one.
    for (const auto& object : objects_) {
        for (const auto& mode : object->modes) {
            zwlr_output_mode_v1_destroy(mode->proxy);
        }
        zwlr_output_head_v1_destroy(object->proxy);
    }
    if (manager_ != nullptr) {
        zwlr_output_manager_v1_destroy(manager_);
    }
}

void OutputManager::globalAdded(std::uint32_t name, const char* interface, std::uint32_t version) {
    if (manager_ == nullptr && std::strcmp(interface, zwlr_output_manager_v1_interface.name) == 0) {
        version_ = std::min(version, knownManagerVersion);
        manager_ = static_cast<zwlr_output_manager_v1*>(wl_registry_bind(
            connection_->registry(), name, &zwlr_output_manager_v1_interface, version_));
        dispatchTo(manager_, managerEvent, this);
    }
}

void OutputManager::headAdded(zwlr_output_head_v1* head) {
    auto object = std::make_unique<HeadObject>();
    object->owner = this;
    object->proxy = head;
    dispatchTo(head, headEvent, object.get());
    objects_.push_back(std::move(object));
}

void OutputManager::managerDone(std::uint32_t serial) {
    serial_ = serial;
    ++dones_;
    rebuild();
}

void OutputManager::rebuild() {
    heads_.heads.clear();
    for (const auto& object : objects_) {
        if (object->finished) {
            continue;
        }
        Head head = object->head;
        head.modes.clear();
        for (const auto& mode : object->modes) {
            if (!mode->finished) {
                head.modes.push_back(mode->mode);
            }
        }
        head.current.reset();
        if (head.enabled && object->current != nullptr) {
            head.current = object->current->mode;
        }
        heads_.heads.push_back(std::move(head));
    }
    assignIds(heads_);
}

OutputManager::HeadObject* OutputManager::object(CGDirectDisplayID id) const {
    const Head* head = heads_.head(id);
    if (head == nullptr) {
        return nullptr;
    }
    for (const auto& object : objects_) {
        if (!object->finished && identityOf(object->head) == identityOf(*head)) {
            return object.get();
        }
    }
    return nullptr;
}

bool OutputManager::reread() {
    return connection_->roundtrip(Clock::now() + replyTimeLimit) && !finished_;
}

bool OutputManager::awaitHeads(const std::function<bool(const Heads&)>& wanted,
                               std::chrono::milliseconds limit) {
    if (!reread()) {
        return false;
    }
    if (wanted(heads_)) {
        return true;
    }
    // A compositor may announce the new state a little after its answer.
    return connection_->dispatchUntil([&] { return wanted(heads_); }, Clock::now() + limit);
}

Answer OutputManager::send(const Configuration& configuration, bool testOnly) {
    const auto deadline = Clock::now() + replyTimeLimit;
    // Heads announced since the last done are not in `configuration`: the compositor would
    // refuse it for leaving them out, and answers cancelled for a stale serial anyway.
    zwlr_output_configuration_v1* sent =
        zwlr_output_manager_v1_create_configuration(manager_, serial_);
    Answer answer = Answer::noAnswer;
    dispatchTo(sent, configurationEvent, &answer);
    std::vector<zwlr_output_configuration_head_v1*> configured;
    for (const HeadSetting& setting : configuration) {
        HeadObject* head = object(setting.id);
        if (head == nullptr) {
            continue; // gone since it was read: the serial is stale and the answer cancelled
        }
        if (!setting.enabled) {
            zwlr_output_configuration_v1_disable_head(sent, head->proxy);
            continue;
        }
        zwlr_output_configuration_head_v1* entry =
            zwlr_output_configuration_v1_enable_head(sent, head->proxy);
        configured.push_back(entry);
        if (setting.mode) {
            // A mode the head lists is set as that mode; any other as a custom mode.
            const auto listed = std::ranges::find_if(head->modes, [&](const auto& mode) {
                return !mode->finished && mode->mode.sameSize(*setting.mode) &&
                       mode->mode.refresh == setting.mode->refresh;
            });
            if (listed != head->modes.end()) {
                zwlr_output_configuration_head_v1_set_mode(entry, (*listed)->proxy);
            } else {
                zwlr_output_configuration_head_v1_set_custom_mode(
                    entry, setting.mode->width, setting.mode->height, setting.mode->refresh);
            }
        }
        zwlr_output_configuration_head_v1_set_position(entry, setting.x, setting.y);
        zwlr_output_configuration_head_v1_set_transform(entry, setting.transform);
        zwlr_output_configuration_head_v1_set_scale(entry, wl_fixed_from_double(setting.scale));
    }
    // The protocol wants every head in a configuration: those it does not name stay as they are.
    for (const auto& object : objects_) {
        const bool named = std::ranges::any_of(configuration, [&](const HeadSetting& setting) {
            return this->object(setting.id) == object.get();
        });
        if (object->finished || named) {
            continue;
        }
        if (!object->head.enabled) {
            zwlr_output_configuration_v1_disable_head(sent, object->proxy);
        } else {
            configured.push_back(zwlr_output_configuration_v1_enable_head(sent, object->proxy));
        }
    }
    if (testOnly) {
        zwlr_output_configuration_v1_test(sent);
    } else {
        zwlr_output_configuration_v1_apply(sent);
    }
    connection_->dispatchUntil([&] { return answer != Answer::noAnswer; }, deadline);
    for (zwlr_output_configuration_head_v1* entry : configured) {
        zwlr_output_configuration_head_v1_destroy(entry);
    }
    zwlr_output_configuration_v1_destroy(sent);
    return answer;
}

} // namespace WlrootsDisplays

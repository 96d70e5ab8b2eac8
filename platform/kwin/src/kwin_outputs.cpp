/*
 * Keeps a live copy of KWin's outputs and sends changes to them over one Wayland connection.
 * libwayland hands each event to a free function, which casts its data pointer back to the object
 * that was registered. Device and mode events gather in uncommitted fields until a done event
 * copies them over; rebuild then publishes a fresh ServerState and raises the generation. Opening
 * takes two round trips, one to bind the globals and one to receive their first state. A
 * configuration finds its targets by the identifiers given in the last rebuild and waits for
 * KWin's answer while events go on updating the same state.
 */
#include "kwin_outputs.hpp"
#include "display_ids.hpp"
#include "wayland_globals.hpp"

#include <kde-output-device-v2-client-protocol.h>
#include <kde-output-management-v2-client-protocol.h>
#include <kde-output-order-v1-client-protocol.h>

#include <algorithm>
#include <cstring>

namespace KWinDisplays {

// The versions this code speaks; KWin may offer newer ones.
constexpr std::uint32_t deviceVersion = 2;     // the output's name
constexpr std::uint32_t managementVersion = 3; // priorities

struct KWinOutputs::ModeObject {
    // Points back to the Device that holds this mode in its list, so that modeRemoved can reach
    // both the list and the current mode. It stays valid because Devices live on the heap and
    // never move when devices_ grows.
    Device* device = nullptr;
    kde_output_device_mode_v2* proxy = nullptr;
    Mode mode;
};

struct KWinOutputs::Device {
    KWinOutputs* owner = nullptr;
    std::uint32_t global = 0;
    kde_output_device_v2* proxy = nullptr;
    // As the events since the last done tell it.
    Output pending;
    // uuid and edid stand beside pending because they are not part of the published Output; the
    // member deviceDone turns them into the identity.
    std::string uuid;
    std::string edid;
    std::vector<std::unique_ptr<ModeObject>> modes;
    // Used only for comparing with the proxies in modes. It is null when KWin has named no current
    // mode or has removed the one it named.
    kde_output_device_mode_v2* current = nullptr;
    // As of the last done.
    bool complete = false;
    Output committed;
    std::string identity;
    std::vector<kde_output_device_mode_v2*> committedModes; // beside committed.modes

    // Mode proxies are destroyed through this list, so a proxy that modeRemoved has already
    // destroyed must be out of it by then, or it would be destroyed twice.
    ~Device() {
        for (const auto& mode : modes) {
            kde_output_device_mode_v2_destroy(mode->proxy);
        }
        kde_output_device_v2_destroy(proxy);
    }
};

namespace {

using Device = KWinOutputs::Device;
using ModeObject = KWinOutputs::ModeObject;

// ---- Modes.

ModeObject& modeOf(void* data) {
    return *static_cast<ModeObject*>(data);
}

void modeSize(void* data, kde_output_device_mode_v2*, std::int32_t width, std::int32_t height) {
    modeOf(data).mode.width = width;
    modeOf(data).mode.height = height;
}

void modeRefresh(void* data, kde_output_device_mode_v2*, std::int32_t refresh) {
    modeOf(data).mode.refresh = refresh;
}

void modePreferred(void* data, kde_output_device_mode_v2*) {
    modeOf(data).mode.preferred = true;
}

// KWin destroys the mode right after this event; the device shows the change at its next done.
void modeRemoved(void* data, kde_output_device_mode_v2* proxy) {
    Device& device = *modeOf(data).device;
    if (device.current == proxy) {
        device.current = nullptr;
    }
    kde_output_device_mode_v2_destroy(proxy);
    // Erasing frees the ModeObject behind data, so nothing may use data after this. committedModes
    // keeps the stale proxy until the next done, which is why apply looks a mode up in modes
    // before naming it.
    std::erase_if(device.modes, [&](const auto& mode) { return mode->proxy == proxy; });
}

// Handlers are matched to events by position, in the protocol's order, not by name.
const kde_output_device_mode_v2_listener modeListener{modeSize, modeRefresh, modePreferred,
                                                      modeRemoved};

// ---- Output devices.

Device& deviceOf(void* data) {
    return *static_cast<Device*>(data);
}

void deviceGeometry(void* data, kde_output_device_v2*, std::int32_t x, std::int32_t y, std::int32_t,
                    std::int32_t, std::int32_t, const char*, const char* model,
                    std::int32_t transform) {
    Output& pending = deviceOf(data).pending;
    pending.x = x;
    pending.y = y;
    pending.model = model != nullptr ? model : "";
    pending.transform = transform;
}

// Keeps the proxy rather than an index, since the list of modes can still change before done; the
// index is worked out there.
void deviceCurrentMode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* mode) {
    deviceOf(data).current = mode;
}

void deviceMode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* proxy) {
    Device& device = deviceOf(data);
    auto mode = std::make_unique<ModeObject>();
    mode->device = &device;
    mode->proxy = proxy;
    // The listener is added within the event that announces the mode, so that it is in place
    // before the mode's own size and refresh events are dispatched. It is given the heap address,
    // which stays the same when the unique_ptr moves into the list.
    kde_output_device_mode_v2_add_listener(proxy, &modeListener, mode.get());
    device.modes.push_back(std::move(mode));
}

void deviceDone(void* data, kde_output_device_v2*) {
    Device& device = deviceOf(data);
    device.owner->deviceDone(device);
}

void deviceScale(void* data, kde_output_device_v2*, wl_fixed_t factor) {
    // wl_fixed_t counts in 1/256 steps: a raw 320 becomes 320 / 256 = 1.25.
    deviceOf(data).pending.scale = wl_fixed_to_double(factor);
}

void deviceEdid(void* data, kde_output_device_v2*, const char* raw) {
    deviceOf(data).edid = raw != nullptr ? raw : "";
}

void deviceEnabled(void* data, kde_output_device_v2*, std::int32_t enabled) {
    deviceOf(data).pending.enabled = enabled != 0;
}

void deviceUuid(void* data, kde_output_device_v2*, const char* uuid) {
    deviceOf(data).uuid = uuid != nullptr ? uuid : "";
}

// Serial number and EISA id; capabilities, overscan, VRR policy and RGB range: not used here,
// but libwayland calls a handler for every event.
void deviceText(void*, kde_output_device_v2*, const char*) {}
void deviceNumber(void*, kde_output_device_v2*, std::uint32_t) {}

void deviceName(void* data, kde_output_device_v2*, const char* name) {
    deviceOf(data).pending.name = name != nullptr ? name : "";
}

// The table has to cover every event up to deviceVersion, in protocol order, because libwayland
// aborts on an event whose handler is null. Raising deviceVersion therefore means adding the
// handlers of the newer events here first.
const kde_output_device_v2_listener deviceListener{
    deviceGeometry, deviceCurrentMode, deviceMode,   deviceDone,   deviceScale,
    deviceEdid,     deviceEnabled,     deviceUuid,   deviceText,   deviceText,
    deviceNumber,   deviceNumber,      deviceNumber, deviceNumber, deviceName,
};

// ---- KWin's order of outputs.

void orderOutput(void* data, kde_output_order_v1*, const char* name) {
    static_cast<KWinOutputs*>(data)->orderOutput(name != nullptr ? name : "");
}

void orderDone(void* data, kde_output_order_v1*) {
    static_cast<KWinOutputs*>(data)->orderDone();
}

const kde_output_order_v1_listener orderListener{orderOutput, orderDone};

// ---- The registry.

void globalAdded(void* data, wl_registry*, std::uint32_t name, const char* interface,
                 std::uint32_t version) {
    static_cast<KWinOutputs*>(data)->globalAdded(name, interface, version);
}

void globalRemoved(void* data, wl_registry*, std::uint32_t name) {
    static_cast<KWinOutputs*>(data)->globalRemoved(name);
}

const wl_registry_listener registryListener{globalAdded, globalRemoved};

// ---- KWin's answer to a configuration.

enum class Answer { none, applied, failed };

// data is the address of the local answer in KWinOutputs::apply, so the configuration proxy must
// not outlive that call.
void configurationApplied(void* data, kde_output_configuration_v2*) {
    *static_cast<Answer*>(data) = Answer::applied;
}

void configurationFailed(void* data, kde_output_configuration_v2*) {
    *static_cast<Answer*>(data) = Answer::failed;
}

const kde_output_configuration_v2_listener configurationListener{configurationApplied,
                                                                 configurationFailed};

} // namespace

KWinOutputs::KWinOutputs(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

// Proxies have to be destroyed while their connection still exists. This body runs before any
// member is destroyed, and connection_, being declared first, goes last.
KWinOutputs::~KWinOutputs() {
    devices_.clear();
    if (order_ != nullptr) {
        kde_output_order_v1_destroy(order_);
    }
    if (management_ != nullptr) {
        kde_output_management_v2_destroy(management_);
    }
}

std::unique_ptr<KWinOutputs> KWinOutputs::open(const std::string& socketPath,
                                               Clock::time_point deadline, std::string& why,
                                               ConnectFailure& failure) {
    auto connection = Connection::open(socketPath, deadline, failure);
    if (!connection) {
        why = describe(failure);
        return nullptr;
    }
    std::unique_ptr<KWinOutputs> outputs(new KWinOutputs(std::move(connection)));
    wl_registry_add_listener(outputs->connection_->registry(), &registryListener, outputs.get());
    // The first round trip brings the globals, which are bound as they come; the second their
    // first state.
    const auto answered = [&] {
        // Both round trips share one deadline, so the second has only the time the first left
        // over. A failed trip on a connection that still stands means silence, and failure then
        // keeps what Connection::open put there.
        if (outputs->connection_->roundtrip(deadline)) {
            return true;
        }
        if (outputs->connection_->lost()) {
            failure = ConnectFailure::closed;
            why = describe(failure);
        } else {
            why = "no answer in " + std::to_string(replyTimeLimit.count()) + " s";
        }
        return false;
    };
    if (!answered()) {
        return nullptr;
    }
    // Can be judged only after the first round trip, when all globals present at connecting have
    // been announced.
    if (outputs->management_ == nullptr) {
        why = "no kde_output_management_v2";
        return nullptr;
    }
    if (!answered()) {
        return nullptr;
    }
    return outputs;
}

// The remaining time is rounded up to whole milliseconds, so that 0.3 ms left becomes 1 ms and not
// 0. Failure::unanswered leaves the switch and gets the same wording that open uses for a silent
// compositor.
std::string KWinOutputs::whyNotOffered(const std::string& socketPath, Clock::time_point deadline) {
    using TovrelWayland::Globals::Failure;
    // What the display services saw it offer just before, when they handed it over.
    const auto offered = TovrelWayland::Globals::firstLook(
        socketPath, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    if (offered) {
        return std::ranges::find(*offered, kde_output_management_v2_interface.name) !=
                       offered->end()
                   ? std::string()
                   : "no kde_output_management_v2";
    }
    switch (offered.error()) {
    case Failure::noSocket:
        return describe(ConnectFailure::noSocket);
    case Failure::refused:
        return describe(ConnectFailure::refused);
    case Failure::busy:
        return describe(ConnectFailure::busy);
    case Failure::closed:
        return describe(ConnectFailure::closed);
    case Failure::other:
        return describe(ConnectFailure::other);
    case Failure::unanswered:
        break;
    }
    return "no answer in " + std::to_string(replyTimeLimit.count()) + " s";
}

std::unique_ptr<KWinOutputs> KWinOutputs::open(const std::string& socketPath) {
    std::string why;
    ConnectFailure failure = ConnectFailure::none;
    return open(socketPath, Clock::now() + replyTimeLimit, why, failure);
}

// Each global is bound at the lower of KWin's version and ours: a management global offered at 5
// is bound at min(5, 3) = 3, one offered at 2 stays at 2. Every output device is taken, but only
// one management and one order object at a time. Their names are kept because a removal tells
// nothing else.
void KWinOutputs::globalAdded(std::uint32_t name, const char* interface, std::uint32_t version) {
    if (std::strcmp(interface, kde_output_device_v2_interface.name) == 0) {
        auto device = std::make_unique<Device>();
        device->owner = this;
        device->global = name;
        device->proxy = static_cast<kde_output_device_v2*>(
            wl_registry_bind(connection_->registry(), name, &kde_output_device_v2_interface,
                             std::min(version, deviceVersion)));
        kde_output_device_v2_add_listener(device->proxy, &deviceListener, device.get());
        devices_.push_back(std::move(device));
    } else if (std::strcmp(interface, kde_output_management_v2_interface.name) == 0 &&
               management_ == nullptr) {
        management_ = static_cast<kde_output_management_v2*>(
            wl_registry_bind(connection_->registry(), name, &kde_output_management_v2_interface,
                             std::min(version, managementVersion)));
        managementName_ = name;
    } else if (std::strcmp(interface, kde_output_order_v1_interface.name) == 0 &&
               order_ == nullptr) {
        order_ = static_cast<kde_output_order_v1*>(
            wl_registry_bind(connection_->registry(), name, &kde_output_order_v1_interface, 1));
        kde_output_order_v1_add_listener(order_, &orderListener, this);
        orderName_ = name;
    }
}

// Clearing a pointer lets a later global of the same interface be bound again. Without
// management_, apply answers lostCode; the state does not change, so no rebuild is needed. The
// null checks keep a name left over from an earlier object, or the initial 0, from matching.
void KWinOutputs::globalRemoved(std::uint32_t name) {
    if (name == managementName_ && management_ != nullptr) {
        kde_output_management_v2_destroy(management_);
        management_ = nullptr;
    } else if (name == orderName_ && order_ != nullptr) {
        kde_output_order_v1_destroy(order_);
        order_ = nullptr;
        committedOrder_.clear();
        rebuild();
    } else if (std::erase_if(devices_, [&](const auto& device) { return device->global == name; }) >
               0) {
        rebuild();
    }
}

// pending is copied, not moved, because KWin may send only what changed and the other values must
// carry over to the next done. The copy also resets committed.id, which rebuild sets again.
void KWinOutputs::deviceDone(Device& device) {
    device.committed = device.pending;
    device.committed.modes.clear();
    device.committed.currentMode.reset();
    device.committedModes.clear();
    for (const auto& mode : device.modes) {
        if (mode->proxy == device.current) {
            // Taken before the push_back, so the size is the index this mode is about to get: with
            // modes A, B, C and B current, it is 1. With no current mode the field stays unset.
            device.committed.currentMode = device.committed.modes.size();
        }
        device.committed.modes.push_back(mode->mode);
        device.committedModes.push_back(mode->proxy);
    }
    device.identity = identityOf(device.uuid, device.edid, device.pending.name);
    device.complete = true;
    rebuild();
}

void KWinOutputs::orderDone() {
    // A moved-from vector has unspecified contents, so it is cleared as well; the next list of
    // names must start empty.
    committedOrder_ = std::move(pendingOrder_);
    pendingOrder_.clear();
    rebuild();
}

// Devices without a first done are left out, as their values are still partial. Identifiers are
// worked out from all identities together and matched back by index, so displayIds must return
// them in the order given. The generation rises on every rebuild, even when the new state equals
// the old.
void KWinOutputs::rebuild() {
    std::vector<Device*> complete;
    std::vector<std::string> identities;
    for (const auto& device : devices_) {
        if (device->complete) {
            complete.push_back(device.get());
            identities.push_back(device->identity);
        }
    }
    const auto ids = displayIds(identities);
    ServerState state;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        complete[i]->committed.id = ids[i];
        state.outputs.push_back(complete[i]->committed);
    }
    state.order = committedOrder_;
    state_ = std::move(state);
    ++generation_;
}

KWinOutputs::Device* KWinOutputs::device(CGDirectDisplayID id) const {
    const auto found = std::ranges::find_if(devices_, [&](const auto& device) {
        return device->complete && device->committed.id == id;
    });
    return found == devices_.end() ? nullptr : found->get();
}

CGError KWinOutputs::refresh(Clock::time_point deadline) {
    return connection_->roundtrip(deadline) ? kCGErrorSuccess : lostCode;
}

// Events are dispatched before the generations are compared. A failed dispatch counts as a change,
// so a caller waiting for one also wakes when the connection goes.
bool KWinOutputs::changedSince(std::uint64_t generation) {
    return !connection_->dispatchArrived() || generation_ != generation;
}

// lostCode has two meanings here, and sentUnanswered tells them apart: it stays false when nothing
// was sent and becomes true only once the configuration went out without an answer.
// KWinBackend::apply reads KWin again in the second case.
CGError KWinOutputs::apply(const Configuration& configuration, bool* sentUnanswered) {
    if (sentUnanswered != nullptr) {
        *sentUnanswered = false;
    }
    if (connection_->lost() || management_ == nullptr) {
        return lostCode;
    }
    kde_output_configuration_v2* change =
        kde_output_management_v2_create_configuration(management_);
    Answer answer = Answer::none;
    kde_output_configuration_v2_add_listener(change, &configurationListener, &answer);
    const std::uint32_t version = kde_output_management_v2_get_version(management_);
    for (const OutputSetting& setting : configuration.outputs) {
        Device* target = device(setting.id);
        if (target == nullptr) {
            // Destroyed before it was applied, so none of the settings gathered so far take
            // effect.
            kde_output_configuration_v2_destroy(change);
            return kCGErrorIllegalArgument; // gone since the configuration was made
        }
        kde_output_configuration_v2_enable(change, target->proxy, setting.enabled ? 1 : 0);
        if (setting.enabled) {
            kde_output_configuration_v2_position(change, target->proxy, setting.x, setting.y);
        }
        if (setting.switchedOn) {
            // What KWin kept for the output while it was off, said again, so that it comes
            // back as it was whatever else changed meanwhile. A mode KWin has withdrawn since
            // is not named.
            kde_output_device_mode_v2* mode = setting.mode < target->committedModes.size()
                                                  ? target->committedModes[setting.mode]
                                                  : nullptr;
            // setting.mode is an index into the modes as of the last done. With 3 committed modes
            // an index of 5 gives null, which matches no proxy, so the mode is left out while
            // scale and transform are still sent.
            if (std::ranges::any_of(target->modes,
                                    [&](const auto& m) { return m->proxy == mode; })) {
                kde_output_configuration_v2_mode(change, target->proxy, mode);
            }
            kde_output_configuration_v2_scale(change, target->proxy,
                                              wl_fixed_from_double(setting.scale));
            kde_output_configuration_v2_transform(change, target->proxy, setting.transform);
        }
        if (version >= KDE_OUTPUT_CONFIGURATION_V2_SET_PRIORITY_SINCE_VERSION) {
            kde_output_configuration_v2_set_priority(change, target->proxy, setting.priority);
        }
    }
    // For a management object that knows a primary output but no priorities; from the priority
    // version on, the priorities sent above give the order.
    if (version >= KDE_OUTPUT_CONFIGURATION_V2_SET_PRIMARY_OUTPUT_SINCE_VERSION &&
        version < KDE_OUTPUT_CONFIGURATION_V2_SET_PRIORITY_SINCE_VERSION) {
        if (Device* primary = device(configuration.primary)) {
            kde_output_configuration_v2_set_primary_output(change, primary->proxy);
        }
    }
    kde_output_configuration_v2_apply(change);
    // KWin updates the output devices before it answers, so the state shows the result then.
    const bool answered = connection_->dispatchUntil([&] { return answer != Answer::none; },
                                                     Clock::now() + replyTimeLimit);
    // Destroyed on every path from here, since its listener writes to the local answer; events
    // handled by the dispatch below can no longer reach it.
    kde_output_configuration_v2_destroy(change);
    connection_->dispatchArrived();
    if (!answered) {
        if (sentUnanswered != nullptr) {
            *sentUnanswered = true;
        }
        return lostCode;
    }
    return answer == Answer::applied ? kCGErrorSuccess : refusedCode;
}

} // namespace KWinDisplays

#pragma once

#include "connect_failure.hpp"
#include "heads.hpp"
#include "wire_session.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// A wlroots compositor's heads in the bare wire protocol: one connection, the registry, a bind of
// the output manager and its first description. No client library: no proxies, no closures, no
// calls through libffi, and no libwayland-client to load with the module.
namespace WlrootsDisplays {

namespace Wire = TovrelWayland::Wire;

// The output manager's interface, as the registry announces it.
constexpr const char* managerInterface = "zwlr_output_manager_v1";
// The newest version of the output manager this code knows; older compositors (wlroots 0.15
// offers 2) lack only make, model, serial and the release requests.
constexpr std::uint32_t knownManagerVersion = 4;

// The output manager, the next object this side makes after the registry's callback.
constexpr std::uint32_t managerObject = 4;

// A head's objects on the connection: the head and each mode it lists, with the mode's values.
struct HeadObjects {
    std::uint32_t head = 0;
    std::vector<std::pair<std::uint32_t, Mode>> modes; // in the order listed
};

// What the compositor has announced of its heads on one connection, event by event; the
// manager's done makes it whole.
class AnnouncedHeads {
public:
    // Takes an event of the manager, a head or a mode: false when it is of none of them.
    // `next` says malformed for an event that breaks the protocol, and more otherwise.
    bool take(const Wire::Event& event, Wire::Next& next);

    std::uint64_t dones() const { return dones_; }
    std::uint32_t serial() const { return serial_; }
    bool finished() const { return finished_; } // the manager is gone
    // Whether the head object `head` has gone since it was announced (told before the next done).
    bool headGone(std::uint32_t head) const;
    // The heads as the last done left them (what came since is in them too), and beside each,
    // its objects.
    Heads assembled(std::vector<HeadObjects>* objects = nullptr) const;

private:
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
    Wire::Next headEvent(AnnouncedHead& object, const Wire::Event& event);

    std::vector<std::uint32_t> order_; // heads, in the order announced
    std::map<std::uint32_t, AnnouncedHead> heads_;
    std::map<std::uint32_t, AnnouncedMode> modes_;
    std::uint64_t dones_ = 0;
    std::uint32_t serial_ = 0;
    bool finished_ = false;
};

// The output manager among the compositor's globals: its name and version as the registry
// announced them; name 0 while not known. A global keeps its name for the compositor's life, so
// that a later connection can bind it at once, without waiting for the registry's list first.
struct ManagerGlobal {
    std::uint32_t name = 0;
    std::uint32_t version = 0;
};

// How a first look ended.
enum class FirstLook {
    described, // the heads, up to the manager's first done
    offered,   // the output manager is there (a look that binds nothing)
    noManager, // the compositor offers no output manager
    failed,    // not reached, closed, broken or silent: see the failure
};

struct FirstRead {
    FirstLook look = FirstLook::failed;
    std::optional<Wire::Session> session; // when described, for more
};

// Connects to the compositor at `socketPath` and reads its heads up to the output manager's
// first done, by `deadline`, the manager bound as `managerObject`. With `global` known, it is
// bound in the same request as the registry is asked for, one round trip in all; otherwise (or
// when the compositor refuses that name: restarted, or the global gone) as soon as the registry
// announces it, and `global` says where it was found. `failure` says why not where the
// compositor could not be reached or closed the connection, and stays none otherwise.
FirstRead readFirstHeads(const std::string& socketPath, TovrelWayland::Clock::time_point deadline,
                         AnnouncedHeads& announced, TovrelWayland::ConnectFailure& failure,
                         ManagerGlobal& global);
// Only whether the output manager is offered, and where: one look at the globals, binding
// nothing.
FirstLook lookForManager(const std::string& socketPath, TovrelWayland::Clock::time_point deadline,
                         TovrelWayland::ConnectFailure& failure, ManagerGlobal& global);

// The heads, or none when the compositor could not be reached, offers no output manager, broke
// the protocol or did not answer by `deadline`; `failure` as above. The connection is closed.
std::optional<Heads> readHeadsOnWire(const std::string& socketPath,
                                     TovrelWayland::Clock::time_point deadline,
                                     TovrelWayland::ConnectFailure& failure);
// As above, the output manager bound where `global` says when it is known (readFirstHeads).
std::optional<Heads> readHeadsOnWire(const std::string& socketPath,
                                     TovrelWayland::Clock::time_point deadline,
                                     TovrelWayland::ConnectFailure& failure, ManagerGlobal& global);

} // namespace WlrootsDisplays

// The display services over an X server through RandR: the census from one grabbed read of the
// server, and a change applied under a grab as one batch of requests with a roll-back, so that
// every X client sees either the arrangement before or the one after, never half of a change,
// even when the server stalls in the middle.
#include "arrangement_change.hpp"
#include "connection.hpp"
#include "server_link.hpp"
#include "server_state.hpp"

#include <tovrel/shell/display_server.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace X11Displays {
namespace {

using DisplayShell::Applied;
using DisplayShell::Outcome;

// ---- Operations: each on a connection that is alive now, the last call's while it serves.

// Runs `read` on a connection to the server; a connection that breaks or goes silent in the
// middle is replaced by a new one to the same display until the operation's time is up. Only
// for what changes nothing: it may run more than once.
template <typename Read>
auto withServer(ServerLink::KeptConnection& kept, Read&& read)
    -> decltype(read(std::declval<Connection&>())) {
    const QuietPipe quiet;
    const auto deadline = ServerLink::operationDeadline();
    for (bool first = true;; first = false) {
        // A kept connection that fails is followed by a new one, as a new one that fails is.
        auto connection = first ? kept.take(deadline) : ServerLink::reach(deadline);
        if (!connection) {
            return std::unexpected(lostCode);
        }
        auto result = read(*connection);
        if (result || result.error() != lostCode) {
            kept.keep(std::move(connection));
            return result;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return result;
        }
    }
}

std::expected<ServerState, CGError> readUnderGrab(Connection& connection, bool withScreen) {
    const Connection::Grab grab(connection);
    return readServerState(connection, withScreen);
}

// ---- The census.

// The display services' displays: the connected outputs in the server's order (a disconnected
// output is no display), online when a CRTC shows them, named as xrandr names them. X mirrors
// by its own rules: outputs of one CRTC, or of CRTCs of one area, with the primary output as
// the one mirrored.
DisplayShell::Census censusOf(const ServerState& state) {
    DisplayShell::Census census;
    census.main = state.main();
    for (const Output& output : state.outputs) {
        if (output.connected) {
            census.displays.push_back({.id = output.id,
                                       .online = state.showing(output) != nullptr,
                                       .bounds = state.bounds(output.id).value_or(CGRect{}),
                                       .mirrors = state.mirrors(output.id),
                                       .name = output.name,
                                       .description = {}}); // the model in its EDID is not read
        }
    }
    return census;
}

// ---- Changes.

// What puts the server back as `start` showed it after a failed attempt at `attempted`: its
// CRTCs, screen and primary output, and the records as they were.
Arrangement rolledBack(const ServerState& start, const SavedModes& saved,
                       const Arrangement& attempted) {
    Arrangement back = currentArrangement(start);
    for (const auto& [output, record] : saved) {
        if (record && (attempted.cleared.contains(output) || attempted.saved.contains(output))) {
            back.saved[output] = *record;
        }
    }
    for (const auto& [output, record] : attempted.saved) {
        if (!saved.contains(output)) {
            back.cleared.insert(output);
        }
    }
    return back;
}

// Whether `arrangement` has a CRTC on that drives an output connected in `now`: an output
// unplugged during a change shows nothing, whatever its CRTC holds.
bool leavesADisplayOn(const ServerState& now, const Arrangement& arrangement) {
    for (const auto& [id, crtc] : arrangement.crtcs) {
        if (crtc.mode == 0) {
            continue;
        }
        for (const xcb_randr_output_t output : crtc.outputs) {
            const auto found = std::ranges::find(now.outputs, output, &Output::id);
            if (found != now.outputs.end() && found->connected) {
                return true;
            }
        }
    }
    return false;
}

// Puts the server back as `start` showed it after a refused attempt at `target`; not where that
// would leave no display on (the ones that were on have been unplugged meanwhile): then what
// the server shows stays.
void rollBack(Connection& connection, const ServerState& start, const SavedModes& saved,
              const Arrangement& target) {
    if (const auto now = readServerState(connection, true)) {
        const Arrangement back = rolledBack(start, saved, target);
        if (leavesADisplayOn(*now, back)) {
            applyArrangement(connection, *now, back);
        }
    }
}

// `changes` without the origins and switch-offs of outputs no longer connected in `state`:
// nothing is left of them to place or switch off. A switch-on of such an output stays, and
// fails.
std::vector<Change> withoutVanished(const ServerState& state, const std::vector<Change>& changes) {
    std::vector<Change> kept;
    for (const Change& change : changes) {
        const auto found = std::ranges::find(state.outputs, change.display, &Output::id);
        const bool switchOn = change.kind == Change::Kind::enabled && change.enabled;
        if (switchOn || (found != state.outputs.end() && found->connected)) {
            kept.push_back(change);
        }
    }
    return kept;
}

// Whether the server shows `target`: every CRTC with its mode, rotation and outputs (and its
// place, where it does not pan), and the primary output.
bool shows(const ServerState& state, const Arrangement& target) {
    const Arrangement now = currentArrangement(state);
    if (now.primary != target.primary) {
        return false;
    }
    for (const auto& [id, wanted] : target.crtcs) {
        const auto found = now.crtcs.find(id);
        if (found == now.crtcs.end()) {
            return false;
        }
        const CrtcConfig& is = found->second;
        if (is.mode != wanted.mode || (wanted.mode != 0 && (is.rotation != wanted.rotation ||
                                                            is.outputs != wanted.outputs))) {
            return false;
        }
        if (wanted.mode != 0 && !wanted.panning.on() && (is.x != wanted.x || is.y != wanted.y)) {
            return false;
        }
    }
    return true;
}

// What became of changes whose answer did not come in time: the state read again on a new
// connection. There: done. Not there: not made, and whatever part of it the server carried out
// is put back. No answer: unknown.
Outcome outcomeAfterSilence(const ServerState& start, const SavedModes& saved,
                            const Arrangement& target, Connection::Deadline deadline) {
    const auto connection = ServerLink::reach(
        std::max(deadline, std::chrono::steady_clock::now() + Connection::timeLimit));
    if (!connection) {
        return Outcome::unknown;
    }
    const Connection::Grab grab(*connection);
    const auto now = readServerState(*connection, true);
    if (!now) {
        return Outcome::unknown;
    }
    if (shows(*now, target)) {
        return Outcome::done;
    }
    if (const Arrangement back = rolledBack(start, saved, target);
        now->configTimestamp != start.configTimestamp && leavesADisplayOn(*now, back)) {
        // Part of it may be there: put the start back, records included.
        applyArrangement(*connection, *now, back);
    }
    return Outcome::notMade;
}

// A change that ended with `code` before anything of it was sent, or after the server answered
// every request of it.
Applied answered(CGError code) {
    if (code == kCGErrorSuccess) {
        return DisplayShell::applied(Outcome::done);
    }
    return code == lostCode ? DisplayShell::applied(Outcome::notSent)
                            : DisplayShell::refusedWith(code);
}

// Applies the changes under one grab: reads the starting state and the records, works out the
// new arrangement (refused when it leaves no display on), sends it, and on any refused request
// puts every CRTC, the screen size, the primary output and the records back as they were. A
// server that goes away before anything is sent is waited for; one that does not answer after
// it was sent is asked again, on a new connection, what it shows. No other client changes the
// server under the grab, so a change is never outdated here.
Applied applyChanges(ServerLink::KeptConnection& kept, const std::vector<Change>& changes) {
    const QuietPipe quiet;
    const auto deadline = ServerLink::operationDeadline();
    for (bool first = true;; first = false) {
        auto connection = first ? kept.take(deadline) : ServerLink::reach(deadline);
        if (!connection) {
            return DisplayShell::applied(Outcome::notSent);
        }
        std::optional<Connection::Grab> grab(std::in_place, *connection);
        const auto start = readServerState(*connection, true);
        const auto saved =
            start ? readSavedModes(*connection, *start) : std::expected<SavedModes, CGError>{};
        if (!start || !saved) {
            const CGError code = !start ? start.error() : saved.error();
            if (code == lostCode && std::chrono::steady_clock::now() < deadline) {
                continue; // nothing sent yet: from the start on a new connection
            }
            return answered(code);
        }
        const auto target = changedArrangement(*start, withoutVanished(*start, changes), *saved);
        if (!target) {
            return DisplayShell::refusedWith(target.error());
        }
        CGError code = applyArrangement(*connection, *start, *target);
        // A server that refused part of it gets everything put back, and then the whole in
        // the other order: an arrangement it accepted once can always be put back.
        if (code == refusedCode) {
            rollBack(*connection, *start, *saved, *target);
            const auto again = readServerState(*connection, true);
            code = again ? applyArrangement(*connection, *again, *target,
                                            ApplyOrder::everyChangeOffFirst)
                         : again.error();
            if (code == refusedCode) {
                rollBack(*connection, *start, *saved, *target);
            }
        }
        if (code == lostCode) {
            // The requests are carried out whenever the server goes on, if it does; the grab
            // goes with the connection.
            grab.reset();
            connection.reset();
            return DisplayShell::applied(outcomeAfterSilence(*start, *saved, *target, deadline));
        }
        grab.reset();
        kept.keep(std::move(connection));
        return answered(code);
    }
}

// A RandR rotation, numbered as the Wayland protocols number theirs, to be worded alike: quarter
// turns counter-clockwise, plus 4 when reflected. Reflecting in Y is reflecting in X turned by
// 180 degrees, and reflecting in both is that turn.
std::int32_t transformNumber(std::uint16_t rotation) {
    std::int32_t quarters = 0;
    switch (rotation & 0x0f) {
    case XCB_RANDR_ROTATION_ROTATE_90:
        quarters = 1;
        break;
    case XCB_RANDR_ROTATION_ROTATE_180:
        quarters = 2;
        break;
    case XCB_RANDR_ROTATION_ROTATE_270:
        quarters = 3;
        break;
    default:
        break;
    }
    const bool inX = (rotation & XCB_RANDR_ROTATION_REFLECT_X) != 0;
    const bool inY = (rotation & XCB_RANDR_ROTATION_REFLECT_Y) != 0;
    if (inY) {
        quarters = (quarters + 2) % 4;
    }
    return quarters + (inX != inY ? 4 : 0);
}

std::string modeName(const ServerState& state, xcb_randr_mode_t id, std::uint16_t rotation,
                     std::uint16_t width, std::uint16_t height) {
    if (const Mode* mode = state.mode(id)) {
        return std::to_string(mode->width) + "x" + std::to_string(mode->height);
    }
    // A mode the server no longer has: the size it showed, turned back.
    const bool sideways =
        (rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270)) != 0;
    return std::to_string(sideways ? height : width) + "x" +
           std::to_string(sideways ? width : height);
}

// The record stays on an output that was switched on without it (by another client, or with
// its mode gone): what differs between the two is lost, in the words of every server.
std::string lostOn(const ServerState& state, const SavedModes& saved, const Output& output) {
    const auto record = saved.find(output.id);
    const Crtc* crtc = state.showing(output);
    if (record == saved.end() || !record->second || crtc == nullptr) {
        return {};
    }
    const SavedMode& was = *record->second;
    // X has no scale.
    return StandinDisplays::lostSettingsLine(
        output.name,
        {modeName(state, crtc->mode, crtc->rotation, 0, 0), std::nullopt,
         transformNumber(crtc->rotation)},
        {modeName(state, was.mode, was.rotation, was.width, was.height), std::nullopt,
         transformNumber(was.rotation)});
}

// What `display` lacks of its record, read under a grab; a server that does not answer tells
// nothing here, and the census fails on its own.
std::string lacking(ServerLink::KeptConnection& kept, CGDirectDisplayID display) {
    const auto lost =
        withServer(kept, [display](Connection& connection) -> std::expected<std::string, CGError> {
            const Connection::Grab grab(connection);
            const auto state = readServerState(connection, false);
            if (!state) {
                return std::unexpected(state.error());
            }
            const Output* output = state->output(display);
            if (output == nullptr) {
                return std::string();
            }
            const auto saved = readSavedModes(connection, *state);
            if (!saved) {
                return std::unexpected(saved.error());
            }
            return lostOn(*state, *saved, *output);
        });
    return lost.value_or(std::string());
}

// The same against `state`, read a moment ago: only the records are read now.
std::string lackingIn(ServerLink::KeptConnection& kept, const ServerState& state,
                      CGDirectDisplayID display) {
    const Output* output = state.output(display);
    if (output == nullptr) {
        return {};
    }
    const auto lost = withServer(
        kept, [&state, output](Connection& connection) -> std::expected<std::string, CGError> {
            const auto saved = readSavedModes(connection, state);
            if (!saved) {
                return std::unexpected(saved.error());
            }
            return lostOn(state, *saved, *output);
        });
    return lost.value_or(std::string());
}

// Every operation on a connection alive now: the one of the call before while it serves, else a
// new one.
class X11Backend final : public DisplayShell::Server {
public:
    explicit X11Backend(std::unique_ptr<Connection> first) { kept_.keep(std::move(first)); }

    DisplayShell::Read read() override {
        auto state = withServer(
            kept_, [](Connection& connection) { return readUnderGrab(connection, false); });
        if (!state) {
            lastRead_.reset();
            return std::unexpected(state.error());
        }
        lastRead_ = std::move(*state);
        return censusOf(*lastRead_);
    }

    // Either option lasts as long as the X server's own configuration does.
    Applied apply(const std::vector<Change>& changes, CGConfigureOption) override {
        lastRead_.reset();
        return applyChanges(kept_, changes);
    }

    std::string settingsLacking(CGDirectDisplayID display, bool lastReadServes) override {
        if (lastReadServes && lastRead_) {
            return lackingIn(kept_, *lastRead_, display);
        }
        return lacking(kept_, display);
    }

private:
    // The state of the last read, for the questions that follow it closely (what each display
    // lacks, asked right after a list) while the shell's census serves; none after a change.

    ServerLink::KeptConnection kept_;
    std::optional<ServerState> lastRead_;
};

DisplayShell::Opened openX11() {
    // Asks whether a server of ours is there; the connection that found it serves the first
    // operation when that follows at once.
    Refusal refusal = Refusal::none;
    auto first = ServerLink::first(refusal);
    if (first == nullptr) {
        return {nullptr, whyNot(refusal), {}, {}, {}};
    }
    return {std::make_unique<X11Backend>(std::move(first)), {}, "X11", Connection::timeLimit, {}};
}

} // namespace
} // namespace X11Displays

TOVREL_DISPLAY_MODULE(X11Displays::openX11)

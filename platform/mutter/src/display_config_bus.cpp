#include "display_config_bus.hpp"
#include "display_config_messages.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace MutterDisplays {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char service[] = "org.gnome.Mutter.DisplayConfig";
constexpr char objectPath[] = "/org/gnome/Mutter/DisplayConfig";
constexpr char interfaceName[] = "org.gnome.Mutter.DisplayConfig";
constexpr std::chrono::milliseconds retryPause{100};

// Set when an operation's wait for a server that had gone ran out; cleared by any answer.
std::atomic<bool> serverAway{false};

struct UnrefMessage {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, UnrefMessage>;

struct Error {
    sd_bus_error error{}; // as SD_BUS_ERROR_NULL, without its C compound literal
    Error() = default;
    ~Error() { sd_bus_error_free(&error); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
};

std::uint64_t microseconds(std::chrono::microseconds span) {
    return span.count() > 0 ? static_cast<std::uint64_t>(span.count()) : 1;
}

std::chrono::microseconds left(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
}

void closeBus(sd_bus* bus) {
    if (bus != nullptr) {
        sd_bus_close(bus);
        sd_bus_unref(bus);
    }
}

// How a call failed.
enum class Failure { timeout, gone, refused, lost };

// sd-bus reports both its own time limit and the bus's "recipient disconnected" as NoReply
// (ETIMEDOUT); only the time taken tells them apart.
Failure failure(int r, const sd_bus_error& error, Clock::duration taken,
                std::chrono::microseconds limit) {
    if (r == -ETIMEDOUT && taken >= limit - std::chrono::milliseconds(50)) {
        return Failure::timeout;
    }
    if (sd_bus_error_has_names(&error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER,
                               SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_DISCONNECTED) ||
        r == -ETIMEDOUT || r == -ECONNRESET || r == -ENOTCONN || r == -EPIPE ||
        r == -ECONNREFUSED || r == -ENOENT || r == -ESHUTDOWN) {
        return Failure::gone;
    }
    if (!sd_bus_error_is_set(&error) ||
        std::strncmp(error.name, "System.Error.", std::strlen("System.Error.")) == 0 ||
        sd_bus_error_has_names(&error, SD_BUS_ERROR_NO_SERVER, SD_BUS_ERROR_TIMEOUT,
                               SD_BUS_ERROR_UNKNOWN_OBJECT, SD_BUS_ERROR_UNKNOWN_INTERFACE,
                               SD_BUS_ERROR_UNKNOWN_METHOD)) {
        return Failure::lost;
    }
    return Failure::refused;
}

struct Pending {
    bool answered = false;
    sd_bus_message* reply = nullptr;
};

int keepReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<Pending*>(userdata);
    pending->answered = true;
    pending->reply = sd_bus_message_ref(reply);
    return 0;
}

// sd_bus_call, resumed after interruptions: sd_bus_call gives up with -EINTR when a signal
// comes while it waits, after the call has gone out, so that a burst of signals would make a
// change that Mutter may well make look failed. The same answers otherwise: the reply, or a
// negative errno with `error` set from Mutter's error or sd-bus's own (NoReply on time-out).
int callResumed(sd_bus* bus, sd_bus_message* call, std::chrono::microseconds limit,
                sd_bus_error* error, sd_bus_message** reply) {
    Pending pending;
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_call_async(bus, &slot, call, keepReply, &pending, microseconds(limit));
    if (r < 0) {
        return r;
    }
    // sd-bus answers a call that outlives its limit itself; this is only the last guard.
    const auto deadline = Clock::now() + limit + std::chrono::seconds(1);
    while (!pending.answered) {
        if ((r = sd_bus_process(bus, nullptr)) > 0 || r == -EINTR) {
            continue;
        }
        if (r == 0 && left(deadline).count() <= 0) {
            r = -ETIMEDOUT;
        } else if (r == 0 &&
                   ((r = sd_bus_wait(bus, microseconds(left(deadline)))) >= 0 || r == -EINTR)) {
            continue;
        }
        sd_bus_slot_unref(slot);
        return r;
    }
    sd_bus_slot_unref(slot);
    if (sd_bus_message_is_method_error(pending.reply, nullptr) > 0) {
        sd_bus_error_copy(error, sd_bus_message_get_error(pending.reply));
        sd_bus_message_unref(pending.reply);
        const int code = sd_bus_error_get_errno(error);
        return code > 0 ? -code : -EIO;
    }
    *reply = pending.reply;
    return 1;
}

// Connects and says Hello, waiting no later than `deadline`. Null, with the reason, when the
// bus is not there or does not answer.
sd_bus* connect(Clock::time_point deadline, std::string& why) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        why = "not set";
        return nullptr;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        why = "no memory for a connection";
        return nullptr;
    }
    int r = sd_bus_set_address(bus, address);
    if (r >= 0 && (r = sd_bus_set_bus_client(bus, 1)) >= 0 && (r = sd_bus_start(bus)) >= 0) {
        // sd_bus_call would wait for the authentication and the Hello reply without a limit.
        while ((r = sd_bus_is_ready(bus)) == 0) {
            if ((r = sd_bus_process(bus, nullptr)) > 0) {
                continue;
            }
            if (r < 0) {
                break;
            }
            if (left(deadline).count() <= 0) {
                r = -ETIMEDOUT;
                break;
            }
            if ((r = sd_bus_wait(bus, microseconds(left(deadline)))) < 0 && r != -EINTR) {
                break;
            }
        }
        if (r > 0) {
            return bus;
        }
    }
    why = r == -ETIMEDOUT ? "no answer in " + std::to_string(callLimit.count()) + " s"
                          : std::string("cannot connect (") + std::strerror(-r) + ")";
    closeBus(bus);
    return nullptr;
}

// One GetCurrentState on `bus` within `limit`.
std::expected<MonitorState, CGError> getCurrentState(sd_bus* bus, std::chrono::microseconds limit,
                                                     Failure& failed) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, service, objectPath, interfaceName,
                                       "GetCurrentState") < 0) {
        failed = Failure::gone;
        return std::unexpected(lostCode);
    }
    const Message call(raw);
    // Nobody is started to answer: the session's compositor owns the name, or no one does.
    sd_bus_message_set_auto_start(call.get(), 0);
    Error error;
    sd_bus_message* rawReply = nullptr;
    const auto start = Clock::now();
    if (const int r = callResumed(bus, call.get(), limit, &error.error, &rawReply); r < 0) {
        failed = failure(r, error.error, Clock::now() - start, limit);
        return std::unexpected(failed == Failure::refused ? refusedCode : lostCode);
    }
    const Message reply(rawReply);
    MonitorState state;
    const char* sender = sd_bus_message_get_sender(reply.get());
    if (readMonitorState(reply.get(), state) < 0 || sender == nullptr) {
        failed = Failure::refused;
        return std::unexpected(garbageCode); // not Mutter's interface, or not what it can hold
    }
    state.owner = sender;
    serverAway = false;
    return state;
}

} // namespace

Bus KeptBus::take() {
    Bus kept = std::move(bus_);
    // sd_bus_is_open is negative in a child forked since: the connection is the parent's.
    if (kept && Clock::now() - keptAt_ < keptFor && sd_bus_is_open(kept.get()) > 0) {
        return kept;
    }
    return nullptr;
}

void KeptBus::keep(Bus bus) {
    if (bus && sd_bus_is_open(bus.get()) > 0) {
        bus_ = std::move(bus);
        keptAt_ = Clock::now();
    }
}

DisplayConfigOperation::DisplayConfigOperation(KeptBus& kept)
    : kept_(kept), bus_(kept.take()),
      waitUntil_(Clock::now() + (serverAway.load() ? Clock::duration::zero() : returnLimit)) {}

DisplayConfigOperation::~DisplayConfigOperation() {
    kept_.keep(std::move(bus_));
}

bool DisplayConfigOperation::waitOver() const {
    return Clock::now() >= waitUntil_;
}

bool DisplayConfigOperation::connected() {
    if (bus_ == nullptr) {
        std::string ignored;
        bus_.reset(connect(Clock::now() + callLimit, ignored));
    }
    return bus_ != nullptr;
}

void CloseBus::operator()(sd_bus* bus) const {
    closeBus(bus);
}

void DisplayConfigOperation::disconnect() {
    bus_.reset();
}

std::expected<MonitorState, CGError> DisplayConfigOperation::currentState() {
    for (;;) {
        Failure failed = Failure::gone;
        if (connected()) {
            auto state = getCurrentState(bus_.get(), callLimit, failed);
            if (state || failed != Failure::gone) {
                return state;
            }
        }
        // Gone: the same address again, on a fresh connection, until the wait runs out.
        disconnect();
        if (waitOver()) {
            serverAway = true;
            return std::unexpected(lostCode);
        }
        std::this_thread::sleep_for(
            std::min<Clock::duration>(retryPause, waitUntil_ - Clock::now()));
    }
}

Outcome DisplayConfigOperation::call(const MonitorState& read, const MonitorsConfig& config,
                                     ApplyMethod method) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus_.get(), &raw, read.owner.c_str(), objectPath,
                                       interfaceName, "ApplyMonitorsConfig") < 0) {
        return Outcome::notSent;
    }
    const Message call(raw);
    if (sd_bus_message_append(call.get(), "uu", read.serial, static_cast<std::uint32_t>(method)) <
            0 ||
        appendMonitorsConfig(call.get(), config) < 0) {
        return Outcome::refused;
    }
    Error error;
    sd_bus_message* reply = nullptr;
    const auto start = Clock::now();
    const int r = callResumed(bus_.get(), call.get(), callLimit, &error.error, &reply);
    if (r >= 0) {
        sd_bus_message_unref(reply);
        return Outcome::done;
    }
    switch (failure(r, error.error, Clock::now() - start, callLimit)) {
    case Failure::gone:
        return Outcome::notSent;
    case Failure::refused:
    case Failure::lost:
        return Outcome::refused;
    case Failure::timeout:
        break;
    }
    // The call cannot be taken back: Mutter may still make the change. It handles a
    // connection's calls in order, so a state read on this connection answers after it. A
    // monitor that has gone meanwhile is left out of what is compared: it cannot be shown.
    Failure ignored = Failure::gone;
    const auto state = getCurrentState(bus_.get(), callLimit, ignored);
    if (!state) {
        return Outcome::unknown;
    }
    return method != ApplyMethod::verify &&
                   sameArrangement(currentConfig(*state), presentIn(config, *state))
               ? Outcome::done
               : Outcome::notMade;
}

bool DisplayConfigOperation::changedSince(const MonitorState& read) {
    Failure ignored = Failure::gone;
    const auto state = getCurrentState(bus_.get(), callLimit, ignored);
    return state && state->serial != read.serial;
}

Outcome DisplayConfigOperation::apply(const MonitorState& read, const MonitorsConfig& config,
                                      ApplyMethod method) {
    if (!connected()) {
        return Outcome::notSent;
    }
    Outcome applied = call(read, config, ApplyMethod::verify);
    if (applied == Outcome::done) {
        applied = call(read, config, method);
    }
    return applied == Outcome::refused && changedSince(read) ? Outcome::outdated : applied;
}

std::expected<MonitorState, std::string> firstLook(KeptBus& kept) {
    const auto deadline = Clock::now() + callLimit;
    std::string why;
    sd_bus* bus = connect(deadline, why);
    if (bus == nullptr) {
        return std::unexpected(why);
    }
    Failure failed = Failure::gone;
    const auto limit = left(deadline);
    auto state = limit.count() > 0
                     ? getCurrentState(bus, limit, failed)
                     : std::expected<MonitorState, CGError>(std::unexpected(lostCode));
    if (state) {
        kept.keep(Bus(bus));
        return std::move(*state);
    }
    closeBus(bus);
    if (limit.count() <= 0 || failed == Failure::timeout) {
        return std::unexpected("no answer in " + std::to_string(callLimit.count()) + " s");
    }
    if (failed == Failure::gone) {
        return std::unexpected(std::string(service) + " has no owner");
    }
    if (state.error() == garbageCode) {
        return std::unexpected(std::string(service) + " answers with a state no monitor can have");
    }
    return std::unexpected(std::string(service) + " does not answer GetCurrentState");
}

} // namespace MutterDisplays

#include "display_config_bus.hpp"
#include "display_config_messages.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace MutterDisplays {
namespace {

using Clock = std::chrono::steady_clock;

// Mutter answers in milliseconds, and applies a configuration within a few frames; long enough
// for a compositor busy with a mode set, short enough that a stopped one turns into a failure
// instead of a hang.
constexpr std::chrono::seconds timeLimit{5};

constexpr char service[] = "org.gnome.Mutter.DisplayConfig";
constexpr char objectPath[] = "/org/gnome/Mutter/DisplayConfig";
constexpr char interfaceName[] = "org.gnome.Mutter.DisplayConfig";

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

// A failed call: the bus or Mutter gone or silent, else a refusal by Mutter.
CGError failureCode(const sd_bus_error& error) {
    if (!sd_bus_error_is_set(&error) ||
        std::strncmp(error.name, "System.Error.", std::strlen("System.Error.")) == 0 ||
        sd_bus_error_has_names(&error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER,
                               SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_TIMEOUT,
                               SD_BUS_ERROR_DISCONNECTED, SD_BUS_ERROR_NO_SERVER,
                               SD_BUS_ERROR_UNKNOWN_OBJECT, SD_BUS_ERROR_UNKNOWN_INTERFACE,
                               SD_BUS_ERROR_UNKNOWN_METHOD)) {
        return lostCode;
    }
    return refusedCode;
}

// Connects and says Hello, waiting no later than `deadline`.
sd_bus* connect(Clock::time_point deadline) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        return nullptr;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        return nullptr;
    }
    int r = 0;
    if (sd_bus_set_address(bus, address) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0) {
        // sd_bus_call would wait for the authentication and the Hello reply without a limit.
        while ((r = sd_bus_is_ready(bus)) == 0) {
            if ((r = sd_bus_process(bus, nullptr)) > 0) {
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (r < 0 || left.count() <= 0 ||
                ((r = sd_bus_wait(bus, microseconds(left))) < 0 && r != -EINTR)) {
                r = -ETIMEDOUT;
                break;
            }
        }
        if (r > 0) {
            return bus;
        }
    }
    sd_bus_close(bus);
    sd_bus_unref(bus);
    return nullptr;
}

} // namespace

DisplayConfigBus* DisplayConfigBus::open(MonitorState& state) {
    const auto deadline = Clock::now() + timeLimit;
    sd_bus* bus = connect(deadline);
    if (bus == nullptr) {
        return nullptr;
    }
    auto* opened = new DisplayConfigBus(bus);
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    auto read = left.count() > 0 ? opened->readState(left)
                                 : std::expected<MonitorState, CGError>(std::unexpected(lostCode));
    if (!read) {
        delete opened;
        return nullptr;
    }
    state = std::move(*read);
    return opened;
}

DisplayConfigBus::~DisplayConfigBus() {
    sd_bus_close(bus_);
    sd_bus_unref(bus_);
}

std::expected<MonitorState, CGError> DisplayConfigBus::currentState() {
    const std::lock_guard lock(mutex_);
    return readState(timeLimit);
}

std::expected<MonitorState, CGError> DisplayConfigBus::readState(std::chrono::microseconds limit) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus_, &raw, service, objectPath, interfaceName,
                                       "GetCurrentState") < 0) {
        return std::unexpected(lostCode);
    }
    const Message call(raw);
    // Nobody is started to answer: the session's compositor owns the name, or no one does.
    sd_bus_message_set_auto_start(call.get(), 0);
    Error error;
    sd_bus_message* rawReply = nullptr;
    if (sd_bus_call(bus_, call.get(), microseconds(limit), &error.error, &rawReply) < 0) {
        return std::unexpected(failureCode(error.error));
    }
    const Message reply(rawReply);
    MonitorState state;
    const char* sender = sd_bus_message_get_sender(reply.get());
    if (readMonitorState(reply.get(), state) < 0 || sender == nullptr) {
        return std::unexpected(lostCode); // not Mutter's interface as the display services know it
    }
    state.owner = sender;
    return state;
}

CGError DisplayConfigBus::call(const MonitorState& read, const MonitorsConfig& config,
                               ApplyMethod method) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus_, &raw, read.owner.c_str(), objectPath, interfaceName,
                                       "ApplyMonitorsConfig") < 0) {
        return lostCode;
    }
    const Message call(raw);
    if (sd_bus_message_append(call.get(), "uu", read.serial, static_cast<std::uint32_t>(method)) <
            0 ||
        appendMonitorsConfig(call.get(), config) < 0) {
        return kCGErrorFailure;
    }
    Error error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call(bus_, call.get(), microseconds(timeLimit), &error.error, &reply) < 0) {
        return failureCode(error.error);
    }
    sd_bus_message_unref(reply);
    return kCGErrorSuccess;
}

CGError DisplayConfigBus::apply(const MonitorState& read, const MonitorsConfig& config,
                                ApplyMethod method) {
    const std::lock_guard lock(mutex_);
    if (const CGError code = call(read, config, ApplyMethod::verify); code != kCGErrorSuccess) {
        return code;
    }
    return call(read, config, method);
}

} // namespace MutterDisplays

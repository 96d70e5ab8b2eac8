#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A conversation with a Wayland compositor in the bare wire protocol, for the short reads that
// need no client library: no proxies, no closures and no calls through libffi, which are most of
// what libwayland-client spends on a read of a few hundred events. The caller knows the objects
// it asked for and reads their events itself.
namespace TovrelWayland {

// Where the compositor's socket is, as libwayland finds it: WAYLAND_DISPLAY, a path of its own
// or a name in XDG_RUNTIME_DIR. Empty when there is none.
std::string socketPathFromEnvironment();

} // namespace TovrelWayland

namespace TovrelWayland::Wire {

using Clock = std::chrono::steady_clock;

enum class Failure {
    noSocket,   // nothing at the path (yet): not started, or restarting
    refused,    // a socket nobody listens on: a compositor that died
    busy,       // its queue of connections stayed full until the time limit
    closed,     // connected, then closed before it answered: going away
    other,      // no path, a path too long, or the system refused a socket
    unanswered, // no answer in time, an error, or what is not the Wayland wire protocol
};

// The objects every conversation starts with, and the ones these reads make first, numbered as a
// client numbers them: the registry, then a callback for the sync that closes its list.
constexpr std::uint32_t displayObject = 1;
constexpr std::uint32_t registryObject = 2;
constexpr std::uint32_t callbackObject = 3;

// The core protocol's opcodes these reads use, in the order of its descriptions.
constexpr std::uint16_t displaySync = 0;
constexpr std::uint16_t displayGetRegistry = 1;
constexpr std::uint16_t registryBind = 0;
constexpr std::uint16_t registryGlobal = 0;
constexpr std::uint16_t callbackDone = 0;

// One event as it came: the arguments are read from `body` in order.
struct Event {
    std::uint32_t object = 0;
    std::uint16_t opcode = 0;
    const unsigned char* body = nullptr;
    std::size_t size = 0;
};

// Reads the arguments of an event in order; any read past its end, or a string without its
// terminating zero, marks it malformed, and what is read after that is 0 or empty.
class Arguments {
public:
    explicit Arguments(const Event& event) : at_(event.body), left_(event.size) {}
    std::uint32_t uint();
    std::int32_t integer() { return static_cast<std::int32_t>(uint()); }
    // A null string reads as empty.
    std::string string();
    bool malformed() const { return malformed_; }

private:
    const unsigned char* at_;
    std::size_t left_;
    bool malformed_ = false;
};

// One request, built argument by argument.
class Request {
public:
    Request(std::uint32_t object, std::uint16_t opcode);
    Request& uint(std::uint32_t value);
    Request& string(const std::string& value);
    // The request with its size in the header.
    const std::vector<unsigned char>& bytes();

private:
    std::vector<unsigned char> bytes_;
};

// What the reader of events says after each one.
enum class Next { more, done, malformed };

class Session {
public:
    // Connects to the compositor at `socketPath`; every wait of the session ends by `deadline`.
    static std::expected<Session, Failure> open(const std::string& socketPath,
                                                Clock::time_point deadline);
    ~Session();
    Session(Session&& other) noexcept;
    Session& operator=(Session&&) = delete;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sends the requests in `bytes`; false when the compositor does not take them in time.
    bool send(const std::vector<unsigned char>& bytes);
    // Sends get_registry (as registryObject) and a sync (as callbackObject): the globals are
    // announced, then the callback's done; `following` goes in the same write. False as send().
    bool askForGlobals(const std::vector<unsigned char>& following = {});
    // The process at the other end of the socket, as the system tells it; 0 when unknown.
    int peerProcess() const;
    // Hands every event to `read` until it says done. A protocol error of the display, a
    // malformed event, silence past the deadline or a closed connection end it as a failure.
    // What came after the event that ended it is kept for the next read.
    std::expected<void, Failure> readUntil(const std::function<Next(const Event&)>& read);
    // The same for the events that have arrived by now, without waiting for more: done once
    // they are handed over, or earlier when `read` says so.
    std::expected<void, Failure> readArrived(const std::function<Next(const Event&)>& read);
    // The deadline of every wait from now on.
    void setDeadline(Clock::time_point deadline) { deadline_ = deadline; }

private:
    Session(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}
    std::expected<void, Failure> read(const std::function<Next(const Event&)>& read, bool wait);

    int fd_;
    Clock::time_point deadline_;
    // What has been received and not yet handed over, made at the first read.
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t held_ = 0;
};

} // namespace TovrelWayland::Wire

/*
 * Carries a short conversation with a Wayland compositor over a non-blocking Unix socket.
 * Session::open connects, requests are assembled by Request and written by send, and received
 * bytes gather in one buffer, from which read cuts whole events for the caller's callback to
 * decode with Arguments. Both directions wait in poll, bounded by the session's deadline.
 * askForGlobals uses fixed object ids, so it belongs at the start of a connection, once.
 */
#include "wire_session.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace TovrelWayland {

std::string socketPathFromEnvironment() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    // A variable set to nothing counts as unset. The empty path returned then makes Session::open
    // fail with Failure::other.
    if (name == nullptr || *name == '\0') {
        return {};
    }
    if (*name == '/') {
        return name;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        return {};
    }
    return std::string(runtime) + "/" + name;
}

} // namespace TovrelWayland

namespace TovrelWayland::Wire {
namespace {

constexpr std::uint16_t displayError = 0;
constexpr std::size_t headerSize = 8;
// A compositor's messages are at most 4096 bytes.
constexpr std::size_t largestMessage = 4096;

std::uint32_t word(const unsigned char* at) {
    std::uint32_t value = 0;
    // Copied rather than cast because the bytes may be unaligned; the protocol sends words in the
    // machine's own byte order.
    std::memcpy(&value, at, sizeof value);
    return value;
}

int millisecondsLeft(Clock::time_point deadline) {
    // Rounded up, so 0.3 ms left waits 1 ms instead of counting as expired. The result is never
    // negative, which poll would take as waiting without limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Connects by `deadline`; a full queue of connections is tried again until then. The failure, or
// nothing once connected.
std::optional<Failure> connectBy(int fd, const sockaddr_un& address, Clock::time_point deadline) {
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return std::nullopt;
        }
        switch (errno) {
        case ENOENT:
            return Failure::noSocket;
        case ECONNREFUSED:
            return Failure::refused;
        // A full queue leaves no connection under way to poll for, so connect itself is repeated
        // after a pause. The clock is read only after a failed attempt, so even a deadline already
        // past gets one try.
        case EAGAIN:
        case EINTR:
            if (Clock::now() >= deadline) {
                return Failure::busy;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        case EINPROGRESS: {
            const int left = millisecondsLeft(deadline);
            pollfd out{fd, POLLOUT, 0};
            int outcome = 0;
            socklen_t length = sizeof outcome;
            if (left <= 0 || ::poll(&out, 1, left) <= 0) {
                return Failure::busy;
            }
            // Writable means only that the attempt has ended; SO_ERROR tells how. If getsockopt
            // itself fails, outcome is still 0 and the answer is Failure::other.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &outcome, &length) != 0 || outcome != 0) {
                return outcome == ECONNREFUSED ? Failure::refused : Failure::other;
            }
            return std::nullopt;
        }
        default:
            return Failure::other;
        }
    }
}

} // namespace

std::uint32_t Arguments::uint() {
    // A short read consumes nothing and malformed_ is never cleared, so a caller can read all its
    // arguments and check malformed() once at the end.
    if (left_ < 4) {
        malformed_ = true;
        return 0;
    }
    const std::uint32_t value = word(at_);
    at_ += 4;
    left_ -= 4;
    return value;
}

std::string Arguments::string() {
    const std::uint32_t length = uint();
    if (length == 0) {
        return {};
    }
    // The length counts the terminating zero but not the padding to four bytes: "hello" has length
    // 6 and takes (6 + 3) & ~3 = 8 bytes. The bound is tested first, so the look at the last byte
    // stays inside the body.
    const std::size_t padded = (std::size_t{length} + 3) & ~std::size_t{3};
    if (padded > left_ || at_[length - 1] != '\0') {
        malformed_ = true;
        // Makes later reads fail too, instead of taking the string's bytes for numbers.
        left_ = 0;
        return {};
    }
    std::string value(reinterpret_cast<const char*>(at_), length - 1);
    at_ += padded;
    left_ -= padded;
    return value;
}

Request::Request(std::uint32_t object, std::uint16_t opcode) {
    bytes_.reserve(64); // the longest request sent here, a bind, in one allocation
    uint(object);
    // The opcode fills the low half of the second header word; the size half stays zero until
    // bytes() is called.
    uint(opcode);
}

Request& Request::uint(std::uint32_t value) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 4);
    std::memcpy(bytes_.data() + at, &value, sizeof value);
    return *this;
}

Request& Request::string(const std::string& value) {
    uint(static_cast<std::uint32_t>(value.size() + 1));
    const std::size_t at = bytes_.size();
    // The zero fill supplies both terminator and padding: a 9-character name is sent with length
    // 10 and takes 12 bytes.
    bytes_.resize(at + ((value.size() + 1 + 3) & ~std::size_t{3}), 0);
    std::memcpy(bytes_.data() + at, value.data(), value.size());
    return *this;
}

const std::vector<unsigned char>& Request::bytes() {
    // Masking drops a size written by an earlier call, so arguments may still be added and bytes()
    // called again. A get_registry request is 12 bytes with opcode 1, giving 12 << 16 | 1 =
    // 0x000C0001.
    const std::uint32_t opcode = word(bytes_.data() + 4) & 0xffff;
    const auto sizeAndOpcode = static_cast<std::uint32_t>(bytes_.size() << 16) | opcode;
    std::memcpy(bytes_.data() + 4, &sizeAndOpcode, sizeof sizeAndOpcode);
    return bytes_;
}

std::expected<Session, Failure> Session::open(const std::string& socketPath,
                                              Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
        return std::unexpected(Failure::other);
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Not blocking: a stopped compositor whose queue of connections is full would otherwise
    // hold the caller for ever.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return std::unexpected(Failure::other);
    }
    // The session owns the descriptor before connecting, so a failed connect closes it on return.
    Session session(fd, deadline);
    if (const auto failed = connectBy(fd, address, deadline)) {
        return std::unexpected(*failed);
    }
    return session;
}

Session::~Session() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Session::Session(Session&& other) noexcept
    : fd_(other.fd_), deadline_(other.deadline_), buffer_(std::move(other.buffer_)),
      held_(other.held_) {
    // The moved-from session's destructor must not close the descriptor that now belongs to this
    // one.
    other.fd_ = -1;
    other.held_ = 0;
}

bool Session::askForGlobals(const std::vector<unsigned char>& following) {
    // A copy is needed: bytes() refers to storage inside a temporary Request that is gone after
    // this statement.
    std::vector<unsigned char> requests =
        Request(displayObject, displayGetRegistry).uint(registryObject).bytes();
    const std::vector<unsigned char> sync =
        Request(displayObject, displaySync).uint(callbackObject).bytes();
    requests.insert(requests.end(), sync.begin(), sync.end());
    requests.insert(requests.end(), following.begin(), following.end());
    return send(requests);
}

int Session::peerProcess() const {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
}

bool Session::send(const std::vector<unsigned char>& bytes) {
    const unsigned char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed connection into an error here instead of a SIGPIPE. A write
        // may be partial, so after a false return some of the bytes may already have gone out.
        const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        const int left = millisecondsLeft(deadline_);
        pollfd out{fd_, POLLOUT, 0};
        if (left <= 0 || ::poll(&out, 1, left) == 0) {
            return false;
        }
    }
    return true;
}

std::expected<void, Failure> Session::readUntil(const std::function<Next(const Event&)>& read) {
    return this->read(read, true);
}

std::expected<void, Failure> Session::readArrived(const std::function<Next(const Event&)>& read) {
    return this->read(read, false);
}

std::expected<void, Failure> Session::read(const std::function<Next(const Event&)>& read,
                                           bool wait) {
    // An incomplete message left over is at most 4095 bytes, so at least 4097 are free at each
    // recv. A full buffer would ask recv for 0 bytes, and its 0 would look like a closed
    // connection.
    constexpr std::size_t capacity = 2 * largestMessage;
    if (buffer_ == nullptr) {
        buffer_ = std::make_unique<unsigned char[]>(capacity);
    }
    unsigned char* const buffer = buffer_.get();
    for (;;) {
        // Every whole message held so far.
        std::size_t at = 0;
        const auto keepRest = [&] {
            std::memmove(buffer, buffer + at, held_ - at);
            held_ -= at;
        };
        while (held_ - at >= headerSize) {
            const std::uint32_t sizeAndOpcode = word(buffer + at + 4);
            const std::size_t size = sizeAndOpcode >> 16;
            // A size below the header would make the body length wrap, and 0 would never advance.
            // The word 0x00140000 means 20 bytes, opcode 0, so 12 bytes of arguments. After a bad
            // size the next boundary is unknown, so everything held is dropped.
            if (size < headerSize || size > largestMessage || size % 4 != 0) {
                held_ = 0;
                return std::unexpected(Failure::unanswered);
            }
            if (held_ - at < size) {
                break;
            }
            const Event event{word(buffer + at), static_cast<std::uint16_t>(sizeAndOpcode & 0xffff),
                              buffer + at + headerSize, size - headerSize};
            // Advanced before the callback, so the event that says done is not handed over again
            // by the next read. The event's body points into the buffer and holds only during the
            // callback.
            at += size;
            if (event.object == displayObject && event.opcode == displayError) {
                held_ = 0;
                return std::unexpected(Failure::unanswered);
            }
            switch (read(event)) {
            case Next::more:
                break;
            case Next::done:
                keepRest();
                return {};
            case Next::malformed:
                held_ = 0;
                return std::unexpected(Failure::unanswered);
            }
        }
        keepRest();
        const int left = wait ? millisecondsLeft(deadline_) : 0;
        pollfd in{fd_, POLLIN, 0};
        // With a timeout of 0, poll still reports bytes that have already arrived, so those are
        // read even once the deadline has passed.
        const int ready = ::poll(&in, 1, left);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            if (!wait && ready == 0) {
                return {}; // nothing more has arrived
            }
            return std::unexpected(Failure::unanswered);
        }
        const ssize_t got = ::recv(fd_, buffer + held_, capacity - held_, 0);
        if (got <= 0) {
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            return std::unexpected(Failure::closed);
        }
        held_ += static_cast<std::size_t>(got);
    }
}

} // namespace TovrelWayland::Wire

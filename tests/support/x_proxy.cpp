/*
 * Stands between X clients and a real server as a display of its own, passes the bytes both ways,
 * and can hold back what the server sends. The constructor claims a display number and starts a
 * thread in run(), which pairs each client with its own server connection. RequestReader follows
 * each client's stream to recognise the opcodes that holdRepliesFrom() asked for. The first match
 * sets holding_, which stops the flow to the clients of all links until release(). Callers and
 * thread meet only in those few values and in a pipe that wakes the thread.
 */
#include "x_proxy.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int firstDisplayNumber = 40;
constexpr int lastDisplayNumber = 400;

sockaddr_un unixAddress(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte; the X libraries try it before the file.
    const std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.c_str(),
                std::min(path.size(), sizeof address.sun_path - 1 - offset));
    return address;
}

// Counts exactly the bytes of the name, since trailing zeros would become part of an abstract one:
// "/tmp/.X11-unix/X40" has 18 characters and counts 19 with the leading zero byte.
socklen_t addressLength(const std::string& path, bool abstract) {
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                  (abstract ? 1 : 0));
}

int listenOn(const std::string& path, bool abstract) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(path, abstract);
    if (socket < 0 ||
        ::bind(socket, reinterpret_cast<const sockaddr*>(&address),
               addressLength(path, abstract)) != 0 ||
        ::listen(socket, 16) != 0) {
        if (socket >= 0) {
            ::close(socket);
        }
        return -1;
    }
    return socket;
}

int connectTo(const std::string& path) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(path, false);
    if (socket < 0 ||
        ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (socket >= 0) {
            ::close(socket);
        }
        return -1;
    }
    return socket;
}

void setNonBlocking(int descriptor) {
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
}

// The requests a client sends, told apart as they stream by: first the connection setup, then
// requests whose length is in their header (in 4-byte units; 0 means a 32-bit length follows).
class RequestReader {
public:
    // The (major, minor) opcodes of every request completed by `bytes`.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> read(const char* bytes, std::size_t count) {
        pending_.append(bytes, count);
        std::vector<std::pair<std::uint8_t, std::uint8_t>> requests;
        for (;;) {
            // A request's body may be spread over many reads. It is dropped as it comes, so
            // pending_ keeps no more than an unfinished header between calls.
            if (skip_ > 0) {
                const std::size_t skipped = std::min<std::size_t>(skip_, pending_.size());
                pending_.erase(0, skipped);
                skip_ -= skipped;
                if (skip_ > 0) {
                    return requests;
                }
            }
            if (!setupDone_) {
                if (pending_.size() < 12) {
                    return requests;
                }
                littleEndian_ = pending_[0] == 'l';
                // The lengths of the authorization name and data, each padded to four bytes. With
                // a name of 18 bytes and data of 16, the setup takes 12 + 20 + 16 = 48 bytes.
                const std::size_t name = padded(number16(6));
                const std::size_t data = padded(number16(8));
                skip_ = 12 + name + data;
                setupDone_ = true;
                continue;
            }
            if (pending_.size() < 4) {
                return requests;
            }
            std::uint64_t length = number16(2) * 4ULL;
            if (length == 0) {
                if (pending_.size() < 8) {
                    return requests;
                }
                length = number32(4) * 4ULL;
            }
            // Told as soon as the header is in, while the body may still be on its way. The header
            // has not been erased yet, so skip_ covers the request's whole length. The second byte
            // is the minor opcode for extensions, but plain data in core requests.
            requests.emplace_back(static_cast<std::uint8_t>(pending_[0]),
                                  static_cast<std::uint8_t>(pending_[1]));
            skip_ = length;
        }
    }

private:
    static std::size_t padded(std::size_t size) { return (size + 3) / 4 * 4; }
    std::uint32_t byte(std::size_t at) const { return static_cast<std::uint8_t>(pending_[at]); }
    std::uint32_t number16(std::size_t at) const {
        return littleEndian_ ? byte(at) | byte(at + 1) << 8 : byte(at) << 8 | byte(at + 1);
    }
    std::uint32_t number32(std::size_t at) const {
        return littleEndian_ ? number16(at) | number16(at + 2) << 16
                             : number16(at) << 16 | number16(at + 2);
    }

    std::string pending_;
    std::uint64_t skip_ = 0;
    bool setupDone_ = false;
    bool littleEndian_ = true;
};

// One client with its server connection. The two strings hold bytes read from one side and not yet
// written to the other; toClient grows while replies are held.
struct Link {
    int client = -1;
    int server = -1;
    std::string toServer;
    std::string toClient;
    RequestReader requests;
    bool done = false;
};

// Writes what it can of `buffer` without blocking; false when the other end is gone.
bool writeSome(int descriptor, std::string& buffer) {
    while (!buffer.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
        // process. When the socket is full the rest stays in the buffer and run() asks for
        // POLLOUT.
        const ssize_t written = ::send(descriptor, buffer.data(), buffer.size(), MSG_NOSIGNAL);
        if (written < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        buffer.erase(0, static_cast<std::size_t>(written));
    }
    return true;
}

// Reads what there is into `buffer`; false at the end or on an error.
bool readSome(int descriptor, std::string& buffer) {
    char chunk[65536];
    const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
    if (got < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    if (got == 0) {
        return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
}

} // namespace

XProxy::XProxy(const std::string& serverDisplay)
    : serverSocket_("/tmp/.X11-unix/X" + serverDisplay.substr(1)) {
    // A display number is taken by its lock file, as X servers take them, so that no server
    // started meanwhile picks it.
    for (int number = firstDisplayNumber; number <= lastDisplayNumber; ++number) {
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        // O_EXCL makes taking the number atomic: of two processes that try it, one gets the file
        // and the other moves on.
        const int file = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (file < 0) {
            continue;
        }
        char pid[16];
        const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
        static_cast<void>(::write(file, pid, static_cast<std::size_t>(length)));
        ::close(file);
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        ::unlink(path.c_str()); // left by a server that died without its lock
        listenAbstract_ = listenOn(path, true);
        listenPath_ = listenAbstract_ >= 0 ? listenOn(path, false) : -1;
        if (listenPath_ < 0) {
            if (listenAbstract_ >= 0) {
                ::close(listenAbstract_);
            }
            ::unlink(lock.c_str());
            continue;
        }
        lockPath_ = lock;
        socketPath_ = path;
        display_ = ":" + std::to_string(number);
        break;
    }
    int wake[2];
    if (display_.empty() || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        problem_ = "no display number and socket for the proxy";
        return;
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    setNonBlocking(listenPath_);
    setNonBlocking(listenAbstract_);
    // Started last, once the sockets and the pipe that run() reads are in place.
    thread_ = std::thread([this] { run(); });
}

XProxy::~XProxy() {
    // Set before the wake, so the thread sees it when poll() returns. The descriptors are closed
    // only after the join, as run() uses them until then.
    stopping_ = true;
    wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    for (const int descriptor : {listenPath_, listenAbstract_, wakeRead_, wakeWrite_}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    if (!socketPath_.empty()) {
        ::unlink(socketPath_.c_str());
        ::unlink(lockPath_.c_str());
    }
}

void XProxy::holdRepliesFrom(std::uint8_t major, std::optional<std::uint8_t> minor) {
    // -1 stands for any minor opcode. It is stored first because run() compares major_ first, so a
    // new major does not match with an old minor.
    minor_ = minor ? *minor : -1;
    major_ = major;
}

void XProxy::release() {
    // With major_ at -1 no opcode compared from then on matches. The wake is needed because run()
    // may sleep in a poll() that did not ask whether the clients can be written to.
    major_ = -1;
    holding_ = false;
    wake();
}

void XProxy::wake() const {
    if (wakeWrite_ >= 0) {
        static_cast<void>(::write(wakeWrite_, "w", 1));
    }
}

void XProxy::run() {
    std::list<Link> links;
    while (!stopping_) {
        std::vector<pollfd> records{
            {wakeRead_, POLLIN, 0}, {listenPath_, POLLIN, 0}, {listenAbstract_, POLLIN, 0}};
        // While replies are held, POLLOUT is not asked for on the clients: they are usually
        // writable, so poll() would return at once, over and over.
        const bool held = holding_.load();
        for (const Link& link : links) {
            records.push_back(
                {link.client,
                 static_cast<short>(POLLIN | (!held && !link.toClient.empty() ? POLLOUT : 0)), 0});
            records.push_back({link.server,
                               static_cast<short>(POLLIN | (!link.toServer.empty() ? POLLOUT : 0)),
                               0});
        }
        if (::poll(records.data(), records.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        char drained[64];
        while (::read(wakeRead_, drained, sizeof drained) > 0) {
        }
        for (const int listener : {listenPath_, listenAbstract_}) {
            for (int client; (client = ::accept4(listener, nullptr, nullptr,
                                                 SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
                const int server = connectTo(serverSocket_);
                if (server < 0) {
                    ::close(client);
                    continue;
                }
                setNonBlocking(server);
                links.push_back(Link{client, server, {}, {}, {}, false});
            }
        }
        // poll() serves only to sleep; its results are not looked at. Each link is tried on each
        // pass, which works because its sockets do not block, and covers links accepted a moment
        // ago.
        for (Link& link : links) {
            std::string fromClient;
            if (!readSome(link.client, fromClient)) {
                link.done = true;
            }
            for (const auto& [major, minor] :
                 link.requests.read(fromClient.data(), fromClient.size())) {
                // holding_ is set before the request is written to the server below, so its reply
                // cannot slip through to the client.
                if (major == major_.load() && (minor_.load() < 0 || minor == minor_.load())) {
                    holding_ = true;
                }
            }
            link.toServer += fromClient;
            // Read even while replies are held, so the server does not stall on a full socket.
            if (!readSome(link.server, link.toClient)) {
                link.done = true;
            }
            if (!writeSome(link.server, link.toServer) ||
                (!holding_.load() && !writeSome(link.client, link.toClient))) {
                link.done = true;
            }
        }
        for (auto link = links.begin(); link != links.end();) {
            if (link->done) {
                ::close(link->client);
                ::close(link->server);
                link = links.erase(link);
            } else {
                ++link;
            }
        }
    }
    for (Link& link : links) {
        ::close(link.client);
        ::close(link.server);
    }
}

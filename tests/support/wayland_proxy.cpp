#include "wayland_proxy.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Requests of the core protocol that lead to the output manager, by object and opcode.
constexpr std::uint32_t displayObject = 1;
constexpr std::uint16_t getRegistry = 1;
constexpr std::uint16_t registryBind = 0;

int connectTo(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

std::uint32_t word(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

bool sendAll(int descriptor, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t done =
            ::send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (done <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(done);
    }
    return true;
}

// Appends what `descriptor` has to `into`; false when it is closed or broken.
bool receive(int descriptor, std::string& into) {
    char buffer[65536];
    const ssize_t got = ::recv(descriptor, buffer, sizeof buffer, 0);
    if (got <= 0) {
        return false;
    }
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
}

// One client's connection and its own to the compositor.
struct Link {
    int client = -1;
    int compositor = -1;
    std::string fromClient; // not yet a whole message
    std::string held;       // from the compositor, kept back until `heldUntil`
    std::optional<Clock::time_point> heldUntil;
    std::uint32_t registry = 0;
    std::uint32_t management = 0;
    std::set<std::uint32_t> configurations;

    ~Link() {
        ::close(client);
        ::close(compositor);
    }
};

} // namespace

WaylandProxy::WaylandProxy(std::filesystem::path path, std::filesystem::path compositorPath,
                           const Protocol& protocol, OnApply onApply, std::chrono::seconds hold)
    : path_(std::move(path)), compositorPath_(std::move(compositorPath)), protocol_(protocol),
      onApply_(onApply), hold_(hold) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.string().copy(address.sun_path, sizeof address.sun_path - 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 || ::pipe(wake_) != 0) {
        ::close(listener);
        return;
    }
    listener_ = listener;
    thread_ = std::thread([this] { serve(); });
}

WaylandProxy::~WaylandProxy() {
    if (thread_.joinable()) {
        static_cast<void>(::write(wake_[1], "x", 1));
        thread_.join();
    }
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void WaylandProxy::serve() {
    std::vector<std::unique_ptr<Link>> links;
    Clock::time_point allHeldUntil{}; // the compositor silent on every connection until then
    for (;;) {
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        int timeout = -1;
        const bool allHeld = Clock::now() < allHeldUntil;
        for (const auto& link : links) {
            watched.push_back({link->client, POLLIN, 0});
            watched.push_back({link->compositor, POLLIN, 0});
            if (link->heldUntil || allHeld) {
                const auto until = link->heldUntil ? *link->heldUntil : allHeldUntil;
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())
                        .count();
                const int wait = left > 0 ? static_cast<int>(left) : 0;
                timeout = timeout < 0 ? wait : std::min(timeout, wait);
            }
        }
        if (::poll(watched.data(), watched.size(), timeout) < 0) {
            continue;
        }
        if (watched[0].revents != 0) {
            return;
        }
        const std::size_t watchedLinks = links.size(); // a link accepted now is watched next time
        if (watched[1].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int compositor = client >= 0 ? connectTo(compositorPath_) : -1;
            if (compositor >= 0) {
                auto link = std::make_unique<Link>();
                link->client = client;
                link->compositor = compositor;
                links.push_back(std::move(link));
            } else if (client >= 0) {
                ::close(client);
            }
        }
        std::set<Link*> closed;
        for (std::size_t i = 0; i / 2 < watchedLinks; i += 2) {
            Link& link = *links[i / 2];
            const pollfd& fromClient = watched[2 + i];
            const pollfd& fromCompositor = watched[3 + i];
            if (fromClient.revents != 0) {
                if (!receive(link.client, link.fromClient)) {
                    closed.insert(&link);
                    continue;
                }
                // Whole messages only: each is looked at, then passed on or kept back.
                std::string pass;
                while (link.fromClient.size() >= 8) {
                    const std::uint32_t object = word(link.fromClient, 0);
                    const std::uint32_t sizeAndOpcode = word(link.fromClient, 4);
                    const std::size_t size = sizeAndOpcode >> 16;
                    const auto opcode = static_cast<std::uint16_t>(sizeAndOpcode & 0xffff);
                    if (size < 8 || link.fromClient.size() < size) {
                        break;
                    }
                    const std::string message = link.fromClient.substr(0, size);
                    link.fromClient.erase(0, size);
                    bool keep = false;
                    if (object == displayObject && opcode == getRegistry && size >= 12) {
                        link.registry = word(message, 8);
                    } else if (object == link.registry && opcode == registryBind && size >= 16) {
                        const std::uint32_t length = word(message, 12);
                        const std::string interface =
                            message.substr(16, length > 0 ? length - 1 : 0);
                        const std::size_t after = 16 + ((length + 3) & ~3u);
                        if (interface == protocol_.manager && size >= after + 8) {
                            link.management = word(message, after + 4);
                        }
                    } else if (object == link.management && link.management != 0 &&
                               opcode == protocol_.createConfiguration && size >= 12) {
                        link.configurations.insert(word(message, 8));
                    } else if (link.configurations.contains(object) && opcode == protocol_.apply) {
                        applySeen_.store(true);
                        if (onApply_ == OnApply::holdReply) {
                            link.heldUntil = Clock::now() + hold_;
                        } else if (onApply_ == OnApply::holdEverything) {
                            allHeldUntil = Clock::now() + hold_;
                        } else {
                            keep = true;
                        }
                    }
                    if (!keep) {
                        pass += message;
                    }
                }
                if (!sendAll(link.compositor, pass)) {
                    closed.insert(&link);
                    continue;
                }
            }
            if (fromCompositor.revents != 0 && !receive(link.compositor, link.held)) {
                closed.insert(&link);
                continue;
            }
            if (link.heldUntil && Clock::now() >= *link.heldUntil) {
                link.heldUntil.reset();
            }
            if (!link.heldUntil && Clock::now() >= allHeldUntil && !link.held.empty()) {
                if (!sendAll(link.client, link.held)) {
                    closed.insert(&link);
                }
                link.held.clear();
            }
        }
        std::erase_if(links, [&](const auto& link) { return closed.contains(link.get()); });
    }
}

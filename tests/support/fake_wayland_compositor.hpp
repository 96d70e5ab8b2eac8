#pragma once

// A Wayland compositor written out byte by byte, for the readers of the bare wire protocol: a
// socket that answers one client with what the test gives, split anyhow.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TovrelTest {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

inline void putWord(Bytes& bytes, std::uint32_t value) {
    const auto* at = reinterpret_cast<const unsigned char*>(&value);
    bytes.insert(bytes.end(), at, at + sizeof value);
}

inline void putHeader(Bytes& bytes, std::uint32_t object, std::uint16_t opcode,
                      std::uint32_t size) {
    putWord(bytes, object);
    putWord(bytes, (size << 16) | opcode);
}

// wl_registry.global on object 2, with its interface name padded to four bytes.
inline Bytes global(std::uint32_t name, const std::string& interface) {
    const std::uint32_t length = static_cast<std::uint32_t>(interface.size() + 1);
    const std::uint32_t padded = (length + 3) / 4 * 4;
    Bytes bytes;
    putHeader(bytes, 2, 0, 8 + 4 + 4 + padded + 4);
    putWord(bytes, name);
    putWord(bytes, length);
    bytes.insert(bytes.end(), interface.begin(), interface.end());
    bytes.resize(bytes.size() + padded - interface.size(), 0);
    putWord(bytes, 1); // version
    return bytes;
}

// wl_callback.done on object 3: the end of the globals.
inline Bytes done() {
    Bytes bytes;
    putHeader(bytes, 3, 0, 12);
    putWord(bytes, 1);
    return bytes;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the compositor says once it has read so many more bytes of the client's requests.
struct Exchange {
    std::size_t requestBytes;
    Bytes answer;
};

// A listening socket in a folder of its own that answers one client with `answer`, in pieces of
// `piece` bytes, then holds the connection open until the client has gone. Or clients one after
// the other, each with its own exchanges: the next is accepted once the one before has gone.
class FakeCompositor {
public:
    // Answers once it has read `requestBytes` of the client's requests.
    FakeCompositor(Bytes answer, std::size_t piece, std::size_t requestBytes = 24)
        : FakeCompositor(std::vector<std::vector<Exchange>>{{{requestBytes, std::move(answer)}}},
                         piece) {}
    FakeCompositor(std::vector<std::vector<Exchange>> clients, std::size_t piece) {
        char pattern[] = "/tmp/tovrel-wayland-globals-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        path_ = folder_ + "/wayland-0";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        server_ = std::thread([this, clients = std::move(clients), piece] {
            for (const std::vector<Exchange>& exchanges : clients) {
                const int client = ::accept(listener_, nullptr, nullptr);
                if (client < 0) {
                    return;
                }
                serve(client, exchanges, piece);
                ::close(client);
            }
        });
    }
    ~FakeCompositor() {
        ::shutdown(listener_, SHUT_RDWR);
        server_.join();
        ::close(listener_);
        std::filesystem::remove_all(folder_);
    }
    const std::string& path() const { return path_; }
    // Of the first exchange of the last client.
    std::size_t requestsSeen() const { return requestsSeen_; }

private:
    void serve(int client, const std::vector<Exchange>& exchanges, std::size_t piece) {
        bool first = true;
        for (const Exchange& exchange : exchanges) {
            std::vector<unsigned char> requests(exchange.requestBytes);
            std::size_t got = 0;
            while (got < requests.size()) {
                const ssize_t n = ::recv(client, requests.data() + got, requests.size() - got, 0);
                if (n <= 0) {
                    return;
                }
                got += static_cast<std::size_t>(n);
            }
            if (first) {
                requestsSeen_ = got;
                first = false;
            }
            const Bytes& answer = exchange.answer;
            for (std::size_t at = 0; at < answer.size(); at += piece) {
                const std::size_t size = std::min(piece, answer.size() - at);
                if (::send(client, answer.data() + at, size, MSG_NOSIGNAL) < 0) {
                    return;
                }
                std::this_thread::sleep_for(1ms);
            }
        }
        // Later requests (a bind) are taken and left unanswered until the client closes.
        std::array<char, 256> ignored{};
        while (::recv(client, ignored.data(), ignored.size(), 0) > 0) {
        }
    }

    std::string folder_;
    std::string path_;
    int listener_ = -1;
    std::thread server_;
    std::size_t requestsSeen_ = 0;
};

} // namespace TovrelTest

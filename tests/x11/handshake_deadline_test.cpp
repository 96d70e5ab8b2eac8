// xcb's handshake on the calling thread, ended at a deadline by the module's own connect() and
// poll() (platform/x11/src/handshake_deadline.hpp), against local sockets that never answer: one
// that takes the connection and says nothing, and one whose queue of connections is full. Built
// only where libxcb is linked in from its static archive, as in the module.
#include "handshake_deadline.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A listener on the abstract socket where xcb looks first for display :N, on a free N.
class SilentDisplay {
public:
    explicit SilentDisplay(bool accepting) {
        for (number_ = 700; number_ < 800; ++number_) {
            listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(number_);
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            const auto length =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                ::listen(listener_, 0) == 0) {
                break;
            }
            ::close(listener_);
            listener_ = -1;
        }
        if (accepting) {
            EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
            // Takes the client and never answers its handshake, like a stopped server.
            server_ = std::thread([this] {
                const int client = ::accept(listener_, nullptr, nullptr);
                pollfd closing{stop_[0], POLLIN, 0};
                ::poll(&closing, 1, 10000);
                if (client >= 0) {
                    ::close(client);
                }
            });
            return;
        }
        // Nobody accepts, and the queue is full: a connect would wait for a place in it.
        for (int filled = 0; filled < 8; ++filled) {
            const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            socklen_t length = sizeof address;
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
            if (::connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) {
                ::close(client);
                break;
            }
            waiting_.push_back(client);
        }
    }
    ~SilentDisplay() {
        if (server_.joinable()) {
            ::close(stop_[1]);
            server_.join();
            ::close(stop_[0]);
        }
        for (const int client : waiting_) {
            ::close(client);
        }
        ::close(listener_);
    }
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;

    bool ready() const { return listener_ >= 0; }
    std::string name() const { return ":" + std::to_string(number_); }

private:
    int number_ = 0;
    int listener_ = -1;
    int stop_[2] = {-1, -1}; // closed to stop the accepting thread
    std::thread server_;
    std::vector<int> waiting_;
};

struct SilentCase {
    const char* name;
    bool accepting;
};

class HandshakeDeadline : public testing::TestWithParam<SilentCase> {};

TEST_P(HandshakeDeadline, AServerThatNeverAnswersIsGivenUpAtTheDeadline) {
    SilentDisplay display(GetParam().accepting);
    ASSERT_TRUE(display.ready());
    const auto started = Clock::now();
    bool reached = false;
    xcb_connection_t* connection = nullptr;
    {
        const X11Displays::HandshakeDeadline limit(started + 300ms);
        int screen = 0;
        connection = xcb_connect(display.name().c_str(), &screen);
        reached = limit.reached();
    }
    const auto took = Clock::now() - started;
    ASSERT_NE(connection, nullptr);
    EXPECT_NE(xcb_connection_has_error(connection), 0);
    xcb_disconnect(connection);
    EXPECT_TRUE(reached);
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 3s);
}

INSTANTIATE_TEST_SUITE_P(Servers, HandshakeDeadline,
                         testing::Values(SilentCase{"TakesTheConnectionAndSaysNothing", true},
                                         SilentCase{"QueueOfConnectionsFull", false}),
                         [](const testing::TestParamInfo<SilentCase>& param) {
                             return param.param.name;
                         });

} // namespace

// The display services' look at a Wayland compositor's globals, against a socket that answers
// with bytes written out here: what a compositor sends, split anyhow, and what no compositor
// sends.
#include "fake_wayland_compositor.hpp"
#include "wayland_globals.hpp"

#include <gtest/gtest.h>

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

namespace {

using namespace std::chrono_literals;
using TovrelTest::Bytes;
using TovrelTest::done;
using TovrelTest::FakeCompositor;
using TovrelTest::global;
using TovrelTest::putHeader;
using TovrelTest::putWord;
using TovrelWayland::Globals::Failure;
using TovrelWayland::Globals::interfaces;
using TovrelTest::operator+;

const Bytes kwinGlobals = global(1, "wl_compositor") + global(7, "kde_output_device_v2") +
                          global(8, "kde_output_management_v2") + done();

TEST(WaylandGlobals, TheInterfacesOfEveryGlobalUntilTheSyncIsDoneHoweverTheBytesArrive) {
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{1}, std::size_t{7}}) {
        FakeCompositor compositor(kwinGlobals, piece);
        const auto found = interfaces(compositor.path(), 2s);
        ASSERT_TRUE(found.has_value()) << "pieces of " << piece;
        EXPECT_EQ(*found, (std::vector<std::string>{"wl_compositor", "kde_output_device_v2",
                                                    "kde_output_management_v2"}));
        EXPECT_EQ(compositor.requestsSeen(), 24u); // get_registry and sync
    }
}

TEST(WaylandGlobals, AGlobalWhoseNameDoesNotFitItsMessageIsLeftOut) {
    Bytes bad;
    putHeader(bad, 2, 0, 20);
    putWord(bad, 3);
    putWord(bad, 400); // a name longer than the message
    putWord(bad, 0);
    FakeCompositor compositor(bad + global(4, "zwlr_output_manager_v1") + done(), 4096);
    const auto found = interfaces(compositor.path(), 2s);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, std::vector<std::string>{"zwlr_output_manager_v1"});
}

// What is not a compositor's answer gives nothing, so that the caller keeps its own order.
TEST(WaylandGlobals, NoAnswerAnErrorOrWhatIsNotTheWireProtocolGivesNothing) {
    Bytes error;
    putHeader(error, 1, 0, 12);
    putWord(error, 1);
    Bytes tooShort;
    putHeader(tooShort, 2, 0, 4);
    Bytes tooLong;
    putHeader(tooLong, 2, 0, 8192);
    const std::vector<std::pair<const char*, Bytes>> cases{
        {"silent", {}},
        {"display error", global(1, "wl_compositor") + error},
        {"message shorter than its header", tooShort},
        {"message longer than any", tooLong},
        {"globals but no end of the sync", global(1, "wl_compositor")},
    };
    for (const auto& [what, answer] : cases) {
        const auto started = std::chrono::steady_clock::now();
        FakeCompositor compositor(answer, 4096);
        EXPECT_FALSE(interfaces(compositor.path(), 300ms).has_value()) << what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << what;
    }
    EXPECT_FALSE(interfaces("/nonexistent/wayland-0", 300ms).has_value());
    EXPECT_FALSE(interfaces("", 300ms).has_value());
}

// A module's first look takes what the display services saw at its socket just before, without
// asking the compositor again; only once, and only for the socket it was seen at.
TEST(WaylandGlobals, AHandedOverLookIsTakenOnceAndOnlyForItsSocket) {
    using TovrelWayland::Globals::firstLook;
    using TovrelWayland::Globals::handOver;
    {
        FakeCompositor compositor(kwinGlobals, 4096);
        handOver(compositor.path(), {"zwlr_output_manager_v1"});
        const auto handed = firstLook(compositor.path(), 2s);
        ASSERT_TRUE(handed.has_value());
        EXPECT_EQ(*handed, std::vector<std::string>{"zwlr_output_manager_v1"});
        EXPECT_EQ(compositor.requestsSeen(), 0u); // not asked
        const auto asked = firstLook(compositor.path(), 2s);
        ASSERT_TRUE(asked.has_value());
        EXPECT_EQ(asked->size(), 3u); // the compositor's own answer
        EXPECT_EQ(compositor.requestsSeen(), 24u);
    }
    FakeCompositor compositor(kwinGlobals, 4096);
    handOver(compositor.path() + "-another", {"zwlr_output_manager_v1"});
    const auto asked = firstLook(compositor.path(), 2s);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->size(), 3u);
}

// A stopped compositor accepts nobody: once its queue of connections is full, the look gives up
// at its time limit instead of waiting for a place in the queue.
TEST(WaylandGlobals, AFullQueueOfConnectionsIsGivenUpAtTheTimeLimit) {
    char pattern[] = "/tmp/tovrel-wayland-globals-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const std::string path = folder + "/wayland-0";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> waiting;
    for (int filled = 0; filled < 8; ++filled) {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            break;
        }
        waiting.push_back(client);
    }
    const auto started = std::chrono::steady_clock::now();
    const auto found = interfaces(path, 300ms);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), Failure::busy);
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 3s);
    for (const int client : waiting) {
        ::close(client);
    }
    ::close(listener);
    std::filesystem::remove_all(folder);
}

} // namespace

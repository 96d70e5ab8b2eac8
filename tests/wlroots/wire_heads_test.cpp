// The reads of a wlroots compositor's heads in the bare wire protocol, against a socket that
// answers with the events written out here: what sway sends for heads on, off and gone, split
// anyhow, and what breaks the protocol; the output manager bound where it was found before; a
// change's answer with the state it made.
#include "fake_wayland_compositor.hpp"
#include "output_manager.hpp"
#include "wire_heads.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using TovrelTest::Bytes;
using TovrelTest::Exchange;
using TovrelTest::FakeCompositor;
using TovrelTest::operator+;
using TovrelWayland::ConnectFailure;
using WlrootsDisplays::Head;
using WlrootsDisplays::Heads;
using WlrootsDisplays::ManagerGlobal;
using WlrootsDisplays::Mode;
using WlrootsDisplays::readHeadsOnWire;

constexpr std::uint32_t manager = 4; // the object the reader binds the output manager to
constexpr std::uint32_t firstHead = 0xff000000;

// One event, argument by argument.
class Event {
public:
    Event& uint(std::uint32_t value) {
        TovrelTest::putWord(arguments_, value);
        return *this;
    }
    Event& string(const std::string& value) {
        uint(static_cast<std::uint32_t>(value.size() + 1));
        arguments_.insert(arguments_.end(), value.begin(), value.end());
        arguments_.resize(arguments_.size() + 4 - value.size() % 4, 0);
        return *this;
    }
    Bytes on(std::uint32_t object, std::uint16_t opcode) const {
        Bytes bytes;
        TovrelTest::putHeader(bytes, object, opcode,
                              static_cast<std::uint32_t>(8 + arguments_.size()));
        return bytes + arguments_;
    }

private:
    Bytes arguments_;
};

const Bytes globals = TovrelTest::global(1, "wl_compositor") +
                      TovrelTest::global(9, "zwlr_output_manager_v1") + TovrelTest::done();

Bytes headAnnounced(std::uint32_t head) {
    return Event().uint(head).on(manager, 0);
}
Bytes named(std::uint32_t head, const std::string& name) {
    return Event().string(name).on(head, 0);
}
Bytes modeOf(std::uint32_t head, std::uint32_t mode, std::int32_t width, std::int32_t height,
             std::int32_t refresh) {
    return Event().uint(mode).on(head, 3) +
           Event()
               .uint(static_cast<std::uint32_t>(width))
               .uint(static_cast<std::uint32_t>(height))
               .on(mode, 0) +
           Event().uint(static_cast<std::uint32_t>(refresh)).on(mode, 1);
}
Bytes enabled(std::uint32_t head, bool on) {
    return Event().uint(on ? 1 : 0).on(head, 4);
}
Bytes managerDone() {
    return Event().uint(7).on(manager, 1);
}

// DP-1 on in its second mode, turned and scaled; HDMI-A-1 off; a third head gone before the done.
const Bytes described =
    globals + headAnnounced(firstHead) + named(firstHead, "DP-1") +
    Event().string("Dell U2720Q").on(firstHead, 1) + Event().uint(600).uint(340).on(firstHead, 2) +
    modeOf(firstHead, firstHead + 1, 3840, 2160, 60000) + Event().on(firstHead + 1, 2) +
    modeOf(firstHead, firstHead + 2, 1920, 1080, 59940) + enabled(firstHead, true) +
    Event().uint(firstHead + 2).on(firstHead, 5) + Event().uint(10).uint(20).on(firstHead, 6) +
    Event().uint(1).on(firstHead, 7) + Event().uint(2 * 256).on(firstHead, 8) +
    Event().string("Dell").on(firstHead, 10) + Event().string("U2720Q").on(firstHead, 11) +
    Event().string("ABC123").on(firstHead, 12) + Event().uint(0).on(firstHead, 13) +
    headAnnounced(firstHead + 3) + named(firstHead + 3, "HDMI-A-1") +
    modeOf(firstHead + 3, firstHead + 4, 1280, 720, 0) + enabled(firstHead + 3, false) +
    headAnnounced(firstHead + 5) + named(firstHead + 5, "HEADLESS-1") +
    Event().on(firstHead + 5, 9) + managerDone();

TEST(WireHeads, TheHeadsAsDescribedHoweverTheBytesArrive) {
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{1}, std::size_t{13}}) {
        FakeCompositor compositor(described, piece);
        ConnectFailure failure = ConnectFailure::other;
        const auto heads =
            readHeadsOnWire(compositor.path(), TovrelWayland::Clock::now() + 2s, failure);
        ASSERT_TRUE(heads.has_value()) << "pieces of " << piece;
        EXPECT_EQ(failure, ConnectFailure::none);
        ASSERT_EQ(heads->heads.size(), 2u) << "the finished head is left out";
        const Head& dp = heads->heads[0];
        EXPECT_EQ(dp.name, "DP-1");
        EXPECT_EQ(dp.description, "Dell U2720Q");
        EXPECT_EQ(dp.make + "/" + dp.model + "/" + dp.serial, "Dell/U2720Q/ABC123");
        EXPECT_TRUE(dp.enabled);
        EXPECT_EQ(dp.x, 10);
        EXPECT_EQ(dp.y, 20);
        EXPECT_EQ(dp.transform, 1);
        EXPECT_EQ(dp.scale, 2.0);
        EXPECT_EQ(dp.modes, (std::vector<Mode>{{3840, 2160, 60000, true}, {1920, 1080, 59940}}));
        EXPECT_EQ(dp.current, (Mode{1920, 1080, 59940}));
        const Head& hdmi = heads->heads[1];
        EXPECT_EQ(hdmi.name, "HDMI-A-1");
        EXPECT_FALSE(hdmi.enabled);
        EXPECT_FALSE(hdmi.current.has_value());
        // The same identifiers as any other reader of these heads gives them.
        Heads same{{dp, hdmi}};
        WlrootsDisplays::assignIds(same);
        EXPECT_EQ(same.heads[0].id, dp.id);
        EXPECT_EQ(same.heads[1].id, hdmi.id);
        EXPECT_NE(dp.id, hdmi.id);
    }
}

// Whatever breaks the protocol, or ends before the heads are described, gives no heads and no
// reason to wait for a compositor coming back: the census fails instead of answering half.
TEST(WireHeads, WhatBreaksTheProtocolOrEndsEarlyGivesNothing) {
    Bytes unterminated;
    TovrelTest::putHeader(unterminated, firstHead, 0, 16);
    TovrelTest::putWord(unterminated, 4);
    unterminated.insert(unterminated.end(), {'D', 'P', '-', '1'});
    Bytes displayError;
    TovrelTest::putHeader(displayError, 1, 0, 12);
    TovrelTest::putWord(displayError, manager);
    const Bytes start = globals + headAnnounced(firstHead);
    const std::vector<std::pair<const char*, Bytes>> cases{
        {"no output manager", TovrelTest::global(1, "wl_compositor") + TovrelTest::done()},
        {"a name without its terminating zero", start + unterminated + managerDone()},
        {"a protocol error", start + displayError},
        {"the manager finished", start + Event().on(manager, 2)},
        {"a mode with the id of a head", start + Event().uint(firstHead).on(firstHead, 3)},
        {"a head announced twice", start + headAnnounced(firstHead) + managerDone()},
        {"a position cut short", start + Event().uint(1).on(firstHead, 6) + managerDone()},
        {"no done", start + named(firstHead, "DP-1")},
    };
    for (const auto& [what, answer] : cases) {
        FakeCompositor compositor(answer, 4096);
        ConnectFailure failure = ConnectFailure::other;
        const auto started = TovrelWayland::Clock::now();
        EXPECT_FALSE(readHeadsOnWire(compositor.path(), started + 300ms, failure).has_value())
            << what;
        EXPECT_EQ(failure, ConnectFailure::none) << what;
        EXPECT_LT(TovrelWayland::Clock::now() - started, 5s) << what;
    }
}

TEST(WireHeads, NoCompositorIsSaidAsSuch) {
    ConnectFailure failure = ConnectFailure::none;
    EXPECT_FALSE(
        readHeadsOnWire("/nonexistent/wayland-0", TovrelWayland::Clock::now() + 300ms, failure)
            .has_value());
    EXPECT_EQ(failure, ConnectFailure::noSocket);
}

// What a client sends first: get_registry and a sync; then the bind of the output manager.
constexpr std::size_t globalsRequest = 24;
constexpr std::size_t bindRequest = 48;

// Where an earlier look found the output manager, the bind goes with the registry's request: the
// compositor here answers nothing before it has the bind, which a client that waits for the list
// of globals first never sends.
TEST(WireHeads, AManagerFoundBeforeIsBoundWithTheFirstRequest) {
    {
        FakeCompositor compositor({{{globalsRequest + bindRequest, described}}}, 4096);
        ManagerGlobal global{9, 4};
        ConnectFailure failure = ConnectFailure::other;
        const auto heads = WlrootsDisplays::readHeadsOnWire(
            compositor.path(), TovrelWayland::Clock::now() + 2s, failure, global);
        ASSERT_TRUE(heads.has_value());
        EXPECT_EQ(heads->heads.size(), 2u);
        EXPECT_EQ(compositor.requestsSeen(), globalsRequest + bindRequest);
    }
    FakeCompositor compositor({{{globalsRequest + bindRequest, described}}}, 4096);
    ManagerGlobal unknown;
    ConnectFailure failure = ConnectFailure::other;
    EXPECT_FALSE(WlrootsDisplays::readHeadsOnWire(
                     compositor.path(), TovrelWayland::Clock::now() + 300ms, failure, unknown)
                     .has_value());
}

// A name the compositor refuses (it restarted, or the global went) is looked for anew on a
// connection of its own, and where it was found is kept for the next read.
TEST(WireHeads, AManagerNameTheCompositorRefusesIsLookedForAnew) {
    const Bytes refused = Event().uint(2).uint(0).string("invalid global 5").on(1, 0);
    FakeCompositor compositor(
        {{{globalsRequest + bindRequest, refused}}, {{globalsRequest, described}}}, 4096);
    ManagerGlobal global{5, 4};
    ConnectFailure failure = ConnectFailure::other;
    const auto heads = WlrootsDisplays::readHeadsOnWire(
        compositor.path(), TovrelWayland::Clock::now() + 2s, failure, global);
    ASSERT_TRUE(heads.has_value());
    EXPECT_EQ(failure, ConnectFailure::none);
    EXPECT_EQ(heads->heads.size(), 2u);
    EXPECT_EQ(global.name, 9u);
    EXPECT_EQ(global.version, 1u);
}

// The compositor answers a change with the state it made in the same write, as sway does: that
// state is what the change shows, taken without a round trip more (none is answered here).
TEST(WireHeads, TheStateThatComesWithAChangesAnswerIsTakenAsItIs) {
    constexpr std::uint32_t configuration = 5; // the next object after the manager
    constexpr std::size_t createConfiguration = 16;
    const Bytes answered =
        Event().on(configuration, 0) + Event().uint(100).uint(20).on(firstHead, 6) + managerDone();
    FakeCompositor compositor(
        {{{globalsRequest, described}, {bindRequest + createConfiguration, answered}}}, 4096);
    ConnectFailure failure = ConnectFailure::other;
    const auto opened = WlrootsDisplays::OutputManager::open(
        compositor.path(), TovrelWayland::Clock::now() + 2s, failure);
    ASSERT_NE(opened.manager, nullptr) << opened.whyNot;
    WlrootsDisplays::OutputManager& conversation = *opened.manager;
    WlrootsDisplays::Configuration moved =
        WlrootsDisplays::currentConfiguration(conversation.heads());
    ASSERT_EQ(moved.size(), 2u);
    moved[0].x = 100;
    EXPECT_EQ(conversation.send(moved, false), WlrootsDisplays::Answer::succeeded);
    EXPECT_TRUE(
        conversation.awaitHeads([](const Heads& now) { return now.heads[0].x == 100; }, 1s));
    EXPECT_EQ(conversation.heads().heads[0].x, 100);
    EXPECT_EQ(conversation.heads().heads[1].name, "HDMI-A-1");
}

} // namespace

// tovrel-layout and TovrelRestore as processes on a private sway 1.10 (Debian 13), beside
// wlr-randr: exclusive and restore put back custom modes, transforms and scales exactly as
// wlr-randr tells them, and a guard whose compositor is gone gives up within its attempts. The
// shared tables of cases are in tests/layout and tests/recovery.
#include "display_world.hpp"
#include "guard_process.hpp"
#include "output_manager.hpp"
#include "wire_heads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

class TovrelOnSway : public testing::Test {
protected:
    void SetUp() override {
        world_ = std::make_unique<DisplayWorld>(Backend::sway);
        ASSERT_EQ(world_->problem(), "");
    }
    ProgramOutcome layout(const std::vector<std::string>& arguments) const {
        return runProgram(TOVREL_LAYOUT_PROGRAM, arguments, world_->environment());
    }
    std::string snapshot() const {
        std::string argument = layout({"snapshot", "--session", sessionName()}).out;
        if (!argument.empty()) {
            argument.pop_back();
        }
        return argument;
    }
    // The snapshot, then exclusive on the session display, with a pacing file that lets a
    // restore go at once; the snapshot's argument.
    std::string snapshotAndExclusive() const {
        const std::string argument = snapshot();
        EXPECT_FALSE(argument.empty());
        EXPECT_EQ(layout({"exclusive", sessionName(), argument}).status, 0);
        world_->forgetLastSwitchOff();
        return argument;
    }
    std::string name(std::uint32_t display) const { return world_->name(display); }
    std::string sessionName() const { return name(world_->session()); }

    std::unique_ptr<DisplayWorld> world_;
};

// The displays turned, scaled and in custom modes; exclusive switches two off (sway forgets
// their settings) and another process restores them exactly.
TEST_F(TovrelOnSway, ExclusiveThenRestoreInAnotherProcessPutsBackModesTransformsAndScales) {
    PrivateWlroots& sway = *world_->sway();
    ASSERT_EQ(sway.wlrRandr({"--output", name(world_->left()), "--custom-mode", "1600x900@60Hz",
                             "--transform", "270", "--scale", "1.5", "--pos", "-600,0"})
                  .status,
              0);
    ASSERT_EQ(sway.wlrRandr({"--output", name(world_->mac()), "--transform", "flipped-180",
                             "--scale", "2"})
                  .status,
              0);
    ASSERT_EQ(sway.wlrRandr({"--output", sessionName(), "--pos", "756,0"}).status, 0);
    const nlohmann::json before = sway.heads();
    const std::string argument = snapshot();
    ASSERT_FALSE(argument.empty());

    ASSERT_EQ(layout({"exclusive", sessionName(), argument}).status, 0);
    EXPECT_EQ(sway.head(name(world_->mac())).at("enabled"), false);
    EXPECT_EQ(sway.head(name(world_->left())).at("enabled"), false);
    EXPECT_EQ(sway.head(sessionName()).at("position"), (nlohmann::json{{"x", 0}, {"y", 0}}));

    world_->forgetLastSwitchOff();
    const ProgramOutcome restored = layout({"restore", argument});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(sway.heads(), before);
    EXPECT_EQ(layout({"is-restored", argument}).out, "restored\n");
}

TEST_F(TovrelOnSway, IdsStayTheSameInEveryProcessAndWhileOff) {
    const std::string shown = layout({"show"}).out;
    ASSERT_EQ(layout({"exclusive", sessionName(), snapshot()}).status, 0);
    const std::string whileOff = layout({"show"}).out;
    for (const std::uint32_t display : {world_->mac(), world_->left(), world_->session()}) {
        EXPECT_NE(shown.find(std::to_string(display)), std::string::npos) << shown;
        EXPECT_NE(whileOff.find(std::to_string(display)), std::string::npos) << whileOff;
    }
}

// The wait for a sway that went away (15 s), then nine short attempts and their pauses.
constexpr double neverBackSeconds = 40.0;

// sway killed while the guard waits: each of its nine attempts fails with the lost code,
// within the guard's time, and it ends with status 1.
TEST_F(TovrelOnSway, SwayStoppedUnderTheGuardGivesNineFailedAttemptsAndStatus1) {
    const std::string argument = snapshotAndExclusive();
    GuardProcess guard({argument}, world_->environment());
    ASSERT_TRUE(guard.waitForOutput(readyLine.size(), startSeconds));
    world_->sway()->stop();
    guard.closeHeartbeat();
    EXPECT_EQ(guard.waitForExit(neverBackSeconds), 1);
    std::string expected;
    for (int attempt = 0; attempt < 9; ++attempt) {
        expected += "Tovrel recovery: Read displays failed (1002).\n";
    }
    EXPECT_EQ(guard.error(), expected + finalMessage);
}

// sway dies as the host app does, and the desktop starts it again a second later with the
// person's modes from its configuration but its own placement, every output on: the guard waits
// for it on the same socket and puts the person's arrangement back.
TEST_F(TovrelOnSway, SwayRestartedUnderTheGuardIsWaitedForAndRestored) {
    PrivateWlroots& sway = *world_->sway();
    ASSERT_EQ(sway.wlrRandr({"--output", name(world_->left()), "--pos", "-1280,200"}).status, 0);
    const nlohmann::json before = sway.heads();
    const std::string argument = snapshotAndExclusive();
    GuardProcess guard({argument}, world_->environment());
    ASSERT_TRUE(guard.waitForOutput(readyLine.size(), startSeconds));
    sway.stop();
    guard.closeHeartbeat();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::string modes;
    for (const nlohmann::json& head : before) {
        const nlohmann::json& mode = head.at("modes").at(0);
        modes += "output " + head.at("name").get<std::string>() + " mode --custom " +
                 std::to_string(mode.at("width").get<int>()) + "x" +
                 std::to_string(mode.at("height").get<int>()) + "\n";
    }
    ASSERT_TRUE(sway.restart(modes)) << sway.problem();
    EXPECT_EQ(guard.waitForExit(neverBackSeconds), 0) << guard.error();
    EXPECT_EQ(sway.heads(), before);
}

// The host app alive for a long session in which another client makes a thousand changes (each
// announced to every client of the output management): the guard, idle all that time, restores
// as one that started a second ago.
TEST_F(TovrelOnSway, AGuardIdleThroughAThousandChangesByAnotherClientRestores) {
    PrivateWlroots& sway = *world_->sway();
    const nlohmann::json before = sway.heads();
    const std::string argument = snapshotAndExclusive();
    GuardProcess guard({argument}, world_->environment());
    ASSERT_TRUE(guard.waitForOutput(readyLine.size(), startSeconds));

    const auto other = WlrootsDisplays::OutputManager::open(sway.socketPath()).manager;
    ASSERT_NE(other, nullptr);
    WlrootsDisplays::Configuration configuration =
        WlrootsDisplays::currentConfiguration(other->heads());
    const auto sessionHead =
        std::ranges::find(configuration, true, &WlrootsDisplays::HeadSetting::enabled);
    ASSERT_NE(sessionHead, configuration.end());
    for (int change = 0; change < 1000; ++change) {
        sessionHead->scale = change % 2 == 0 ? 1.25 : 1;
        ASSERT_EQ(other->send(configuration, false), WlrootsDisplays::Answer::succeeded) << change;
        ASSERT_TRUE(other->reread()) << change;
        if (change % 50 == 0) {
            ASSERT_TRUE(guard.beat()); // the host app is alive meanwhile
        }
    }
    guard.closeHeartbeat();
    EXPECT_EQ(guard.waitForExit(recoverySeconds), 0) << guard.error();
    EXPECT_EQ(sway.heads(), before);
}

// sway 1.10 aborts (head_send_state: Assertion `found' failed) when a client bound to the output
// management, but idle, still holds a head whose mode another client replaces with a custom one:
// the guard, idle for the whole session, must hold no connection to it.
TEST_F(TovrelOnSway, AGuardIdleWhileAnotherClientSetsACustomModeLeavesSwayRunning) {
    PrivateWlroots& sway = *world_->sway();
    const std::string argument = snapshotAndExclusive();
    GuardProcess guard({argument}, world_->environment());
    ASSERT_TRUE(guard.waitForOutput(readyLine.size(), startSeconds));
    const std::string left = name(world_->left());
    ASSERT_EQ(sway.wlrRandr({"--output", left, "--on", "--custom-mode", "800x600"}).status, 0);
    ASSERT_EQ(sway.wlrRandr({"--output", left, "--off"}).status, 0);
    ASSERT_FALSE(sway.heads().is_null()) << "sway is gone";
    guard.closeHeartbeat();
    EXPECT_EQ(guard.waitForExit(recoverySeconds), 0) << guard.error();
    EXPECT_FALSE(sway.heads().is_null());
}

// The census's read in the bare wire protocol gives what a change's conversation reads, and what
// wlr-randr reads through the client library: heads on and off, a custom mode, a transform, a
// scale and a position, the identifiers included.
TEST_F(TovrelOnSway, TheWireReadOfTheHeadsIsTheClientLibrarysRead) {
    PrivateWlroots& sway = *world_->sway();
    const std::string left = name(world_->left());
    ASSERT_EQ(sway.wlrRandr({"--output", left, "--custom-mode", "1600x900@60Hz", "--transform",
                             "90", "--scale", "1.5", "--pos", "-900,40"})
                  .status,
              0);
    ASSERT_EQ(sway.wlrRandr({"--output", name(world_->mac()), "--off"}).status, 0);
    const auto library = WlrootsDisplays::OutputManager::open(sway.socketPath()).manager;
    ASSERT_NE(library, nullptr);
    TovrelWayland::ConnectFailure failure = TovrelWayland::ConnectFailure::other;
    const auto wire = WlrootsDisplays::readHeadsOnWire(
        sway.socketPath(), TovrelWayland::Clock::now() + std::chrono::seconds(10), failure);
    ASSERT_TRUE(wire.has_value());
    EXPECT_EQ(failure, TovrelWayland::ConnectFailure::none);
    const auto& expected = library->heads().heads;
    ASSERT_EQ(wire->heads.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const WlrootsDisplays::Head& got = wire->heads[i];
        const WlrootsDisplays::Head& want = expected[i];
        EXPECT_EQ(got.id, want.id) << want.name;
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.description, want.description) << want.name;
        EXPECT_EQ(got.make + got.model + got.serial, want.make + want.model + want.serial);
        EXPECT_EQ(got.enabled, want.enabled) << want.name;
        EXPECT_EQ(got.x, want.x) << want.name;
        EXPECT_EQ(got.y, want.y) << want.name;
        EXPECT_EQ(got.transform, want.transform) << want.name;
        EXPECT_EQ(got.scale, want.scale) << want.name;
        EXPECT_EQ(got.modes, want.modes) << want.name;
        EXPECT_EQ(got.current, want.current) << want.name;
    }
    const auto shown = std::ranges::find(wire->heads, left, &WlrootsDisplays::Head::name);
    ASSERT_NE(shown, wire->heads.end());
    EXPECT_EQ(shown->transform, 1);
    EXPECT_EQ(shown->scale, 1.5);
    ASSERT_TRUE(shown->current.has_value());
    EXPECT_EQ(shown->current->width, 1600);
    EXPECT_EQ(std::ranges::count(wire->heads, false, &WlrootsDisplays::Head::enabled), 1);
    const nlohmann::json listed = sway.heads();
    ASSERT_TRUE(listed.is_array());
    ASSERT_EQ(listed.size(), wire->heads.size());
    for (const nlohmann::json& entry : listed) {
        const auto got = std::ranges::find(wire->heads, entry.at("name").get<std::string>(),
                                           &WlrootsDisplays::Head::name);
        ASSERT_NE(got, wire->heads.end()) << entry.at("name");
        EXPECT_EQ(entry.at("description"), got->description) << got->name;
        EXPECT_EQ(entry.at("enabled"), got->enabled) << got->name;
        EXPECT_EQ(entry.at("modes").size(), got->modes.size()) << got->name;
        if (got->enabled) {
            EXPECT_EQ(entry.at("position"), (nlohmann::json{{"x", got->x}, {"y", got->y}}))
                << got->name;
            EXPECT_DOUBLE_EQ(entry.at("scale").get<double>(), got->scale) << got->name;
        }
    }
}

// wlr-randr moves the session display while tovrel-layout works: is-restored sees it, and
// restore puts it back.
TEST_F(TovrelOnSway, AMoveByWlrRandrIsSeenAndRestoreUndoesIt) {
    const std::string argument = snapshot();
    const nlohmann::json before = world_->arrangement();
    world_->moveByAnotherClient(world_->session(), 1512, 300);
    EXPECT_EQ(layout({"is-restored", argument}).out, "not restored\n");
    world_->forgetLastSwitchOff();
    EXPECT_EQ(layout({"restore", argument}).status, 0);
    EXPECT_EQ(world_->arrangement(), before);
}

} // namespace

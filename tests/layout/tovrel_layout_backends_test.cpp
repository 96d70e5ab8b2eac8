// The built tovrel-layout on each display back end, one table of cases: the state file, a private
// X server that other X clients (xrandr, other processes) share, and a private Mutter (its own
// cases are in tests/mutter/). Then what only an X server has: modes kept across processes, a
// refused request, and readers during changes.
#include "display_world.hpp"

#include <tovrel/display_layout_snapshot.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

using Json = nlohmann::json;
using Screen = DisplayLayoutSnapshot::Screen;

struct ByBackend {
    std::string operator()(const testing::TestParamInfo<Backend>& backend) const {
        return nameOf(backend.param);
    }
};

class TovrelLayoutOn : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        world_ = std::make_unique<DisplayWorld>(GetParam());
        ASSERT_EQ(world_->problem(), "");
    }

    ProgramOutcome run(const std::vector<std::string>& arguments) const {
        return runProgram(TOVREL_LAYOUT_PROGRAM, arguments, world_->environment());
    }

    std::string snapshotArgument() const {
        ProgramOutcome taken = run({"snapshot", "--session", std::to_string(world_->session())});
        EXPECT_EQ(taken.status, 0) << taken.err;
        EXPECT_EQ(taken.err, "");
        if (!taken.out.empty() && taken.out.back() == '\n') {
            taken.out.pop_back();
        }
        return taken.out;
    }

    DisplayLayoutSnapshot live() const {
        const auto snapshot = DisplayLayoutSnapshot::fromArgument(snapshotArgument());
        EXPECT_TRUE(snapshot);
        return snapshot ? *snapshot : DisplayLayoutSnapshot(0, std::nullopt, {});
    }

    // The arrangement every world starts with, as the display services tell it.
    DisplayLayoutSnapshot saved() const {
        const DisplayWorld& w = *world_;
        return {w.mac(),
                w.session(),
                {Screen(w.mac(), 0, 0), Screen(w.left(), -1920, 0), Screen(w.session(), 1512, 0)}};
    }

    DisplayLayoutSnapshot exclusive() const {
        return {world_->session(), world_->session(), {Screen(world_->session(), 0, 0)}};
    }

    std::string id(std::uint32_t display) const { return std::to_string(display); }

    std::unique_ptr<DisplayWorld> world_;
};

TEST_P(TovrelLayoutOn, SnapshotGivesTheArrangementWithTheMainDisplayAtTheOrigin) {
    EXPECT_EQ(live(), saved());
    const ProgramOutcome json = run({"snapshot", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(Json::parse(json.out),
              Json::parse(
                  DisplayLayoutSnapshot(saved().main(), std::nullopt, saved().screens()).toJson()));
}

TEST_P(TovrelLayoutOn, ShowListsEveryOnlineDisplay) {
    const ProgramOutcome shown = run({"show"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, "");
    EXPECT_NE(shown.out.find("\n" + id(world_->mac()) + " "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("-1920,0"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("1366x1024"), std::string::npos) << shown.out;
}

TEST_P(TovrelLayoutOn, ExclusiveLeavesOnlyTheSessionDisplayAsMain) {
    const std::string argument = snapshotArgument();
    EXPECT_EQ(run({"is-restored", argument}).status, 0);
    const ProgramOutcome done = run({"exclusive", id(world_->session()), argument});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err, "");
    EXPECT_EQ(live(), exclusive());
    const ProgramOutcome check = run({"is-restored", argument});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, "not restored\n");
}

TEST_P(TovrelLayoutOn, RestorePutsTheSavedArrangementBackAsTheServerHeldIt) {
    const Json before = world_->arrangement();
    const std::string argument = snapshotArgument();
    ASSERT_EQ(run({"exclusive", id(world_->session()), argument}).status, 0);
    EXPECT_NE(world_->arrangement(), before);
    world_->forgetLastSwitchOff();
    const ProgramOutcome restored = run({"restore", argument});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.err, "");
    EXPECT_EQ(run({"is-restored", argument}).out, "restored\n");
    EXPECT_EQ(live(), saved());
    EXPECT_EQ(world_->arrangement(), before);
}

TEST_P(TovrelLayoutOn, MakeMainMovesEveryDisplayAndKeepsThemTogether) {
    const ProgramOutcome done = run({"make-main", id(world_->session()), snapshotArgument()});
    EXPECT_EQ(done.status, 0) << done.err;
    const DisplayWorld& w = *world_;
    EXPECT_EQ(live(), DisplayLayoutSnapshot(w.session(), w.session(),
                                            {Screen(w.mac(), -1512, 0), Screen(w.left(), -3432, 0),
                                             Screen(w.session(), 0, 0)}));
}

TEST_P(TovrelLayoutOn, IsRestoredSeesAMoveMadeByAnotherClient) {
    const std::string argument = snapshotArgument();
    // The session display 24 points lower; on X and Mutter its position is 1920 + 1512.
    const bool x = GetParam() != Backend::stateFile;
    world_->moveByAnotherClient(world_->session(), x ? 3432 : 1512, 24);
    const ProgramOutcome check = run({"is-restored", argument});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, "not restored\n");
    const ProgramOutcome restored = run({"restore", argument});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(run({"is-restored", argument}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, TovrelLayoutOn,
                         testing::Values(Backend::stateFile, Backend::xServer, Backend::mutter),
                         ByBackend());

// ---- What only an X server has.

class TovrelLayoutOnX : public TovrelLayoutOn {};

TEST_P(TovrelLayoutOnX, ADisplaySwitchedOffByOneProcessComesBackInItsModeInAnother) {
    PrivateXServer& server = *world_->xServer();
    // The left display in a mode that is not its preferred one.
    ASSERT_EQ(server.xrandr({"--output", "DUMMY1", "--mode", "1024x768", "--pos", "896x0"}), 0);
    const auto before = server.outputs().at("DUMMY1");
    ASSERT_NE(before.mode, before.preferredMode);
    const std::string argument = snapshotArgument();
    ASSERT_EQ(run({"exclusive", id(world_->session()), argument}).status, 0);
    EXPECT_FALSE(server.outputs().at("DUMMY1").online);
    world_->forgetLastSwitchOff();
    ASSERT_EQ(run({"restore", argument}).status, 0);
    const auto after = server.outputs().at("DUMMY1");
    EXPECT_TRUE(after.online);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.width, 1024);
    EXPECT_EQ(run({"is-restored", argument}).status, 0);
}

TEST_P(TovrelLayoutOnX, ARequestTheServerRefusesLeavesTheArrangementAsItWas) {
    const Json before = world_->arrangement();
    const DisplayWorld& w = *world_;
    // The Mac's display 50 lower than the left one, which the server accepts, and the iPad so far
    // right that the screen would pass the server's largest size (32767), which it refuses.
    const DisplayLayoutSnapshot far(
        w.mac(), w.session(),
        {Screen(w.mac(), 0, 0), Screen(w.left(), -1920, -50), Screen(w.session(), 30080, 0)});
    const ProgramOutcome refused = run({"make-main", id(w.mac()), far.toArgument()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Apply display change failed (1004).\n");
    EXPECT_EQ(world_->arrangement(), before);
    EXPECT_EQ(live(), saved());
}

TEST_P(TovrelLayoutOnX, AReaderNeverSeesAHalfAppliedChange) {
    const std::string argument = snapshotArgument();
    const DisplayWorld& w = *world_;
    // What restore shows between its transactions: each display switched on to the right of
    // the others, before the origins are put back.
    const DisplayLayoutSnapshot macOn(w.session(), w.session(),
                                      {Screen(w.mac(), 1366, 0), Screen(w.session(), 0, 0)});
    const DisplayLayoutSnapshot bothOn(
        w.session(), w.session(),
        {Screen(w.mac(), 1366, 0), Screen(w.left(), 2878, 0), Screen(w.session(), 0, 0)});
    const std::vector<DisplayLayoutSnapshot> whole{saved(), exclusive(), macOn, bothOn};

    std::atomic<bool> done{false};
    std::vector<DisplayLayoutSnapshot> seen;
    std::vector<std::string> unreadable;
    std::thread reader([&] {
        while (!done.load()) {
            const ProgramOutcome polled = run({"snapshot", "--session", id(w.session())});
            std::string text = polled.out;
            if (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            const auto snapshot = DisplayLayoutSnapshot::fromArgument(text);
            if (polled.status != 0 || !snapshot) {
                unreadable.push_back(polled.err);
            } else {
                seen.push_back(*snapshot);
            }
        }
    });
    for (int pair = 0; pair < 30; ++pair) {
        ASSERT_EQ(run({"exclusive", id(w.session()), argument}).status, 0) << pair;
        world_->forgetLastSwitchOff();
        ASSERT_EQ(run({"restore", argument}).status, 0) << pair;
    }
    done = true;
    reader.join();
    EXPECT_EQ(unreadable, std::vector<std::string>{});
    EXPECT_GE(seen.size(), 30u);
    std::set<std::size_t> kinds;
    for (const auto& snapshot : seen) {
        const auto found = std::ranges::find(whole, snapshot);
        EXPECT_NE(found, whole.end()) << snapshot.toJson();
        kinds.insert(static_cast<std::size_t>(found - whole.begin()));
    }
    EXPECT_TRUE(kinds.contains(0) && kinds.contains(1)) << "the reader saw no change";
    EXPECT_EQ(live(), saved());
}

INSTANTIATE_TEST_SUITE_P(Backends, TovrelLayoutOnX, testing::Values(Backend::xServer), ByBackend());

} // namespace

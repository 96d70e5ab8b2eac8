// What a caller of any display module meets above its server, against a scripted back end.
#include "scripted_server.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace ShellTest {
namespace {

using DisplayShell::Outcome;

// Gives each case a fresh script with two displays, while the table behind services() is opened
// once and shared by the cases of a process. What an earlier case left behind that table therefore
// has to be dropped by a call through it; resetting the script would not reach it.
class DisplayShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A change of this process drops whatever census an earlier case left on this thread.
        script() = Script{};
        complete(begin());
        // Reset again, so that readsAsked and applied start empty whatever the change above left
        // in them, and the counts a case expects are its own.
        script() = Script{};
        script().read = twoDisplays();
    }

    const TovrelDisplayBackend& services() { return table(); }

    // EXPECT rather than ASSERT, since a fatal assertion cannot stand in a function that returns a
    // value. After a failure the caller still gets config as the call left it.
    CGDisplayConfigRef begin() {
        CGDisplayConfigRef config = nullptr;
        EXPECT_EQ(services().beginConfiguration(&config), kCGErrorSuccess);
        return config;
    }
    // Hands the code back unchecked, because several cases expect completion to fail.
    CGError complete(CGDisplayConfigRef config) {
        return services().completeConfiguration(config, kCGConfigureForSession);
    }
    std::vector<CGDirectDisplayID> online() {
        CGDirectDisplayID ids[8] = {};
        uint32_t count = 0;
        EXPECT_EQ(services().getOnlineDisplayList(8, ids, &count), kCGErrorSuccess);
        // Pointers do not convert to display identifiers, so these braces pick the vector's range
        // constructor: with a count of 2 it copies ids[0] and ids[1].
        return {ids, ids + count};
    }
};

// The list costs the one read; the main display, the bounds and the mirroring come from the census
// it fetched, so readsAsked stays at 1.
TEST_F(DisplayShellTest, TheReadsThatFollowAListAnswerFromItsCensus) {
    EXPECT_EQ(online(), (std::vector<CGDirectDisplayID>{1, 2}));
    EXPECT_EQ(services().mainDisplayID(), 1u);
    EXPECT_EQ(services().displayBounds(2).origin.x, 1920);
    EXPECT_EQ(services().displayMirrorsDisplay(2), 0u);
    EXPECT_EQ(script().readsAsked, 1);
    // A list always reads afresh: another client may have changed the arrangement.
    online();
    EXPECT_EQ(script().readsAsked, 2);
}

TEST_F(DisplayShellTest, ACensusServesOnlyForAMoment) {
    online();
    // Long enough for the census to lapse: the list was the first read, and the main display has
    // to ask for a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(services().mainDisplayID(), 1u);
    EXPECT_EQ(script().readsAsked, 2);
}

// The script's read keeps both displays online while the census of the applied change has display
// 2 off, so an answer tells its source: {1} came from the change, {1, 2} from a new read.
TEST_F(DisplayShellTest, AnOwnChangeEndsTheCensusAndWhatItShowedAnswersTheNextListOnce) {
    online();
    DisplayShell::Census after = twoDisplays();
    after.displays[1].online = false;
    script().applies = {DisplayShell::Applied{Outcome::done, kCGErrorSuccess, after}};
    CGDisplayConfigRef config = begin();
    ASSERT_EQ(services().configureEnabled(config, 2, false), kCGErrorSuccess);
    ASSERT_EQ(complete(config), kCGErrorSuccess);
    // Taken after completion, so that reads made during the transaction do not count.
    const int readsBefore = script().readsAsked;
    EXPECT_EQ(online(), (std::vector<CGDirectDisplayID>{1}));
    EXPECT_EQ(script().readsAsked, readsBefore);
    EXPECT_EQ(online(), (std::vector<CGDirectDisplayID>{1, 2}));
    EXPECT_EQ(script().readsAsked, readsBefore + 1);

    // Without what it showed, the next read of any kind asks the server.
    script().applies = {DisplayShell::applied(Outcome::done)};
    ASSERT_EQ(complete(begin()), kCGErrorSuccess);
    EXPECT_EQ(services().mainDisplayID(), 1u);
    // One read for the second list above and one for the main display.
    EXPECT_EQ(script().readsAsked, readsBefore + 2);
}

// The opening is once per process: these cases see it only in a process of their own, as ctest
// runs every case.
class DisplayShellOpening : public testing::Test {
protected:
    // This fixture does not build on DisplayShellTest, whose SetUp would open the table and
    // complete a change before the case could look at the opening. Null means that the table was
    // opened earlier in the process, and the case has to skip.
    const TovrelDisplayBackend* openHere() {
        script() = Script{};
        script().read = twoDisplays();
        bool openedNow = false;
        const TovrelDisplayBackend& services = table(&openedNow);
        return openedNow ? &services : nullptr;
    }
    static uint32_t onlineCount(const TovrelDisplayBackend& services) {
        CGDirectDisplayID ids[8] = {};
        uint32_t count = 0;
        EXPECT_EQ(services.getOnlineDisplayList(8, ids, &count), kCGErrorSuccess);
        return count;
    }
};

TEST_F(DisplayShellOpening, TheStateReadWhileOpeningAnswersTheFirstList) {
    const TovrelDisplayBackend* services = openHere();
    if (services == nullptr) {
        GTEST_SKIP() << "opened earlier in this process";
    }
    TovrelConnectedDisplay displays[4] = {};
    uint32_t count = 0;
    ASSERT_EQ(services->connectedDisplays(4, displays, &count), kCGErrorSuccess);
    // Three displays are in openingCensus, two in the script's read, so this count shows the
    // source. The list that follows needs a read: the opening state has been used up.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(script().readsAsked, 0);
    onlineCount(*services);
    EXPECT_EQ(script().readsAsked, 1);
}

TEST_F(DisplayShellOpening, BindingTheSwitchForgetsTheStateReadWhileOpening) {
    const TovrelDisplayBackend* services = openHere();
    if (services == nullptr) {
        GTEST_SKIP() << "opened earlier in this process";
    }
    EXPECT_TRUE(services->switchAvailable());
    EXPECT_EQ(onlineCount(*services), 2u);
    // The read count decides here. The opening census also has two displays online, its third
    // being off, so the count of 2 above would be the same from either source.
    EXPECT_EQ(script().readsAsked, 1);
}

struct OutcomeCase {
    const char* name;
    // Handed out one per attempt; there may be more than the shell takes.
    std::vector<DisplayShell::Applied> answers;
    CGError code;
    int applies;      // how often the back end was asked
    const char* line; // on standard error; empty for none
};

class OutcomeTest : public DisplayShellTest, public testing::WithParamInterface<OutcomeCase> {};

// Moves display 2 to the left of the main one, -1280 being its own width, and captures standard
// error around completion alone, so that the line compared is the one completion wrote.
TEST_P(OutcomeTest, EachOutcomeHasOneCodeAndAtMostOneLine) {
    const OutcomeCase& which = GetParam();
    script().applies = {which.answers.begin(), which.answers.end()};
    online();
    CGDisplayConfigRef config = begin();
    ASSERT_EQ(services().configureOrigin(config, 2, -1280, 0), kCGErrorSuccess);
    testing::internal::CaptureStderr();
    const CGError code = complete(config);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, which.code);
    EXPECT_EQ(static_cast<int>(script().applied.size()), which.applies);
    EXPECT_EQ(said, which.line);
    // Completion ends the transaction whatever came of it.
    EXPECT_EQ(complete(config), kCGErrorIllegalArgument);
}

const DisplayShell::Applied outdated = DisplayShell::applied(Outcome::outdated);

// Six outdated answers against five expected attempts show that the shell itself gives up: had it
// gone on, the sixth would have been taken and applied would hold 6. The server name and the 7 s
// in the two lines come from openScripted, so a change there has to be made here too. A refusal
// that brings a code passes it on; a plain one becomes kCGErrorCannotComplete.
INSTANTIATE_TEST_SUITE_P(
    DisplayShell, OutcomeTest,
    testing::Values(
        OutcomeCase{"done", {DisplayShell::applied(Outcome::done)}, kCGErrorSuccess, 1, ""},
        OutcomeCase{
            "refused", {DisplayShell::applied(Outcome::refused)}, kCGErrorCannotComplete, 1, ""},
        OutcomeCase{"refusedWithItsCode",
                    {DisplayShell::refusedWith(kCGErrorIllegalArgument)},
                    kCGErrorIllegalArgument,
                    1,
                    ""},
        OutcomeCase{
            "notSent", {DisplayShell::applied(Outcome::notSent)}, kCGErrorInvalidConnection, 1, ""},
        OutcomeCase{"outdatedThenDone",
                    {outdated, outdated, DisplayShell::applied(Outcome::done)},
                    kCGErrorSuccess,
                    3,
                    ""},
        OutcomeCase{"outdatedEveryTime",
                    {outdated, outdated, outdated, outdated, outdated, outdated},
                    kCGErrorCannotComplete,
                    5,
                    ""},
        OutcomeCase{"notMade",
                    {DisplayShell::applied(Outcome::notMade)},
                    kCGErrorCannotComplete,
                    1,
                    "Tovrel displays: the scripted server did not answer a display change within "
                    "7 s; read again, it had not made it\n"},
        OutcomeCase{"unknown",
                    {DisplayShell::applied(Outcome::unknown)},
                    kCGErrorInvalidConnection,
                    1,
                    "Tovrel displays: the scripted server did not answer a display change within "
                    "7 s, nor since: whether it made it is unknown\n"}),
    [](const testing::TestParamInfo<OutcomeCase>& which) { return std::string(which.param.name); });

TEST_F(DisplayShellTest, AServerGoneAndBackIsReadAgain) {
    script().reads = {std::unexpected(kCGErrorInvalidConnection)};
    CGDirectDisplayID ids[4] = {};
    // Starts at 9 so that the 0 below proves the failed call wrote it.
    uint32_t count = 9;
    EXPECT_EQ(services().getOnlineDisplayList(4, ids, &count), kCGErrorInvalidConnection);
    EXPECT_EQ(count, 0u);
    // Nothing is answered from before the outage.
    EXPECT_EQ(services().mainDisplayID(), 1u);
    // The failed list was the first read. The scripted failure is then used up, so the main
    // display's read gets the two displays.
    EXPECT_EQ(script().readsAsked, 2);
    EXPECT_EQ(online(), (std::vector<CGDirectDisplayID>{1, 2}));
}

TEST_F(DisplayShellTest, AChangeOfADisplayNotConnectedFollowsOneRule) {
    online();
    CGDisplayConfigRef config = begin();
    // An identifier outlives its display: switching on one that is not there fails.
    EXPECT_EQ(services().configureEnabled(config, 9, true), kCGErrorFailure);
    EXPECT_EQ(services().configureEnabled(config, 9, false), kCGErrorIllegalArgument);
    EXPECT_EQ(services().configureOrigin(config, 9, 0, 0), kCGErrorIllegalArgument);
    EXPECT_EQ(services().configureEnabled(config, 2, false), kCGErrorSuccess);
    EXPECT_EQ(complete(config), kCGErrorSuccess);
    ASSERT_EQ(script().applied.size(), 1u);
    // The three rejected calls leave the transaction usable and add nothing to it: the switch-off
    // of display 2 is all that the back end receives.
    ASSERT_EQ(script().applied[0].size(), 1u);
    EXPECT_EQ(script().applied[0][0].display, 2u);
}

// Cancelling closes the transaction as completing does. The same reference is then refused by a
// second cancel, a configure call and a completion, and nothing reaches the back end.
TEST_F(DisplayShellTest, OnlyOpenTransactionsAreFollowed) {
    CGDisplayConfigRef config = begin();
    EXPECT_EQ(services().cancelConfiguration(config), kCGErrorSuccess);
    EXPECT_EQ(services().cancelConfiguration(config), kCGErrorIllegalArgument);
    EXPECT_EQ(services().configureEnabled(config, 1, false), kCGErrorIllegalArgument);
    EXPECT_EQ(complete(config), kCGErrorIllegalArgument);
    EXPECT_EQ(services().beginConfiguration(nullptr), kCGErrorIllegalArgument);
    EXPECT_TRUE(script().applied.empty());
}

TEST_F(DisplayShellTest, ConnectedDisplaysCarryTheirNamesCutWhole) {
    DisplayShell::Census census = twoDisplays();
    census.displays[1].online = false;
    // 200 one-byte characters and then a two-byte one, 202 bytes in all, more than the name field
    // is expected to take.
    census.displays[1].name = std::string(200, 'x') + "\xc3\xa9";
    script().read = census;
    TovrelConnectedDisplay displays[4] = {};
    uint32_t count = 0;
    ASSERT_EQ(services().connectedDisplays(4, displays, &count), kCGErrorSuccess);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(displays[0].name, "DP-1");
    EXPECT_STREQ(displays[0].description, "Panel");
    EXPECT_TRUE(displays[0].online);
    EXPECT_FALSE(displays[1].online);
    const std::string cut = displays[1].name;
    EXPECT_LT(cut.size(), sizeof displays[1].name);
    // The lead byte must not survive the cut: left without its second byte, it would make the name
    // invalid UTF-8.
    EXPECT_EQ(cut.find('\xc3'), std::string::npos);
    EXPECT_EQ(services().connectedDisplays(4, displays, nullptr), kCGErrorIllegalArgument);
}

TEST_F(DisplayShellTest, SettingsLostIsTheBackEndsLineCutAtACharacter) {
    // Room for seven bytes and the terminator. The scripted line is nine bytes long, its last two
    // being one character, so "DP-1: m" is what fits.
    char what[8] = {};
    EXPECT_FALSE(services().settingsLost(1, what, sizeof what));
    script().lacking = "DP-1: m\xc3\xa9";
    EXPECT_TRUE(services().settingsLost(1, what, sizeof what));
    EXPECT_STREQ(what, "DP-1: m");
    // With no buffer the call still answers whether something would be lost.
    EXPECT_TRUE(services().settingsLost(1, nullptr, 0));
}

// Display 3 shares the main display's bounds and becomes its mirror. Display 4 has the same bounds
// but is off, display 2 lies elsewhere, and the main one does not mirror itself, so those three
// stay at 0.
TEST(DisplayShellMirrors, OnlineDisplaysOfOnePlaceAndSizeMirrorTheMainOne) {
    DisplayShell::Census census = twoDisplays();
    census.displays.push_back({3, true, CGRect{{0, 0}, {1920, 1080}}, 0, "clone", ""});
    census.displays.push_back({4, false, CGRect{{0, 0}, {1920, 1080}}, 0, "off", ""});
    DisplayShell::mirrorByBounds(census);
    EXPECT_EQ(census.displays[0].mirrors, 0u);
    EXPECT_EQ(census.displays[1].mirrors, 0u);
    EXPECT_EQ(census.displays[2].mirrors, 1u);
    EXPECT_EQ(census.displays[3].mirrors, 0u);
}

} // namespace
} // namespace ShellTest

namespace ShellTest {
namespace {

DisplayShell::Opened notThere() {
    return {nullptr, "no socket", {}, {}, {}};
}
// Neither a server nor a reason; whyNot() then gives "no answer".
DisplayShell::Opened silent() {
    return {};
}

// Calls open() directly, because table() keeps its first result for the whole process. Each
// failure replaces the reason before it, and the success clears it.
TEST(DisplayShellOpen, AServerNotThereIsSaidAndLookedForAgainAtTheNextOpening) {
    EXPECT_EQ(DisplayShell::open(notThere), nullptr);
    EXPECT_STREQ(DisplayShell::whyNot(), "no socket");
    EXPECT_EQ(DisplayShell::open(silent), nullptr);
    EXPECT_STREQ(DisplayShell::whyNot(), "no answer");
    script() = Script{};
    script().read = twoDisplays();
    ASSERT_NE(DisplayShell::open(openScripted), nullptr);
    EXPECT_STREQ(DisplayShell::whyNot(), "");
}

} // namespace
} // namespace ShellTest

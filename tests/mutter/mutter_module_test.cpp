// The built Mutter module loaded as the display services load it (dlopen, TovrelDisplaysOpen),
// against private Mutters, and compared with what gdbus reads from them: its table's answers
// and codes where the programs' tests cannot see them.
#include <tovrel/standin/display_backend.h>

#include "display_id.hpp"
#include "private_mutter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <map>

namespace {

using Json = nlohmann::json;

// Points this process at `mutter` (or at no bus at all), then opens the module.
const TovrelDisplayBackend* openModule(const PrivateMutter* mutter, const char* address = nullptr) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // A mutter takes precedence over an address. With neither, the variable stays unset after the
    // line above, so the address of an earlier call in this process cannot carry over.
    if (mutter != nullptr) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", mutter->busAddress().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", mutter->runtimeFolder().c_str(), 1);
    } else if (address != nullptr) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    }
    // The module is not closed again, so each later call gets the same loaded library with its
    // state, and whyNot() can ask it about the opening done here. Unresolved functions make the
    // load itself fail because of RTLD_NOW.
    void* module = ::dlopen(TOVREL_MUTTER_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // A load that fails is recorded as a test failure besides the null result; otherwise a
        // test that expects no table would pass for the wrong reason.
        ADD_FAILURE() << ::dlerror();
        return nullptr;
    }
    const auto open =
        reinterpret_cast<const TovrelDisplayBackend* (*)()>(::dlsym(module, TOVREL_DISPLAYS_OPEN));
    return open != nullptr ? open() : nullptr;
}

// The module's displays by connector.
std::map<std::string, TovrelConnectedDisplay> displaysByName(const TovrelDisplayBackend& backend) {
    TovrelConnectedDisplay displays[8] = {};
    uint32_t count = 0;
    EXPECT_EQ(backend.connectedDisplays(8, displays, &count), kCGErrorSuccess);
    std::map<std::string, TovrelConnectedDisplay> byName;
    for (uint32_t i = 0; i < count; ++i) {
        byName[displays[i].name] = displays[i];
    }
    return byName;
}

std::vector<CGDirectDisplayID> online(const TovrelDisplayBackend& backend,
                                      CGError* code = nullptr) {
    CGDirectDisplayID ids[32] = {};
    uint32_t count = 0;
    // The code is handed out rather than checked here, because some tests expect the call to fail.
    // The count starts at 0, so a failing call that leaves it alone gives an empty list.
    const CGError result = backend.getOnlineDisplayList(32, ids, &count);
    if (code != nullptr) {
        *code = result;
    }
    return {ids, ids + count};
}

// The world of the programs' tests: Meta-0 (the Mac's) primary, Meta-1 to its left, Meta-2 to
// its right; Mutter puts Meta-1 at 0.
class MutterModule : public testing::Test {
protected:
    void SetUp() override {
        mutter_ = std::make_unique<PrivateMutter>(
            MutterMonitors::headless({"1512x982", "1920x1080", "1366x1024"}));
        ASSERT_EQ(mutter_->problem(), "");
        // The positions stay as Mutter chose them and only the primary is changed, with both flags
        // written so that Meta-0 and Meta-1 do not both claim it. This goes around the module and
        // comes before the opening, which therefore already reads the final arrangement.
        Json arrangement = mutterArrangement(*mutter_->currentState());
        arrangement["Meta-0"]["primary"] = true;
        arrangement["Meta-1"]["primary"] = false;
        ASSERT_EQ(mutter_->apply(logicalMonitorsText(arrangement)), 0);
        backend_ = openModule(mutter_.get());
        ASSERT_NE(backend_, nullptr);
        // The display services open the module in their first call, which answers from what
        // the opening read.
        ASSERT_EQ(online(*backend_).size(), 3u);
    }

    Json arrangement() const { return mutterArrangement(*mutter_->currentState()); }

    // Runs one whole transaction. A pair with true or false switches that display on or off; a
    // pair without a value moves it to (0, 0). The result is the code of the first refused step,
    // or else that of the completion; step is written only in the first case, so it can tell the
    // two apart.
    CGError complete(const std::vector<std::pair<CGDirectDisplayID, std::optional<bool>>>& switches,
                     CGError* step = nullptr) const {
        CGDisplayConfigRef config = nullptr;
        EXPECT_EQ(backend_->beginConfiguration(&config), kCGErrorSuccess);
        for (const auto& [display, enabled] : switches) {
            const CGError code = enabled ? backend_->configureEnabled(config, display, *enabled)
                                         : backend_->configureOrigin(config, display, 0, 0);
            if (code != kCGErrorSuccess) {
                if (step != nullptr) {
                    *step = code;
                }
                backend_->cancelConfiguration(config);
                return code;
            }
        }
        return backend_->completeConfiguration(config, kCGConfigureForAppOnly);
    }

    std::unique_ptr<PrivateMutter> mutter_;
    const TovrelDisplayBackend* backend_ = nullptr;
};

TEST_F(MutterModule, TheCensusIsWhatGdbusReads) {
    const Json state = arrangement();
    const auto displays = displaysByName(*backend_);
    ASSERT_EQ(displays.size(), 3u);
    std::vector<CGDirectDisplayID> expected;
    for (const char* name : {"Meta-0", "Meta-1", "Meta-2"}) {
        const TovrelConnectedDisplay& display = displays.at(name);
        EXPECT_NE(display.id, 0u);
        EXPECT_TRUE(display.online);
        EXPECT_STREQ(display.description, "MetaVirtualMonitor");
        expected.push_back(display.id);
        const CGRect bounds = backend_->displayBounds(display.id);
        // The module measures from the primary, Meta-0, which Mutter has at x = 1920: Meta-1 gives
        // 0 - 1920 = -1920 and Meta-2 gives 3432 - 1920 = 1512. The y values are compared
        // unshifted because the primary is at y = 0.
        EXPECT_EQ(bounds.origin.x, state.at(name).at("x").get<int>() - 1920) << name;
        EXPECT_EQ(bounds.origin.y, state.at(name).at("y").get<int>()) << name;
        EXPECT_EQ(backend_->displayMirrorsDisplay(display.id), 0u);
    }
    EXPECT_EQ(online(*backend_), expected);
    EXPECT_EQ(backend_->mainDisplayID(), displays.at("Meta-0").id);
    EXPECT_EQ(backend_->displayBounds(displays.at("Meta-1").id).size.width, 1920);
    // Another process, another connection: the same identifiers.
    EXPECT_EQ(openModule(mutter_.get()), backend_);
    EXPECT_EQ(displaysByName(*backend_).at("Meta-2").id, displays.at("Meta-2").id);
}

TEST_F(MutterModule, AnIdentifierOutlivesSwitchingOffAndOn) {
    const auto before = displaysByName(*backend_);
    const CGDirectDisplayID left = before.at("Meta-1").id;
    ASSERT_EQ(complete({{left, false}}), kCGErrorSuccess);
    EXPECT_FALSE(arrangement().at("Meta-1").at("online").get<bool>());
    // A display that is switched off stays among the connected ones, with online false and its
    // identifier unchanged, while the online list drops from 3 to 2. That is what lets a caller
    // name it again to switch it back on.
    const auto off = displaysByName(*backend_);
    EXPECT_FALSE(off.at("Meta-1").online);
    EXPECT_EQ(off.at("Meta-1").id, left);
    EXPECT_EQ(online(*backend_).size(), 2u);
    ASSERT_EQ(complete({{left, true}}), kCGErrorSuccess);
    EXPECT_TRUE(arrangement().at("Meta-1").at("online").get<bool>());
    EXPECT_EQ(displaysByName(*backend_).at("Meta-1").id, left);
}

TEST_F(MutterModule, RefusalsAndUnknownDisplaysLeaveMutterAsItWas) {
    const Json before = arrangement();
    const auto displays = displaysByName(*backend_);
    CGError step = kCGErrorSuccess;
    EXPECT_EQ(complete({{12345, std::nullopt}}, &step), kCGErrorIllegalArgument);
    EXPECT_EQ(complete({{12345, true}}, &step), kCGErrorFailure);
    EXPECT_EQ(complete({{displays.at("Meta-0").id, false},
                        {displays.at("Meta-1").id, false},
                        {displays.at("Meta-2").id, false}}),
              kCGErrorCannotComplete);
    // Two displays at (0, 0): Mutter refuses the overlap.
    EXPECT_EQ(complete({{displays.at("Meta-2").id, std::nullopt}}), kCGErrorCannotComplete);
    EXPECT_EQ(arrangement(), before);
}

TEST_F(MutterModule, AMutterThatStopsAnsweringOrWhoseBusEndsGivesTheLostCode) {
    mutter_->pause();
    CGError code = kCGErrorSuccess;
    // While the server is paused no answer comes, and the caller gets an empty list with the
    // connection code. After the resume the same table works again without a new opening, so one
    // lost answer does not spoil it for later calls.
    EXPECT_EQ(online(*backend_, &code), std::vector<CGDirectDisplayID>{});
    EXPECT_EQ(code, kCGErrorInvalidConnection);
    mutter_->resume();
    EXPECT_EQ(online(*backend_, &code).size(), 3u);
    EXPECT_EQ(code, kCGErrorSuccess);
    // A new Mutter on the same bus answers in its place.
    ASSERT_TRUE(mutter_->restart(MutterMonitors::headless({"1512x982", "1920x1080"})));
    const auto displays = displaysByName(*backend_);
    EXPECT_EQ(displays.size(), 2u);
    mutter_->stopBus();
    EXPECT_EQ(online(*backend_, &code), std::vector<CGDirectDisplayID>{});
    EXPECT_EQ(code, kCGErrorInvalidConnection);
    // The identifier comes from the census taken before the bus ended, as none can be read now.
    // The helper returns the code of a refused step or of the completion, so the check holds
    // wherever the loss is noticed.
    EXPECT_EQ(complete({{displays.at("Meta-0").id, std::nullopt}}), kCGErrorInvalidConnection);
}

TEST_F(MutterModule, SwitchingOnADisplayThatHasGoneFails) {
    const CGDirectDisplayID session = displaysByName(*backend_).at("Meta-2").id;
    ASSERT_TRUE(mutter_->restart(MutterMonitors::headless({"1512x982", "1920x1080"})));
    // The configure step may still answer from the census read before the restart; then the
    // completion, which reads afresh, is where the display is found gone. Either way the same code.
    EXPECT_EQ(complete({{session, true}}), kCGErrorFailure);
    EXPECT_EQ(online(*backend_).size(), 2u);
}

// A change that follows a list closely starts from what that list read; another client's change
// in between is not undone by it: Mutter refuses a configuration made against a serial it has
// left behind, and the change is worked out again from what Mutter shows then.
TEST_F(MutterModule, AChangeRightAfterAListKeepsAnotherClientsChangeMadeInBetween) {
    const auto displays = displaysByName(*backend_);
    ASSERT_EQ(online(*backend_).size(), 3u);
    Json others = arrangement();
    others["Meta-1"]["online"] = false;
    others["Meta-0"]["x"] = 0;
    others["Meta-2"]["x"] = 1512;
    ASSERT_EQ(mutter_->apply(logicalMonitorsText(others)), 0);
    ASSERT_EQ(complete({{displays.at("Meta-2").id, false}}), kCGErrorSuccess);
    const Json after = arrangement();
    EXPECT_TRUE(after.at("Meta-0").at("online").get<bool>());
    EXPECT_FALSE(after.at("Meta-1").at("online").get<bool>());
    EXPECT_FALSE(after.at("Meta-2").at("online").get<bool>());
}

// Opening finds a table only where a Mutter answers on the bus that the environment names.
// Why the last opening found no table, as the display services print it.
std::string whyNot() {
    // Loading again yields the library that openModule() left loaded, so this must follow the
    // opening it asks about; a later opening replaces the reason.
    void* module = ::dlopen(TOVREL_MUTTER_MODULE, RTLD_NOW | RTLD_LOCAL);
    const auto why = reinterpret_cast<const char* (*)()>(::dlsym(module, "TovrelDisplaysWhyNot"));
    return why != nullptr ? why() : "(no TovrelDisplaysWhyNot)";
}

TEST(MutterModuleOpen, FindsNoTableWithoutAMutterThatAnswersAndSaysWhy) {
    EXPECT_EQ(openModule(nullptr), nullptr);
    EXPECT_EQ(whyNot(), "not set");
    EXPECT_EQ(openModule(nullptr, "unix:path=/nonexistent/tovrel-bus"), nullptr);
    EXPECT_EQ(whyNot(), "cannot connect (No such file or directory)");
    // One server goes through the remaining states in order: paused, it still owns the name but
    // does not answer, which takes the full wait; resumed, it gives a table; killed, it leaves the
    // bus running with no owner of the name; last, the bus goes too. Each state builds on the one
    // before.
    PrivateMutter mutter(MutterMonitors::headless({"1024x768"}));
    ASSERT_EQ(mutter.problem(), "");
    mutter.pause();
    EXPECT_EQ(openModule(&mutter), nullptr);
    EXPECT_EQ(whyNot(), "no answer in 5 s");
    mutter.resume();
    EXPECT_NE(openModule(&mutter), nullptr);
    EXPECT_EQ(whyNot(), "");
    mutter.kill();
    EXPECT_EQ(openModule(&mutter), nullptr);
    EXPECT_EQ(whyNot(), "org.gnome.Mutter.DisplayConfig has no owner");
    mutter.stopBus();
    EXPECT_EQ(openModule(&mutter), nullptr);
}

// ---- A fake DisplayConfig (tests/support/fake_display_config.cpp): two monitors, A primary
// and B to its right.

CGDirectDisplayID fakeB() {
    // Computed from the key fields instead of being read from the module, which cannot list
    // displays once the fake sends garbage. The four fields must match those the fake reports for
    // B, or the configure steps would name an unknown display.
    return MutterDisplays::displayId({"B", "Maker", "Square", "2"});
}

std::size_t appliesAsked(const PrivateMutter& fake) {
    // The log is taken to hold one line for each apply request. It is opened anew on each call,
    // and a missing file reads as empty and so counts as 0.
    std::ifstream in(fake.fakeAppliesLog());
    return static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// Garbage after a sound first answer: every read of it fails (1000), and nothing built from it
// is sent back.
class GarbageFromMutter : public testing::TestWithParam<const char*> {};

TEST_P(GarbageFromMutter, IsAReadFailureAndNeverSentBack) {
    PrivateMutter fake(MutterMonitors::fake(GetParam()));
    ASSERT_EQ(fake.problem(), "");
    const TovrelDisplayBackend* backend = openModule(&fake);
    ASSERT_NE(backend, nullptr);
    CGDisplayConfigRef config = nullptr;
    ASSERT_EQ(backend->beginConfiguration(&config), kCGErrorSuccess);
    // This step still succeeds, since B is known from the sound answer read at the opening. The
    // completion reads the state afresh, meets the garbage and fails before it sends anything,
    // which the count of 0 applies at the end confirms.
    ASSERT_EQ(backend->configureOrigin(config, fakeB(), -1280, 0), kCGErrorSuccess);
    EXPECT_EQ(backend->completeConfiguration(config, kCGConfigureForSession), kCGErrorFailure);
    CGError code = kCGErrorSuccess;
    EXPECT_TRUE(online(*backend, &code).empty());
    EXPECT_EQ(code, kCGErrorFailure);
    EXPECT_EQ(appliesAsked(fake), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, GarbageFromMutter,
                         testing::Values("nan-scale", "infinite-scale", "zero-scale",
                                         "negative-scale", "transform-99", "no-current-mode",
                                         "duplicate-key", "huge-mode", "nan-preferred-scale",
                                         "too-many-monitors"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             std::erase(name, '-');
                             return name;
                         });

// A change answered after the time limit is what the server then shows: made, not made (a plain
// failure), or, when it still does not answer, unknown; either failure is said in the line every
// display module writes.
struct LateCase {
    const char* behaviour;
    CGError code;
    std::size_t onlineAfter;
    const char* said;
};

// GoogleTest finds this function by the argument's type and prints the behaviour's name for a
// case; without it the struct would be shown as raw bytes.
void PrintTo(const LateCase& c, std::ostream* out) {
    *out << c.behaviour;
}

class LateAnswer : public testing::TestWithParam<LateCase> {};

TEST_P(LateAnswer, IsWhatTheServerThenShows) {
    const LateCase& c = GetParam();
    PrivateMutter fake(MutterMonitors::fake(c.behaviour));
    ASSERT_EQ(fake.problem(), "");
    const TovrelDisplayBackend* backend = openModule(&fake);
    ASSERT_NE(backend, nullptr);
    CGDisplayConfigRef config = nullptr;
    ASSERT_EQ(backend->beginConfiguration(&config), kCGErrorSuccess);
    ASSERT_EQ(backend->configureEnabled(config, fakeB(), false), kCGErrorSuccess);
    testing::internal::CaptureStderr();
    EXPECT_EQ(backend->completeConfiguration(config, kCGConfigureForSession), c.code);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // There is one request even when its answer is late or does not come: the change is not sent a
    // second time. What differs is the outcome: 1 display online where the server made the change,
    // 2 where B is still on.
    EXPECT_EQ(appliesAsked(fake), 1u);
    EXPECT_EQ(online(*backend).size(), c.onlineAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateAnswer,
    testing::Values(LateCase{"late-made", kCGErrorSuccess, 1, ""},
                    LateCase{"late-not-made", kCGErrorCannotComplete, 2,
                             "Tovrel displays: Mutter did not answer a display change within 5 s; "
                             "read again, it had not made it\n"},
                    LateCase{"silent", kCGErrorInvalidConnection, 2,
                             "Tovrel displays: Mutter did not answer a display change within 5 s, "
                             "nor since: whether it made it is unknown\n"}),
    [](const testing::TestParamInfo<LateCase>& param) {
        std::string name = param.param.behaviour;
        std::erase(name, '-');
        return name;
    });

TEST(MutterModuleMirrors, AMirrorSetIsALogicalMonitorWithSeveralMonitors) {
    PrivateMutter mutter(MutterMonitors::nested(3, "1512x982:1024x768"));
    ASSERT_EQ(mutter.problem(), "");
    Json arrangement = mutterArrangement(*mutter.currentState());
    // LVDS1 and LVDS3 get the same position and both the primary flag, which makes them one
    // logical monitor with two monitors. LVDS2 starts at 1512, the width of the set, so that it
    // touches the set without overlapping it.
    arrangement["LVDS3"].update({{"x", 0}, {"y", 0}, {"primary", true}});
    arrangement["LVDS1"].update({{"x", 0}, {"y", 0}, {"primary", true}});
    arrangement["LVDS2"].update({{"x", 1512}, {"y", 0}, {"primary", false}});
    ASSERT_EQ(mutter.apply(logicalMonitorsText(arrangement)), 0);
    const TovrelDisplayBackend* backend = openModule(&mutter);
    ASSERT_NE(backend, nullptr);
    const auto displays = displaysByName(*backend);
    const CGDirectDisplayID first = displays.at("LVDS1").id;
    const CGDirectDisplayID third = displays.at("LVDS3").id;
    EXPECT_EQ(backend->displayMirrorsDisplay(first), 0u);
    // LVDS3 reports LVDS1 as its source because LVDS1 comes first; LVDS1 itself reports none. The
    // bounds asked of LVDS3 further down are those of the whole set.
    EXPECT_EQ(backend->displayMirrorsDisplay(third), first);
    EXPECT_EQ(backend->displayMirrorsDisplay(displays.at("LVDS2").id), 0u);
    EXPECT_EQ(backend->mainDisplayID(), first);
    EXPECT_EQ(backend->displayBounds(third).origin.x, 0);
    EXPECT_EQ(backend->displayBounds(third).size.width, 1512);
}

} // namespace

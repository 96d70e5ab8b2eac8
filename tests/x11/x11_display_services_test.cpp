// The display services over a private X server, called in this process the way the
// display-layout operations call them, while other X clients (xrandr) change the server between
// the calls: what a transaction does with the server as it finds it at completion.
#include "private_x_server.hpp"

#include <CoreGraphics/CoreGraphics.h>
#include <tovrel/standin/display_server.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <tuple>

namespace {

// One server for the whole program, started before the first display call.
std::unique_ptr<PrivateXServer> server;

class PrivateXServerEnvironment : public testing::Environment {
public:
    void SetUp() override {
        server = std::make_unique<PrivateXServer>();
        ASSERT_TRUE(server->running()) << server->problem();
        // This process's display services go to that server and no other.
        ::setenv("DISPLAY", server->display().c_str(), 1);
        for (const char* other :
             {"TOVREL_STANDIN_DISPLAYS", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
            ::unsetenv(other);
        }
    }
    void TearDown() override { server.reset(); }
};

class XDisplayServices : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server && server->running());
        ASSERT_EQ(server->putBackConfiguredArrangement(), 0);
        for (const char* output : {"DUMMY0", "DUMMY1", "DUMMY2"}) {
            server->setOutputProperty(output, savedModeProperty, {});
        }
        const auto outputs = server->outputs();
        mac_ = outputs.at("DUMMY0").id;
        left_ = outputs.at("DUMMY1").id;
        session_ = outputs.at("DUMMY2").id;
    }

    // One transaction that switches `display` on or off, completed.
    static CGError switchDisplay(CGDirectDisplayID display, bool on) {
        CGDisplayConfigRef config = nullptr;
        if (const CGError code = CGBeginDisplayConfiguration(&config); code != kCGErrorSuccess) {
            return code;
        }
        if (const CGError code = TovrelStandinConfigureDisplayEnabled(config, display, on);
            code != kCGErrorSuccess) {
            CGCancelDisplayConfiguration(config);
            return code;
        }
        return CGCompleteDisplayConfiguration(config, kCGConfigureForSession);
    }

    static CGError moveDisplay(CGDirectDisplayID display, int32_t x, int32_t y) {
        CGDisplayConfigRef config = nullptr;
        if (const CGError code = CGBeginDisplayConfiguration(&config); code != kCGErrorSuccess) {
            return code;
        }
        if (const CGError code = CGConfigureDisplayOrigin(config, display, x, y);
            code != kCGErrorSuccess) {
            CGCancelDisplayConfiguration(config);
            return code;
        }
        return CGCompleteDisplayConfiguration(config, kCGConfigureForSession);
    }

    static std::vector<std::uint32_t> record(const std::string& output) {
        return server->outputProperty(output, savedModeProperty);
    }

    static constexpr const char* savedModeProperty = "_TOVREL_SAVED_MODE";

    static std::vector<CGDirectDisplayID> online() {
        CGDirectDisplayID displays[32] = {};
        uint32_t count = 0;
        EXPECT_EQ(CGGetOnlineDisplayList(32, displays, &count), kCGErrorSuccess);
        return {displays, displays + count};
    }

    CGDirectDisplayID mac_ = 0;
    CGDirectDisplayID left_ = 0;
    CGDirectDisplayID session_ = 0;
};

// ---- Never every display off: completion looks at the server as it is then.

struct AllOffCase {
    const char* name;
    bool switchSessionOff;                  // by this transaction
    std::vector<std::string> anotherClient; // xrandr, between the reading and the completion
};
void PrintTo(const AllOffCase& allOff, std::ostream* out) {
    *out << allOff.name;
}

class XDisplayServicesAllOff : public XDisplayServices,
                               public testing::WithParamInterface<AllOffCase> {};

TEST_P(XDisplayServicesAllOff, ACompletionThatLeavesNoDisplayOnIsRefusedAndChangesNothing) {
    // What exclusive does for the session display, on a reading where it is on.
    ASSERT_EQ(online().size(), 3u);
    CGDisplayConfigRef config = nullptr;
    ASSERT_EQ(CGBeginDisplayConfiguration(&config), kCGErrorSuccess);
    ASSERT_EQ(CGConfigureDisplayOrigin(config, session_, 0, 0), kCGErrorSuccess);
    ASSERT_EQ(TovrelStandinConfigureDisplayEnabled(config, mac_, false), kCGErrorSuccess);
    ASSERT_EQ(TovrelStandinConfigureDisplayEnabled(config, left_, false), kCGErrorSuccess);
    if (GetParam().switchSessionOff) {
        ASSERT_EQ(TovrelStandinConfigureDisplayEnabled(config, session_, false), kCGErrorSuccess);
    }
    if (!GetParam().anotherClient.empty()) {
        ASSERT_EQ(server->xrandr(GetParam().anotherClient), 0);
    }
    const auto before = server->outputs();
    EXPECT_EQ(CGCompleteDisplayConfiguration(config, kCGConfigureForAppOnly),
              kCGErrorCannotComplete);
    EXPECT_EQ(server->outputs(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, XDisplayServicesAllOff,
                         testing::Values(AllOffCase{"EveryDisplayInTheTransaction", true, {}},
                                         AllOffCase{"TheLastOneSwitchedOffByAnotherClientMeanwhile",
                                                    false,
                                                    {"--output", "DUMMY2", "--off"}}),
                         [](const testing::TestParamInfo<AllOffCase>& param) {
                             return std::string(param.param.name);
                         });

// ---- The mode a display comes back in: its own when it is still offered, else the preferred.

TEST_F(XDisplayServices, ADisplayComesBackInItsModeAndItsRecordGoes) {
    ASSERT_EQ(server->xrandr({"--output", "DUMMY1", "--mode", "1024x768", "--pos", "896x0"}), 0);
    const auto before = server->outputs().at("DUMMY1");
    ASSERT_EQ(switchDisplay(left_, false), kCGErrorSuccess);
    EXPECT_FALSE(record("DUMMY1").empty());
    ASSERT_EQ(switchDisplay(left_, true), kCGErrorSuccess);
    const auto after = server->outputs().at("DUMMY1");
    EXPECT_TRUE(after.online);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(record("DUMMY1"), std::vector<std::uint32_t>{});
}

// A record left on a display that another client switched on again is of no use once the
// display is off again some other way: it comes back in its preferred mode.
TEST_F(XDisplayServices, ARecordLeftOnADisplayThatIsOnIsNotUsedLater) {
    ASSERT_EQ(server->xrandr({"--output", "DUMMY1", "--mode", "1024x768", "--pos", "896x0"}), 0);
    ASSERT_EQ(switchDisplay(left_, false), kCGErrorSuccess);
    ASSERT_EQ(server->xrandr({"--output", "DUMMY1", "--auto", "--left-of", "DUMMY0"}), 0);
    ASSERT_EQ(moveDisplay(session_, 1512, 10), kCGErrorSuccess);
    ASSERT_EQ(server->xrandr({"--output", "DUMMY1", "--off"}), 0);
    ASSERT_EQ(switchDisplay(left_, true), kCGErrorSuccess);
    const auto after = server->outputs().at("DUMMY1");
    EXPECT_TRUE(after.online);
    EXPECT_EQ(after.mode, after.preferredMode);
}

// The connection of one call serves the next that follows closely; one that the server closed
// meanwhile (it was restarted) is replaced by a new one in the same call, and nothing of the old
// server's arrangement answers it.
TEST_F(XDisplayServices, ACallRightAfterARestartReachesTheServerAgain) {
    ASSERT_EQ(switchDisplay(left_, false), kCGErrorSuccess);
    ASSERT_EQ(online().size(), 2u);
    ASSERT_TRUE(server->restart()); // back with all three on
    EXPECT_EQ(online().size(), 3u);
    // A change as the first call after a restart.
    ASSERT_TRUE(server->restart());
    ASSERT_EQ(switchDisplay(server->outputs().at("DUMMY1").id, false), kCGErrorSuccess);
    EXPECT_FALSE(server->outputs().at("DUMMY1").online);
}

// A display that another client switched back on without what it showed when it was switched
// off here has lost that, as long as it shows something else; a transaction here in between
// keeps the record for telling, and the display showing it again ends the loss.
struct LostSetting {
    const char* name;
    std::vector<std::string> before; // xrandr arguments for DUMMY1 before it is switched off
    const char* told;
};
void PrintTo(const LostSetting& lost, std::ostream* out) {
    *out << lost.name;
}

class XDisplayServicesLostSetting : public XDisplayServices,
                                    public testing::WithParamInterface<LostSetting> {
protected:
    static std::string lostText(CGDirectDisplayID display) {
        char what[128] = {};
        return TovrelStandinDisplaySettingsLost(display, what, sizeof what) ? what : "";
    }
};

TEST_P(XDisplayServicesLostSetting, IsToldUntilTheDisplayShowsItAgain) {
    std::vector<std::string> before{"--output", "DUMMY1"};
    before.insert(before.end(), GetParam().before.begin(), GetParam().before.end());
    ASSERT_EQ(server->xrandr(before), 0);
    ASSERT_EQ(switchDisplay(left_, false), kCGErrorSuccess);
    EXPECT_EQ(lostText(left_), "");
    ASSERT_EQ(server->xrandr(
                  {"--output", "DUMMY1", "--auto", "--rotate", "normal", "--left-of", "DUMMY0"}),
              0);
    EXPECT_EQ(lostText(left_), GetParam().told);
    ASSERT_EQ(moveDisplay(session_, 1512, 10), kCGErrorSuccess);
    EXPECT_EQ(lostText(left_), GetParam().told);
    ASSERT_EQ(server->xrandr(before), 0);
    EXPECT_EQ(lostText(left_), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XDisplayServicesLostSetting,
    testing::Values(LostSetting{"Mode",
                                {"--mode", "1024x768", "--pos", "896x0"},
                                "DUMMY1: mode 1920x1080 instead of 1024x768"},
                    // The dummy driver rotates nothing; a reflection or rotation is told alike.
                    LostSetting{"SmallerMode",
                                {"--mode", "800x600", "--pos", "1120x0"},
                                "DUMMY1: mode 1920x1080 instead of 800x600"}),
    [](const testing::TestParamInfo<LostSetting>& param) { return std::string(param.param.name); });

struct DamagedRecord {
    const char* name;
    void (*damage)(std::vector<std::uint32_t>& record); // [0] the mode, [1] the rotation
    // Empty: garbage, dropped. Else a record of a mode the output lacks: kept, and the loss told.
    const char* lossTold;
};
void PrintTo(const DamagedRecord& damaged, std::ostream* out) {
    *out << damaged.name;
}

class XDisplayServicesDamagedRecord : public XDisplayServices,
                                      public testing::WithParamInterface<DamagedRecord> {};

TEST_P(XDisplayServicesDamagedRecord, ADisplayComesBackInItsPreferredMode) {
    ASSERT_EQ(server->xrandr({"--output", "DUMMY1", "--mode", "1024x768", "--pos", "896x0"}), 0);
    ASSERT_EQ(switchDisplay(left_, false), kCGErrorSuccess);
    std::vector<std::uint32_t> damaged = record("DUMMY1");
    ASSERT_GE(damaged.size(), 2u);
    GetParam().damage(damaged);
    server->setOutputProperty("DUMMY1", savedModeProperty, damaged);
    EXPECT_EQ(switchDisplay(left_, true), kCGErrorSuccess);
    const auto after = server->outputs().at("DUMMY1");
    EXPECT_TRUE(after.online);
    EXPECT_EQ(after.mode, after.preferredMode);
    char what[128] = {};
    const bool lost = TovrelStandinDisplaySettingsLost(left_, what, sizeof what);
    if (*GetParam().lossTold == '\0') {
        EXPECT_EQ(record("DUMMY1"), std::vector<std::uint32_t>{});
        EXPECT_FALSE(lost) << what;
    } else {
        EXPECT_NE(record("DUMMY1"), std::vector<std::uint32_t>{});
        EXPECT_TRUE(lost);
        EXPECT_STREQ(what, GetParam().lossTold);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XDisplayServicesDamagedRecord,
    testing::Values(
        DamagedRecord{"TwoRotations", [](auto& record) { record[1] = 3; }, ""},
        DamagedRecord{"NoRotation", [](auto& record) { record[1] = 0; }, ""},
        DamagedRecord{"AnUnknownRotationBit", [](auto& record) { record[1] = 0x101; }, ""},
        DamagedRecord{"AModeTheOutputLacks", [](auto& record) { record[0] = 0x7fffffff; },
                      "DUMMY1: mode 1920x1080 instead of 1024x768"},
        DamagedRecord{"CutShort", [](auto& record) { record.resize(1); }, ""}),
    [](const testing::TestParamInfo<DamagedRecord>& param) {
        return std::string(param.param.name);
    });

// ---- Clones: outputs of identical bounds are a mirror set, each on a CRTC of its own here.

struct CloneCase {
    const char* name;
    bool clonePrimary; // the clone (DUMMY1) becomes the primary output
};
void PrintTo(const CloneCase& clone, std::ostream* out) {
    *out << clone.name;
}

class XDisplayServicesClone : public XDisplayServices,
                              public testing::WithParamInterface<CloneCase> {
protected:
    void SetUp() override {
        XDisplayServices::SetUp();
        std::vector<std::string> clone{"--output", "DUMMY1",    "--mode",
                                       "1512x982", "--same-as", "DUMMY0"};
        if (GetParam().clonePrimary) {
            clone.push_back("--primary");
        }
        ASSERT_EQ(server->xrandr(clone), 0);
        mirrored_ = GetParam().clonePrimary ? left_ : mac_;
    }

    // The set is whole, and `mirrored` is the one the other mirrors.
    void expectOneSet(CGDirectDisplayID mirrored) const {
        const auto outputs = server->outputs();
        const auto& a = outputs.at("DUMMY0");
        const auto& b = outputs.at("DUMMY1");
        EXPECT_TRUE(a.online && b.online);
        EXPECT_EQ(std::tuple(a.x, a.y, a.width, a.height), std::tuple(b.x, b.y, b.width, b.height));
        const CGDirectDisplayID mirror = mirrored == mac_ ? left_ : mac_;
        EXPECT_EQ(CGDisplayMirrorsDisplay(mirror), mirrored);
        EXPECT_EQ(CGDisplayMirrorsDisplay(mirrored), 0u);
    }

    CGDirectDisplayID mirrored_ = 0; // the primary one
};

TEST_P(XDisplayServicesClone, TheCloneAndItsOriginalAreOneSetWhoseMainIsThePrimary) {
    EXPECT_EQ(online().size(), 3u);
    expectOneSet(mirrored_);
    EXPECT_EQ(CGDisplayMirrorsDisplay(session_), 0u);
    EXPECT_EQ(CGMainDisplayID(), mirrored_);
}

// As make-main does with every display of the set at the origin.
TEST_P(XDisplayServicesClone, OriginsThatKeepTheSetAtTheOriginKeepThePrimaryMain) {
    CGDisplayConfigRef config = nullptr;
    ASSERT_EQ(CGBeginDisplayConfiguration(&config), kCGErrorSuccess);
    ASSERT_EQ(CGConfigureDisplayOrigin(config, mac_, 0, 0), kCGErrorSuccess);
    ASSERT_EQ(CGConfigureDisplayOrigin(config, left_, 0, 0), kCGErrorSuccess);
    ASSERT_EQ(CGConfigureDisplayOrigin(config, session_, 1512, 100), kCGErrorSuccess);
    ASSERT_EQ(CGCompleteDisplayConfiguration(config, kCGConfigureForAppOnly), kCGErrorSuccess);
    expectOneSet(mirrored_);
    EXPECT_EQ(CGMainDisplayID(), mirrored_);
    EXPECT_EQ(CGRectGetMinY(CGDisplayBounds(session_)), 100);
}

// As make-main for the session display does when the snapshot lists one of the set only. The
// primary output is then the session display, so the first of the set is the mirrored one.
TEST_P(XDisplayServicesClone, TheSetMovesWithTheOneThatIsMoved) {
    CGDisplayConfigRef config = nullptr;
    ASSERT_EQ(CGBeginDisplayConfiguration(&config), kCGErrorSuccess);
    ASSERT_EQ(CGConfigureDisplayOrigin(config, mirrored_, -1512, 0), kCGErrorSuccess);
    ASSERT_EQ(CGConfigureDisplayOrigin(config, session_, 0, 0), kCGErrorSuccess);
    ASSERT_EQ(CGCompleteDisplayConfiguration(config, kCGConfigureForAppOnly), kCGErrorSuccess);
    expectOneSet(mac_);
    EXPECT_EQ(CGMainDisplayID(), session_);
    EXPECT_EQ(CGRectGetMinX(CGDisplayBounds(mirrored_ == mac_ ? left_ : mac_)), -1512);
}

INSTANTIATE_TEST_SUITE_P(Cases, XDisplayServicesClone,
                         testing::Values(CloneCase{"CloneOfThePrimary", false},
                                         CloneCase{"PrimaryClone", true}),
                         [](const testing::TestParamInfo<CloneCase>& param) {
                             return std::string(param.param.name);
                         });

// ---- Panning: the display is its panning area, kept when it moves and when it comes back.

class XDisplayServicesPanning : public XDisplayServices {
protected:
    void SetUp() override {
        XDisplayServices::SetUp();
        // The left display pans over 2400x1300, the others beside that area.
        ASSERT_EQ(
            server->xrandr({"--output", "DUMMY1", "--panning", "2400x1300+0+0", "--output",
                            "DUMMY0", "--pos", "2400x0", "--output", "DUMMY2", "--pos", "3912x0"}),
            0);
        ASSERT_EQ(server->outputs().at("DUMMY1").panningWidth, 2400);
    }

    void expectPanning(int x, int y) const {
        const auto left = server->outputs().at("DUMMY1");
        EXPECT_TRUE(left.online);
        EXPECT_EQ(std::tuple(left.panningX, left.panningY, left.panningWidth, left.panningHeight),
                  std::tuple(x, y, 2400, 1300));
        const CGRect bounds = CGDisplayBounds(left_);
        EXPECT_EQ(std::tuple(bounds.size.width, bounds.size.height), std::tuple(2400.0, 1300.0));
    }
};

TEST_F(XDisplayServicesPanning, ADisplayIsItsPanningArea) {
    const CGRect bounds = CGDisplayBounds(left_);
    EXPECT_EQ(std::tuple(bounds.origin.x, bounds.origin.y), std::tuple(-2400.0, 0.0));
    expectPanning(0, 0);
}

TEST_F(XDisplayServicesPanning, ItMovesWithItsPanningArea) {
    // As make-main does for the session display: everything moves 3912 to the left; X keeps
    // the top-left corner at 0.
    CGDisplayConfigRef config = nullptr;
    ASSERT_EQ(CGBeginDisplayConfiguration(&config), kCGErrorSuccess);
    ASSERT_EQ(CGConfigureDisplayOrigin(config, mac_, -1512, 0), kCGErrorSuccess);
    ASSERT_EQ(CGConfigureDisplayOrigin(config, left_, -3912, 0), kCGErrorSuccess);
    ASSERT_EQ(CGConfigureDisplayOrigin(config, session_, 0, 0), kCGErrorSuccess);
    ASSERT_EQ(CGCompleteDisplayConfiguration(config, kCGConfigureForAppOnly), kCGErrorSuccess);
    ASSERT_EQ(CGMainDisplayID(), session_);
    expectPanning(0, 0);
    EXPECT_EQ(CGRectGetMinX(CGDisplayBounds(left_)), -3912);
    // To the right of the session display; the Mac's display, at -1512, stays at X 0.
    ASSERT_EQ(moveDisplay(left_, 1366, 0), kCGErrorSuccess);
    expectPanning(1512 + 1366, 0);
    EXPECT_EQ(CGRectGetMinX(CGDisplayBounds(left_)), 1366);
}

TEST_F(XDisplayServicesPanning, ItComesBackWithItsPanning) {
    ASSERT_EQ(switchDisplay(left_, false), kCGErrorSuccess);
    ASSERT_FALSE(server->outputs().at("DUMMY1").online);
    ASSERT_EQ(switchDisplay(left_, true), kCGErrorSuccess);
    ASSERT_EQ(moveDisplay(left_, -2400, 0), kCGErrorSuccess);
    expectPanning(0, 0);
    EXPECT_EQ(record("DUMMY1"), std::vector<std::uint32_t>{});
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new PrivateXServerEnvironment);
    return RUN_ALL_TESTS();
}

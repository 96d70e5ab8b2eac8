// tovrel-layout on a private KWin or sway reached through a proxy that holds the compositor's
// answer to the change past the back end's time limit, keeps the change from the compositor, or
// holds every answer after it: the program reports what the compositor then shows, and the pacing
// file agrees. What the compositor shows is read past the proxy.
#include "display_world.hpp"
#include "wayland_proxy.hpp"

#include <tovrel/display_layout_snapshot.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <tuple>

namespace {

struct LateCase {
    const char* name;
    WaylandProxy::OnApply onApply;
    bool made;         // whether the compositor makes the change
    const char* error; // after the server's name: what the program says when it fails
    int holdSeconds;   // past the back end's wait for an answer (10 s), and for its re-read
};

const LateCase lateCases[] = {
    {"MadeButAnsweredLate", WaylandProxy::OnApply::holdReply, true, "", 15},
    // Read again, the compositor shows it did not make the change: a plain failure, said so.
    {"NeverReachedTheCompositor", WaylandProxy::OnApply::dropRequest, false,
     " did not answer a display change within 10 s; read again, it had not made it\nApply "
     "display change failed (1004).\n",
     15},
    // Made, then the compositor answers nobody: the outcome cannot be known, and is said so.
    {"SilentAfterwards", WaylandProxy::OnApply::holdEverything, false,
     " did not answer a display change within 10 s, nor since: whether it made it is unknown\n"
     "Apply display change failed (1002).\n",
     30},
};

// A compositor, as the lines of its module name it.
struct Compositor {
    Backend backend;
    const char* server;
    WaylandProxy::Protocol protocol;
};

using Param = std::tuple<Compositor, LateCase>;

void PrintTo(const Param& param, std::ostream* out) {
    *out << nameOf(std::get<0>(param).backend) << "_" << std::get<1>(param).name;
}

// The value of `variable` in `environment`; empty when it has none.
std::string valueIn(const std::vector<std::string>& environment, const std::string& variable) {
    for (const std::string& entry : environment) {
        if (entry.starts_with(variable + "=")) {
            return entry.substr(variable.size() + 1);
        }
    }
    return "";
}

class WaylandLateAnswer : public testing::TestWithParam<Param> {};

TEST_P(WaylandLateAnswer, IsReportedAsWhatTheCompositorThenShows) {
    const auto& [compositor, c] = GetParam();
    DisplayWorld world(compositor.backend);
    ASSERT_EQ(world.problem(), "");
    const std::filesystem::path socket =
        world.kwin() != nullptr ? world.kwin()->socketPath() : world.sway()->socketPath();
    const std::filesystem::path proxyPath = socket.parent_path() / "tovrel-proxy";
    WaylandProxy proxy(proxyPath, socket, compositor.protocol, c.onApply,
                       std::chrono::seconds(c.holdSeconds));
    ASSERT_TRUE(proxy.listening());
    const std::vector<std::string> direct = world.environment();
    std::vector<std::string> environment = direct;
    std::erase_if(environment,
                  [](const std::string& entry) { return entry.starts_with("WAYLAND_DISPLAY="); });
    environment.push_back("WAYLAND_DISPLAY=" + proxyPath.string());
    world.forgetLastSwitchOff();
    const std::filesystem::path pacing =
        std::filesystem::path(valueIn(direct, "XDG_DATA_HOME")) / "Tovrel" / "display-switch.json";
    const std::string session = std::to_string(world.session());

    const nlohmann::json before = world.arrangement();
    ProgramOutcome taken =
        runProgram(TOVREL_LAYOUT_PROGRAM, {"snapshot", "--session", session}, environment);
    ASSERT_EQ(taken.status, 0) << taken.err;
    taken.out.pop_back();
    const ProgramOutcome done =
        runProgram(TOVREL_LAYOUT_PROGRAM, {"exclusive", session, taken.out}, environment);
    EXPECT_TRUE(proxy.applySeen());

    const auto record = nlohmann::json::parse(std::ifstream(pacing), nullptr, false);
    ASSERT_TRUE(record.is_object());
    // Noted before the change: whether or not it was made, the switch-on after it is paced.
    EXPECT_GT(record.value("lastOff", 0.0), 1000.0);
    if (c.made) {
        EXPECT_EQ(done.status, 0) << done.err;
        ProgramOutcome shown =
            runProgram(TOVREL_LAYOUT_PROGRAM, {"snapshot", "--session", session}, direct);
        ASSERT_EQ(shown.status, 0) << shown.err;
        shown.out.pop_back();
        const auto live = DisplayLayoutSnapshot::fromArgument(shown.out);
        ASSERT_TRUE(live);
        EXPECT_EQ(*live,
                  DisplayLayoutSnapshot(world.session(), world.session(),
                                        {DisplayLayoutSnapshot::Screen(world.session(), 0, 0)}));
    } else {
        EXPECT_EQ(done.status, 1);
        EXPECT_EQ(done.err, "Tovrel displays: " + std::string(compositor.server) + c.error);
    }
    if (c.onApply == WaylandProxy::OnApply::dropRequest) {
        EXPECT_EQ(world.arrangement(), before); // nothing half-done
    }
}

// sway runs from the Debian 13 root, where that is there (tests/support/debian13_servers.cmake).
const Compositor compositors[] = {
    {Backend::kwin, "KWin", WaylandProxy::kdeOutputManagement},
#ifdef TOVREL_DEBIAN13_SERVERS
    {Backend::sway, "the wlroots compositor", WaylandProxy::wlrOutputManagement},
#endif
};

INSTANTIATE_TEST_SUITE_P(Cases, WaylandLateAnswer,
                         testing::Combine(testing::ValuesIn(compositors),
                                          testing::ValuesIn(lateCases)),
                         [](const testing::TestParamInfo<Param>& param) {
                             return nameOf(std::get<0>(param.param).backend) + "_" +
                                    std::get<1>(param.param).name;
                         });

} // namespace

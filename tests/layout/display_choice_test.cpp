// The display services' choice of a Wayland compositor's module, against a socket that answers
// one look at its globals and takes no further client: the look that decides which module to try
// is the one its module's open goes by, so the compositor is asked once before a process is
// ready.
#include "fake_wayland_compositor.hpp"

#include <tovrel/standin/display_server.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using TovrelTest::done;
using TovrelTest::FakeCompositor;
using TovrelTest::global;
using TovrelTest::operator+;

struct CompositorCase {
    const char* name;
    TovrelTest::Bytes globals;
    const char* server;
};

class DisplayChoice : public testing::TestWithParam<CompositorCase> {};

// Each case runs in a process of its own (the choice is made once per process).
TEST_P(DisplayChoice, TheCompositorIsAskedForItsGlobalsOnceAndItsModuleTaken) {
    FakeCompositor compositor(GetParam().globals, 4096);
    for (const char* name :
         {"TOVREL_STANDIN_DISPLAYS", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_SOCKET"}) {
        ::unsetenv(name);
    }
    ::setenv("WAYLAND_DISPLAY", compositor.path().c_str(), 1);
    const char* server = TovrelStandinDisplayServer();
    ASSERT_NE(server, nullptr) << TovrelStandinDisplayServerSearch();
    EXPECT_STREQ(server, GetParam().server);
    EXPECT_EQ(compositor.requestsSeen(), 24u); // one get_registry and one sync
}

INSTANTIATE_TEST_SUITE_P(
    Compositors, DisplayChoice,
    testing::Values(CompositorCase{"Sway",
                                   global(1, "wl_compositor") +
                                       global(4, "zwlr_output_manager_v1") + done(),
                                   "wlroots"},
                    CompositorCase{"KWin",
                                   global(1, "wl_compositor") + global(7, "kde_output_device_v2") +
                                       global(8, "kde_output_management_v2") + done(),
                                   "KWin"}),
    [](const testing::TestParamInfo<CompositorCase>& param) { return param.param.name; });

} // namespace

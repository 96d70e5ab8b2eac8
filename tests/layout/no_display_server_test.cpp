// Where no display server answers, the programs say so instead of making one up: tovrel-layout
// fails with one line that says how to name a server, and the guard refuses to start, since it
// could protect nothing.
#include "child_process_texts.hpp"
#include "display_world.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

struct NoServerCase {
    const char* name;
    std::vector<std::string> settings; // added to an environment without any display server
};

class NoDisplayServer : public testing::TestWithParam<NoServerCase> {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("tovrel-no-server-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::vector<std::string> environment() const {
        std::vector<std::string> entries = ChildProcessTexts::environmentWithout(
            {"TOVREL_STANDIN_DISPLAYS=", "DISPLAY=", "WAYLAND_DISPLAY=",
             "DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=", "TMPDIR=", "XDG_DATA_HOME="});
        // A runtime and a temporary folder of its own, where no state file may appear.
        entries.push_back("XDG_RUNTIME_DIR=" + folder_.string());
        entries.push_back("TMPDIR=" + folder_.string());
        entries.push_back("XDG_DATA_HOME=" + (folder_ / "data").string());
        for (const std::string& setting : GetParam().settings) {
            entries.push_back(setting);
        }
        return entries;
    }

    std::filesystem::path folder_;
};

const std::string noServerLine =
    "tovrel-layout: no display server found: name an X server with DISPLAY, or a stand-in state "
    "file with TOVREL_STANDIN_DISPLAYS\n";

// {"main":1,"screens":[{"id":1,"x":0,"y":0}]}, a snapshot of a display that cannot be seen.
const std::string someSnapshot = "eyJtYWluIjoxLCJzY3JlZW5zIjpbeyJpZCI6MSwieCI6MCwieSI6MH1dfQ==";

TEST_P(NoDisplayServer, TovrelLayoutSaysHowToNameOne) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"show"},
                                                      {"snapshot", "--session", "5"},
                                                      {"exclusive", "5", someSnapshot},
                                                      {"make-main", "Display 5", someSnapshot},
                                                      {"restore", someSnapshot},
                                                      {"is-restored", someSnapshot}}) {
        const ProgramOutcome outcome = runProgram(TOVREL_LAYOUT_PROGRAM, arguments, environment());
        EXPECT_EQ(outcome.status, 1) << arguments[0];
        EXPECT_EQ(outcome.out, "") << arguments[0];
        EXPECT_EQ(outcome.err, noServerLine) << arguments[0];
    }
    EXPECT_FALSE(std::filesystem::exists(folder_ / "tovrel-displays.json"));
}

TEST_P(NoDisplayServer, TheGuardRefusesToStart) {
    const ProgramOutcome outcome =
        runProgram(TOVREL_RESTORE_PROGRAM, {someSnapshot}, environment());
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, ""); // no "ready": the host app must not believe it is protected
    EXPECT_EQ(outcome.err, "");
}

TEST_P(NoDisplayServer, PacingNeedsNoDisplayServer) {
    const ProgramOutcome outcome = runProgram(TOVREL_LAYOUT_PROGRAM, {"pacing"}, environment());
    EXPECT_EQ(outcome.status, 0) << outcome.err;
}

struct ByName {
    std::string operator()(const testing::TestParamInfo<NoServerCase>& info) const {
        return info.param.name;
    }
};

INSTANTIATE_TEST_SUITE_P(
    Cases, NoDisplayServer,
    testing::Values(NoServerCase{"NothingNamed", {}}, NoServerCase{"EmptyDisplay", {"DISPLAY="}},
                    // A display number where no X server listens.
                    NoServerCase{"NoXServerThere", {"DISPLAY=:4095"}},
                    NoServerCase{"EmptyStateFileName", {"TOVREL_STANDIN_DISPLAYS="}},
                    // A session bus and a Wayland display that lead nowhere.
                    NoServerCase{"NoCompositorThere",
                                 {"WAYLAND_DISPLAY=tovrel-nobody",
                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"}}),
    ByName());

} // namespace

/*
 * Keeps the state a test shares with the processes it starts in one JSON file, whose path they get
 * through the environment. Nothing is cached here: each read parses the file again, and addFault
 * rewrites the whole document. SetUp only picks the path, so a test calls writeState before
 * anything that reads the state; parsing a missing file throws.
 */
#include "standin_fixture.hpp"

#include <tovrel/display_switch_clock.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

void setEnvironment(const char* name, const std::string& value) {
    // A failed assertion returns from this function only; the caller runs on.
    ASSERT_EQ(::setenv(name, value.c_str(), 1), 0);
}

void StandinTest::SetUp() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tovrel-layout-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern holds the real path only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    statePath_ = folder_ / "displays.json";
    setEnvironment("TOVREL_STANDIN_DISPLAYS", statePath_.string());
    // Nor an X server, even for a test that later unsets the variable above.
    ::unsetenv("DISPLAY");
    std::filesystem::remove(DisplaySwitchClock::url());
}

void StandinTest::TearDown() {
    // With an error code, a failed removal doesn't throw out of the clean-up.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    std::filesystem::remove(DisplaySwitchClock::url(), ignored);
}

void StandinTest::writeState(const nlohmann::json& state) const {
    // Replaced in one step, as the stand-in does, so that a process reading it meanwhile never
    // sees half a file.
    const std::filesystem::path next = statePath_.string() + ".next";
    // The unnamed stream closes at the end of this statement, so the content is written out before
    // the rename.
    std::ofstream(next) << state.dump(2);
    std::filesystem::rename(next, statePath_);
}

nlohmann::json StandinTest::readState() const {
    std::ifstream in(statePath_);
    return nlohmann::json::parse(in);
}

nlohmann::json arrangement(std::uint32_t main, nlohmann::json displays) {
    for (auto& display : displays) {
        if (!display.contains("width")) {
            display["width"] = 1000;
        }
        if (!display.contains("height")) {
            display["height"] = 800;
        }
        if (!display.contains("online")) {
            display["online"] = true;
        }
    }
    return {{"main", main},
            {"skyLight", true},
            {"displays", displays},
            {"beginWithoutHandle", false},
            {"faults", nlohmann::json::array()},
            {"journal", nlohmann::json::array()}};
}

void StandinTest::addFault(const std::string& call, std::int32_t code,
                           std::optional<std::uint32_t> display, std::optional<int> count) const {
    // Starting from the state on disk keeps the journal and earlier faults.
    nlohmann::json state = readState();
    nlohmann::json fault = {{"call", call}, {"code", code}};
    if (display) {
        fault["display"] = *display;
    }
    if (count) {
        fault["count"] = *count;
    }
    state["faults"].push_back(fault);
    writeState(state);
}

nlohmann::json StandinTest::arrangementOnDisk() const {
    const nlohmann::json state = readState();
    nlohmann::json displays = nlohmann::json::array();
    for (const auto& display : state["displays"]) {
        // A display with id 2 at 1512,0 and no "online" key becomes [2, 1512, 0, true].
        displays.push_back(
            {display["id"], display["x"], display["y"], display.value("online", true)});
    }
    return {{"main", state["main"]}, {"displays", displays}};
}

nlohmann::json StandinTest::journal() const {
    return readState().value("journal", nlohmann::json::array());
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream content;
    // An empty file gives an empty string, not nullopt: inserting no characters sets only the
    // failbit of content, which str() ignores.
    content << in.rdbuf();
    return content.str();
}

std::optional<std::string> StandinTest::pacingFile() const {
    return readFile(DisplaySwitchClock::url());
}

void StandinTest::writePacingFile(const std::string& content) const {
    // The folder may not exist yet, and opening a stream wouldn't create it.
    std::filesystem::create_directories(DisplaySwitchClock::url().parent_path());
    std::ofstream(DisplaySwitchClock::url()) << content;
}

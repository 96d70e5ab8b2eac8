#include "standin_folder.hpp"
#include "child_process_texts.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

StandinFolder::StandinFolder() {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary != nullptr && *temporary ? temporary : "/tmp") +
                          "/tovrel-restore-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a test folder");
    }
    folder_ = pattern;
    statePath_ = folder_ / "displays.json";
    std::filesystem::create_directories(folder_ / "data");
}

StandinFolder::~StandinFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void StandinFolder::writeState(const nlohmann::json& state) const {
    std::ofstream(statePath_) << state.dump(2) << "\n";
}

nlohmann::json StandinFolder::readState() const {
    std::ifstream in(statePath_);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
}

std::vector<std::string> StandinFolder::environment() const {
    // Without DISPLAY as well, so that nothing here can reach a person's X server.
    std::vector<std::string> entries = ChildProcessTexts::environmentWithout(
        {"TOVREL_STANDIN_DISPLAYS=", "XDG_DATA_HOME=", "DISPLAY="});
    entries.push_back("TOVREL_STANDIN_DISPLAYS=" + statePath_.string());
    entries.push_back("XDG_DATA_HOME=" + (folder_ / "data").string());
    return entries;
}

DisplayLayoutSnapshot savedSnapshot() {
    return {1, 5, {{1, 0, 0}, {5, 1512, 0}}};
}

nlohmann::json exclusiveArrangement() {
    return {
        {"main", 5},
        {"skyLight", true},
        {"displays",
         {{{"id", 1}, {"x", -1512}, {"y", 0}, {"width", 1512}, {"height", 982}, {"online", false}},
          {{"id", 5}, {"x", 0}, {"y", 0}, {"width", 1366}, {"height", 1024}, {"online", true}}}},
        {"beginWithoutHandle", false},
        {"faults", nlohmann::json::array()},
        {"journal", nlohmann::json::array()},
    };
}

nlohmann::json fault(const char* call, int code, int count, std::uint32_t display) {
    nlohmann::json entry = {{"call", call}, {"code", code}};
    if (count > 0) {
        entry["count"] = count;
    }
    if (display != 0) {
        entry["display"] = display;
    }
    return entry;
}

bool showsSavedArrangement(const nlohmann::json& state) {
    if (!state.is_object() || state.value("main", 0) != 1) {
        return false;
    }
    int matched = 0;
    for (const auto& display : state.at("displays")) {
        const int id = display.value("id", 0);
        const bool online = display.value("online", false);
        const double x = display.value("x", -1.0);
        const double y = display.value("y", -1.0);
        if ((id == 1 && online && x == 0 && y == 0) || (id == 5 && online && x == 1512 && y == 0)) {
            ++matched;
        }
    }
    return matched == 2;
}

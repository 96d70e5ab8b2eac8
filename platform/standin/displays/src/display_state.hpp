#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The arrangement held in the state file, read and checked from its JSON document.
namespace StandinDisplays {

using Json = nlohmann::ordered_json;

struct Display {
    std::uint32_t id = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool online = true;
    std::uint32_t mirrorOf = 0;
    bool attached = true;
    std::string name; // "Display N" when the file gives none
    // What the display lacks of the settings it had before it was switched off, as a real
    // server's back end would say it ("scale 1 instead of 2"); empty when nothing is lost.
    std::string settingsLost;
};

struct Fault {
    std::string call;
    std::optional<std::uint32_t> display; // any display when absent
    std::int32_t code = 0;
    std::optional<std::int64_t> count; // always when absent
};

struct State {
    std::uint32_t main = 0;
    bool skyLight = true;
    std::vector<Display> displays;
    bool beginWithoutHandle = false;
    std::vector<Fault> faults;
};

// The arrangement a new state file starts with: display 1 (built-in, main) and display 5 (the
// session display) to its right.
Json defaultDocument();

// Checks the document and reads it; the error names the key at fault, for people.
std::expected<State, std::string> readState(const Json& document);

// The first display with this identifier, or null.
const Display* findDisplay(const State& state, std::uint32_t id);

} // namespace StandinDisplays

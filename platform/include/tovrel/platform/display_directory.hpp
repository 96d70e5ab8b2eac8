#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a person needs beside the display services to find a display: its names, and the
// connected displays that are switched off, which the online list leaves out.
namespace Platform {

struct NamedDisplay {
    std::uint32_t id = 0;
    bool online = true;
    std::string name;        // unique among the connected displays
    std::string description; // a second name (the product), may be empty
};

// The connected displays the system can name, online or switched off, in the system's order;
// nothing when it cannot tell. A display missing from the list has no name the system gives.
std::optional<std::vector<NamedDisplay>> namedDisplays();

// Whether the process has a display server to ask at all. Always on the Mac; on Linux, the
// stand-in state file or a real display server that answered.
bool displayServerFound();

// Where none was found, what was tried and what each led to, a line each for people; empty on
// the Mac and where a server was found.
std::string displayServerSearch();

} // namespace Platform

#pragma once

#include "command_line.hpp"

#include <tovrel/platform/display_directory.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

// Finding the display a person named among the connected ones.
namespace DisplayNames {

// The identifier a name stands for: a display whose name it is, or else the one display whose
// description it is. Says in one line why not (no such display, or several).
std::expected<std::uint32_t, std::string>
resolve(const CommandLine::DisplayArgument& argument,
        const std::vector<Platform::NamedDisplay>& displays);

// The name a table shows for a display: "name (description)", the name alone, or empty.
std::string shown(const Platform::NamedDisplay& display);

} // namespace DisplayNames

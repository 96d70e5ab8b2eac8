#pragma once

// The command line of `serve`: MODULE [--jack | --pipewire] [--server NAME].

#include "serve_command.hpp"

#include <expected>
#include <string>
#include <vector>

namespace AudioHost {

// The request, or what is wrong with the arguments.
std::expected<ServeRequest, std::string> parseServeArguments(const std::vector<std::string>& args);

} // namespace AudioHost

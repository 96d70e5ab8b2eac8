/*
 * Turns the arguments after "serve" into a ServeRequest in one pass, or into the text of the first
 * problem found, which the caller shows with the usage. Options and the module may come in any
 * order, and the module count is checked only after the loop.
 */
#include "serve_arguments.hpp"

namespace AudioHost {

std::expected<ServeRequest, std::string> parseServeArguments(const std::vector<std::string>& args) {
    ServeRequest request;
    std::vector<std::string> modules;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--server") {
            if (i + 1 == args.size() || args[i + 1].empty()) {
                return std::unexpected(
                    std::string("--server needs the name of a JACK server or PipeWire remote"));
            }
            request.server = args[++i];
        } else if (args[i] == "--jack" || args[i] == "--pipewire") {
            const ServerChoice choice =
                args[i] == "--jack" ? ServerChoice::jack : ServerChoice::pipewire;
            // Only a different earlier choice conflicts: "--jack --jack" passes, while "--jack
            // --pipewire" is refused at the second option.
            if (request.choice != ServerChoice::automatic && request.choice != choice) {
                return std::unexpected(std::string("serve takes --jack or --pipewire, not both"));
            }
            request.choice = choice;
        } else if (args[i].starts_with("--")) {
            return std::unexpected("serve has no option '" + args[i] + "'");
        } else {
            modules.push_back(args[i]);
        }
    }
    if (modules.size() != 1) {
        return std::unexpected(std::string(
            "serve takes one module: serve MODULE [--jack | --pipewire] [--server NAME]"));
    }
    request.modulePath = modules[0];
    return request;
}

} // namespace AudioHost

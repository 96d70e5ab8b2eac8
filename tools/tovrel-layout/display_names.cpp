#include "display_names.hpp"

#include <algorithm>

namespace DisplayNames {

std::expected<std::uint32_t, std::string>
resolve(const CommandLine::DisplayArgument& argument,
        const std::vector<Platform::NamedDisplay>& displays) {
    if (argument.id) {
        return *argument.id;
    }
    const auto byName = std::ranges::find(displays, argument.name, &Platform::NamedDisplay::name);
    if (byName != displays.end()) {
        return byName->id;
    }
    const auto described =
        std::ranges::count(displays, argument.name, &Platform::NamedDisplay::description);
    if (described == 1) {
        return std::ranges::find(displays, argument.name, &Platform::NamedDisplay::description)->id;
    }
    if (described > 1) {
        return std::unexpected("several displays are called '" + argument.name +
                               "': name one by its identifier or its own name (see 'show')");
    }
    return std::unexpected("no connected display is called '" + argument.name + "' (see 'show')");
}

std::string shown(const Platform::NamedDisplay& display) {
    if (display.description.empty() || display.description == display.name) {
        return display.name;
    }
    return display.name + " (" + display.description + ")";
}

} // namespace DisplayNames

#include "fake_display_layout.hpp"

#include <tovrel/display_layout.hpp>
#include <tovrel/platform/application.hpp>

#include <unistd.h>

namespace {

FakeDisplayLayout::Script script;
int restores = 0;
int checks = 0;

void report(char call) {
    const FakeDisplayLayout::Event event{call, Platform::systemUptime()};
    static_cast<void>(::write(script.eventsDescriptor, &event, sizeof event));
}

} // namespace

void FakeDisplayLayout::follow(const Script& next) {
    script = next;
}

std::expected<void, DisplayLayoutFailure> DisplayLayout::restore(const DisplayLayoutSnapshot&) {
    report('R');
    if (++restores <= script.failingRestores) {
        return std::unexpected(DisplayLayoutFailure::operation("Restore display 3", 1000));
    }
    return {};
}

bool DisplayLayout::isRestored(const DisplayLayoutSnapshot&) {
    report('C');
    return script.restoredAtCheck > 0 && ++checks >= script.restoredAtCheck;
}

std::vector<std::string> DisplayLayout::lostSettings(const DisplayLayoutSnapshot&) {
    return {};
}

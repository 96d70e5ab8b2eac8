#include <tovrel/display_switch_clock.hpp>

#include "atomic_file.hpp"

#include <tovrel/platform/application_support.hpp>

#include <system_error>

namespace DisplaySwitchClock {
namespace {

void save(const DisplaySwitchPacer& record, const std::filesystem::path& location) {
    if (location.empty()) {
        return;
    }
    // A folder that cannot be made shows up as a failed write below; nothing is reported.
    std::error_code ignored;
    std::filesystem::create_directories(location.parent_path(), ignored);
    AtomicFile::replace(location, record.toJson());
}

} // namespace

const std::filesystem::path& url() {
    // A function-local static is initialised once, safely across threads.
    static const std::filesystem::path location = [] {
        const std::filesystem::path folder = Platform::applicationSupportFolder();
        return folder.empty() ? folder : folder / "Tovrel" / "display-switch.json";
    }();
    return location;
}

DisplaySwitchPacer load(const std::filesystem::path& from) {
    if (from.empty()) {
        return {};
    }
    const auto bytes = AtomicFile::read(from);
    if (!bytes) {
        return {};
    }
    return DisplaySwitchPacer::fromJson(*bytes).value_or(DisplaySwitchPacer{});
}

void noteOff(double at, const std::filesystem::path& url) {
    DisplaySwitchPacer record = load(url);
    record.lastOff = at;
    save(record, url);
}

void noteOn(double at, const std::filesystem::path& url) {
    DisplaySwitchPacer record = load(url);
    record.lastOn = at;
    save(record, url);
}

} // namespace DisplaySwitchClock

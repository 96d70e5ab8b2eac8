#pragma once

#include "monitors_config.hpp"

#include <filesystem>

// What monitors showed when a process of this login session switched them off, for any other
// process of the session that switches them on: $XDG_RUNTIME_DIR/tovrel-mutter-switched-off.json,
// which lives as long as the session, as Mutter's temporary configurations do. A monitor's
// record goes when it is switched on again. Best effort: without the folder, or with a file
// that cannot be read, monitors come back in their preferred mode.
namespace MutterDisplays::SavedModes {

std::optional<std::filesystem::path> location();

// The records of the monitors in `state` that have one, by connector.
std::map<std::string, SavedMode> read(const std::filesystem::path& file, const MonitorState& state);

// Records what the switched-off monitors showed and drops the records of those switched on,
// under a lock that every process takes, so that none loses another's update.
void update(const std::filesystem::path& file, const ConfigChange& change);

} // namespace MutterDisplays::SavedModes

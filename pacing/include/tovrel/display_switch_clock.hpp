#pragma once

#include <tovrel/display_switch_pacer.hpp>

#include <filesystem>
#include <system_error>

// Keeps the pacer record in one small JSON file shared by every process of the user, so that
// the spacing between switches holds across calls and processes. Best effort throughout:
// nothing here reports an error or prints.
namespace DisplaySwitchClock {

// "Tovrel/display-switch.json" in the user's Application Support folder, made once per process.
// Empty when the system names no such folder; the operations then read nothing and write nothing.
const std::filesystem::path& url();

// The record in the file; a missing, unreadable or damaged file gives a record with no times.
DisplaySwitchPacer load(const std::filesystem::path& from);

// Records a switch-off (switch-on) at `at`, keeping the other time as it was in the file. Notes
// from several processes at once are taken one after the other, under an exclusive lock on
// "<url>.lock" beside the file. A time that is not finite is not written: the file stays as it was.
void noteOff(double at, const std::filesystem::path& url);
void noteOn(double at, const std::filesystem::path& url);

// For tools that show the pacing to a person (the notes themselves stay silent): why notes to
// `url` could not be written now, or no error when they could. It looks and changes nothing: the
// nearest existing folder on the way must take new entries, and no folder may stand at `url`.
std::error_code checkWritable(const std::filesystem::path& url);

} // namespace DisplaySwitchClock

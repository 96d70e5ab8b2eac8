#pragma once

#include <string_view>

// What a background program needs of the application framework. On the Mac these calls are
// AppKit and Foundation; elsewhere a stand-in gives them the same meaning.
namespace Platform {

// Makes the process's shared application object, keeps it for the life of the process and sets
// its activation policy to "prohibited": no Dock icon, no menus, never activated.
void makeBackgroundApplication();

// Writes `bytes` to standard output at once, unbuffered, through the standard-output file
// handle. False when they could not all be written (closed descriptor, broken pipe).
bool writeStandardOutput(std::string_view bytes);

// Seconds the system has been awake since it started; for measuring spans, never for dates.
double systemUptime();

// Runs the shared application object's run loop, which drains the main dispatch queue. Never
// returns: the process ends through exit() from work on that queue, or from outside.
[[noreturn]] void runApplication();

} // namespace Platform

#pragma once

// A scripted stand-in for the two display-layout operations that the recovery loop calls, so the
// loop's sequencing can be checked exactly. Each call is reported on `eventsDescriptor` as an
// Event: 'R' for restore, 'C' for the check, with the uptime of the call.
namespace FakeDisplayLayout {

struct Event {
    char call;
    double at;
};

struct Script {
    int failingRestores = 0; // the first this many restores fail
    int restoredAtCheck = 0; // the check with this number (from 1) and later ones pass; 0: never
    int eventsDescriptor = -1;
};

// Set before the loop starts; read by the fake operations.
void follow(const Script& script);

} // namespace FakeDisplayLayout

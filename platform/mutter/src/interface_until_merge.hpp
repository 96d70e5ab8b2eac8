#pragma once
// Temporary: the display services' interface as the lead's foundation commit defines it, until
// that commit is merged from main. Removed at the merge.
#include <tovrel/standin/display_backend.h>

#ifndef TOVREL_DISPLAYS_OPEN
typedef struct TovrelConnectedDisplay {
    CGDirectDisplayID id;
    bool online;
    char name[64];
    char description[64];
} TovrelConnectedDisplay;

struct TovrelDisplayBackendWithNames {
    TovrelDisplayBackend base;
    CGError (*connectedDisplays)(uint32_t maxDisplays, TovrelConnectedDisplay* displays,
                                 uint32_t* displayCount);
};
#define TOVREL_DISPLAYS_OPEN "TovrelDisplaysOpen"
#define TOVREL_BACKEND_UNTIL_MERGE 1
#endif

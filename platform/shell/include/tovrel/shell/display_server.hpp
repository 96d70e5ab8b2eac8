// What a display back end gives the shell that answers the display services for it: the state
// of its server read within a time limit, a whole change applied and what became of it, and what
// settings a display lacks. Everything else (the table, transactions, the census and how long it
// serves, the process lock, the codes and lines a caller meets) is the shell's, the same on
// every server.
#pragma once

#include <tovrel/standin/display_backend.h>
#include <tovrel/standin/display_rules.hpp>
#include <tovrel/standin/open_transactions.hpp>

#include <CoreGraphics/CoreGraphics.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace DisplayShell {

using StandinDisplays::Change;
using StandinDisplays::lostCode;
using StandinDisplays::refusedCode;

// A connected display as its server shows it.
struct Display {
    CGDirectDisplayID id = 0;
    bool online = false;
    CGRect bounds{};               // where it is in the desktop; for an online display
    CGDirectDisplayID mirrors = 0; // the display it mirrors; 0 for none
    std::string name;              // as the server's own tools name it
    std::string description;       // the product or model, where the server tells one
};

// What a server shows at one moment: its connected displays in its own order, and the main one.
struct Census {
    std::vector<Display> displays;
    CGDirectDisplayID main = 0;

    const Display* display(CGDirectDisplayID id) const;
    std::vector<CGDirectDisplayID> online() const;
    std::optional<CGRect> bounds(CGDirectDisplayID id) const; // of an online display
};

// Mirroring as a person sees it on a server with none of its own: online displays of one place
// and size show the same, a mirror set (StandinDisplays::mirroredBy).
void mirrorByBounds(Census& census);

// A read of the server: its state, or the code of why there is none (lostCode when it could not
// be reached or did not answer in time).
using Read = std::expected<Census, CGError>;

// What became of a change the back end was asked to apply.
enum class Outcome {
    done,     // made, and the server shows it
    refused,  // refused, by the server or by the back end; the arrangement is as it was
    notSent,  // the server could not be reached: nothing was sent
    outdated, // another client changed the arrangement first and nothing of this was made: to be
              // worked out again from the arrangement of now
    notMade,  // no answer in time; read again, the server showed it had not made it (and what
              // part of it was made has been put back)
    unknown,  // no answer in time, nor when asked again: it may still be carried out
};

struct Applied {
    Outcome outcome = Outcome::refused;
    CGError refusal = refusedCode;   // with refused: the code the caller gets
    std::optional<Census> shownThen; // with done: what the server showed once it was made
};

// Applied{} for each outcome; refused with its code.
inline Applied applied(Outcome outcome) {
    return Applied{outcome, refusedCode, std::nullopt};
}
inline Applied refusedWith(CGError code) {
    return Applied{Outcome::refused, code, std::nullopt};
}

// A back end. Calls come one at a time (the shell holds its process lock around each), from any
// thread; none may call back into the display services.
class Server {
public:
    virtual ~Server() = default;
    // The state of now, read afresh within the server's time limit.
    virtual Read read() = 0;
    // Applies `changes` as one change (made whole or not at all, as far as the server allows),
    // working it out from the arrangement the server shows when it is sent.
    virtual Applied apply(const std::vector<Change>& changes, CGConfigureOption option) = 0;
    // The line that says what `display`, online now, lacks of what it showed when it was switched
    // off (StandinDisplays::lostSettingsLine, settingsUnknownLine); empty when nothing. With
    // `lastReadServes`, the state of the back end's last read() may answer instead of a new one,
    // as the census answers the reads that follow a list closely.
    virtual std::string settingsLacking(CGDirectDisplayID display, bool lastReadServes) = 0;
};

// What opening a back end found.
struct Opened {
    std::unique_ptr<Server> server; // null when its server is not there
    std::string whyNot;             // then, a short reason ("no socket")
    std::string name;               // the server, as lines name it ("X11", "KWin")
    std::chrono::seconds replyLimit{5};
    std::optional<Census> firstCensus; // the state read while opening: it answers the first read
};

using Opener = Opened (*)();

// The table of the display services over the server `open` finds; null while it finds none.
// Every call looks again (the display services call it once per process, tests more often);
// the first back end found serves the process for its life.
const TovrelDisplayBackend* open(Opener open);
// Why the last open found no server; empty when it did. Valid until the next open.
const char* whyNot();

} // namespace DisplayShell

// A display module's two exports, over the back end `opener` opens.
#define TOVREL_DISPLAY_MODULE(opener)                                                              \
    extern "C" __attribute__((visibility("default"))) const TovrelDisplayBackend*                  \
    TovrelDisplaysOpen(void) {                                                                     \
        return DisplayShell::open(opener);                                                         \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) const char* TovrelDisplaysWhyNot(void) {     \
        return DisplayShell::whyNot();                                                             \
    }

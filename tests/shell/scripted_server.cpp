/*
 * Plays the server behind the display shell: each read or change takes the next answer queued in
 * the shared script, or a default once the queue is empty, and is recorded there for the test to
 * count. The script is one object for the process, as is the table opened over this back end, so
 * tests reset the first and live with the second.
 */
#include "scripted_server.hpp"

namespace ShellTest {
namespace {

class ScriptedServer final : public DisplayShell::Server {
public:
    DisplayShell::Read read() override {
        Script& now = script();
        // Counted before an answer is chosen, so failed reads count too.
        ++now.readsAsked;
        if (now.reads.empty()) {
            return now.read;
        }
        DisplayShell::Read next = std::move(now.reads.front());
        now.reads.pop_front();
        return next;
    }

    DisplayShell::Applied apply(const std::vector<DisplayShell::Change>& changes,
                                CGConfigureOption) override {
        Script& now = script();
        now.applied.push_back(changes);
        if (now.applies.empty()) {
            return DisplayShell::applied(DisplayShell::Outcome::done);
        }
        const DisplayShell::Applied next = now.applies.front();
        now.applies.pop_front();
        return next;
    }

    std::string settingsLacking(CGDirectDisplayID, bool) override { return script().lacking; }
};

// Set by openScripted and cleared by table() before its static is initialized, so it is true
// afterwards just when that call did the opening.
bool opening = false;

} // namespace

Script& script() {
    static Script instance;
    return instance;
}

DisplayShell::Opened openScripted() {
    opening = true;
    return {std::make_unique<ScriptedServer>(),
            {},
            "the scripted server",
            std::chrono::seconds(7),
            openingCensus()};
}

const TovrelDisplayBackend& table(bool* openedNow) {
    // Opened once, as the display services open a module.
    opening = false;
    static const TovrelDisplayBackend* const opened = DisplayShell::open(openScripted);
    if (openedNow != nullptr) {
        *openedNow = opening;
    }
    return *opened;
}

DisplayShell::Census twoDisplays() {
    DisplayShell::Census census;
    census.main = 1;
    census.displays = {{1, true, CGRect{{0, 0}, {1920, 1080}}, 0, "DP-1", "Panel"},
                       {2, true, CGRect{{1920, 0}, {1280, 720}}, 0, "HDMI-1", ""}};
    return census;
}

DisplayShell::Census openingCensus() {
    DisplayShell::Census census = twoDisplays();
    // The extra display, switched off, tells this state from what the script's read gives.
    census.displays.push_back({3, false, CGRect{}, 0, "opening", ""});
    return census;
}

} // namespace ShellTest

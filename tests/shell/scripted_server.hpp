// A back end that answers from a script the test writes, and counts what it was asked.
#pragma once

#include <tovrel/shell/display_server.hpp>

#include <deque>
#include <string>
#include <vector>

namespace ShellTest {

struct Script {
    std::deque<DisplayShell::Read> reads; // answered in turn; then `read`
    DisplayShell::Read read;
    std::deque<DisplayShell::Applied> applies; // answered in turn; then done
    std::string lacking;

    int readsAsked = 0;
    std::vector<std::vector<DisplayShell::Change>> applied;
};

// The script of the running test; the back end reads it at every call.
Script& script();

// The display services' table over the scripted back end, opened at the first call with
// `openingCensus` as the state read while opening. Whether this call opened it.
const TovrelDisplayBackend& table(bool* openedNow = nullptr);
DisplayShell::Census openingCensus();
// The scripted back end's opener: always there.
DisplayShell::Opened openScripted();

// Two displays side by side, the first one main.
DisplayShell::Census twoDisplays();

} // namespace ShellTest

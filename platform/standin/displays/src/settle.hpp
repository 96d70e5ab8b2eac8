#pragma once

#include "display_state.hpp"

namespace StandinDisplays {

// Chooses the main display after a completed configuration, as the Mac does: the first online
// display at (0, 0); failing that the main display if it is still online, else the first online
// display, with every origin shifted so that the chosen one sits at (0, 0).
void settleMain(State& state);

} // namespace StandinDisplays

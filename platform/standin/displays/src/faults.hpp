#pragma once

#include "display_state.hpp"

#include <CoreGraphics/CoreGraphics.h>

namespace StandinDisplays {

// The code that the first fault still in force for `call` (and `display`, for calls that name
// one) makes the call answer. A fault with a count is used up one at a time: its count is
// lowered in `document`, and `used` is set so that the caller writes the file back.
std::optional<CGError> takeFault(Json& document, const State& state, std::string_view call,
                                 std::optional<CGDirectDisplayID> display, bool& used);

} // namespace StandinDisplays

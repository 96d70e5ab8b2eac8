#pragma once

// Watches the display services calls of this process: the test executable defines the calls
// that can fail (list, begin, origin, switch, completion) and cancel, tells an observer before
// and after each one, and passes it on to the stand-in display server. Product code in the
// process reaches these definitions first; the stand-in's enable switch library finds the switch
// here too, because the executable exports its symbols.

#include <CoreGraphics/CoreGraphics.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace PlatformCalls {

enum class Call { list, begin, origin, enable, complete, cancel };

// The stand-in's name of the call, as its "faults" entries name it.
std::string_view faultName(Call call);

struct Event {
    Call call;
    std::optional<std::uint32_t> display; // for origin and enable
    bool enabling = false;                // for enable: on or off
    std::size_t position;                 // among the calls that can fail, from 0; cancel: none
    bool after;                           // false just before the call, true just after it
    CGError result = kCGErrorSuccess;     // after only
};

// The observer of every call from now on; an empty function observes nothing. Positions start
// again from 0.
void observe(std::function<void(const Event&)> observer);

} // namespace PlatformCalls

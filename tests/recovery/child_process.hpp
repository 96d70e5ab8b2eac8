#pragma once

#include <functional>
#include <string>

// Runs `body` in a forked child whose standard error and a second pipe, `reportDescriptor`, are
// collected; the child must end by exit(). For code that ends the process, such as the
// recovery loop and the main queue it runs on.
struct ChildOutcome {
    int exitStatus = -1; // -1 when the child did not exit normally
    std::string standardError;
    std::string report;
};

ChildOutcome runInChild(const std::function<void(int reportDescriptor)>& body);

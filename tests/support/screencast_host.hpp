#pragma once

#include "child_process.hpp"
#include "private_mutter.hpp"

#include <string>

// The test host app (screencast_host_app) on a private Mutter with its PipeWire: a virtual
// monitor that Mutter shows while the process lives. Started by the constructor, which waits
// until Mutter offers the stream; killed by the destructor.
class ScreencastHost {
public:
    ScreencastHost(const PrivateMutter& mutter, const std::string& size);
    ~ScreencastHost();
    ScreencastHost(const ScreencastHost&) = delete;
    ScreencastHost& operator=(const ScreencastHost&) = delete;

    // Empty when Mutter offered the stream; else why not.
    const std::string& problem() const { return problem_; }

    // The app ends at once, as a crash ends it (SIGKILL): its bus connection closes and Mutter
    // removes the monitor.
    void crash();
    // The app asks Mutter to stop its session and lives on.
    bool stop();

private:
    std::string readLine();

    ChildProcess app_;
    std::string problem_;
};

#pragma once

// The xruns that a PipeWire server reports for nodes named by their names, from a connection
// of its own: for clients that PipeWire hosts through another library (its JACK library takes an
// xrun callback and never calls it), so that their count is the server's, as pw-top shows it.

#include "profiler_watch.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace AudioHost {

class GraphXruns {
public:
    // None when no PipeWire server answers or it has no profiler.
    static std::unique_ptr<GraphXruns> watch(const std::vector<std::string>& nodeNames);
    ~GraphXruns();

    // The xruns of the graph of each node, in the order of the names, once the profiler has
    // told of the cycles run until now.
    std::vector<std::uint64_t> xruns();

private:
    GraphXruns() = default;

    std::unique_ptr<PipeWireSession> session_;
    std::vector<XrunTally> tallies_;
    std::unique_ptr<ProfilerWatch> profiler_;
};

} // namespace AudioHost

/*
 * Counts xruns for named nodes over a separate connection. The profiler's callback feeds each
 * cycle to one tally per name, on the loop's thread, so the tallies are read and the profiler is
 * taken down only with the session locked.
 */
#include "graph_xruns.hpp"

namespace AudioHost {

std::unique_ptr<GraphXruns> GraphXruns::watch(const std::vector<std::string>& nodeNames) {
    auto session = PipeWireSession::connect(std::nullopt, nullptr);
    if (!session) {
        return nullptr;
    }
    std::unique_ptr<GraphXruns> graph(new GraphXruns());
    graph->session_ = std::move(*session);
    // Sized before the profiler starts, since its callback walks this vector; the vector belongs
    // to the heap object, so its address holds when the pointer is returned.
    graph->tallies_.resize(nodeNames.size());
    for (std::size_t i = 0; i < nodeNames.size(); ++i) {
        graph->tallies_[i].watchName(nodeNames[i]);
    }
    // Declared after graph, so on failure it is released before the destructor locks the session
    // again.
    const PipeWireSession::Lock lock(*graph->session_);
    auto profiler = ProfilerWatch::start(*graph->session_,
                                         [tallies = &graph->tallies_](const ProfiledCycle& cycle) {
                                             for (XrunTally& tally : *tallies) {
                                                 tally.note(cycle);
                                             }
                                         });
    if (!profiler) {
        return nullptr;
    }
    graph->profiler_ = std::move(*profiler);
    return graph;
}

GraphXruns::~GraphXruns() {
    if (session_ != nullptr) {
        const PipeWireSession::Lock lock(*session_);
        profiler_.reset();
    }
}

std::vector<std::uint64_t> GraphXruns::xruns() {
    const PipeWireSession::Lock lock(*session_);
    profiler_->awaitNextProfile();
    std::vector<std::uint64_t> counts;
    for (const XrunTally& tally : tallies_) {
        counts.push_back(tally.xruns());
    }
    return counts;
}

} // namespace AudioHost

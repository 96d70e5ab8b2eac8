/*
 * Puts display ids in order, from KWin's list of names, the state's outputs and orders known from
 * earlier.
 */
#include "output_order.hpp"

#include <algorithm>

namespace KWinDisplays {
namespace {

bool listed(const std::vector<CGDirectDisplayID>& ids, CGDirectDisplayID id) {
    return std::ranges::find(ids, id) != ids.end();
}

} // namespace

std::vector<CGDirectDisplayID> enabledOrder(const ServerState& state) {
    std::vector<CGDirectDisplayID> ids;
    for (const std::string& name : state.order) {
        // Names without an enabled output are skipped, and repeated ones count once. Enabled
        // outputs that KWin's order leaves out follow below, in state order.
        const auto found = std::ranges::find(state.outputs, name, &Output::name);
        if (found != state.outputs.end() && found->enabled && !listed(ids, found->id)) {
            ids.push_back(found->id);
        }
    }
    for (const Output& output : state.outputs) {
        if (output.enabled && !listed(ids, output.id)) {
            ids.push_back(output.id);
        }
    }
    return ids;
}

// Keeps enabledNow's order and puts each missing id right after the one that preceded it in
// `earlier`. With {1, 3} now and {2, 1, 4} earlier, 2 goes to the front, 1 moves `next` to 2, and
// 4 lands there: {2, 1, 4, 3}.
std::vector<CGDirectDisplayID> mergedOrder(const std::vector<CGDirectDisplayID>& enabledNow,
                                           const std::vector<CGDirectDisplayID>& earlier) {
    std::vector<CGDirectDisplayID> merged = enabledNow;
    std::size_t next = 0; // where an output missing from `merged` goes
    for (const CGDirectDisplayID id : earlier) {
        const auto found = std::ranges::find(merged, id);
        if (found != merged.end()) {
            next = static_cast<std::size_t>(found - merged.begin()) + 1;
        } else {
            merged.insert(merged.begin() + static_cast<std::ptrdiff_t>(next), id);
            ++next;
        }
    }
    return merged;
}

// Remembered ids come first if their output still exists, then the other enabled ones, then the
// rest, so each output in the state gets a place, switched off or not.
std::vector<CGDirectDisplayID> preferredOrder(const ServerState& state,
                                              const std::vector<CGDirectDisplayID>& remembered) {
    std::vector<CGDirectDisplayID> ids;
    for (const CGDirectDisplayID id : remembered) {
        if (state.output(id) != nullptr && !listed(ids, id)) {
            ids.push_back(id);
        }
    }
    for (const CGDirectDisplayID id : enabledOrder(state)) {
        if (!listed(ids, id)) {
            ids.push_back(id);
        }
    }
    for (const Output& output : state.outputs) {
        if (!listed(ids, output.id)) {
            ids.push_back(output.id);
        }
    }
    return ids;
}

} // namespace KWinDisplays

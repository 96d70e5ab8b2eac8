#include "hashed_display_ids.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <set>

namespace TovrelWayland {
namespace {

std::uint32_t fnv1a(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (const char byte : text) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 16777619u;
    }
    return hash;
}

} // namespace

std::vector<CGDirectDisplayID> displayIds(const std::vector<std::string>& identities) {
    std::vector<std::size_t> sorted(identities.size());
    std::iota(sorted.begin(), sorted.end(), 0);
    std::ranges::sort(sorted, {}, [&](std::size_t index) { return identities[index]; });
    std::vector<CGDirectDisplayID> ids(identities.size());
    std::set<CGDirectDisplayID> taken;
    for (const std::size_t index : sorted) {
        CGDirectDisplayID id = fnv1a(identities[index]);
        for (int salt = 1; id == 0 || taken.contains(id); ++salt) {
            id = fnv1a(identities[index] + "#" + std::to_string(salt));
        }
        taken.insert(id);
        ids[index] = id;
    }
    return ids;
}

} // namespace TovrelWayland

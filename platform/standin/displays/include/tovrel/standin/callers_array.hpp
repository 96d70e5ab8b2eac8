// A caller's array filled the way the display services fill one: with no array the call only
// counts; with one it writes at most its capacity, and the count is what was written.
#pragma once

#include <cstdint>

namespace StandinDisplays {

template <typename Entry, typename Items, typename Make>
std::uint32_t fillCallersArray(Items&& items, std::uint32_t capacity, Entry* entries, Make make) {
    std::uint32_t count = 0;
    for (auto&& item : items) {
        if (entries != nullptr) {
            if (count == capacity) {
                break;
            }
            entries[count] = make(item);
        }
        ++count;
    }
    return count;
}

} // namespace StandinDisplays

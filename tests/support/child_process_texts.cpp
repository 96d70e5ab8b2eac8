/*
 * Turns lists of texts into the forms a program start needs: pointer arrays over strings the
 * caller keeps, and a filtered copy of this process's environment.
 */
#include "child_process_texts.hpp"

#include <algorithm>

extern char** environ;

namespace ChildProcessTexts {

std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> environmentWithout(std::initializer_list<std::string_view> names) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The match is by prefix, so "DISPLAY=" drops DISPLAY=:0 but keeps
        // WAYLAND_DISPLAY=wayland-0.
        if (std::none_of(names.begin(), names.end(),
                         [&](std::string_view name) { return text.starts_with(name); })) {
            entries.emplace_back(text);
        }
    }
    return entries;
}

} // namespace ChildProcessTexts

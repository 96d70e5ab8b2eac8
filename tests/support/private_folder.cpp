/*
 * Makes temporary folders with unique names and deletes them with all their contents.
 */
#include "private_folder.hpp"

#include <cstdlib>

namespace PrivateFolder {

std::filesystem::path make(const std::string& prefix, const std::filesystem::path& parent) {
    // mkdtemp overwrites the X's in place, so this must be a modifiable string.
    std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern)
                                                : std::filesystem::path();
}

void remove(const std::filesystem::path& folder, bool keep) {
    if (!folder.empty() && !keep) {
        // Takes file errors without throwing, since PrivateKWin's destructor calls this.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

} // namespace PrivateFolder

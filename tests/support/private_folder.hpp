#pragma once

// The folders that private servers and test runs keep their files in (runtime folders, logs,
// configurations), made where nobody else's files are and removed when done.

#include <filesystem>
#include <string>

namespace PrivateFolder {

// A new folder of mode 700 in `parent`, named `prefix` and six characters of its own; empty when
// it cannot be made.
std::filesystem::path
make(const std::string& prefix,
     const std::filesystem::path& parent = std::filesystem::temp_directory_path());

// Removes `folder` with all in it, unless `keep` (a server that did not start leaves its logs
// there for a person to read). Nothing when it is empty.
void remove(const std::filesystem::path& folder, bool keep = false);

} // namespace PrivateFolder

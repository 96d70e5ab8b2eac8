#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace AtomicFile {

// The whole content of the file, or nothing when it cannot be read.
std::optional<std::string> read(const std::filesystem::path& path);

// Replaces the file with `bytes` in one step: the bytes go to a file of this writer's own in the
// same folder, which is then renamed over the target. A reader sees the whole old file or the
// whole new one. Returns false, leaving the old file as it was, when any step fails.
bool replace(const std::filesystem::path& path, std::string_view bytes);

} // namespace AtomicFile

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace AtomicFile {

// The whole content of the file, or nothing when it cannot be read.
std::optional<std::string> read(const std::filesystem::path& path);

// Replaces the file with `bytes` in one step: the bytes go to a file of this writer's own in the
// same folder, which is then renamed over the target. A reader sees the whole old file or the
// whole new one. Returns false, leaving the old file as it was, when any step fails.
bool replace(const std::filesystem::path& path, std::string_view bytes);

// Why replace would fail for want of permission or because something stands in the way: the
// nearest existing folder on the way to `path` must let this process make entries (for the
// missing folders and the auxiliary file), and `path` must not be a folder. No error when
// neither holds. Looks only; makes nothing.
std::error_code whyNotReplaceable(const std::filesystem::path& path);

} // namespace AtomicFile

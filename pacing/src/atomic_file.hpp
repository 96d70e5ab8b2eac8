#pragma once

#include <tovrel/platform/bounded_read.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace AtomicFile {

// The whole content of the file when it is a regular file of at most `maxBytes`; opened without
// blocking (a FIFO or a device is unreadable, never waited on), never read past the limit.
BoundedRead::Result read(const std::filesystem::path& path, std::size_t maxBytes);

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

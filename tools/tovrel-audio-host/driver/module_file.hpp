#pragma once

// What a person gave as the driver module, in words, before the dynamic loader is asked: its
// own messages ("invalid ELF header", "file too short") do not say what to do.

#include <optional>
#include <string>

namespace AudioHost {

// Why `path` cannot be a loadable module (missing, a folder, not a shared library), or nothing
// when it looks like one and only the loader can tell more.
std::optional<std::string> whyNotAModule(const std::string& path);

} // namespace AudioHost

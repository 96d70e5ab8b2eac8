#pragma once

#include <filesystem>

namespace Platform {

// The user's Application Support folder (first folder of the user domain). Empty when the
// system names none; callers then keep nothing on disk.
std::filesystem::path applicationSupportFolder();

} // namespace Platform

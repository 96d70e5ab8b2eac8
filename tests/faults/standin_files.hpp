#pragma once

// The stand-in display server's state file and the pacing file, as a test sees them: written
// whole, read under the stand-in's own lock, and reduced to what a sweep compares.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace StandinFiles {

using Json = nlohmann::json;

// A fresh folder with a state file path in it, named in TOVREL_STANDIN_DISPLAYS for this
// process; removed again on destruction.
class StateFile {
public:
    StateFile();
    ~StateFile();
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    void write(const Json& document) const;
    Json read() const;
    // Adds a fault that answers `code` once, under the stand-in's lock.
    void addFault(std::string_view call, std::int32_t code,
                  std::optional<std::uint32_t> display) const;

    // {"main": id, "displays": [[id, x, y, online], ...]} in file order.
    Json arrangement() const;
    Json journal() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

// What completing `changes` (journal form) does to `arrangement`, as the stand-in's contract
// says: the changes in order, then the main display settles and every origin shifts with it.
Json applied(Json arrangement, const Json& changes);

// The pacing file's content, or nothing when there is none.
std::optional<std::string> pacingFile();
void writePacingFile(const std::string& content);

} // namespace StandinFiles

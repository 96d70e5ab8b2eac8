#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

// Each test gets its own stand-in state file (TOVREL_STANDIN_DISPLAYS) in a fresh folder, and an
// empty pacing file location. The pacing folder itself is fixed per process (see the test main).
class StandinTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a whole state document.
    void writeState(const nlohmann::json& state) const;
    // The state document as it is now on disk.
    nlohmann::json readState() const;

    // Adds a fault to the state file.
    void addFault(const std::string& call, std::int32_t code,
                  std::optional<std::uint32_t> display = std::nullopt,
                  std::optional<int> count = std::nullopt) const;

    // The displays of the state file as (id, x, y, online) and the main display, for comparing
    // arrangements before and after.
    nlohmann::json arrangementOnDisk() const;
    nlohmann::json journal() const;

    // The pacing file, or nothing when there is none.
    std::optional<std::string> pacingFile() const;
    void writePacingFile(const std::string& content) const;

    std::filesystem::path folder_;
    std::filesystem::path statePath_;
};

// A state with the given displays (each {"id", "x", "y", ...}; width 1000 and height 800
// unless given, online unless said otherwise) and main display.
nlohmann::json arrangement(std::uint32_t main, nlohmann::json displays);

// Names parameterised cases by their `name` field.
struct ByName {
    template <typename P>
    std::string operator()(const ::testing::TestParamInfo<P>& info) const {
        return info.param.name;
    }
};

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

// Sets or clears an environment variable for the rest of the process.
void setEnvironment(const char* name, const std::string& value);

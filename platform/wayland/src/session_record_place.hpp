#pragma once

#include <tovrel/platform/records.hpp>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

// Where a module over a Wayland compositor keeps its session record: a file of its own in the
// session's runtime folder, which the compositor's session shares. What stands in the way is said
// once a process; every change asks again.
namespace TovrelWayland {

class SessionRecordPlace {
public:
    // `fileName` in the runtime folder; `record` names it and `lost` says what is lost without it,
    // in the line a person reads.
    SessionRecordPlace(std::string fileName, std::string record, std::string lost)
        : fileName_(std::move(fileName)), record_(std::move(record)), lost_(std::move(lost)) {}

    // The record's path: in the replacement folder when XDG_RUNTIME_DIR is not an absolute path
    // (said once); empty, and said once, when the runtime folder is not this user's own and
    // private.
    std::filesystem::path path();

private:
    std::string fileName_;
    std::string record_;
    std::string lost_;
    std::atomic<bool> said_{false};
};

// Held while a change reads, changes and writes the record at `path`, so that another process's
// change (a host app's and its guard's, two programs at log-in) does not write over it in the
// middle. Nothing when there is no record; a lock not had in time is gone without, as a record
// without one is better than a change not made.
class RecordUpdate {
public:
    explicit RecordUpdate(const std::filesystem::path& path) {
        if (!path.empty()) {
            lock_.emplace(path.string() + ".lock");
        }
    }

private:
    std::optional<Records::Lock> lock_;
};

} // namespace TovrelWayland

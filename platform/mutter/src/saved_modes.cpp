#include "saved_modes.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace MutterDisplays::SavedModes {
namespace {

using Json = nlohmann::json;

Json keyOf(const MonitorKey& key) {
    return {{"connector", key.connector},
            {"vendor", key.vendor},
            {"product", key.product},
            {"serial", key.serial}};
}

// A text field of a record, or nothing: the file may hold anything.
std::optional<std::string> text(const Json& record, const char* name) {
    const auto found = record.find(name);
    if (found == record.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

bool sameMonitor(const Json& record, const MonitorKey& key) {
    return record.is_object() && text(record, "connector") == key.connector &&
           text(record, "vendor") == key.vendor && text(record, "product") == key.product &&
           text(record, "serial") == key.serial;
}

// The records in the file; none when it is missing or not of this form.
Json records(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    const Json parsed = Json::parse(content.str(), nullptr, false);
    if (parsed.is_object() && parsed.contains("monitors") && parsed.at("monitors").is_array()) {
        return parsed.at("monitors");
    }
    return Json::array();
}

// Held while a process reads, changes and replaces the file.
class Lock {
public:
    explicit Lock(const std::filesystem::path& file) {
        fd_ = ::open((file.string() + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        int locked = fd_ >= 0 ? ::flock(fd_, LOCK_EX) : -1;
        while (locked != 0 && fd_ >= 0 && errno == EINTR) {
            locked = ::flock(fd_, LOCK_EX);
        }
        held_ = locked == 0;
    }
    ~Lock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

} // namespace

std::optional<std::filesystem::path> location() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(runtime) / "tovrel-mutter-switched-off.json";
}

std::map<std::string, SavedMode> read(const std::filesystem::path& file,
                                      const MonitorState& state) {
    std::map<std::string, SavedMode> saved;
    for (const Json& record : records(file)) {
        for (const Monitor& monitor : state.monitors) {
            if (!sameMonitor(record, monitor.key)) {
                continue;
            }
            const auto mode = text(record, "mode");
            const auto scale = record.find("scale");
            const auto transform = record.find("transform");
            if (mode && scale != record.end() && scale->is_number() && transform != record.end() &&
                transform->is_number_unsigned() && transform->get<std::uint64_t>() < 8) {
                saved[monitor.key.connector] =
                    SavedMode{*mode, scale->get<double>(), transform->get<std::uint32_t>()};
            }
        }
    }
    return saved;
}

void update(const std::filesystem::path& file, const ConfigChange& change) {
    if (change.switchedOff.empty() && change.switchedOn.empty()) {
        return;
    }
    const Lock lock(file);
    if (!lock.held()) {
        return;
    }
    Json kept = Json::array();
    for (const Json& record : records(file)) {
        const auto changed = [&](const MonitorKey& key) { return sameMonitor(record, key); };
        if (std::ranges::none_of(change.switchedOn, changed) &&
            std::ranges::none_of(change.switchedOff,
                                 [&](const auto& off) { return changed(off.first); })) {
            kept.push_back(record);
        }
    }
    for (const auto& [key, saved] : change.switchedOff) {
        Json record = keyOf(key);
        record["mode"] = saved.mode;
        record["scale"] = saved.scale;
        record["transform"] = saved.transform;
        kept.push_back(std::move(record));
    }
    // Written beside the file and renamed over it: a reader sees the old file or the new one.
    std::string auxiliary = file.string() + ".XXXXXX";
    const int fd = ::mkstemp(auxiliary.data());
    if (fd < 0) {
        return;
    }
    const std::string bytes = Json{{"monitors", kept}}.dump(2) + "\n";
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t now = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (now < 0 && errno == EINTR) {
            continue;
        }
        if (now <= 0) {
            break;
        }
        written += static_cast<std::size_t>(now);
    }
    if (::close(fd) != 0 || written != bytes.size() ||
        ::rename(auxiliary.c_str(), file.c_str()) != 0) {
        ::unlink(auxiliary.c_str());
    }
}

} // namespace MutterDisplays::SavedModes

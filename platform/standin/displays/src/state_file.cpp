#include "state_file.hpp"

#include <tovrel/platform/bounded_read.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StandinDisplays {
namespace {

void complain(const std::filesystem::path& path, const std::string& problem) {
    std::fprintf(stderr, "tovrel stand-in displays: %s: %s\n", path.c_str(), problem.c_str());
}

std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Holds an exclusive flock on the lock file beside the state file. The lock cannot sit on the
// state file itself, since every write replaces that file with a new one.
class ExclusiveLock {
public:
    explicit ExclusiveLock(const std::filesystem::path& statePath) {
        const std::string lockPath = statePath.string() + ".lock";
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            error_ = systemError("cannot open the lock file");
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = systemError("cannot lock");
                return;
            }
        }
        locked_ = true;
    }
    ~ExclusiveLock() {
        if (fd_ >= 0) {
            ::close(fd_); // releases the lock
        }
    }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    bool locked() const { return locked_; }
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    bool locked_ = false;
    std::string error_;
};

// The state of a few displays, their faults and a journal that grows by a line a transaction:
// far below these, unless something else stands in the file's place.
constexpr std::size_t largestStateFile = 16 * 1024 * 1024;
constexpr std::size_t deepestStateFile = 16;

// What the documented format holds, and nothing else: a key the program does not know is not
// carried into the next write, where it could only grow.
Json documentedOnly(const Json& object, std::initializer_list<const char*> keys) {
    Json kept = Json::object();
    for (const char* key : keys) {
        if (const auto found = object.find(key); found != object.end()) {
            kept[key] = *found;
        }
    }
    return kept;
}

Json documentedList(const Json& document, const char* key,
                    std::initializer_list<const char*> keys) {
    Json kept = Json::array();
    if (const auto found = document.find(key); found != document.end() && found->is_array()) {
        for (const Json& entry : *found) {
            kept.push_back(entry.is_object() ? documentedOnly(entry, keys) : entry);
        }
    }
    return kept;
}

Json documented(const Json& document) {
    Json kept = documentedOnly(document, {"main", "skyLight", "beginWithoutHandle"});
    kept["displays"] = documentedList(document, "displays",
                                      {"id", "x", "y", "width", "height", "online", "name",
                                       "settingsLost", "mirrorOf", "attached"});
    if (document.contains("faults")) {
        kept["faults"] = documentedList(document, "faults", {"call", "display", "code", "count"});
    }
    if (document.contains("journal")) {
        kept["journal"] =
            documentedList(document, "journal", {"pid", "result", "option", "changes"});
    }
    return kept;
}

// Writes to a file of this writer's own in the same folder, then renames it over the target,
// so that no reader ever sees a partial file.
bool replaceWhole(const std::filesystem::path& path, const std::string& bytes, std::string& error) {
    std::string auxiliary = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(auxiliary.data());
    if (fd < 0) {
        error = systemError("cannot create a file beside it");
        return false;
    }
    bool ok = ::fchmod(fd, 0644) == 0;
    std::string_view rest = bytes;
    while (ok && !rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        ok = written > 0;
        if (ok) {
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    if (!ok) {
        error = systemError("cannot write");
    }
    if (::close(fd) != 0 && ok) {
        error = systemError("cannot write");
        ok = false;
    }
    if (ok && ::rename(auxiliary.c_str(), path.c_str()) != 0) {
        error = systemError("cannot replace");
        ok = false;
    }
    if (!ok) {
        ::unlink(auxiliary.c_str());
    }
    return ok;
}

} // namespace

std::filesystem::path stateFilePath() {
    if (const char* path = std::getenv("TOVREL_STANDIN_DISPLAYS"); path != nullptr && *path) {
        return path;
    }
    return {};
}

bool withStateFile(const std::function<bool(Json& document, const State& state)>& change) {
    const std::filesystem::path path = stateFilePath();
    if (path.empty()) {
        complain("TOVREL_STANDIN_DISPLAYS", "not set: no state file is named");
        return false;
    }
    try {
        const ExclusiveLock lock(path);
        if (!lock.locked()) {
            complain(path, lock.error());
            return false;
        }
        std::string error;
        Json document;
        bool changed = false;
        // Read without blocking and within limits: a FIFO, a device, a folder, a huge or deeply
        // nested file is a state file that cannot be read, never a hang or a crash.
        const BoundedRead::Result read = BoundedRead::file(path, largestStateFile);
        switch (read.outcome) {
        case BoundedRead::Outcome::unreadable:
            complain(path, "the state file is " + read.why);
            return false;
        case BoundedRead::Outcome::missing:
            document = defaultDocument();
            changed = true;
            break;
        case BoundedRead::Outcome::read:
            if (!BoundedRead::jsonDepthWithin(read.bytes, deepestStateFile)) {
                complain(path, "the state file is nested deeper than its format");
                return false;
            }
            document = Json::parse(read.bytes, nullptr, false);
            if (document.is_discarded()) {
                complain(path, "the state file is not valid JSON");
                return false;
            }
            break;
        }
        const auto state = readState(document);
        if (!state) {
            complain(path, state.error());
            return false;
        }
        changed = change(document, *state) || changed;
        if (changed && !replaceWhole(path, documented(document).dump() + "\n", error)) {
            complain(path, error);
            return false;
        }
        return true;
    } catch (const std::exception& exception) {
        complain(path, exception.what());
        return false;
    }
}

} // namespace StandinDisplays

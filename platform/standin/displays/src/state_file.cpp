#include "state_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

enum class ReadOutcome { read, missing, failed };

ReadOutcome readWhole(const std::filesystem::path& path, std::string& content, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return ReadOutcome::missing;
        }
        error = systemError("cannot open");
        return ReadOutcome::failed;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = systemError("cannot read");
            ::close(fd);
            return ReadOutcome::failed;
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ReadOutcome::read;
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
        std::string content;
        std::string error;
        Json document;
        bool changed = false;
        switch (readWhole(path, content, error)) {
        case ReadOutcome::failed:
            complain(path, error);
            return false;
        case ReadOutcome::missing:
            document = defaultDocument();
            changed = true;
            break;
        case ReadOutcome::read:
            document = Json::parse(content, nullptr, false);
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
        if (changed && !replaceWhole(path, document.dump(2) + "\n", error)) {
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

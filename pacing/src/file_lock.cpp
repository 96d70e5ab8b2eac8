#include "file_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FileLock::FileLock(const std::filesystem::path& guarded) {
    const std::string lockPath = guarded.string() + ".lock";
    // Private like the pacing file, which its writer's own auxiliary file makes 0600.
    fd_ = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        return;
    }
    int locked = ::flock(fd_, LOCK_EX);
    while (locked != 0 && errno == EINTR) {
        locked = ::flock(fd_, LOCK_EX);
    }
    held_ = locked == 0;
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

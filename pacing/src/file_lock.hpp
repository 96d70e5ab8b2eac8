#pragma once

#include <filesystem>

// An exclusive lock between processes on the file beside `guarded` named "<guarded>.lock", held
// for the object's life. The lock cannot sit on the guarded file itself, since every write
// replaces that file with a new one. Best effort: when the lock file cannot be opened or locked,
// nothing is held and the caller goes on as it would have without the lock.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& guarded);
    ~FileLock(); // closing the lock file releases the lock
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

#include "atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {
namespace {

// Writes all of `bytes`, going on after short writes and interruptions.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::error_code lastError() {
    return {errno, std::generic_category()};
}

} // namespace

BoundedRead::Result read(const std::filesystem::path& path, std::size_t maxBytes) {
    return BoundedRead::file(path, maxBytes);
}

bool replace(const std::filesystem::path& path, std::string_view bytes) {
    if (path.empty() || !path.has_filename()) {
        return false;
    }
    // mkstemp gives each writer its own auxiliary file, so two processes replacing the same
    // target at once never write into one another's bytes.
    std::string auxiliary = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(auxiliary.data());
    if (fd < 0) {
        return false;
    }
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(auxiliary.c_str(), path.c_str()) != 0) {
        ::unlink(auxiliary.c_str());
        return false;
    }
    return true;
}

std::error_code whyNotReplaceable(const std::filesystem::path& path) {
    if (path.empty() || !path.has_filename()) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    struct stat info = {};
    while (::stat(folder.c_str(), &info) != 0) {
        // Only a missing folder is passed over: replace would make it in the one above.
        if (errno != ENOENT || folder == folder.parent_path() || !folder.has_parent_path()) {
            return lastError();
        }
        folder = folder.parent_path();
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    // The effective identity decides, as it does for the write; root passes where it may write.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return lastError();
    }
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    return {};
}

} // namespace AtomicFile

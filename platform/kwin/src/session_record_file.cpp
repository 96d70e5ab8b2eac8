#include "session_record.hpp"

#include <tovrel/platform/bounded_read.hpp>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace KWinDisplays {
namespace {

// A record of a few hundred outputs fits with room to spare; its deepest part is an object in
// a list in the record.
constexpr std::size_t recordLimit = 64 * 1024;
constexpr std::size_t depthLimit = 3;

bool writeAll(int descriptor, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t done = ::write(descriptor, text.data() + written, text.size() - written);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(done);
    }
    return true;
}

} // namespace

SessionRecord loadSessionRecord(const std::filesystem::path& path) {
    SessionRecord record;
    if (path.empty()) {
        return record;
    }
    BoundedRead::Result read = BoundedRead::file(path, recordLimit);
    if (read.outcome == BoundedRead::Outcome::missing) {
        return record;
    }
    if (read.outcome == BoundedRead::Outcome::read) {
        if (!BoundedRead::jsonDepthWithin(read.bytes, depthLimit)) {
            read.why = "nested deeper than a record";
        } else if (!parseSessionRecord(read.bytes, record)) {
            read.why = "not a record";
        } else {
            return record;
        }
    }
    const bool replaced = saveSessionRecord(path, {});
    std::fprintf(stderr,
                 "Tovrel displays: the KWin session record %s is %s; %s (the output order and "
                 "the settings of switched-off outputs it kept are lost).\n",
                 path.c_str(), read.why.c_str(),
                 replaced ? "it is replaced" : "it cannot be replaced");
    return {};
}

bool saveSessionRecord(const std::filesystem::path& path, const SessionRecord& record) {
    if (path.empty()) {
        return false;
    }
    std::filesystem::path temporary = path;
    temporary += ".XXXXXX";
    std::string name = temporary.string();
    const int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool written = writeAll(descriptor, sessionRecordText(record));
    const bool closed = ::close(descriptor) == 0;
    if (written && closed) {
        if (::rename(name.c_str(), path.c_str()) == 0) {
            return true;
        }
        // An empty folder in its place is damage, not somebody's files: it may go.
        if (errno == EISDIR && ::rmdir(path.c_str()) == 0 &&
            ::rename(name.c_str(), path.c_str()) == 0) {
            return true;
        }
    }
    ::unlink(name.c_str());
    return false;
}

} // namespace KWinDisplays

#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "core/base/errors.h"
#include "core/base/system_text.h"

namespace selvano {

// Opening a settings file, a job record or an index file that someone made a
// FIFO, a device or a folder must fail at once: a plain open of a FIFO waits
// for a writer for ever, and the program that waits holds its locks.
struct RegularFile {
    // What the failure says of a path that is not a plain file.
    static constexpr const char* NotRegularText = "düz bir dosya değil";

    // A read-only descriptor of a regular file (symbolic links followed),
    // opened without ever blocking; -1 with errno set otherwise, ENODEV for a
    // path that exists but is no regular file.
    static int OpenForReading(const std::string& path) {
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            // A folder opens read-only on some systems and fails on others.
            if (errno == EISDIR) errno = ENODEV;
            return -1;
        }
        struct stat st {};
        const bool known = ::fstat(fd, &st) == 0;
        if (!known || !S_ISREG(st.st_mode)) {
            const int error = known ? ENODEV : errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        // Reads of a regular file never block; clear the flag all the same.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }

    // The reason text of an errno from OpenForReading.
    static std::string Reason(int error) {
        return error == ENODEV ? NotRegularText : SystemText::Turkish(std::strerror(error));
    }

    // True when path exists and is not a regular file (links followed).
    static bool ExistsButIsNot(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    }

    // The whole file; none when it is missing and missingIsNone is set.
    // IoError "dosya okunamadı: <path>: <reason>" for every other failure.
    static std::optional<std::string> Read(const std::string& path, bool missingIsNone = true) {
        const int fd = OpenForReading(path);
        if (fd < 0) {
            if (missingIsNone && errno == ENOENT) return std::nullopt;
            throw IoError("dosya okunamadı: " + path + ": " + Reason(errno));
        }
        std::string bytes;
        char buf[65536];
        for (;;) {
            const ssize_t r = ::read(fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                const int err = errno;
                ::close(fd);
                throw IoError("dosya okunamadı: " + path + ": " + Reason(err));
            }
            if (r == 0) break;
            bytes.append(buf, static_cast<std::size_t>(r));
        }
        ::close(fd);
        return bytes;
    }
};

}  // namespace selvano

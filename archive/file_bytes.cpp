#include "archive/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/errors.h"

namespace selvano {

std::optional<std::string> ReadFileBytes(const std::string& path, bool missingIsNone) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (missingIsNone && errno == ENOENT) return std::nullopt;
        throw IoError("dosya okunamadı: " + path + ": " + std::strerror(errno));
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            int err = errno;
            ::close(fd);
            throw IoError("dosya okunamadı: " + path + ": " + std::strerror(err));
        }
        if (r == 0) break;
        bytes.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    return bytes;
}

std::string PathIn(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string out = folder;
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace selvano

#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/base/system_text.h"

namespace selvano {

// A file written whole through the system calls, so that a refused write
// says why: IoError "yazılamadı: <path>: diskte yer kalmadı (No space left
// on device)". Not crash-safe: for work files that a run writes afresh.
class FileOut {
public:
    explicit FileOut(std::string path)
        : path_(std::move(path)), fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
        if (fd_ < 0) Fail(errno);
    }
    ~FileOut() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileOut(const FileOut&) = delete;
    FileOut& operator=(const FileOut&) = delete;

    void Write(const void* data, std::size_t size) {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd_, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Fail(n < 0 ? errno : ENOSPC);
            p += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    void Close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) Fail(errno);
    }

    // The whole file in one call.
    static void WriteAll(const std::string& path, std::string_view bytes) {
        FileOut out(path);
        out.Write(bytes.data(), bytes.size());
        out.Close();
    }

private:
    [[noreturn]] void Fail(int err) const {
        throw IoError(SystemText::Turkish("yazılamadı: " + path_ + ": " + std::strerror(err)));
    }

    std::string path_;
    int fd_;
};

}  // namespace selvano

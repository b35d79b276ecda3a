/*
 * Creates a file that must not exist yet, writes blocks to it and finishes with sync and close,
 * all through one descriptor that is -1 once closed.
 */
#include "update/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/errors.h"

namespace selvano {

NewFile::NewFile(std::string path, unsigned mode) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd_ < 0) throw IoError("oluşturulamadı: " + path_ + ": " + std::strerror(errno));
}

NewFile::~NewFile() {
    if (fd_ >= 0) ::close(fd_);
}

void NewFile::Write(std::span<const std::uint8_t> block) {
    while (!block.empty()) {
        ssize_t n = ::write(fd_, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw IoError("yazılamadı: " + path_ + ": " + std::strerror(errno));
        }
        // write may take fewer bytes than offered, so the rest goes round again.
        block = block.subspan(static_cast<std::size_t>(n));
    }
}

void NewFile::SyncAndClose() {
    if (::fsync(fd_) != 0) throw IoError("diske yazılamadı: " + path_ + ": " + std::strerror(errno));
    int fd = fd_;
    // Cleared before close, so that the destructor does not close the same number again when this
    // throws.
    fd_ = -1;
    if (::close(fd) != 0) throw IoError("yazılamadı: " + path_ + ": " + std::strerror(errno));
}

}  // namespace selvano

/*
 * Reads a whole regular file into anonymous mapped memory. The RegularFile constructor either
 * keeps a checked descriptor or records an errno value, and ReadAll then fills a FileBuffer by
 * positional reads until the kernel reports the end, growing it when needed. A FileBuffer owns one
 * mapping, which a move hands over and Release unmaps.
 */
#include "core/import/regular_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "core/base/errors.h"

namespace selvano {

FileBuffer::FileBuffer(std::size_t capacity) : capacity_(capacity) {
    // mmap refuses a length of zero, so a buffer without capacity keeps a null pointer.
    if (capacity == 0) return;
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (capacity >= (std::size_t{2} << 20)) ::madvise(p, capacity, MADV_HUGEPAGE);
    data_ = static_cast<std::uint8_t*>(p);
}

FileBuffer::FileBuffer(FileBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FileBuffer& FileBuffer::operator=(FileBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void FileBuffer::SetSize(std::size_t size) { size_ = std::min(size, capacity_); }

void FileBuffer::Release() noexcept {
    // munmap needs the mapped length, so this takes capacity_ and not size_.
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

RegularFile::RegularFile(const std::string& path) {
    // Non-blocking, so that opening a FIFO returns at once; a regular file
    // reads as usual with the flag.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        return;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

FileBuffer RegularFile::ReadAll() const {
    // One byte past the length shows a file that grew since it was opened.
    FileBuffer bytes(static_cast<std::size_t>(size_) + 1);
    std::size_t have = 0;
    for (;;) {
        // Growing before the read keeps the requested length above zero; a zero-length read would
        // return 0 and pass for the end of the file.
        if (have == bytes.Capacity()) {
            // Grows by half, at least 64 KiB: a full buffer of 100001 bytes becomes one of 165537.
            FileBuffer larger(have + std::max<std::size_t>(have / 2, 65536));
            std::memcpy(larger.data(), bytes.data(), have);
            bytes = std::move(larger);
        }
        // The explicit offset leaves the descriptor's position alone, so a repeated call starts at
        // byte 0 again.
        const ssize_t n = ::pread(fd_, bytes.data() + have, bytes.Capacity() - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw IoError(std::strerror(errno));
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    bytes.SetSize(have);
    return bytes;
}

}  // namespace selvano

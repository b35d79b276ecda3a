#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace selvano {

// A camera file opened for reading. Anything that is not a regular file (a
// FIFO or a device named like a photo, a folder) is refused at once: the open
// never waits for a writer and no read waits for data.
//
// One object per thread; the descriptor closes with the object.
class RegularFile {
public:
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // False when the file is missing, unreadable or not a regular file;
    // Error() then holds errno (EINVAL for a file of another kind).
    bool IsOpen() const { return fd_ >= 0; }
    int Error() const { return error_; }
    int Fd() const { return fd_; }
    // The length when opened.
    std::uint64_t Size() const { return size_; }

    // The whole content in one buffer, read from the start (the length when
    // opened is only a hint). Throws IoError with the platform's message.
    std::vector<std::uint8_t> ReadAll() const;

private:
    int fd_ = -1;
    int error_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace selvano

#pragma once

#include <cstdint>
#include <cstddef>
#include <span>
#include <string>

namespace selvano {

// The bytes of a whole file in memory of their own, mapped from the kernel
// (huge pages for camera-size files), not zero-filled before the read and
// given back to the kernel the moment they are released: no allocator keeps
// them, so releasing them lowers the resident size at once.
class FileBuffer {
public:
    FileBuffer() = default;
    explicit FileBuffer(std::size_t capacity);
    ~FileBuffer() { Release(); }
    FileBuffer(FileBuffer&& other) noexcept;
    FileBuffer& operator=(FileBuffer&& other) noexcept;
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t Capacity() const { return capacity_; }
    operator std::span<const std::uint8_t>() const { return {data_, size_}; }

    // Sets the size, at most the capacity.
    void SetSize(std::size_t size);
    void Release() noexcept;

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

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
    FileBuffer ReadAll() const;

private:
    int fd_ = -1;
    int error_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace selvano

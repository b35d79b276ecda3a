#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace selvano {

// A file created new (never through a link, never over an existing file),
// written in blocks and forced to the disk. Failures are IoError naming the
// path. One owner; closed (without sync) when it goes.
class NewFile {
public:
    explicit NewFile(std::string path, unsigned mode = 0644);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    void Write(std::span<const std::uint8_t> block);
    // fsync, then close.
    void SyncAndClose();
    int Fd() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace selvano

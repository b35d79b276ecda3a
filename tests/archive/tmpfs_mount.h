#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/archive/temp_dir.h"

namespace selvano::testing {

// A tmpfs mounted on a folder of its own for the life of the object. Mounting
// needs root; Error() says why it did not work.
class TmpfsMount {
public:
    explicit TmpfsMount(const std::string& options, unsigned long flags = 0) : path_(folder_.Path().string()) {
        if (::mount("tmpfs", path_.c_str(), "tmpfs", flags, options.c_str()) != 0) {
            error_ = std::string("mount tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~TmpfsMount() {
        if (mounted_ && ::umount2(path_.c_str(), 0) != 0) ::umount2(path_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }
    const std::string& Path() const { return path_; }

private:
    TempDir folder_;
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace selvano::testing

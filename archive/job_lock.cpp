/*
 * Holds a job's lock through an open descriptor: the constructor opens the file and waits in
 * flock, and closing it in the destructor releases the lock.
 */
#include "archive/job_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/base/errors.h"

namespace selvano {

JobLock::JobLock(const std::string& bufferBase, const std::string& jobName) {
    const std::filesystem::path folder = std::filesystem::path(bufferBase) / FolderName;
    // Not checked here: if the folder is missing, the open below fails and throws.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string path = (folder / (jobName + ".lock")).string();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw IoError("iş kilidi açılamadı: " + path + ": " + std::strerror(errno));
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // Saved first, because close may overwrite errno.
        const int err = errno;
        ::close(fd_);
        throw IoError("iş kilitlenemedi: " + path + ": " + std::strerror(err));
    }
}

JobLock::~JobLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace selvano

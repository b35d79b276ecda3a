#pragma once

#include <string>

namespace selvano {

// The hold between the carrier's copy of a job and the desk's deletion of
// it: an exclusive advisory lock on buffer/.kilit/<job>.lock. The carrier
// holds it while it copies the job and copies nothing once the job's local
// record is gone; the deletion holds it while it removes both copies, so a
// running copy cannot bring the archive copy back.
//
// The buffer is local to the computer, where flock works between processes.
// Blocks until the lock is free; released on destruction. Throws IoError
// when the lock file cannot be made.
class JobLock {
public:
    JobLock(const std::string& bufferBase, const std::string& jobName);
    ~JobLock();
    JobLock(const JobLock&) = delete;
    JobLock& operator=(const JobLock&) = delete;

    static constexpr const char* FolderName = ".kilit";

private:
    int fd_ = -1;
};

}  // namespace selvano

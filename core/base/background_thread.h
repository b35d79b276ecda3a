#pragma once

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace selvano {

// Names the calling thread (the kernel keeps 15 characters) and lowers its
// priority by five steps, so that bulk work on many cores leaves the user
// interface and the threads it waits on their turn.
inline void BackgroundThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
    const id_t tid = static_cast<id_t>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) setpriority(PRIO_PROCESS, tid, std::min(19, nice + 5));
}

}  // namespace selvano

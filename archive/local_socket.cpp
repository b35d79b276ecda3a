/*
 * Supplies descriptor ownership, stoppable waiting, sending and line cutting for a local stream
 * socket. StopWaiter turns a stop request into a readable eventfd, so one poll call can watch both
 * the stop and the socket. SendAll relies on it whenever the socket has no room, while
 * LineSplitter does no I/O and keeps an unfinished line between calls.
 */
#include "archive/local_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/base/errors.h"

namespace selvano {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

int UniqueFd::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

StopWaiter::StopWaiter(std::stop_token stop)
    : stop_(std::move(stop)), event_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!event_) throw IoError(std::string("eventfd: ") + std::strerror(errno));
    const int fd = event_.Get();
    // If the stop was requested before this point, the callback runs right here; otherwise it runs
    // on the thread that requests the stop. Nothing reads the eventfd, so it stays readable from
    // then on.
    callback_.emplace(stop_, std::function<void()>([fd] {
                          const std::uint64_t one = 1;
                          [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
                      }));
}

// The callback must go before the descriptor it writes to.
StopWaiter::~StopWaiter() { callback_.reset(); }

StopWaiter::Result StopWaiter::Wait(int fd, short events,
                                    std::optional<std::chrono::milliseconds> timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    for (;;) {
        if (stop_.stop_requested()) return Result::Stopped;
        int wait = -1;
        if (timeout) {
            // Rounded up, so that a remaining 0.4 ms polls for 1 ms instead of counting as
            // expired. Waits longer than the cap below simply go round the loop again.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return Result::TimedOut;
            wait = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        pollfd fds[2] = {{event_.Get(), POLLIN, 0}, {fd, events, 0}};
        const int n = ::poll(fds, fd >= 0 ? 2 : 1, wait);
        if (n < 0 && errno != EINTR) return Result::Ready;  // let the caller's I/O report it
        if (stop_.stop_requested()) return Result::Stopped;
        if (n > 0 && fd >= 0 && fds[1].revents != 0) return Result::Ready;
    }
}

bool StopWaiter::Sleep(std::chrono::milliseconds duration) {
    return Wait(-1, 0, duration) != Result::Stopped;
}

std::optional<uid_t> PeerUid(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return std::nullopt;
    return cred.uid;
}

bool SendAll(int fd, std::string_view bytes, StopWaiter& waiter,
             std::optional<std::chrono::milliseconds> timeout) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a lost peer into an EPIPE error, which returns false below. After a
        // partial send only the rest is tried again, and the timeout starts anew for each wait.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (waiter.Wait(fd, POLLOUT, timeout) != StopWaiter::Result::Ready) return false;
    }
    return true;
}

// A line of exactly maxLine_ bytes passes; one more byte fails. For "a\r" and then "\nb\n", the CR
// delivers "a" and sets skipLf_, the LF in the next call is dropped, and "b" follows.
bool LineSplitter::Feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine) {
    for (const char c : bytes) {
        if (skipLf_) {
            skipLf_ = false;
            if (c == '\n') continue;
        }
        if (c == '\n' || c == '\r') {
            skipLf_ = c == '\r';
            const std::string line = std::move(pending_);
            pending_.clear();
            onLine(line);
            continue;
        }
        if (pending_.size() >= maxLine_) return false;
        pending_ += c;
    }
    return true;
}

void LineSplitter::Finish(const std::function<void(std::string_view)>& onLine) {
    if (pending_.empty()) return;
    const std::string line = std::move(pending_);
    pending_.clear();
    onLine(line);
}

}  // namespace selvano

#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace selvano {

// Building blocks of the carrier's status socket, shared by its server and
// the desk program's client.

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int Release();
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// Waits on a descriptor and wakes as soon as a stop is requested. One per
// thread; the stop may come from any thread.
class StopWaiter {
public:
    enum class Result { Ready, TimedOut, Stopped };

    // Throws IoError when the wake-up descriptor cannot be made.
    explicit StopWaiter(std::stop_token stop);
    ~StopWaiter();
    StopWaiter(const StopWaiter&) = delete;
    StopWaiter& operator=(const StopWaiter&) = delete;

    bool StopRequested() const { return stop_.stop_requested(); }

    // Waits until fd has one of the poll events (or an error or hang-up), the
    // timeout passes (none: no limit) or the stop comes.
    Result Wait(int fd, short events, std::optional<std::chrono::milliseconds> timeout);

    // Sleeps; false when the stop ended the sleep.
    bool Sleep(std::chrono::milliseconds duration);

private:
    std::stop_token stop_;
    UniqueFd event_;
    std::optional<std::stop_callback<std::function<void()>>> callback_;
};

// The user id of the process at the other end of a connected Unix socket.
std::optional<uid_t> PeerUid(int fd);

// Sends all bytes on a non-blocking socket, waiting for room; false when the
// peer is gone, the timeout passed or the stop came. Never raises SIGPIPE.
bool SendAll(int fd, std::string_view bytes, StopWaiter& waiter,
             std::optional<std::chrono::milliseconds> timeout);

// Cuts a byte stream into lines ended by LF, CR or CR LF (a CR LF split
// between two reads still ends one line). Texts without the line end.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t maxLine) : maxLine_(maxLine) {}

    // Calls onLine for every completed line; false when a line grows beyond
    // the limit (the stream is then not a line stream).
    bool Feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine);
    // At the end of the stream: text after the last line end is a line too.
    void Finish(const std::function<void(std::string_view)>& onLine);

private:
    std::size_t maxLine_;
    std::string pending_;
    bool skipLf_ = false;
};

}  // namespace selvano

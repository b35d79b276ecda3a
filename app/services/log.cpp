#include "app/services/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "core/base/errors.h"

namespace selvano {

namespace {

struct LogState {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::mutex lock;
    int fd = -1;
};

LogState& State() {
    static LogState state;
    return state;
}

}  // namespace

std::string Log::Line(std::int64_t elapsedMs, std::string_view text) {
    char prefix[40];
    int n = std::snprintf(prefix, sizeof prefix, "[%7lld ms] ", static_cast<long long>(elapsedMs));
    std::string line(prefix, static_cast<std::size_t>(n));
    line.append(text);
    return line;
}

void Log::Open(const std::optional<std::string>& path) {
    LogState& s = State();
    if (!path) return;
    try {
        std::filesystem::create_directories(std::filesystem::absolute(*path).parent_path());
    } catch (const std::filesystem::filesystem_error& e) {
        throw IoError("günlük klasörü oluşturulamadı: " + *path + ": " + e.code().message());
    }
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) throw IoError("günlük açılamadı: " + *path + ": " + std::strerror(errno));
    std::lock_guard guard(s.lock);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = fd;
}

void Log::Write(std::string_view text) {
    LogState& s = State();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - s.start)
                  .count();
    std::string line = Line(ms, text);
    line.push_back('\n');
    std::lock_guard guard(s.lock);
    if (s.fd < 0) return;
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t w = ::write(s.fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
}

}  // namespace selvano

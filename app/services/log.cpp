/*
 * Keeps one process-wide state, made on first use, and writes stamped lines through a raw
 * descriptor. Open swaps the descriptor under the lock; Write builds its text with Line before
 * taking that lock, then pushes the bytes out while holding it. Line checks the text byte by byte,
 * so its result is valid UTF-8 whatever a caller passes in. Descriptor and ElapsedMs read the same
 * state without the lock.
 */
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
    // Never destroyed: threads and a fatal signal may still write while the
    // process exits.
    static LogState* state = new LogState;
    return *state;
}

}  // namespace

namespace {

// The length of the valid UTF-8 sequence at text[i], 0 when none starts there
// (a stray or cut byte, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    std::size_t n = 0;
    // lo and hi bound the second byte alone, since that is where overlong forms, surrogates and
    // too large values show. ED A0 80 gets hi 0x9F, so A0 is refused and the result is 0.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads below: a sequence cut off by the end of the text would be indexed
    // past it.
    if (i + n > text.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

std::string Log::Line(std::int64_t elapsedMs, std::string_view text) {
    char prefix[40];
    int n = std::snprintf(prefix, sizeof prefix, "[%7lld ms] ", static_cast<long long>(elapsedMs));
    std::string line(prefix, static_cast<std::size_t>(n));
    // A file name is any bytes: what is not UTF-8 text, and control
    // characters other than tab and line feed, are written as \xNN.
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Length 0 marks a byte to escape; scanning then resumes at the very next byte, so ED A0
        // 80 becomes \xED\xA0\x80.
        std::size_t len = b < 0x80 ? (b >= 0x20 && b != 0x7F) || b == '\t' || b == '\n' ? 1 : 0 : Utf8Length(text, i);
        if (len == 0) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            line.append(escaped, 4);
            ++i;
            continue;
        }
        line.append(text.substr(i, len));
        i += len;
    }
    return line;
}

void Log::Open(const std::optional<std::string>& path) {
    LogState& s = State();
    if (!path) return;
    try {
        // absolute gives a bare file name the current directory as its parent; its own parent path
        // would be empty.
        std::filesystem::create_directories(std::filesystem::absolute(*path).parent_path());
    } catch (const std::filesystem::filesystem_error& e) {
        throw IoError("günlük klasörü oluşturulamadı: " + *path + ": " + e.code().message());
    }
    // Opened before the lock is taken, so a failure leaves an already open log in use.
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) throw IoError("günlük açılamadı: " + *path + ": " + std::strerror(errno));
    std::lock_guard guard(s.lock);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = fd;
}

int Log::Descriptor() noexcept { return State().fd; }

std::int64_t Log::ElapsedMs() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - State().start)
        .count();
}

void Log::Write(std::string_view text) {
    LogState& s = State();
    std::string line = Line(ElapsedMs(), text);
    line.push_back('\n');
    std::lock_guard guard(s.lock);
    if (s.fd < 0) return;
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        // A write may take only part of the line, so the loop sends the rest from p; an
        // interrupted call is retried.
        ssize_t w = ::write(s.fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
}

}  // namespace selvano

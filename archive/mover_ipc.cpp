/*
 * Finds the carrier's socket path and keeps a client connection to it, turning received lines into
 * statuses. Watch connects, lets RunConnection serve the socket until it is lost, reports none,
 * pauses and tries again. Received bytes go through a line splitter to MoverStatus::Parse and
 * onStatus, and poke is asked after that, so a request for a pass goes out only behind a received
 * line. Watch's one StopWaiter is shared by the waits, sends and pauses, so that a stop can end
 * them.
 */
#include "archive/mover_ipc.h"

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "archive/local_socket.h"
#include "core/hash/sha256.h"

namespace selvano::MoverIpc {
namespace {

constexpr std::size_t kMaxLine = 1 << 20;

// getpwuid_r keeps the name inside the local buffer, so it is returned as a std::string copy. A
// failed lookup, also one whose entry needs more than 16384 bytes, falls back to the decimal user
// id.
std::string EffectiveUserName() {
    const uid_t uid = geteuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0')
        return found->pw_name;
    return std::to_string(uid);
}

// A connected socket to the carrier of this user, or none.
UniqueFd Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The >= keeps at least one zero byte of the cleared address behind the path. On Linux
    // sun_path has 108 bytes, so 107 is the longest path accepted.
    if (path.size() >= sizeof address.sun_path) return {};
    std::memcpy(address.sun_path, path.data(), path.size());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return {};
    // Unix sockets connect at once or fail (EAGAIN when the backlog is full).
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    // Anyone may bind a name in /tmp first; only our own user's carrier counts.
    const auto peer = PeerUid(fd.Get());
    if (!peer || *peer != geteuid()) return {};
    return fd;
}

// Serves one connection until it is lost (true) or the stop comes (false).
bool RunConnection(UniqueFd fd, const StatusCallback& onStatus, const PokeCallback& poke, StopWaiter& waiter,
                   const WatchTiming& timing) {
    LineSplitter lines(kMaxLine);
    bool lost = false;
    auto onLine = [&](std::string_view line) {
        // One received block can hold several lines; after a failed send or a stop the rest of
        // them pass without callbacks.
        if (lost || waiter.StopRequested()) return;
        onStatus(MoverStatus::Parse(line));
        if (poke() && !SendAll(fd.Get(), "simdi\n", waiter, timing.LineTimeout)) lost = true;
    };
    char buffer[4096];
    for (;;) {
        // Each line has its own time limit, counted from the previous one.
        switch (waiter.Wait(fd.Get(), POLLIN, timing.LineTimeout)) {
            case StopWaiter::Result::Stopped: return false;
            case StopWaiter::Result::TimedOut: return true;
            case StopWaiter::Result::Ready: break;
        }
        const ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) {
            lines.Finish(onLine);
            return true;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return true;
        }
        if (!lines.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), onLine)) return true;
        // Tested before lost, because a send cut short by the stop sets lost too, and the stop
        // must end Watch rather than count as a lost connection.
        if (waiter.StopRequested()) return false;
        if (lost) return true;
    }
}

}  // namespace

// The file name and its slash take 14 bytes: a folder of 85 bytes gives 99 and is used, one of 86
// gives 100 and moves on to the hashed name. The hash keeps the sockets of different settings
// folders apart.
std::string SocketPath(const std::string& settingsFolder) {
    const std::string candidate = (std::filesystem::path(settingsFolder) / "tasiyici.sock").string();
    if (candidate.size() < 100) return candidate;
    const std::string name = "selvano-" + EffectiveUserName() + "-" + Sha256::Hex(settingsFolder).substr(0, 12) + ".sock";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative value is ignored: it would depend on the working directory, and the two programs
    // could end up at different sockets.
    if (runtime != nullptr && runtime[0] == '/') {
        const std::string there = (std::filesystem::path(runtime) / name).string();
        if (there.size() < 100) return there;
    }
    return (std::filesystem::path(PrivateTmpFolder()) / name).string();
}

std::string PrivateTmpFolder() { return "/tmp/selvano-" + std::to_string(geteuid()); }

void Watch(const std::string& settingsFolder, const StatusCallback& onStatus, const PokeCallback& poke,
           std::stop_token stop, WatchTiming timing) {
    StopWaiter waiter(stop);
    const std::string path = SocketPath(settingsFolder);
    while (!waiter.StopRequested()) {
        UniqueFd fd = Connect(path);
        if (fd && !RunConnection(std::move(fd), onStatus, poke, waiter, timing)) return;
        if (waiter.StopRequested()) return;
        // A failed connect and a lost connection both arrive here, so while no carrier answers,
        // none is reported again on each round.
        onStatus(std::nullopt);
        if (!waiter.Sleep(timing.RetryDelay)) return;
    }
}

}  // namespace selvano::MoverIpc

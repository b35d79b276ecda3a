#include "carrier/mover_ipc_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <thread>

#include "core/base/errors.h"
#include "core/base/text.h"

namespace selvano::MoverIpc {
namespace {

constexpr std::size_t kMaxLine = 64 * 1024;

[[noreturn]] void Fail(const std::string& what) { throw IoError(what + ": " + std::strerror(errno)); }

struct Client {
    std::atomic<bool> done{false};
    std::jthread thread;
};

}  // namespace

void Handle(UniqueFd connection, const LineProvider& line, const WakeAction& wake, std::stop_token stop,
            ServeTiming timing) {
    using Clock = std::chrono::steady_clock;
    StopWaiter waiter(stop);
    LineSplitter lines(kMaxLine);
    auto onLine = [&](std::string_view text) {
        if (Text::Trim(text) == "simdi") wake();
    };
    const int fd = connection.Get();
    auto next = Clock::now();
    char buffer[1024];
    while (!waiter.StopRequested()) {
        if (Clock::now() >= next) {
            if (!SendAll(fd, line() + "\n", waiter, std::nullopt)) return;
            next = Clock::now() + timing.Interval;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
        const auto result = waiter.Wait(fd, POLLIN, std::max(left, std::chrono::milliseconds(0)));
        if (result == StopWaiter::Result::Stopped) return;
        if (result == StopWaiter::Result::TimedOut) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) {
            lines.Finish(onLine);
            return;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return;
        }
        if (!lines.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), onLine)) return;
    }
}

void Serve(const std::string& settingsFolder, const LineProvider& line, const WakeAction& wake,
           std::stop_token stop, ServeTiming timing) {
    StopWaiter waiter(stop);
    const std::string path = SocketPath(settingsFolder);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw IoError(path + ": " + std::strerror(ENAMETOOLONG));
    std::memcpy(address.sun_path, path.data(), path.size());

    // Outside the settings folder the socket lives only in a folder that is
    // ours alone: created here when it is our /tmp folder, refused when
    // another user could reach or replace it.
    const std::string parent = std::filesystem::path(path).parent_path().string();
    if (path != (std::filesystem::path(settingsFolder) / "tasiyici.sock").string()) {
        if (parent == PrivateTmpFolder() && ::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) Fail(parent);
        struct stat folder {};
        if (::lstat(parent.c_str(), &folder) != 0) Fail(parent);
        if (!S_ISDIR(folder.st_mode) || folder.st_uid != geteuid() || (folder.st_mode & 077) != 0)
            throw IoError(parent + ": klasör başka kullanıcılara açık");
    }

    // A leftover of an earlier carrier of ours goes; anything of another user
    // stays, and the bind below then fails.
    struct stat old {};
    if (::lstat(path.c_str(), &old) == 0) {
        if (old.st_uid != geteuid()) throw IoError(path + ": başka bir kullanıcının dosyası");
        ::unlink(path.c_str());
    }

    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) Fail("socket");
    // The mode of the socket's inode is what bind gives the new file (less the
    // umask), so the file is owner-only from its first moment without touching
    // the process-wide umask.
    if (::fchmod(listener.Get(), S_IRUSR | S_IWUSR) != 0) Fail("fchmod");
    if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) Fail(path);
    struct stat bound {};
    if (::lstat(path.c_str(), &bound) != 0) Fail(path);
    if ((bound.st_mode & 0777) != (S_IRUSR | S_IWUSR) && ::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
        ::unlink(path.c_str());
        Fail(path);
    }
    auto removeFile = [&] {
        // Only the file this server bound, not one a successor put there.
        struct stat now {};
        if (::lstat(path.c_str(), &now) == 0 && now.st_ino == bound.st_ino && now.st_dev == bound.st_dev)
            ::unlink(path.c_str());
    };
    if (::listen(listener.Get(), 8) != 0) {
        removeFile();
        Fail(path);
    }

    // Clients stop with the server, also when it ends by a failure.
    std::stop_source clientsStop;
    std::stop_callback forward(stop, [&clientsStop] { clientsStop.request_stop(); });
    std::list<Client> clients;
    auto finish = [&] {
        clientsStop.request_stop();
        clients.clear();  // joins
        removeFile();
    };

    try {
        for (;;) {
            if (waiter.Wait(listener.Get(), POLLIN, std::nullopt) == StopWaiter::Result::Stopped) break;
            UniqueFd client(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!client) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED ||
                    errno == EPROTO)
                    continue;
                Fail("accept");
            }
            const auto peer = PeerUid(client.Get());
            if (!peer || *peer != geteuid()) continue;  // closed unanswered

            clients.remove_if([](const Client& c) { return c.done.load(); });
            Client& c = clients.emplace_back();
            c.thread = std::jthread([&c, &line, &wake, &timing, token = clientsStop.get_token(),
                                     fd = std::make_shared<UniqueFd>(std::move(client))]() mutable {
                try {
                    Handle(std::move(*fd), line, wake, token, timing);
                } catch (...) {
                    // One client's failure ends that client only.
                }
                c.done = true;
            });
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

}  // namespace selvano::MoverIpc

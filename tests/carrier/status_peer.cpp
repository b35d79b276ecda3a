// A stand-in on the other side of the status socket, run as a child process
// by the tests (also as another user):
//   status_peer serve <settings folder> <interval ms>   serves until SIGTERM,
//       prints "wake" for every wake-up
//   status_peer client <socket path> <ms>   connects, counts the lines it gets
//       within ms, prints "connected"/"refused", "lines N" and "eof"/"open"
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "archive/mover_status.h"
#include "carrier/mover_ipc_server.h"
#include "core/base/errors.h"

using namespace selvano;

namespace {

int Serve(const std::string& folder, int intervalMs) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::stop_source stop;
    std::thread([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        stop.request_stop();
    }).detach();

    auto line = [] {
        MoverStatus s;
        s.TargetOnline = true;
        s.Target = "/arsiv/Selvano";
        return s.ToJsonLine();
    };
    auto wake = [] {
        std::printf("wake\n");
        std::fflush(stdout);
    };
    try {
        MoverIpc::Serve(folder, line, wake, stop.get_token(), {std::chrono::milliseconds(intervalMs)});
    } catch (const IoError& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
    return 0;
}

int Client(const std::string& path, int ms) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::printf("refused %s\n", std::strerror(errno));
        return 0;
    }
    std::printf("connected\n");
    int lines = 0;
    bool eof = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!eof) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            eof = true;
            break;
        }
        for (ssize_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
    }
    std::printf("lines %d\n%s\n", lines, eof ? "eof" : "open");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "serve") return Serve(argv[2], std::stoi(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "client") return Client(argv[2], std::stoi(argv[3]));
    std::fprintf(stderr, "usage: status_peer serve <folder> <ms> | client <socket> <ms>\n");
    return 2;
}

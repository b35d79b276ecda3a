#pragma once

// Network namespaces for the multicast tests. Names are "svlan" + the test
// process id + one letter, so a later run can tell a dead run's leftovers.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace selvano::netns {

using namespace std::chrono_literals;

inline int Ip(const std::string& args) { return std::system(("ip " + args + " >/dev/null 2>&1").c_str()); }

// A veth reports its carrier a moment after both ends are up; the transport
// joins only running interfaces. There is nothing to block on, so poll.
inline bool WaitRunning(const std::string& ns, const std::string& dev) {
    const std::string cmd = "ip -n " + ns + " -o link show dev " + dev + " 2>/dev/null";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p)) out += buf;
            pclose(p);
        }
        if (out.find("state UP") != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Runs f on a fresh thread that has entered the named network namespace, so
// sockets made inside never belong to the host. f does not run at all when
// the namespace cannot be entered.
template <typename F>
auto InNamespace(const std::string& ns, F f) -> decltype(f()) {
    std::exception_ptr failure;
    std::optional<decltype(f())> result;
    std::thread worker([&] {
        try {
            const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) throw std::runtime_error("cannot open namespace " + ns);
            const int rc = setns(fd, CLONE_NEWNET);
            close(fd);
            if (rc != 0) throw std::runtime_error("cannot enter namespace " + ns);
            result.emplace(f());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

// Removes namespaces left by a test process that died before its clean-up.
inline void RemoveOrphans() {
    FILE* p = popen("ip netns list 2>/dev/null", "r");
    if (!p) return;
    std::vector<std::string> orphans;
    char line[256];
    while (fgets(line, sizeof line, p)) {
        std::string name(line);
        name = name.substr(0, name.find_first_of(" \n"));
        if (name.rfind("svlan", 0) != 0 || name.size() < 7) continue;
        const std::string pid = name.substr(5, name.size() - 6);
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (access(("/proc/" + pid).c_str(), F_OK) != 0) orphans.push_back(name);
    }
    pclose(p);
    for (const auto& name : orphans) Ip("netns del " + name);
}

// Namespaces made through Add are removed again when this goes, whatever
// the test did in between.
class Namespaces {
public:
    Namespaces() { RemoveOrphans(); }
    ~Namespaces() { RemoveAll(); }
    Namespaces(const Namespaces&) = delete;
    Namespaces& operator=(const Namespaces&) = delete;

    // The namespace "svlan" + pid + letter; false when it cannot be made.
    bool Add(char letter, std::string& name) {
        name = "svlan" + std::to_string(getpid()) + letter;
        if (Ip("netns add " + name) != 0) return false;
        made_.push_back(name);
        return true;
    }
    void RemoveAll() {
        for (const auto& ns : made_) Ip("netns del " + ns);
        made_.clear();
    }

private:
    std::vector<std::string> made_;
};

}  // namespace selvano::netns

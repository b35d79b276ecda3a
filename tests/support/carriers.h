#pragma once

// Ends the archive carriers a test's desk program started: every
// selvano-tasiyici process whose settings folder (SELVANO_HOME in its
// environment) is the test's own, by its pid. Call it once the desk program
// has ended, so that it cannot start another.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace selvano::testing {

// The value of name in the environment of pid, if it can be read.
inline std::string ProcessEnv(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string all(std::istreambuf_iterator<char>(in), {});
    const std::string key = name + "=";
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = std::min(all.find('\0', at), all.size());
        if (all.compare(at, key.size(), key) == 0) return all.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return {};
}

// The file name of the program pid runs (its first argument when the file
// cannot be read, e.g. after a rebuild replaced it).
inline std::string ProcessName(pid_t pid) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec) {
        std::string name = exe.filename().string();
        if (const auto cut = name.find(" (deleted)"); cut != std::string::npos) name.resize(cut);
        return name;
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    return std::filesystem::path(first).filename().string();
}

// The pids of the carriers whose settings folder is settingsFolder.
inline std::vector<pid_t> CarriersOf(const std::string& settingsFolder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path own = fs::weakly_canonical(settingsFolder, ec);
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid() || ProcessName(pid) != "selvano-tasiyici") continue;
        const std::string home = ProcessEnv(pid, "SELVANO_HOME");
        std::error_code ec2;
        if (!home.empty() && fs::weakly_canonical(home, ec2) == own) found.push_back(pid);
    }
    return found;
}

// Ends every carrier of settingsFolder: SIGTERM, then SIGKILL after 5 s.
// Returns how many there were.
inline std::size_t EndCarriersOf(const std::string& settingsFolder) {
    const std::vector<pid_t> pids = CarriersOf(settingsFolder);
    for (pid_t pid : pids) ::kill(pid, SIGTERM);
    const auto gone = [](pid_t pid) {
        // A carrier started from this process stays a zombie until reaped.
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(in, line);
        const auto close = line.rfind(')');
        return line.empty() || (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z');
    };
    for (pid_t pid : pids) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!gone(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!gone(pid)) ::kill(pid, SIGKILL);
    }
    return pids.size();
}

}  // namespace selvano::testing

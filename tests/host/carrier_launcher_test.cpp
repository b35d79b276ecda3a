/*
 * Starts real child processes through CarrierLauncher::Launch and checks, largely through /proc,
 * what becomes of them. Shell scripts play the carrier. The pid that Launch returns is followed
 * until it is reaped, looked up for its session, folder and open descriptors, or watched after its
 * parent has ended. Tests with a long-running child kill it at their end, and the script's own
 * running time bounds it if a check returns early.
 */
#include "app/host/carrier_launcher.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/base/errors.h"
#include "tests/archive/temp_dir.h"
#include "tests/support/child_process.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using selvano::testing::ChildProcess;
using selvano::testing::PutFile;
using selvano::testing::TempDir;

std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir / name;
    PutFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// State letter and parent of a process from /proc; none once it is gone.
std::optional<std::pair<char, pid_t>> StateOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    // The command name stands in parentheses and may itself hold spaces or ')', so reading starts
    // after the last one: "42 (a) b) S 7" gives state S and parent 7.
    const auto close = text.rfind(')');
    char state = 0;
    long parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) != 2) return std::nullopt;
    return std::make_pair(state, static_cast<pid_t>(parent));
}

std::vector<pid_t> OurZombies() {
    std::vector<pid_t> zombies;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto s = StateOf(std::stoi(name));
        // A process may end between the listing and this read; StateOf then gives none and it is
        // passed over. Children of other processes are not counted.
        if (s && s->first == 'Z' && s->second == ::getpid()) zombies.push_back(std::stoi(name));
    }
    return zombies;
}

TEST(CarrierLauncherTest, TenQuickExitsLeaveNoZombie) {
    TempDir dir;
    const std::string carrier = Script(dir, "selvano-tasiyici", "exit 0\n");
    std::vector<pid_t> pids;
    for (int i = 0; i < 10; ++i) pids.push_back(CarrierLauncher::Launch(carrier, dir.Path().string()));
    // Each is reaped: its process entry goes away entirely.
    for (const pid_t pid : pids) {
        EXPECT_GT(pid, 0);
        bool gone = false;
        for (int i = 0; i < 1000 && !gone; ++i) {
            // A zombie still has its entry in /proc, so a child that ended but was not waited for
            // does not count as gone. Each pid gets about 1000 times 5 ms, or 5 s.
            gone = !StateOf(pid);
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(gone) << pid << " state " << StateOf(pid).value_or(std::make_pair('?', 0)).first;
    }
    EXPECT_TRUE(OurZombies().empty());
}

TEST(CarrierLauncherTest, RunsInItsOwnSessionAndFolderWithStreamsOnDevNull) {
    TempDir dir;
    fs::create_directories(dir / "is");
    // exec turns the shell into sleep under the same pid, so the pid from Launch can be checked
    // directly.
    const std::string carrier = Script(dir, "selvano-tasiyici", "exec sleep 30\n");
    const pid_t pid = CarrierLauncher::Launch(carrier, dir / "is");
    // The shell holds its script open until it has become sleep.
    const auto comm = [&] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(in, name);
        return name;
    };
    for (int i = 0; i < 1000 && comm() != "sleep"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(comm(), "sleep");
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), fs::path(dir / "is"));
    for (int fd = 0; fd < 3; ++fd)
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)), "/dev/null");
    // sleep itself may hold a file open for a moment while it starts (its
    // locale); a leaked descriptor stays for good.
    const std::string fd3 = "/proc/" + std::to_string(pid) + "/fd/3";
    for (int i = 0; i < 1000 && fs::exists(fd3); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(fd3)) << "a descriptor leaked into the carrier";
    ::kill(pid, SIGKILL);
}

TEST(CarrierLauncherTest, OutlivesAParentWhosePipesClosed) {
    TempDir dir;
    const std::string alive = dir / "alive";
    // The echo to standard output matters: if that were the peer's pipe, writing after it closed
    // would end the script with SIGPIPE. 600 rounds of 0.02 s make it run for at least 12 s.
    const std::string carrier =
        Script(dir, "selvano-tasiyici", "i=0\nwhile [ $i -lt 600 ]; do echo tick; echo $i > '" + alive +
                                            "'; i=$((i+1)); sleep 0.02; done\n");
    pid_t pid = 0;
    {
        ChildProcess peer({LAUNCH_PEER, carrier, dir.Path().string()});
        const auto line = peer.ReadLine(std::chrono::seconds(10));
        ASSERT_TRUE(line);
        pid = std::stoi(*line);
        EXPECT_EQ(ChildProcess::ExitCode(peer.Wait()), 0);
    }  // the peer's output pipe is closed here
    // The carrier keeps writing after its parent and the pipe are gone.
    const auto read = [&] {
        std::ifstream in(alive);
        std::string text;
        std::getline(in, text);
        return text;
    };
    std::string first;
    for (int i = 0; i < 500 && (first = read()).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool moved = false;
    for (int i = 0; i < 500 && !moved; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string now = read();
        // The script's > empties the file before it writes, so an empty read is normal and does
        // not count as a change.
        moved = !now.empty() && now != first;
    }
    EXPECT_TRUE(moved);
    ASSERT_TRUE(StateOf(pid));
    // An entry in /proc alone would also fit a zombie.
    EXPECT_NE(StateOf(pid)->first, 'Z');
    ::kill(pid, SIGKILL);
}

TEST(CarrierLauncherTest, AFileThatCannotRunIsAnError) {
    TempDir dir;
    PutFile(dir / "duz", "bir metin");
    try {
        // The failure has to reach the caller as an IoError that names the file, not as a child
        // that quietly exits.
        CarrierLauncher::Launch(dir / "duz", dir.Path().string());
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("duz: "), std::string::npos) << e.what();
    }
    EXPECT_THROW(CarrierLauncher::Launch(dir / "yok", dir.Path().string()), IoError);
    // Both failed launches must also leave no unreaped child behind.
    EXPECT_TRUE(OurZombies().empty());
}

}  // namespace
}  // namespace selvano

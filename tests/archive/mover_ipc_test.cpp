#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "archive/mover_ipc.h"
#include "core/hash/sha256.h"

namespace selvano {
namespace {

std::string UserName() {
    const passwd* pw = getpwuid(geteuid());
    return pw != nullptr ? pw->pw_name : std::to_string(geteuid());
}

// A folder path of exactly `length` bytes.
std::string FolderOf(std::size_t length) {
    std::string folder = "/home/studio/.config/Selvano-";
    folder.append(length - folder.size(), 'x');
    return folder;
}

TEST(SocketPath, ShortPathsStayInTheSettingsFolder) {
    // 80-byte folder: the joined path is 94 bytes.
    EXPECT_EQ(MoverIpc::SocketPath(FolderOf(80)), FolderOf(80) + "/tasiyici.sock");
    // 99 bytes joined is the longest kept in the folder.
    EXPECT_EQ(MoverIpc::SocketPath(FolderOf(85)), FolderOf(85) + "/tasiyici.sock");
    EXPECT_EQ(MoverIpc::SocketPath(FolderOf(85) + "/"), FolderOf(85) + "/tasiyici.sock");
}

// Long paths go to the session's runtime folder, else to a folder of our own
// in /tmp, never to a name in /tmp itself.
TEST(SocketPath, LongPathsMoveToAPrivateFolder) {
    const char* kept = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> runtime = kept ? std::optional<std::string>(kept) : std::nullopt;
    const std::string tooLong = "/" + std::string(100, 'r');
    for (const char* env : {static_cast<const char*>(nullptr), "/run/user/1000", "relative", tooLong.c_str()}) {
        if (env) ::setenv("XDG_RUNTIME_DIR", env, 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        const std::string folderPart = env && env[0] == '/' && std::string(env).size() < 50
                                           ? std::string(env)
                                           : "/tmp/selvano-" + std::to_string(geteuid());
        // 86-byte folder: the joined path is exactly 100 bytes.
        for (const std::string& folder : {FolderOf(86), FolderOf(300), FolderOf(70) + "ş/ğ/ü/İ/ç/ö/ı/Ş/Ğ"}) {
            ASSERT_GE((folder + "/tasiyici.sock").size(), 100u);
            const std::string expected =
                folderPart + "/selvano-" + UserName() + "-" + Sha256::Hex(folder).substr(0, 12) + ".sock";
            EXPECT_EQ(MoverIpc::SocketPath(folder), expected) << (env ? env : "unset");
        }
    }
    if (runtime) ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(MoverIpc::PrivateTmpFolder(), "/tmp/selvano-" + std::to_string(geteuid()));
    // Different folders, different sockets; the same folder always the same.
    EXPECT_NE(MoverIpc::SocketPath(FolderOf(120)), MoverIpc::SocketPath(FolderOf(121)));
    EXPECT_EQ(MoverIpc::SocketPath(FolderOf(120)), MoverIpc::SocketPath(FolderOf(120)));
}

TEST(Watch, WithoutCarrierReportsNoneAtEveryAttemptAndStopsAtOnce) {
    std::mutex lock;
    std::condition_variable changed;
    int nones = 0, statuses = 0;
    std::jthread watch([&](std::stop_token stop) {
        MoverIpc::Watch(
            "/nonexistent/selvano-home",
            [&](const std::optional<MoverStatus>& s) {
                std::lock_guard g(lock);
                (s ? statuses : nones)++;
                changed.notify_all();
            },
            [] { return true; }, stop, {std::chrono::milliseconds(300), std::chrono::milliseconds(50)});
    });
    {
        std::unique_lock g(lock);
        ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(10), [&] { return nones >= 3; }));
    }
    const auto start = std::chrono::steady_clock::now();
    watch.request_stop();
    watch.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(statuses, 0);
}

}  // namespace
}  // namespace selvano

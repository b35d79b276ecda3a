// Helper process of the crash and disk-full tests.
//
//   loop <target> <seed> <first>    writes generation first, then the following
//                                   small ones, through AtomicFile until killed;
//                                   prints "S<n>\n" before and "D<n>\n" after
//                                   each write
//   fsize <target> <limit> <bytes>  writes <bytes> under RLIMIT_FSIZE <limit>
//   tmpfs <folder>                  mounts a 256 KiB tmpfs on <folder> in its
//                                   own namespaces and overfills it
// The last two print the failure message and exit 0 when the write failed as
// it should and the old content survived; 77 means the check cannot run here.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/atomic_file.h"
#include "core/base/errors.h"
#include "tests/archive/crash_content.h"
#include "tests/archive/temp_dir.h"

using namespace selvano;

namespace {

void Say(const std::string& s) {
    const char* p = s.data();
    std::size_t n = s.size();
    while (n > 0) {
        ssize_t w = ::write(1, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

int Loop(const std::string& target, std::uint64_t seed, std::uint64_t first) {
    for (std::uint64_t gen = first;; ++gen) {
        // Only a round that starts with a large version writes one, so small
        // rounds spend their time in writes rather than in making content.
        if (gen != first && testing::IsLargeGeneration(gen)) continue;
        std::string content = testing::CrashContent(seed, gen);
        char line[32];
        std::snprintf(line, sizeof line, "S%llu\n", static_cast<unsigned long long>(gen));
        Say(line);
        AtomicFile::WriteAllText(target, content);
        line[0] = 'D';
        Say(line);
    }
}

// Writes old content, then a larger new one that must fail; checks the old
// target and that no temporary file is left in its folder.
int FailingWrite(const std::string& target, std::size_t bytes) {
    const std::string old = "old content\n";
    try {
        AtomicFile::WriteAllText(target, std::string(bytes, 'n'));
    } catch (const IoError& e) {
        Say(std::string(e.what()) + "\n");
        if (testing::ReadFile(target) != old) return 4;
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::filesystem::path(target).parent_path()))
            if (entry.path().string() != target) return 5;
        return 0;
    }
    return 3;
}

void PutSmall(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// Without privileges: a user namespace mapping this user to root in it.
bool EnterUserNamespace() {
    const auto uid = getuid();
    const auto gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    PutSmall("/proc/self/setgroups", "deny");
    PutSmall("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    PutSmall("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    if (mode == "loop" && argc == 5)
        return Loop(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
    if (mode == "fsize" && argc == 5) {
        std::signal(SIGXFSZ, SIG_IGN);
        AtomicFile::WriteAllText(argv[2], "old content\n");
        rlim_t limit = std::strtoull(argv[3], nullptr, 10);
        rlimit rl{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 77;
        int rc = FailingWrite(argv[2], std::strtoull(argv[4], nullptr, 10));
        if (rc != 0) return rc;
        // A writer that swallows the disk's refusal still must not commit.
        try {
            AtomicFile::Write(argv[2], [&](std::ostream& out) {
                try {
                    out << std::string(std::strtoull(argv[4], nullptr, 10), 's');
                } catch (const IoError&) {
                }
            });
        } catch (const IoError&) {
            return testing::ReadFile(argv[2]) == "old content\n" ? 0 : 6;
        }
        return 7;
    }
    if (mode == "tmpfs") {
        const std::string folder = argv[2];
        if (unshare(CLONE_NEWNS) != 0 && !EnterUserNamespace()) return 77;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) return 77;
        const std::string target = folder + "/ayarlar.json";
        AtomicFile::WriteAllText(target, "old content\n");
        return FailingWrite(target, 1 << 20);
    }
    return 2;
}

/*
 * Checks that a target written through AtomicFile holds either its old content or one complete new
 * version, whether the writer throws, races other threads, runs out of space or is killed. Listing
 * compares the files left in a test's folder with the expected names, so a forgotten temporary
 * file fails the test. Crash and disk-full cases run a helper program and judge it by its output,
 * its exit status and, where it can be reached from here, the target. Environment variables, umask
 * and working folder belong to the whole process, so the tests that change them put them back and
 * must not run beside others in threads.
 */
#include "archive/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "archive/selvano_paths.h"
#include "core/hash/sha256.h"
#include "core/base/errors.h"
#include "tests/support/child_process.h"
#include "tests/archive/crash_content.h"
#include "tests/archive/temp_dir.h"

namespace fs = std::filesystem;
using namespace selvano;
using selvano::testing::ChildProcess;
using selvano::testing::ModeOf;
using selvano::testing::PutFile;
using selvano::testing::ReadFile;
using selvano::testing::TempDir;

namespace {

// SHA-256 of zero bytes of input.
const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Names are sorted because directory iteration has no fixed order. Folders are left out, so
// creating one does not change the result.
std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_directory()) names.push_back(fs::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets or clears environment variables for one scope.
class EnvScope {
public:
    // The old value is copied before the change, since setenv may invalidate the pointer from
    // getenv. A null value removes the variable, which is not the same as setting it to an empty
    // one.
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~EnvScope() {
        // Undone newest first, so a variable set twice gets its original value back: going from A
        // to B to C saves A and B, and restores B, then A.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }

private:
    // An empty optional marks a variable that did not exist and has to be removed again.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct PathCase {
    const char* name;
    // In these three fields null means the variable is unset, while an empty string means it is
    // set but empty.
    const char* selvanoHome;
    const char* xdgConfig;
    const char* home;
    std::string expected;
};

class SettingsFolder : public ::testing::TestWithParam<PathCase> {};

TEST_P(SettingsFolder, FollowsEnvironment) {
    const PathCase& c = GetParam();
    EnvScope env;
    env.Set("SELVANO_HOME", c.selvanoHome);
    env.Set("XDG_CONFIG_HOME", c.xdgConfig);
    env.Set("HOME", c.home);
    EXPECT_EQ(SelvanoPaths::Dir(), c.expected);
}

// SELVANO_HOME wins and is used as given, even when relative. XDG_CONFIG_HOME comes next but
// counts only as an absolute path, and gets Selvano appended. Otherwise the folder is
// .config/Selvano under HOME. An empty value counts as unset in both of the first two.
INSTANTIATE_TEST_SUITE_P(
    Env, SettingsFolder,
    ::testing::Values(
        PathCase{"SelvanoHome", "/srv/sv", "/x/cfg", "/home/u", "/srv/sv"},
        PathCase{"RelativeSelvanoHomeKept", "rel/sv", nullptr, "/home/u", "rel/sv"},
        PathCase{"EmptySelvanoHomeIgnored", "", nullptr, "/home/u", "/home/u/.config/Selvano"},
        PathCase{"XdgAbsolute", nullptr, "/x/cfg", "/home/u", "/x/cfg/Selvano"},
        PathCase{"XdgRelativeIgnored", nullptr, "rel/cfg", "/home/u", "/home/u/.config/Selvano"},
        PathCase{"XdgEmptyIgnored", nullptr, "", "/home/u", "/home/u/.config/Selvano"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFolder, WithoutHomeUsesUserDatabase) {
    EnvScope env;
    env.Set("SELVANO_HOME", nullptr);
    env.Set("XDG_CONFIG_HOME", nullptr);
    // An empty HOME must not be used as a prefix. The home folder found instead depends on who
    // runs the test, so only the two ends of the path are checked.
    env.Set("HOME", "");
    std::string dir = SelvanoPaths::Dir();
    EXPECT_TRUE(dir.starts_with("/")) << dir;
    EXPECT_TRUE(dir.ends_with("/.config/Selvano")) << dir;
}

TEST(AtomicFileWrite, CreatesFolderChainAndReplacesWithoutLeftovers) {
    TempDir dir;
    const std::string target = dir / "a/b/c/ayarlar.json";
    AtomicFile::WriteAllText(target, "bir");
    EXPECT_EQ(ReadFile(target), "bir");
    AtomicFile::WriteAllText(target, "iki ğüşiöç");
    EXPECT_EQ(ReadFile(target), "iki ğüşiöç");
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"a/b/c/ayarlar.json"});
}

// Files in the settings folder hold personal data: new ones are the user's
// alone; elsewhere the umask rules; a rewrite never changes a target's mode.
TEST(AtomicFileWrite, ModesOfNewFilesFoldersAndRewrites) {
    TempDir dir;
    EnvScope env;
    // Makes ayar the settings folder, so the private modes apply below it and not below arsiv.
    env.Set("SELVANO_HOME", (dir.Path() / "ayar").c_str());
    // With 022, default modes 0777 and 0666 become 0755 and 0644, so the expected values do not
    // depend on the caller's umask.
    const mode_t umaskBefore = ::umask(022);
    AtomicFile::WriteAllText(dir / "ayar/ayarlar.json", "{}");
    AtomicFile::WriteAllText(dir / "ayar/tampon/Selvano/2025/W01/ABC-2501-01/tarif.json", "{}");
    AtomicFile::WriteAllText(dir / "arsiv/Selvano/2025/W01/ABC-2501-01/tarif.json", "{}");
    EXPECT_EQ(ModeOf(dir / "ayar"), 0700u);
    EXPECT_EQ(ModeOf(dir / "ayar/ayarlar.json"), 0600u);
    EXPECT_EQ(ModeOf(dir / "ayar/tampon/Selvano/2025"), 0700u);
    EXPECT_EQ(ModeOf(dir / "ayar/tampon/Selvano/2025/W01/ABC-2501-01/tarif.json"), 0600u);
    EXPECT_EQ(ModeOf(dir / "arsiv/Selvano/2025"), 0755u);
    EXPECT_EQ(ModeOf(dir / "arsiv/Selvano/2025/W01/ABC-2501-01/tarif.json"), 0644u);

    // Both modes differ from what a new file would get in that place, 0600 and 0644, so a rewrite
    // that fell back to the defaults would show.
    for (const auto& [file, mode] : std::vector<std::pair<std::string, unsigned>>{
             {dir / "ayar/ayarlar.json", 0640u}, {dir / "arsiv/Selvano/2025/W01/ABC-2501-01/tarif.json", 0600u}}) {
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        AtomicFile::WriteVerified(file, std::string_view("{\"a\":1}"));
        EXPECT_EQ(ModeOf(file), mode) << file;
        AtomicFile::CopyVerified(dir / "ayar/tampon/Selvano/2025/W01/ABC-2501-01/tarif.json", file);
        EXPECT_EQ(ModeOf(file), mode) << file;
    }
    // A secret written over a file others could read is private afterwards.
    const std::string secret = dir / "arsiv/anahtar";
    PutFile(secret, "eski");
    ASSERT_EQ(::chmod(secret.c_str(), 0755), 0);
    // Group and others lose their access while the owner's bits stay as they were: 0755 becomes
    // 0700, not the 0600 passed in. The span covers one byte, without the string's terminator.
    AtomicFile::WriteAllBytes(secret, std::span(reinterpret_cast<const std::uint8_t*>("k"), 1), 0600);
    EXPECT_EQ(ModeOf(secret), 0700u);
    ::umask(umaskBefore);
}

TEST(AtomicFileWrite, RelativePathResolvesAgainstWorkingFolder) {
    TempDir dir;
    auto old = fs::current_path();
    fs::current_path(dir.Path());
    AtomicFile::WriteAllText("sub/rel.txt", "x");
    // Going back first means the read goes through an absolute path, and the temporary folder is
    // no longer the working folder when it is destroyed.
    fs::current_path(old);
    EXPECT_EQ(ReadFile(dir / "sub/rel.txt"), "x");
}

TEST(AtomicFileWrite, LargeWriteThroughSmallPiecesIsExact) {
    TempDir dir;
    std::string expected;
    AtomicFile::Write(dir / "big.bin", [&](std::ostream& out) {
        // Mixed piece sizes cross the 64 KiB buffer at odd places.
        std::mt19937 rng(7);
        // Sizes run from 0 to 69,999 bytes, so some pieces are larger than the whole buffer, and
        // put adds the single-byte path. The fixed seed gives the same sequence on each run, about
        // 14 MB in total.
        for (int i = 0; i < 400; ++i) {
            std::string piece(rng() % 70000, static_cast<char>('a' + i % 26));
            out << piece;
            out.put('\n');
            expected += piece + "\n";
        }
    });
    EXPECT_EQ(ReadFile(dir / "big.bin"), expected);
}

TEST(AtomicFileWrite, FailingWriterKeepsOldTargetAndLeavesNoTemp) {
    TempDir dir;
    const std::string target = dir / "tarif.json";
    AtomicFile::WriteAllText(target, "old");
    // Not derived from std::exception, so the test shows that the writer's own exception comes out
    // unchanged and that cleaning up does not depend on its type.
    struct Boom {};
    EXPECT_THROW(AtomicFile::Write(target,
                                   [](std::ostream& out) {
                                       // More than three 64 KiB buffers, so the failure comes
                                       // after data has already been flushed and not while it all
                                       // sits in memory.
                                       out << std::string(200000, 'x');
                                       throw Boom{};
                                   }),
                 Boom);
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"tarif.json"});
}

TEST(AtomicFileWrite, NamesUpTo255BytesAreWrittenAndCopied) {
    TempDir dir;
    PutFile(dir / "kaynak", "bytes");
    const auto repeat = [](std::string_view piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    // Plain letters up to the limit, and names whose cut would fall inside
    // a two- or three-byte letter.
    const std::vector<std::string> names = {
        repeat("a", 242), repeat("a", 243), repeat("a", 255),
        repeat("ş", 120) + ".jpg", repeat("ş", 127) + "a", "a" + repeat("ş", 127), repeat("€", 85),
    };
    // A temporary name adds 13 bytes: a dot, eight hex digits and .~sv. A name of 242 bytes
    // therefore fits whole, and one of 243 must be shortened. For "a" plus 127 two-byte letters, a
    // cut at 242 would split a letter, so at most 241 bytes can stay; for 85 three-byte letters it
    // is at most 240.
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        ASSERT_LE(name.size(), 255u);
        const std::string temp = AtomicFile::TempPathFor((dir / name));
        const std::string tempName = fs::path(temp).filename().string();
        EXPECT_LE(tempName.size(), 255u);
        EXPECT_TRUE(tempName.ends_with(".~sv"));
        // The name is cut between letters, never inside one.
        const std::string kept = tempName.substr(0, tempName.size() - 13);
        EXPECT_TRUE(name.starts_with(kept));
        // UTF-8 continuation bytes have the form 10xxxxxx, which the mask 0xC0 reduces to 0x80. If
        // the first byte that was cut off is not one of these, the cut lies between letters.
        EXPECT_TRUE(kept.size() == name.size() || (static_cast<unsigned char>(name[kept.size()]) & 0xC0) != 0x80);

        AtomicFile::WriteAllText(dir / name, "x");
        EXPECT_EQ(ReadFile(dir / name), "x");
        EXPECT_EQ(AtomicFile::CopyVerified(dir / "kaynak", dir / name), AtomicFile::Sha256File(dir / "kaynak"));
        EXPECT_EQ(ReadFile(dir / name), "bytes");
        fs::remove(dir / name);
    }
    // The paths from TempPathFor carry the swept suffix too, so a count of 0 also shows that
    // asking for a name creates no file.
    EXPECT_EQ(AtomicFile::CleanTemps(dir.Path().string()), 0);
}

TEST(AtomicFileWrite, TargetThatIsAFolderFails) {
    TempDir dir;
    fs::create_directories(dir / "taken/inner");
    // A file cannot replace a folder, so the write has to fail. The sweep below finds nothing,
    // which shows that the failed write removed its own temporary file.
    EXPECT_THROW(AtomicFile::WriteAllText(dir / "taken", "x"), IoError);
    EXPECT_TRUE(fs::is_directory(dir / "taken/inner"));
    EXPECT_EQ(AtomicFile::CleanTemps(dir.Path().string()), 0);
}

TEST(AtomicFileWrite, FolderChainBlockedByFileFails) {
    TempDir dir;
    PutFile(dir / "file", "x");
    EXPECT_THROW(AtomicFile::WriteAllText(dir / "file/sub/t.json", "y"), IoError);
    EXPECT_EQ(ReadFile(dir / "file"), "x");
}

TEST(AtomicFileWrite, TempNamesSitBesideTargetAndDiffer) {
    const std::regex form(R"(/srv/x/ayarlar\.json\.[0-9a-f]{8}\.~sv)");
    std::string a = AtomicFile::TempPathFor("/srv/x/ayarlar.json");
    std::string b = AtomicFile::TempPathFor("/srv/x/ayarlar.json");
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_TRUE(std::regex_match(b, form)) << b;
    // Two writers of one target must not share a temporary file, so the hex part has to differ
    // between calls.
    EXPECT_NE(a, b);
}

TEST(AtomicFileWrite, ConcurrentWritersLeaveOneCompleteVersion) {
    TempDir dir;
    const std::string target = dir / "shared.json";
    std::vector<std::thread> threads;
    // Each thread's version has its own letter and length; thread 2, for example, writes 12,000
    // times c. Content mixed from two versions would disagree in one or the other.
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i)
                AtomicFile::WriteAllText(target, std::string(10000 + t * 1000, static_cast<char>('a' + t)));
        });
    for (auto& th : threads) th.join();
    std::string got = ReadFile(target);
    // Guards the access to got[0], from which the winning thread and so the expected length are
    // worked out.
    ASSERT_GE(got.size(), 10000u);
    int t = got[0] - 'a';
    EXPECT_EQ(got, std::string(10000 + t * 1000, static_cast<char>('a' + t)));
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"shared.json"});
}

TEST(AtomicFileVerified, HashesMatchContentAndEmptyInput) {
    TempDir dir;
    EXPECT_EQ(AtomicFile::WriteVerified(dir / "empty", std::string_view()), kEmptySha);
    EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
    EXPECT_EQ(AtomicFile::WriteVerified(dir / "abc", std::string_view("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(AtomicFile::Sha256File(dir / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(AtomicFileCopy, CopiesAcrossChunksAndReturnsSourceHash) {
    TempDir dir;
    // The extra 123 bytes make the last chunk a partial one. The random bytes include zeros and
    // newlines, so handling the data as text would show up.
    std::string content(3 * 1024 * 1024 + 123, '\0');
    std::mt19937 rng(3);
    for (auto& c : content) c = static_cast<char>(rng());
    PutFile(dir / "src.bin", content);
    std::string h = AtomicFile::CopyVerified(dir / "src.bin", dir / "out/dst.bin");
    EXPECT_EQ(h, Sha256::Hex(content));
    EXPECT_EQ(ReadFile(dir / "out/dst.bin"), content);
    EXPECT_EQ(AtomicFile::Copy(dir / "src.bin", dir / "out/dst.bin"), h);
}

TEST(AtomicFileCopy, MissingSourceFailsAndKeepsTarget) {
    TempDir dir;
    PutFile(dir / "dst", "keep");
    // The failure must come before the target is touched; the listing shows that no temporary file
    // stays behind either.
    EXPECT_THROW(AtomicFile::Copy(dir / "nope", dir / "dst"), IoError);
    EXPECT_EQ(ReadFile(dir / "dst"), "keep");
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"dst"});
}

TEST(AtomicFileHash, MissingFile) {
    TempDir dir;
    // Null stands for absence only, which includes missing parent folders. Other failures still
    // throw, as the permission test below checks.
    EXPECT_EQ(AtomicFile::Sha256FileOrNull(dir / "missing"), std::nullopt);
    EXPECT_EQ(AtomicFile::Sha256FileOrNull(dir / "no/such/folder/file"), std::nullopt);
    EXPECT_THROW(AtomicFile::Sha256File(dir / "missing"), IoError);
}

// Runs body as an unprivileged user (root bypasses permissions) in a child
// process; returns its exit code.
int AsUnprivileged(const std::function<int()>& body) {
    // Without root rights the permissions already apply, so no child is needed and body runs right
    // here.
    if (geteuid() != 0) return body();
    pid_t pid = fork();
    if (pid == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Codes 90 and 91, for a failed switch and an abnormal end, stay clear of the 0 to 2
        // that ThrowsIoError returns.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
        // _exit skips destructors and exit handlers, so the child does not tear down the parent's
        // TempDir or end the test run a second time.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 91;
}

// The outcome is a number because it has to pass through a child's exit code: 0 for the expected
// error, 1 for none, 2 for another type. Catching everything also keeps an exception from
// unwinding into the child's copy of the test runner.
int ThrowsIoError(const std::function<void()>& call) {
    try {
        call();
    } catch (const IoError&) {
        return 0;
    } catch (...) {
        return 2;
    }
    return 1;
}

TEST(AtomicFileHash, PermissionFailurePassesThrough) {
    TempDir dir;
    // The folder is opened to all so that the other user can reach the file, and only the file's
    // own mode can cause the failure.
    fs::permissions(dir.Path(), fs::perms::all);
    PutFile(dir / "locked", "x");
    fs::permissions(dir / "locked", fs::perms::none);
    EXPECT_EQ(AsUnprivileged([&] { return ThrowsIoError([&] { AtomicFile::Sha256FileOrNull(dir / "locked"); }); }), 0);
}

TEST(AtomicFileSweep, DeletesOnlyExactSuffixRecursively) {
    TempDir dir;
    EXPECT_EQ(AtomicFile::CleanTemps(dir / "missing"), 0);
    PutFile(dir / "a.json.0123abcd.~sv", "t");
    PutFile(dir / "sub/b.~sv", "t");
    PutFile(dir / "x.~SV", "keep");
    PutFile(dir / "a.json", "keep");
    fs::create_directories(dir / "dir.~sv");
    // The two counted are the nested file and the one beside a.json. The suffix in capitals and
    // the folder bearing the suffix stay, and a missing folder counted as 0 above.
    EXPECT_EQ(AtomicFile::CleanTemps(dir.Path().string()), 2);
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"a.json", "x.~SV"}));
    EXPECT_TRUE(fs::is_directory(dir / "dir.~sv"));
}

TEST(AtomicFileSweep, DoesNotFollowLinksOutOfTheFolder) {
    TempDir dir;
    PutFile(dir / "outside/victim.~sv", "keep");
    fs::create_directories(dir / "swept");
    // If the sweep followed this link, it would delete the victim outside the folder it was given.
    fs::create_directory_symlink(dir / "outside", dir / "swept/link");
    EXPECT_EQ(AtomicFile::CleanTemps(dir / "swept"), 0);
    EXPECT_TRUE(fs::exists(dir / "outside/victim.~sv"));
}

TEST(AtomicFileSweep, UnreadableSubfolderFails) {
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms::all);
    fs::create_directories(dir / "closed");
    // Unlike a missing folder, one that cannot be read must raise an error, since temporary files
    // could remain inside without being counted.
    fs::permissions(dir / "closed", fs::perms::none);
    EXPECT_EQ(AsUnprivileged([&] { return ThrowsIoError([&] { AtomicFile::CleanTemps(dir.Path().string()); }); }), 0);
}

int RoundsFromEnv(int fallback) {
    const char* v = std::getenv("SELVANO_CRASH_ROUNDS");
    // An empty variable counts as unset. Text that does not start with a number gives 0, and then
    // no round is run.
    return v && *v ? std::atoi(v) : fallback;
}

// A process kill leaves the page cache intact, so the quick run uses memory
// (/dev/shm) where rounds take milliseconds; SELVANO_CRASH_DIR points the
// long run at a disk folder.
fs::path CrashFolderBase() {
    const char* v = std::getenv("SELVANO_CRASH_DIR");
    if (v && *v) return v;
    // Creating files in a folder takes both write and search permission, so both are tested.
    if (::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
    return fs::temp_directory_path();
}

// 0 means that no such line was seen; this works because each round starts at generation 1 or
// higher.
struct Progress {
    std::uint64_t lastStarted = 0;
    std::uint64_t lastDone = 0;
};

// "S12\nD12\nS13\n" gives lastStarted 13 and lastDone 12: the writer finished 12 and was stopped
// during or just after writing 13. The +1 skips the letter, and strtoull stops at the newline.
Progress ParseProgress(const std::string& text) {
    Progress p;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) break;  // a line cut by the kill
        std::uint64_t n = std::strtoull(text.c_str() + pos + 1, nullptr, 10);
        (text[pos] == 'S' ? p.lastStarted : p.lastDone) = n;
        pos = end + 1;
    }
    return p;
}

// Kills a writer at random moments; the target must always hold one complete
// generation (the last finished or the one being written) and the only
// leftovers are temporary files of the target, which the sweep removes.
TEST(AtomicFileCrash, KilledWriterNeverTearsTarget) {
    const int rounds = RoundsFromEnv(250);
    const std::uint64_t seed = 20261217;
    TempDir dir(CrashFolderBase());
    const std::string target = dir / "is-no-ag.json";
    const std::regex tempName(R"(is-no-ag\.json\.[0-9a-f]{8}\.~sv)");
    // Generation 0 gives the target valid content before the first kill, matching the starting
    // value of current.
    AtomicFile::WriteAllText(target, selvano::testing::CrashContent(seed, 0));
    // The generation the target held after the last intact round, used when a round is killed
    // before finishing a write.
    std::uint64_t current = 0;
    std::mt19937 rng(11);
    int torn = 0, leftovers = 0, strange = 0, bigSeen = 0, midWrite = 0;

    for (int round = 0; round < rounds; ++round) {
        // One round in six starts with an 8 MiB version and lives long enough
        // to finish it now and then, so it also becomes the old content of
        // later rounds; the others write small versions, keeping rounds quick.
        const bool large = rng() % 6 == 0;
        std::uint64_t first = current + 1;
        while (selvano::testing::IsLargeGeneration(first) != large) ++first;
        ChildProcess child({SELVANO_ATOMIC_CHILD, "loop", target, std::to_string(seed),
                            std::to_string(first)});
        // The writer prints its first line just before its first write, so the random delay counts
        // from there and not from the start of the process.
        ASSERT_TRUE(child.WaitForOutput(10000)) << "writer did not start";
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (large ? 30000 : 3000)));
        child.Kill();
        int status = child.Wait();
        // The writer loops without end, so anything but death by signal means that it failed by
        // itself.
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own, status " << status;
        Progress p = ParseProgress(child.ReadAll());
        std::uint64_t done = p.lastDone ? p.lastDone : current;
        if (p.lastStarted > p.lastDone) ++midWrite;

        auto gen = selvano::testing::CrashGeneration(seed, ReadFile(target));
        // After S5, D5, S6 both 5 and 6 are valid, because the kill may fall after the new version
        // is in place but before D6 is printed. Anything else counts as torn, including content
        // that matches no generation.
        if (!gen || (*gen != done && *gen != p.lastStarted)) {
            ++torn;
        } else {
            current = *gen;
            if (selvano::testing::IsLargeGeneration(current)) ++bigSeen;
        }
        // Leftovers are counted before the sweep. Names that do not have the target's temporary
        // form are kept apart, since none of those may appear.
        for (const auto& e : fs::directory_iterator(dir.Path())) {
            std::string name = e.path().filename().string();
            if (name == "is-no-ag.json") continue;
            if (std::regex_match(name, tempName)) ++leftovers;
            else ++strange;
        }
        EXPECT_GE(AtomicFile::CleanTemps(dir.Path().string()), 0);
        // Stops at the first remaining file, which would otherwise be counted again in later
        // rounds.
        ASSERT_EQ(Listing(dir.Path()), std::vector<std::string>{"is-no-ag.json"});
    }
    std::printf("crash folder: %s\n", dir.Path().c_str());
    std::printf("crash rounds: %d, torn: %d, killed during a write: %d, temporary leftovers "
                "swept: %d, rounds ending on an 8 MiB version: %d\n",
                rounds, torn, midWrite, leftovers, bigSeen);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(strange, 0);
}

TEST(AtomicFileDiskFull, FileSizeLimitFailsAndKeepsOldTarget) {
    TempDir dir;
    // The limit is 64 KiB and the write is 1 MiB, sixteen times as much, so it is refused partway
    // through.
    ChildProcess child({SELVANO_ATOMIC_CHILD, "fsize", dir / "ayarlar.json", "65536", "1048576"});
    std::string out = child.ReadAll();
    int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "RLIMIT_FSIZE not available";
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find(std::strerror(EFBIG)), std::string::npos) << out;
    // The dot after json matches the temporary file's name and not the target's, so the message
    // has to say which file could not be written.
    EXPECT_NE(out.find("ayarlar.json."), std::string::npos) << out;
    EXPECT_EQ(ReadFile(dir / "ayarlar.json"), "old content\n");
}

TEST(AtomicFileDiskFull, FullFileSystemFailsAndKeepsOldTarget) {
    TempDir dir;
    fs::create_directories(dir / "mnt");
    // The helper mounts its tmpfs in a namespace of its own, so the target on it cannot be seen
    // from here. The helper checks the old content itself, and this test relies on its exit code
    // and message.
    ChildProcess child({SELVANO_ATOMIC_CHILD, "tmpfs", dir / "mnt"});
    std::string out = child.ReadAll();
    int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot mount a small tmpfs here (no mount or user namespaces)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find(std::strerror(ENOSPC)), std::string::npos) << out;
}

}  // namespace

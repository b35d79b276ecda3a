/*
 * Runs the built desk program, and once the carrier, as a child process with a settings folder of
 * its own, then checks the exit code, both output streams and the files left behind. RunSelvano
 * serves runs that end by themselves, RunBounded those that might hang. Several tests first put
 * something in the way, such as a held lock, a FIFO or a damaged settings file, and check that the
 * program stops or reads on without changing what it found. The allocator test alone works inside
 * this process.
 */
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/host/program.h"
#include "tests/archive/tmpfs_mount.h"
#include "tests/host/settings_env.h"
#include "tests/support/carriers.h"
#include "tests/support/child_process.h"

namespace selvano {
namespace {

using selvano::testing::ChildOptions;
using selvano::testing::ChildProcess;
using selvano::testing::ReadFile;
using selvano::testing::SettingsEnv;

struct RunResult {
    int Code;
    std::string Out;
    std::string Err;
};

// The program's path goes in front of the arguments, and SELVANO_HOME points the run at the test's
// folder, so it does not touch the settings of the account.
RunResult RunSelvano(const SettingsEnv& env, std::vector<std::string> args, std::vector<std::string> extraEnv = {}) {
    args.insert(args.begin(), SELVANO_EXE);
    extraEnv.push_back("SELVANO_HOME=" + env.Settings());
    ChildProcess p(args, ChildOptions{false, extraEnv, true});
    RunResult r;
    // Output is read to its end before Wait: a child that blocks on a full pipe would never exit.
    r.Out = p.ReadAll();
    r.Err = p.ReadErr();
    r.Code = ChildProcess::ExitCode(p.Wait());
    // A run long enough to start the archive carrier leaves it running by design.
    selvano::testing::EndCarriersOf(env.Settings());
    return r;
}

// A large block goes back to the system when freed, also after another one
// was: the allocator's own limits would rise to its size after the first
// free and keep the second one in a heap.
TEST(ProgramTest, LargeBlocksAreMappedOnTheirOwnEvenAfterOneWasFreed) {
    Program::FixAllocatorLimits();
    // 6 MiB, 6291456 bytes.
    const std::size_t size = std::size_t{6} << 20;
    for (int i = 0; i < 2; ++i) {
        // hblkhd counts the bytes in blocks that malloc has mapped separately, outside its heaps.
        const std::size_t mapped = mallinfo2().hblkhd;
        void* p = std::malloc(size);
        ASSERT_NE(p, nullptr);
        // Makes the compiler treat p as used; it may otherwise drop the malloc and free pair, and
        // the count would not move.
        asm volatile("" : : "g"(p) : "memory");
        // At least and not exactly: a mapping is rounded up to whole pages and holds the
        // allocator's header. The second round is the one that fails if freeing the first block
        // raised the limit.
        EXPECT_GE(mallinfo2().hblkhd, mapped + size) << i;
        std::free(p);
    }
}

TEST(ProgramTest, PackageReportNeedsNoDisplay) {
    SettingsEnv env;
    const RunResult r = RunSelvano(env, {"--check-packages", "--headless", "--log", env.Settings() + "/log/g.txt"},
                             {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_EQ(r.Code, 0) << r.Err;
    // The whole output is compared, so a changed column width, gap or note fails here. In abd6 the
    // 2 mm gap fits in neither direction, which gives 0/0 and a note for each.
    EXPECT_EQ(r.Out,
              "biyo4      10x15  4 hücre boşluk 0/2 mm tr-biometric: yatayda 2 mm boşluk sığmadı → 0 mm (bitişik, "
              "ortak kesim çizgisi).\n"
              "ves6       13x18  6 hücre boşluk 2/2 mm tr-vesikalik: sığdırmak için 90° döndürüldü.\n"
              "karisik    13x18  6 hücre boşluk 2/2 mm tr-vesikalik: sığdırmak için 90° döndürüldü.\n"
              "schengen8  10x15  8 hücre boşluk 2/2 mm schengen-visa: sığdırmak için 90° döndürüldü.\n"
              "okul12     13x18  12 hücre boşluk 2/2 mm \n"
              "abd6       4x6in  6 hücre boşluk 0/0 mm us-passport-visa: yatayda 2 mm boşluk sığmadı → 0 mm "
              "(bitişik, ortak kesim çizgisi).; Dikeyde 2 mm boşluk sığmadı → 0 mm.\n"
              "duvar      13x18  1 hücre boşluk 2/2 mm \n");
    const std::string log = ReadFile(env.Settings() + "/log/g.txt");
    // The time stamp in front is 8 characters long on this first line, which the program writes as
    // it starts.
    EXPECT_EQ(log.find(" ms] Selvano "), 8u) << log;
    EXPECT_NE(log.find(" başlıyor; aot=True; Linux "), std::string::npos) << log;
    // The log names customers' jobs: it is nobody else's.
    EXPECT_EQ(std::filesystem::status(env.Settings() + "/log/g.txt").permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);
}

TEST(ProgramTest, APackageThatDoesNotFitIsReportedAndTheRunSucceeds) {
    SettingsEnv env;
    // Forty photos are far too many for a sheet that biyo4 above fills with four, and even those
    // only without a gap across.
    selvano::testing::PutFile(env.Settings() + "/paketler.json",
                              R"({"packages": [{"id": "dev", "name": "Dev", "paper": "10x15",)"
                              R"( "items": [{"spec": "tr-biometric", "count": 40}]},)"
                              R"( {"id": "yok", "name": "Yok", "paper": "a9", "items": [{"spec": "tr-biometric", "count": 1}]}]})");
    const RunResult r = RunSelvano(env, {"--check-packages"});
    // A package that does not fit is a result of the report and not a failure of the run. The
    // second row shows that the report goes on after the first one.
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Out.rfind("dev        SIĞMIYOR: ", 0), 0u) << r.Out;
    EXPECT_NE(r.Out.find("\nyok        SIĞMIYOR: "), std::string::npos) << r.Out;
}

// One command line that must be refused. Name becomes part of the test's name, so it has to be
// unique and made of letters and digits; Option is the text the error has to contain.
struct BadLine {
    const char* Name;
    std::vector<std::string> Args;
    const char* Option;
};

class ProgramBadLineTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(ProgramBadLineTest, StopsWithTheOptionOnStandardError) {
    SettingsEnv env;
    const RunResult r = RunSelvano(env, GetParam().Args);
    EXPECT_NE(r.Code, 0);
    // The line is refused before any work starts, so nothing may have reached standard output.
    EXPECT_TRUE(r.Out.empty()) << r.Out;
    EXPECT_NE(r.Err.find(GetParam().Option), std::string::npos) << r.Err;
}

// The cases are an option with too few values, one with no value at all, a path that cannot be
// created even by root because it lies under /proc, and a misspelt option, which must not be taken
// as a short form of the right one.
INSTANTIATE_TEST_SUITE_P(Cases, ProgramBadLineTest,
                         ::testing::Values(BadLine{"SizeAlone", {"--size", "1920"}, "--size"},
                                           BadLine{"LogLast", {"--check-packages", "--log"}, "--log"},
                                           BadLine{"LogNotCreatable", {"--log", "/proc/yok/g.txt"}, "--log"},
                                           BadLine{"Unknown", {"--check-package"}, "--check-package"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ProgramTest, DesktopModeWithoutDisplayStopsWithAMessage) {
    SettingsEnv env;
    // No arguments means desktop mode; the empty variables leave it no display to open.
    RunResult r = RunSelvano(env, {}, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_EQ(r.Code, 1);
    EXPECT_NE(r.Err.find("--headless"), std::string::npos) << r.Err;
}

TEST(ProgramTest, ASecondDeskProgramOnTheSameSettingsFolderStopsAndTouchesNothing) {
    SettingsEnv env;
    // The first program's lock, and its half-written record in the buffer.
    const std::string lock = env.Settings() + "/masa.lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The lock belongs to this open file, so the child's own open of the same path conflicts with
    // it although this process started the child.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::string temp = env.Settings() + "/tampon/Selvano/2026/W51/TST-2651-01/tarif.json.~sv";
    selvano::testing::PutFile(temp, "{");

    const RunResult r = RunSelvano(env, {"--headless", "--no-lan", "--no-update", "--log", env.Settings() + "/l.txt"},
                                   {"SELVANO_TEST_EXIT=scored"});
    EXPECT_EQ(r.Code, 1) << r.Err;
    EXPECT_NE(r.Err.find("zaten çalışıyor"), std::string::npos) << r.Err;
    EXPECT_NE(ReadFile(env.Settings() + "/l.txt").find("zaten çalışıyor"), std::string::npos);
    // The half-written record may belong to the program that is running, so the second one must
    // stop before it clears such leftovers.
    EXPECT_TRUE(std::filesystem::exists(temp));
    // No index folder either: the lock is tested before the archive is opened.
    EXPECT_FALSE(std::filesystem::exists(env.Settings() + "/dizin"));
    ::close(fd);
}

// Holds masa.lock as a running desk program does, for the life of the object.
class HeldLock {
public:
    // Does not throw when the lock cannot be had; the user of the object must check Held first.
    explicit HeldLock(const SettingsEnv& env) {
        fd_ = ::open((env.Settings() + "/masa.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    // Closing the only descriptor also drops the lock.
    ~HeldLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time and end the lock early.
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool Held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// A run that could wait for ever is bounded; 124 says it was stopped.
RunResult RunBounded(const std::vector<std::string>& program, const std::string& home, std::vector<std::string> extraEnv = {}) {
    // The child is the timeout command, which runs the program for at most 30 seconds and passes
    // on its exit code if it ends in time.
    std::vector<std::string> args{"timeout", "30"};
    args.insert(args.end(), program.begin(), program.end());
    extraEnv.push_back("SELVANO_HOME=" + home);
    ChildProcess p(args, ChildOptions{true, extraEnv, true});
    RunResult r;
    r.Out = p.ReadAll();
    r.Err = p.ReadErr();
    r.Code = ChildProcess::ExitCode(p.Wait());
    return r;
}

TEST(ProgramTest, ThePackageReportBesideARunningDeskProgramOnlyReads) {
    SettingsEnv env;
    HeldLock running(env);
    ASSERT_TRUE(running.Held());
    const std::string work = env.Settings() + "/calisma/TST-2651-01/kaynak/DSC_0001.png";
    selvano::testing::PutFile(work, "işlenen kare");
    // Not valid JSON, so the run has to go on without these settings and must not repair or
    // replace the file.
    selvano::testing::PutFile(env.File(), "{ \"studio_code\": \"ABC\", bozuk");
    ::chmod(env.File().c_str(), 0644);
    const std::string temp = env.Settings() + "/tampon/Selvano/2026/W51/TST-2651-01/tarif.json.0a1b2c3d.~sv";
    selvano::testing::PutFile(temp, "{");
    // Ten minutes old, so a clean-up that spares only fresh files would take it. It has to survive
    // because the report does no clean-up.
    std::filesystem::last_write_time(temp, std::filesystem::last_write_time(temp) - std::chrono::minutes(10));

    const RunResult r = RunSelvano(env, {"--check-packages"});
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(ReadFile(work), "işlenen kare");
    EXPECT_EQ(ReadFile(env.File()), "{ \"studio_code\": \"ABC\", bozuk");
    // Saved settings are private, 0600, so a mode still at 0644 shows that the file was neither
    // rewritten nor tightened.
    EXPECT_EQ(std::filesystem::status(env.File()).permissions() & std::filesystem::perms::all,
              static_cast<std::filesystem::perms>(0644));
    EXPECT_TRUE(std::filesystem::exists(temp));
    // No copy of the damaged file may be set aside under another name.
    for (const auto& e : std::filesystem::directory_iterator(env.Settings()))
        EXPECT_EQ(e.path().filename().string().find("okunamadi"), std::string::npos) << e.path();
}

struct BadLock {
    const char* Name;
    // Makes masa.lock in the settings folder unusable; false when this
    // computer cannot (not root).
    bool (*Make)(const std::string& settings);
};

class ProgramBadLockTest : public ::testing::TestWithParam<BadLock> {};

TEST_P(ProgramBadLockTest, RefusesToStart) {
    SettingsEnv env;
    // Mounted for each case but used by ReadOnlyDisk alone, so a mount that fails skips only that
    // case.
    selvano::testing::TmpfsMount readOnly("size=1m", MS_RDONLY);
    const bool onReadOnly = std::string(GetParam().Name) == "ReadOnlyDisk";
    if (onReadOnly && !readOnly.Mounted()) GTEST_SKIP() << readOnly.Error();
    const std::string settings = onReadOnly ? readOnly.Path() : env.Settings();
    if (!GetParam().Make(settings)) GTEST_SKIP() << "needs root";

    const RunResult r = RunBounded({SELVANO_EXE, "--headless", "--no-lan", "--no-update"}, settings,
                                   {"SELVANO_TEST_EXIT=scored", "QT_QPA_PLATFORM=offscreen"});
    // 1 is the program's own refusal; a run that hung on the lock file would give 124.
    EXPECT_EQ(r.Code, 1) << r.Err;
    // The message names the full path and then the system's reason, which differs from case to
    // case and is left out here.
    EXPECT_NE(r.Err.find("Selvano ayar klasörünü kilitleyemedi (" + settings + "/masa.lock: "), std::string::npos)
        << r.Err;
    EXPECT_FALSE(std::filesystem::exists(settings + "/dizin"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramBadLockTest,
    ::testing::Values(
        BadLock{"Folder", [](const std::string& s) { return std::filesystem::create_directory(s + "/masa.lock"); }},
        BadLock{"Fifo", [](const std::string& s) { return ::mkfifo((s + "/masa.lock").c_str(), 0600) == 0; }},
        BadLock{"OtherAccount",
                [](const std::string& s) {
                    // Root can open the file whoever owns it, so the refusal has to come from a
                    // look at the owner. Without root the owner cannot be changed, and the case is
                    // skipped.
                    selvano::testing::PutFile(s + "/masa.lock", "");
                    return ::geteuid() == 0 && ::chown((s + "/masa.lock").c_str(), 4321, 4321) == 0;
                }},
        BadLock{"ReadOnlyDisk", [](const std::string&) { return true; }}),
    [](const auto& info) { return std::string(info.param.Name); });

// A program to run while the settings file is a FIFO, with the text its standard error has to
// contain.
struct FifoSettingsRun {
    const char* Name;
    std::vector<std::string> Program;
    const char* Says;  // on standard error, or nothing
};

class ProgramFifoSettingsTest : public ::testing::TestWithParam<FifoSettingsRun> {};

// A FIFO opened for reading waits for a writer: the programs must not.
TEST_P(ProgramFifoSettingsTest, EndsWithoutWaiting) {
    SettingsEnv env;
    // Stands where the settings file is expected. Nobody ever opens it for writing, so a plain
    // blocking open for reading would not return.
    ASSERT_EQ(::mkfifo(env.File().c_str(), 0600), 0);
    const RunResult r = RunBounded(GetParam().Program, env.Settings(), {"HOME=" + env.Home()});
    // 0 shows two things: the run was not stopped at its limit, and settings that cannot be read
    // do not make it fail.
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Err.find(GetParam().Says), std::string::npos) << r.Err;
}

// Both programs read the same settings file, so each is run against the FIFO. The carrier makes a
// single pass and has to report the file it could not read.
INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramFifoSettingsTest,
    ::testing::Values(FifoSettingsRun{"PackageReport", {SELVANO_EXE, "--check-packages"}, ""},
                      FifoSettingsRun{"Carrier",
                                      {SELVANO_CARRIER_EXE, "--once"},
                                      "ayarlar okunamadı: dosya okunamadı: "}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace selvano

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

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

RunResult RunSelvano(const SettingsEnv& env, std::vector<std::string> args, std::vector<std::string> extraEnv = {}) {
    args.insert(args.begin(), SELVANO_EXE);
    extraEnv.push_back("SELVANO_HOME=" + env.Settings());
    ChildProcess p(args, ChildOptions{false, extraEnv, true});
    RunResult r;
    r.Out = p.ReadAll();
    r.Err = p.ReadErr();
    r.Code = ChildProcess::ExitCode(p.Wait());
    // A run long enough to start the archive carrier leaves it running by design.
    selvano::testing::EndCarriersOf(env.Settings());
    return r;
}

TEST(ProgramTest, PackageReportNeedsNoDisplay) {
    SettingsEnv env;
    const RunResult r = RunSelvano(env, {"--check-packages", "--headless", "--log", env.Settings() + "/log/g.txt"},
                             {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_EQ(r.Code, 0) << r.Err;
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
    EXPECT_EQ(log.find(" ms] Selvano "), 8u) << log;
    EXPECT_NE(log.find(" başlıyor; aot=True; Linux "), std::string::npos) << log;
    // The log names customers' jobs: it is nobody else's.
    EXPECT_EQ(std::filesystem::status(env.Settings() + "/log/g.txt").permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);
}

TEST(ProgramTest, APackageThatDoesNotFitIsReportedAndTheRunSucceeds) {
    SettingsEnv env;
    selvano::testing::PutFile(env.Settings() + "/paketler.json",
                              R"({"packages": [{"id": "dev", "name": "Dev", "paper": "10x15",)"
                              R"( "items": [{"spec": "tr-biometric", "count": 40}]},)"
                              R"( {"id": "yok", "name": "Yok", "paper": "a9", "items": [{"spec": "tr-biometric", "count": 1}]}]})");
    const RunResult r = RunSelvano(env, {"--check-packages"});
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Out.rfind("dev        SIĞMIYOR: ", 0), 0u) << r.Out;
    EXPECT_NE(r.Out.find("\nyok        SIĞMIYOR: "), std::string::npos) << r.Out;
}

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
    EXPECT_TRUE(r.Out.empty()) << r.Out;
    EXPECT_NE(r.Err.find(GetParam().Option), std::string::npos) << r.Err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramBadLineTest,
                         ::testing::Values(BadLine{"SizeAlone", {"--size", "1920"}, "--size"},
                                           BadLine{"LogLast", {"--check-packages", "--log"}, "--log"},
                                           BadLine{"LogNotCreatable", {"--log", "/proc/yok/g.txt"}, "--log"},
                                           BadLine{"Unknown", {"--check-package"}, "--check-package"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ProgramTest, DesktopModeWithoutDisplayStopsWithAMessage) {
    SettingsEnv env;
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
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::string temp = env.Settings() + "/tampon/Selvano/2026/W51/TST-2651-01/tarif.json.~sv";
    selvano::testing::PutFile(temp, "{");

    const RunResult r = RunSelvano(env, {"--headless", "--no-lan", "--no-update", "--log", env.Settings() + "/l.txt"},
                                   {"SELVANO_TEST_EXIT=scored"});
    EXPECT_EQ(r.Code, 1) << r.Err;
    EXPECT_NE(r.Err.find("zaten çalışıyor"), std::string::npos) << r.Err;
    EXPECT_NE(ReadFile(env.Settings() + "/l.txt").find("zaten çalışıyor"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(temp));
    EXPECT_FALSE(std::filesystem::exists(env.Settings() + "/dizin"));
    ::close(fd);
}

}  // namespace
}  // namespace selvano

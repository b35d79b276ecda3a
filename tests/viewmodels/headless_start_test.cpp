// The whole desk program started headless on a folder of shared photos: ended
// by its test hook once every frame is scored, or walking through a whole
// job by itself (--auto) to the sheet.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "tests/archive/temp_dir.h"
#include "tests/support/carriers.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;

const fs::path kData = SELVANO_SHARED_DATA;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ProgramRun {
    int Code = -1;
    std::string Log;
    std::string Err;  // the program's standard error
};

// Runs Selvano headless under timeout with a fresh settings folder and home
// in root; returns its exit code and log.
ProgramRun RunHeadless(const testing::TempDir& root, const std::string& options, const std::string& env = {},
                       int limitSeconds = 120) {
    for (const char* folder : {"ayar", "run", "home"}) fs::create_directories(root.Path() / folder);
    fs::permissions(root.Path() / "run", fs::perms::owner_all);
    const fs::path log = root.Path() / "log.txt";
    // The card watcher polls the real mount roots: in a mount namespace of its
    // own they are empty, so a card other tests make there cannot take over.
    const bool isolate = ::geteuid() == 0 && std::system("unshare -m true >/dev/null 2>&1") == 0;
    const std::string prefix = isolate ? "unshare -m --propagation private sh -c 'mount -t tmpfs none /media && "
                                         "mkdir -p /run/media && mount -t tmpfs none /run/media && exec \"$@\"' sh "
                                       : "";
    const std::string command =
        prefix + "timeout " + std::to_string(limitSeconds) + " env SELVANO_HOME='" + (root.Path() / "ayar").string() +
        "' HOME='" + (root.Path() / "home").string() + "' XDG_CONFIG_HOME='" + (root.Path() / "home/.config").string() +
        "' SELVANO_MODELS='" + (kData / "models").string() + "' " + env + " XDG_RUNTIME_DIR='" +
        (root.Path() / "run").string() + "' QT_QPA_PLATFORM=offscreen '" SELVANO_EXE "' --headless --no-lan --log '" +
        log.string() + "' " + options + " >/dev/null 2>'" + (root.Path() / "stderr.txt").string() + "'";
    const int status = std::system(command.c_str());
    // The carrier the program started outlives it by design; the test's ends here.
    testing::EndCarriersOf((root.Path() / "ayar").string());
    return {WEXITSTATUS(status), ReadAll(log), ReadAll(root.Path() / "stderr.txt")};
}

std::pair<int, std::string> RunHeadless(const fs::path& folder) {
    testing::TempDir root;
    const ProgramRun run =
        RunHeadless(root, "--no-update --folder '" + folder.string() + "'", "SELVANO_TEST_EXIT=scored");
    return {run.Code, run.Log};
}

class HeadlessStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kData / "models" / "yunet") || !fs::exists(kData / "photos"))
            GTEST_SKIP() << "shared photos or models missing under " << kData;
    }
};

TEST_F(HeadlessStartTest, OnePersonsFramesEndRankedWithTheBestSelected) {
    testing::TempDir photos;
    // The same portrait twice: one person whatever the grouping thresholds.
    fs::copy_file(kData / "photos" / "fr_obama.jpg", photos.Path() / "fr_obama.jpg");
    fs::copy_file(kData / "photos" / "fr_obama.jpg", photos.Path() / "fr_obama_2.jpg");
    const auto [code, log] = RunHeadless(photos.Path());
    EXPECT_EQ(code, 0) << log;
    EXPECT_NE(log.find("] KART Klasör (" + photos.Path().filename().string() + "): "), std::string::npos) << log;
    EXPECT_NE(log.find("kart listesi 2 kare (0 eski gizli)"), std::string::npos) << log;
    EXPECT_NE(log.find("ilk kare ekranda "), std::string::npos) << log;
    const auto scored = log.find("TÜM KARELER PUANLI: ");
    ASSERT_NE(scored, std::string::npos) << log;
    EXPECT_NE(log.find("fr_obama.jpg:göster ", scored), std::string::npos) << log;
    EXPECT_NE(log.find("fr_obama_2.jpg:göster ", scored), std::string::npos) << log;
    EXPECT_NE(log.find("KARŞILAŞTIRMA HAZIR (sıralı, en iyisi seçili): kart→ ", scored), std::string::npos) << log;
    EXPECT_EQ(log.find("UI HATASI"), std::string::npos) << log;
}

// A FIFO opened for reading waits for a writer for ever, and the waiting
// program would hold the settings folder's lock: it is set aside instead.
TEST_F(HeadlessStartTest, AFifoInPlaceOfTheSettingsFileIsSetAsideAndTheRunEnds) {
    testing::TempDir root;
    fs::create_directories(root.Path() / "ayar");
    ASSERT_EQ(::mkfifo((root.Path() / "ayar" / "ayarlar.json").c_str(), 0600), 0);
    testing::TempDir photos;
    fs::copy_file(kData / "photos" / "fr_obama.jpg", photos.Path() / "fr_obama.jpg");
    const ProgramRun run =
        RunHeadless(root, "--no-update --folder '" + photos.Path().string() + "'", "SELVANO_TEST_EXIT=scored");
    EXPECT_EQ(run.Code, 0) << run.Log;
    EXPECT_NE(run.Log.find("ayarlar.json: düz bir dosya değil"), std::string::npos) << run.Log;
    bool setAside = false;
    for (const auto& e : fs::directory_iterator(root.Path() / "ayar"))
        setAside = setAside || (e.path().filename().string().starts_with("ayarlar-okunamadi-") && e.is_fifo());
    EXPECT_TRUE(setAside);
}

TEST_F(HeadlessStartTest, SeveralPersonsEndInTheGroups) {
    const auto [code, log] = RunHeadless(kData / "photos");
    EXPECT_EQ(code, 0) << log;
    const auto scored = log.find("TÜM KARELER PUANLI: ");
    ASSERT_NE(scored, std::string::npos) << log;
    EXPECT_NE(log.find("gruplama: ", scored), std::string::npos) << log;
    EXPECT_EQ(log.find("UI HATASI"), std::string::npos) << log;
}

// The shot names of a folder in the order of their numbers, without the
// size, theme and number.
std::vector<std::string> ShotNames(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> names;
    const std::regex shot(prefix + R"(-(\d\d)-(.+)\.png)");
    for (const std::string& f : files) {
        std::smatch m;
        if (std::regex_match(f, m, shot) && std::stoi(m[1]) == static_cast<int>(names.size()) + 1) names.push_back(m[2]);
    }
    EXPECT_EQ(names.size(), files.size()) << "shots not numbered 01.. in order";
    return names;
}

std::vector<fs::path> FilesEndingIn(const fs::path& root, const std::string& ending) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().string().ends_with(ending)) out.push_back(it->path());
    return out;
}

// Files of the job folders: in the buffer, or in the archive when the
// carrier has copied them there.
std::vector<fs::path> JobFilesEndingIn(const fs::path& root, const std::string& ending) {
    std::vector<fs::path> files = FilesEndingIn(root / "ayar" / "tampon", ending);
    for (const fs::path& p : FilesEndingIn(root / "home" / "Documents" / "Selvano", ending))
        if (p.string().find("/Cikti/") == std::string::npos) files.push_back(p);
    return files;
}

// The walk-through on one portrait twice (one person, so it starts in the
// compare step), saving the job as a PDF.
ProgramRun AutoRun(const testing::TempDir& root, const std::string& more = {}) {
    const fs::path photos = root.Path() / "kareler";
    fs::create_directories(photos);
    fs::copy_file(kData / "photos" / "fr_obama.jpg", photos / "fr_obama.jpg");
    fs::copy_file(kData / "photos" / "fr_obama.jpg", photos / "fr_obama_2.jpg");
    const ProgramRun run = RunHeadless(root,
                                       "--auto --shots '" + (root.Path() / "shots").string() +
                                           "' --output pdf --exit --no-update " + more + " --folder '" +
                                           photos.string() + "'",
                                       {}, 280);
    return run;
}

// The walk-through's pictures in order; the review shows only when a check
// asks for the operator.
std::vector<std::string> WalkShots(const testing::TempDir& root) {
    std::vector<std::string> names = ShotNames(root.Path() / "shots", "1366x768-acik");
    std::erase(names, "e2-isle");
    return names;
}

// Closed after the walk-through, with nothing from the layout on standard
// error while the window and its theme went away.
void ExpectClosedAfterTheRun(const ProgramRun& run) {
    const std::string& log = run.Log;
    const auto closing = log.find("otomatik çalıştırma bitti; kapanıyor");
    ASSERT_NE(closing, std::string::npos) << log;
    EXPECT_NE(log.find("kapanış; tepe bellek ", closing), std::string::npos) << log;
    EXPECT_EQ(log.find("UI HATASI"), std::string::npos) << log;
    std::istringstream lines(run.Err);
    int qml = 0;
    std::string first;
    for (std::string line; std::getline(lines, line);)
        if (line.find("qrc:/") != std::string::npos || line.find("TypeError") != std::string::npos ||
            line.find("QML") != std::string::npos) {
            if (qml++ == 0) first = line;
        }
    EXPECT_EQ(qml, 0) << "first: " << first;
}

TEST_F(HeadlessStartTest, AutomaticRunWalksThroughAJobToTheSheet) {
    testing::TempDir root;
    const ProgramRun run = AutoRun(root);
    EXPECT_EQ(run.Code, 0) << run.Log;
    EXPECT_EQ(WalkShots(root), (std::vector<std::string>{"e1-kareler", "e1-gozler-100", "e3-paket", "e4-bas", "bitti"}))
        << run.Log;
    // The sheet PDF lies in the job folder, the saved PDF in the output
    // folder.
    EXPECT_FALSE(JobFilesEndingIn(root.Path(), "/baski/biyo4_10x15_1x.pdf").empty()) << run.Log;
    EXPECT_EQ(FilesEndingIn(root.Path() / "home" / "Documents" / "Selvano" / "Cikti", ".pdf").size(), 1u) << run.Log;
    ExpectClosedAfterTheRun(run);
}

// After the walk-through, the job it made is reprinted to files and prepared
// for digital delivery, and the archive and settings windows photographed.
TEST_F(HeadlessStartTest, AutomaticRunWithExtraShots) {
    testing::TempDir root;
    const ProgramRun run = AutoRun(root, "--extra-shots");
    EXPECT_EQ(run.Code, 0) << run.Log;
    EXPECT_EQ(WalkShots(root), (std::vector<std::string>{"e1-kareler", "e1-gozler-100", "e3-paket", "e4-bas", "bitti",
                                                         "e5-arsiv", "e6-paketler", "e6-tasiyici", "e6-icag"}))
        << run.Log;
    EXPECT_NE(run.Log.find("otomatik tekrar baskı biyo4: True "), std::string::npos) << run.Log;
    EXPECT_NE(run.Log.find("otomatik dijital hazırlık: "), std::string::npos) << run.Log;
    const auto digital = JobFilesEndingIn(root.Path(), "_tr-biometric_standart.jpg");
    ASSERT_EQ(digital.size(), 1u) << run.Log;
    EXPECT_EQ(digital[0].parent_path().filename(), "otomatik");
    ExpectClosedAfterTheRun(run);
}

}  // namespace
}  // namespace selvano

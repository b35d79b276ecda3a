// The whole desk program started headless on a folder of shared photos, ended
// by its test hook once every frame is scored.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/archive/temp_dir.h"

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

// Runs Selvano under timeout on the folder; returns its exit code and log.
std::pair<int, std::string> RunHeadless(const fs::path& folder) {
    testing::TempDir root;
    fs::create_directories(root.Path() / "ayar");
    fs::create_directories(root.Path() / "run");
    fs::permissions(root.Path() / "run", fs::perms::owner_all);
    const fs::path log = root.Path() / "log.txt";
    // The card watcher polls the real mount roots: in a mount namespace of its
    // own they are empty, so a card other tests make there cannot take over.
    const bool isolate = ::geteuid() == 0 && std::system("unshare -m true >/dev/null 2>&1") == 0;
    const std::string prefix = isolate ? "unshare -m --propagation private sh -c 'mount -t tmpfs none /media && "
                                         "mkdir -p /run/media && mount -t tmpfs none /run/media && exec \"$@\"' sh "
                                       : "";
    const std::string command = prefix + "timeout 120 env SELVANO_HOME='" + (root.Path() / "ayar").string() +
                                "' SELVANO_MODELS='" + (kData / "models").string() +
                                "' SELVANO_TEST_EXIT=scored XDG_RUNTIME_DIR='" + (root.Path() / "run").string() +
                                "' QT_QPA_PLATFORM=offscreen '" SELVANO_EXE
                                "' --headless --no-lan --no-update --log '" + log.string() + "' --folder '" +
                                folder.string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return {WEXITSTATUS(status), ReadAll(log)};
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

TEST_F(HeadlessStartTest, SeveralPersonsEndInTheGroups) {
    const auto [code, log] = RunHeadless(kData / "photos");
    EXPECT_EQ(code, 0) << log;
    const auto scored = log.find("TÜM KARELER PUANLI: ");
    ASSERT_NE(scored, std::string::npos) << log;
    EXPECT_NE(log.find("gruplama: ", scored), std::string::npos) << log;
    EXPECT_EQ(log.find("UI HATASI"), std::string::npos) << log;
}

}  // namespace
}  // namespace selvano

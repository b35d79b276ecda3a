/*
 * Runs MoverService against a fake systemctl, so no real user service is touched. The fixture
 * writes that script into a temporary folder, puts it first on PATH and points XDG_CONFIG_HOME
 * into the same folder, where the unit file then lands. A test steers the script through FAKE_*
 * variables, calls MoverService and compares the returned status, the unit file and the log of
 * commands. The log shows both their order and, when it does not exist, that none was run. Env
 * undoes the variable changes when a test ends.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/mount_table.h"
#include "archive/mover_service.h"
#include "tests/archive/temp_dir.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadText(const fs::path& p) { return selvano::testing::ReadFile(p.string()); }

// Sets environment variables for one test and puts the old values back.
class Env {
public:
    // An empty optional removes the variable. The old value is copied before the change, because
    // the pointer from getenv may not survive setenv.
    void Set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = ::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ~Env() {
        // Newest first, so that a name set twice ends at its first value. If X was unset and then
        // set to "a" and "b", the saved values are unset and "a"; going backwards restores "a" and
        // then removes X.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A systemctl first on PATH that logs its arguments and answers as told by
// FAKE_* variables.
class MoverServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path bin = dir_.Path() / "bin";
        fs::create_directories(bin);
        // The script logs its arguments before anything else, so failing calls are logged too.
        // With FAKE_SLEEP it starts a background child, stores that child's pid in the named file
        // and hangs. The stream is a temporary, closed at the end of this statement, so the script
        // is complete before it is run.
        std::ofstream(bin / "systemctl") << R"(#!/bin/sh
echo "$*" >> "$FAKE_LOG"
if [ -n "$FAKE_SLEEP" ]; then
  sleep 300 &
  echo $! > "$FAKE_SLEEP"
  sleep 300
fi
case "$*" in
  *"enable --now"*) if [ -n "$FAKE_ENABLE_FAIL" ]; then echo "Failed to enable unit: bozuk" >&2; exit 1; fi ;;
  *is-active*) echo "${FAKE_ACTIVE:-active}"; [ "${FAKE_ACTIVE:-active}" = active ] || exit 3 ;;
  *is-enabled*) if [ -n "$FAKE_DISABLED" ]; then echo disabled; exit 1; fi; echo enabled ;;
esac
exit 0
)";
        fs::permissions(bin / "systemctl", fs::perms(0755));
        // The old PATH stays behind the fake's folder because the script itself needs sleep from
        // there.
        env_.Set("PATH", bin.string() + ":" + ::getenv("PATH"));
        env_.Set("XDG_CONFIG_HOME", (dir_.Path() / "config").string());
        env_.Set("FAKE_LOG", Log().string());
        // The space in the folder name makes the install tests cover quoting in the unit file.
        carrier_ = dir_.Path() / "uygulama dizini" / "selvano-tasiyici";
        fs::create_directories(carrier_.parent_path());
        std::ofstream(carrier_) << "#!/bin/sh\n";
    }
    fs::path Log() const { return dir_.Path() / "systemctl.log"; }
    // Must match the path that MoverService derives from the XDG_CONFIG_HOME set above.
    fs::path Unit() const { return dir_.Path() / "config" / "systemd" / "user" / "selvano-tasiyici.service"; }

    selvano::testing::TempDir dir_;
    // Declared after dir_ and so destroyed before it: the variables stop pointing into the folder
    // before dir_ goes.
    Env env_;
    fs::path carrier_;
};

TEST_F(MoverServiceTest, PlanFollowsTheSettingsFolderRule) {
    struct Case {
        std::optional<std::string> Xdg;
        std::string Want;
    };
    // Only an absolute XDG_CONFIG_HOME counts. Unset, empty and relative values all fall back to
    // .config under the home folder.
    const Case cases[] = {
        {std::nullopt, "/home/studio/.config/systemd/user/selvano-tasiyici.service"},
        {"", "/home/studio/.config/systemd/user/selvano-tasiyici.service"},
        {"goreli/ayar", "/home/studio/.config/systemd/user/selvano-tasiyici.service"},
        {"/srv/ayar", "/srv/ayar/systemd/user/selvano-tasiyici.service"},
    };
    for (const Case& c : cases) {
        // Lives for one case, so the fixture's own value is back before the next case and after
        // the loop.
        Env env;
        env.Set("XDG_CONFIG_HOME", c.Xdg);
        EXPECT_EQ(MoverService::Plan("/opt/selvano/selvano-tasiyici", "/home/studio").FilePath, c.Want)
            << c.Xdg.value_or("(unset)");
    }
    // The space shows that ExecStart is quoted while WorkingDirectory is written bare.
    const ServicePlan plan = MoverService::Plan("/opt/Selvano Studio/selvano-tasiyici", "/home/studio");
    EXPECT_EQ(plan.Kind, "Linux systemd --user birimi");
    EXPECT_EQ(plan.FileContent,
              "[Unit]\nDescription=Selvano taşıyıcı (yerel tampon → arşiv kökü)\n\n[Service]\n"
              "ExecStart=\"/opt/Selvano Studio/selvano-tasiyici\"\nWorkingDirectory=/opt/Selvano Studio\n"
              "Restart=on-failure\nRestartSec=30\n\n[Install]\nWantedBy=default.target");
    // Each command is a list of arguments, not a shell line, so it needs no quoting.
    EXPECT_EQ(plan.UninstallCommands,
              (std::vector<std::vector<std::string>>{{"systemctl", "--user", "disable", "--now", "selvano-tasiyici.service"}}));
}

TEST_F(MoverServiceTest, InstallWritesTheUnitAndEnablesIt) {
    // A relative path is written as the absolute one.
    const fs::path cwd = fs::current_path();
    // The working folder belongs to the whole process, so it is put back right after the call,
    // before any check.
    fs::current_path(carrier_.parent_path());
    const ServiceStatus status = MoverService::Install("./selvano-tasiyici");
    fs::current_path(cwd);
    EXPECT_EQ(status, (ServiceStatus{true, true, "systemd --user", "active"}));
    // daemon-reload has to come first, so that systemd knows the new unit file before enabling it.
    // The last two calls collect the returned status.
    EXPECT_EQ(ReadText(Log()),
              "--user daemon-reload\n--user enable --now selvano-tasiyici.service\n"
              "--user is-active selvano-tasiyici.service\n--user is-enabled selvano-tasiyici.service\n");
    EXPECT_EQ(ReadText(Unit()), MoverService::Plan(carrier_.string()).FileContent);

    fs::remove(Log());
    // The fake now exits with 3, as for a stopped unit. That is an answer and not an error: the
    // service still counts as installed and the printed word becomes Detail.
    env_.Set("FAKE_ACTIVE", "inactive");
    EXPECT_EQ(MoverService::Status(), (ServiceStatus{true, false, "systemd --user", "inactive"}));
    // The fake keeps no state, so disabling has to be simulated before Uninstall asks for the
    // status.
    env_.Set("FAKE_DISABLED", "1");
    // Drops the lines of the Status call, since the log is compared from its beginning below.
    fs::remove(Log());
    EXPECT_EQ(MoverService::Uninstall(),
              (ServiceStatus{false, false, "", "kurulu değil — uygulama açıkken başlatılır"}));
    EXPECT_FALSE(fs::exists(Unit()));
    // rfind with position 0 tests for a prefix: the unit is disabled before the reload, and
    // whatever follows is-active is left open.
    EXPECT_EQ(ReadText(Log()).rfind("--user disable --now selvano-tasiyici.service\n--user daemon-reload\n--user is-active", 0),
              0u);
}

TEST_F(MoverServiceTest, AFailingEnableNamesEveryCommandRun) {
    env_.Set("FAKE_ENABLE_FAIL", "1");
    const ServiceStatus status = MoverService::Install(carrier_.string());
    // Detail lists each command with its exit code, the successful reload included, and ends with
    // what the failing one wrote to stderr.
    EXPECT_EQ(status.Detail,
              "kurulum hatası: systemctl --user daemon-reload → 0; systemctl --user enable --now "
              "selvano-tasiyici.service → 1; Failed to enable unit: bozuk");
}

TEST_F(MoverServiceTest, MissingOrTemporaryCarrierWritesNothing) {
    EXPECT_EQ(MoverService::Install((dir_.Path() / "yok").string()),
              (ServiceStatus{false, false, "", "taşıyıcı bulunamadı: " + (dir_.Path() / "yok").string()}));

    // The program inside an AppImage's FUSE mount in the temporary folder.
    const fs::path mount = dir_.Path() / ".mount_SelvanoX";
    const fs::path inside = mount / "usr" / "bin" / "selvano-tasiyici";
    fs::create_directories(inside.parent_path());
    std::ofstream(inside) << "#!/bin/sh\n";
    // A made-up mount table with the root disk and a FUSE mount at the carrier's folder. Together
    // with TMPDIR below, this makes the carrier look like a program that vanishes when the
    // AppImage closes.
    std::ofstream(dir_.Path() / "mountinfo")
        << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        << "90 22 0:50 / " << mount.string() << " ro - fuse.Selvano.AppImage Selvano.AppImage ro\n";
    env_.Set("TMPDIR", dir_.Path().string());
    MountTable::SetSource((dir_.Path() / "mountinfo").string());
    const ServiceStatus status = MoverService::Install(inside.string());
    // The source is set through a static call and would outlast this test, so it is reset before
    // the checks.
    MountTable::SetSource("");
    EXPECT_FALSE(status.Installed);
    EXPECT_EQ(status.Detail.rfind("taşıyıcı geçici bir konumda", 0), 0u) << status.Detail;
    EXPECT_FALSE(fs::exists(Unit()));
    // Without a log systemctl was never called: the refusal comes before any command.
    EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(MoverServiceTest, AControlCharacterInThePathWritesNothing) {
    // The newline would put ExecStartPre on a line of its own in the unit file. The slashes in the
    // text make nested folders, hence create_directories.
    const fs::path odd = dir_.Path() / "satir\nExecStartPre=/bin/false" / "selvano-tasiyici";
    fs::create_directories(odd.parent_path());
    std::ofstream(odd) << "#!/bin/sh\n";
    const ServiceStatus status = MoverService::Install(odd.string());
    EXPECT_EQ(status, (ServiceStatus{false, false, "", "taşıyıcının yolunda denetim karakteri var, hizmet kurulamaz"}));
    EXPECT_FALSE(fs::exists(Unit()));
    EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(MoverServiceTest, RunReportsAMissingProgram) {
    const auto [text, code] = MoverService::Run("selvano-boyle-bir-program-yok", {}, 1000);
    // -2 means the program could not be started, as opposed to -1 for one stopped at the time
    // limit.
    EXPECT_EQ(code, -2);
    EXPECT_FALSE(text.empty());
}

// The fake and its child each sleep 300 s, so the call can only end by the limit. This test
// therefore takes at least 15 s.
TEST_F(MoverServiceTest, AHangingCommandIsKilledWithItsChildrenAfterFifteenSeconds) {
    const fs::path pidFile = dir_.Path() / "child.pid";
    env_.Set("FAKE_SLEEP", pidFile.string());
    const auto start = std::chrono::steady_clock::now();
    const auto [text, code] = MoverService::Run("systemctl", {"--user", "daemon-reload"}, MoverService::LimitMs);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(text, "zaman aşımı");
    EXPECT_EQ(code, -1);
    EXPECT_GE(took, 15s);
    // The upper bound shows that Run does not go on waiting for the background child once the
    // limit has passed.
    EXPECT_LT(took, 20s);
    const pid_t child = std::stoi(ReadText(pidFile));
    // Killed, and reaped by init once orphaned.
    bool gone = false;
    // Waits up to 2 s (200 times 10 ms), as an orphan disappears only once it has been reaped.
    for (int i = 0; i < 200 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string line;
        // An unreadable stat file means the process is gone. In that file the state letter follows
        // the name in parentheses, and Z is a process already dead but not yet reaped, which
        // counts as killed.
        gone = !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "the fake's child " << child << " still runs";
}

}  // namespace
}  // namespace selvano

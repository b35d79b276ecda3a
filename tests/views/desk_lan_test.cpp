// Two desk programs in two network namespaces joined by a veth pair, with
// LAN numbering on: each runs the real main window (DeskWindow over its own
// composition root and settings folder) in a child process of this test,
// which re-runs this binary inside the namespace. The children report what
// their status bar and notice bar show; the test partitions and joins the
// link in between.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/host/lan_service.h"
#include "tests/network/netns_support.h"
#include "tests/views/desk_fixture.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::DeskFixture;
using test::Eventually;

// Set in the children: the folder of the run and the child's number.
constexpr const char* RoleVariable = "SELVANO_DESK_LAN";
constexpr const char* StudioKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

void WriteFile(const fs::path& path, const std::string& text) {
    const fs::path part = path.string() + ".yazim";
    {
        std::ofstream out(part, std::ios::trunc);
        out << text;
    }
    fs::rename(part, path);
}

std::vector<std::string> Lines(const fs::path& path) {
    std::istringstream in(test::ReadText(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What a child's main window shows: the LAN status text, the notice bar's
// text and whether the notice bar is drawn.
struct DeskView {
    std::string Lan;
    std::string Notice;
    bool NoticeVisible = false;
};

DeskView ReadShown(const fs::path& path) {
    const std::vector<std::string> lines = Lines(path);
    DeskView s;
    if (lines.size() >= 3) {
        s.Lan = lines[0];
        s.Notice = lines[1];
        s.NoticeVisible = lines[2] == "1";
    }
    return s;
}

class DeskLan : public DeskFixture {
protected:
    // One desk: starts the main window, reports it, takes a job number when
    // told to, and runs until told to stop.
    void RunDesk(const fs::path& run, const std::string& me) {
        AppSettings settings = AppSettings::Load();
        settings.LanKey = StudioKey;
        settings.Save();
        Start({.Lan = true});
        const std::shared_ptr<LanService> lan = services_->Lan();
        ASSERT_TRUE(lan) << services_->LanMessage().value_or("");
        QQuickItem* banner = Item(QStringLiteral("Banner"));
        ASSERT_NE(banner, nullptr);
        std::string reported;
        bool reserved = false;
        bool shot = false;
        const auto deadline = std::chrono::steady_clock::now() + 240s;
        while (!fs::exists(run / "dur") && std::chrono::steady_clock::now() < deadline) {
            QTest::qWait(50);
            if (!reserved && fs::exists(run / (me + ".al"))) {
                // The job number as a new job takes it, recorded and committed.
                const JobNumber no = services_->ReserveNumber();
                const std::shared_ptr<JobArchive> archive = services_->Archive();
                ASSERT_TRUE(archive);
                const auto created = archive->CreateJob(no.ToString(), std::nullopt, std::nullopt);
                lan->Committed(no.ToString(), JobArchive::RelFolder(created.first), std::nullopt);
                WriteFile(run / (me + ".alindi"), no.ToString());
                reserved = true;
            }
            const std::string now = vm().LanText().toStdString() + "\n" + vm().BannerText().toStdString() + "\n" +
                                    (banner->isVisible() ? "1" : "0") + "\n";
            if (now != reported) {
                WriteFile(run / (me + ".durum"), now);
                reported = now;
            }
            if (!shot && vm().BannerText().startsWith(QStringLiteral("İş numarası değişti")) && banner->isVisible()) {
                QTest::qWait(50);
                shot = desk_->Window().Grab().save(test::ShotsDir() +
                                                   QStringLiteral("/masa-ic-ag-iki-bilgisayar-%1.png")
                                                       .arg(QString::fromStdString(me)));
            }
        }
    }
};

// A child process running this test as desk `me` inside namespace ns.
class Desk {
public:
    Desk(const std::string& ns, const fs::path& run, const std::string& me) {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string filter =
            std::string("--gtest_filter=") + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
            "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string role = run.string() + ":" + me;
        const std::string log = (run / (me + ".log")).string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv(RoleVariable, role.c_str(), 1);
            if (FILE* out = std::freopen(log.c_str(), "w", stdout)) ::dup2(::fileno(out), 2);
            ::execlp("ip", "ip", "netns", "exec", ns.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Desk() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    bool Running() {
        if (exited_) return false;
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
        return !exited_;
    }
    // The exit status once it ended by itself within the limit, else -1.
    int Wait(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
        return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
};

// Waits on a condition of the files the desks write, while both run.
bool WaitFor(const std::function<bool()>& condition, Desk& a, Desk& b, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end || !a.Running() || !b.Running()) return condition();
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Both status bars name the LAN as running with the other computer on it;
// two computers that took the same number while the link was down are told
// apart once it is up again: the later one's notice bar shows the new number.
TEST_F(DeskLan, TwoDesksShowTheLanAndTheRenumbering) {
    if (const char* role = std::getenv(RoleVariable)) {
        const std::string text(role);
        const std::size_t colon = text.rfind(':');
        RunDesk(text.substr(0, colon), text.substr(colon + 1));
        return;
    }
    if (!QFile::exists(QStringLiteral(SELVANO_SHARED_DATA "/photos/fr_obama.jpg")))
        GTEST_SKIP() << "shared photos missing";
    netns::Namespaces spaces;
    std::string ns[2];
    for (int i = 0; i < 2; ++i)
        if (!spaces.Add(static_cast<char>('m' + i), ns[i]))
            GTEST_SKIP() << "cannot create network namespaces (needs root and iproute2)";
    const std::string id = std::to_string(getpid());
    const std::string dev[2] = {"svma" + id, "svmb" + id};
    const auto link = [&](const std::string& state) {
        for (int i = 0; i < 2; ++i) {
            if (netns::Ip("-n " + ns[i] + " link set " + dev[i] + " " + state) != 0) return false;
            // Routes through a link go with it when it goes down.
            if (state == "up") netns::Ip("-n " + ns[i] + " route replace 224.0.0.0/4 dev " + dev[i]);
        }
        return state != "up" || (netns::WaitRunning(ns[0], dev[0]) && netns::WaitRunning(ns[1], dev[1]));
    };
    const std::vector<std::string> steps = {
        "-n " + ns[0] + " link add " + dev[0] + " type veth peer name " + dev[1] + " netns " + ns[1],
        "-n " + ns[0] + " addr add 10.248.0.1/24 dev " + dev[0],
        "-n " + ns[1] + " addr add 10.248.0.2/24 dev " + dev[1],
        "-n " + ns[0] + " link set lo up",
        "-n " + ns[1] + " link set lo up",
    };
    for (const auto& step : steps)
        if (netns::Ip(step) != 0) GTEST_SKIP() << "cannot set up the test network: ip " << step;
    if (!link("up")) GTEST_SKIP() << "test link did not come up";

    const fs::path run = env_.Root() / "masalar";
    fs::create_directories(run);
    const auto shown = [&](int i) { return ReadShown(run / (std::to_string(i) + ".durum")); };
    const auto logs = [&] {
        return "\n--- masa 0 ---\n" + test::ReadText(run / "0.log") + "\n--- masa 1 ---\n" + test::ReadText(run / "1.log");
    };
    Desk a(ns[0], run, "0"), b(ns[1], run, "1");
    const auto stop = [&] {
        WriteFile(run / "dur", "");
        EXPECT_EQ(a.Wait(60s), 0) << logs();
        EXPECT_EQ(b.Wait(60s), 0) << logs();
    };

    // Each status bar follows its service until it sees the other computer.
    const bool both = WaitFor([&] { return shown(0).Lan == "İç ağ: 1 bilgisayar" && shown(1).Lan == "İç ağ: 1 bilgisayar"; },
                              a, b, 120s);
    if (!both) {
        ADD_FAILURE() << "status bars: \"" << shown(0).Lan << "\", \"" << shown(1).Lan << "\"" << logs();
        return stop();
    }

    // The link goes down; each takes a number, the second a moment later.
    ASSERT_TRUE(link("down"));
    std::string numbers[2];
    for (int i = 0; i < 2; ++i) {
        const fs::path done = run / (std::to_string(i) + ".alindi");
        WriteFile(run / (std::to_string(i) + ".al"), "");
        if (!WaitFor([&] { return fs::exists(done); }, a, b, 60s)) {
            ADD_FAILURE() << "desk " << i << " took no number" << logs();
            return stop();
        }
        numbers[i] = test::ReadText(done);
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(numbers[0], numbers[1]);

    // Joined again, the later number moves and its desk says so.
    ASSERT_TRUE(link("up"));
    const bool told = WaitFor([&] {
        const DeskView s = shown(1);
        return s.NoticeVisible && s.Notice.rfind("İş numarası değişti: " + numbers[1] + " → ", 0) == 0;
    }, a, b, 180s);
    EXPECT_TRUE(told) << "notice bar of the second desk: \"" << shown(1).Notice << "\"" << logs();
    EXPECT_EQ(shown(0).Notice.find("İş numarası değişti"), std::string::npos) << shown(0).Notice;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(shown(i).Lan, "İç ağ: 1 bilgisayar") << i;
    stop();
}

}  // namespace
}  // namespace selvano

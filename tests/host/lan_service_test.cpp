/*
 * Starts LanService as several computers within one process and checks the key, the identity, the
 * job numbers and the announcements they share. The start and key tests need no peer. LanPair
 * joins two services by unicast on the loop-back, each with its own index over one archive root,
 * while LanNamespaces puts them in two network namespaces to use real multicast. What arrives from
 * the other computer comes late, so those checks poll through Eventually. Services are disposed in
 * TearDown, before the archives they reach through a callback go away.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "app/host/lan_service.h"
#include "archive/archive_root.h"
#include "archive/atomic_file.h"
#include "archive/job_tarif.h"
#include "core/base/errors.h"
#include "tests/host/settings_env.h"
#include "tests/network/netns_support.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using selvano::testing::SettingsEnv;

std::string ReadText(const fs::path& p) { return selvano::testing::ReadFile(p.string()); }

// Keeps the permission bits alone, so that the result compares with an octal literal such as 0600.
unsigned Mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Tries the condition at once and then every 20 ms. It is tried once more after the last sleep, so
// a condition that turns true just at the limit still counts.
template <class F>
bool Eventually(F condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A UDP port of the loop-back that nobody holds at this moment.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0, which makes bind pick a free one; getsockname then writes the chosen port
    // back into this struct.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(fd);
    // The socket is closed by now, so the number is a hint and not a reservation: another process,
    // or the next call, may get the same port.
    return ntohs(a.sin_port);
}

// Unicast on the loop-back between this process's services, never the
// studio's multicast group.
UdpTransportOptions Loopback(int port, std::vector<int> peers = {}) {
    UdpTransportOptions o;
    o.Port = port;
    o.UseMulticast = false;
    o.JoinAllInterfaces = false;
    o.BindAddress = "127.0.0.1";
    // Each peer is another service of this process, told apart by its port alone because all share
    // one address.
    for (int p : peers) o.UnicastTargets.push_back({"127.0.0.1", p});
    return o;
}

// Gives each computer an index and a buffer under its own folder. Without a root the archive knows
// nothing of a shared one, and two computers can agree on numbers over the network only.
ArchiveOptions ArchiveIn(const fs::path& dir, const std::optional<std::string>& root = std::nullopt) {
    ArchiveOptions o;
    o.IndexDir = (dir / "dizin").string();
    o.BufferDir = (dir / "tampon").string();
    o.Root = root;
    o.Studio = "ABC";
    return o;
}

TEST(LanServiceStart, FirstStartMakesKeyAndIdentityThatLaterStartsKeep) {
    SettingsEnv env;
    // Opened to others first, so that the 0700 expected below proves that starting closes the
    // folder.
    fs::permissions(env.Settings(), fs::perms(0755));
    AppSettings settings;
    settings.StudioCode = "ABC";
    LanServiceStartup startup{env.Settings(), {}, Loopback(FreePort())};
    auto first = LanService::TryStart(settings, startup);
    ASSERT_TRUE(first.Service) << first.Message.value_or("");
    EXPECT_EQ(first.Message, std::nullopt);
    ASSERT_TRUE(settings.LanKey);
    // 32 bytes in Base64: 11 groups of 4 characters, the last one padded.
    EXPECT_EQ(settings.LanKey->size(), 44u);
    // Reads the file again, which shows that the new key was saved and not just set in memory.
    EXPECT_EQ(AppSettings::Load().LanKey, settings.LanKey);
    // The key lives in the settings file: private file in a private folder.
    EXPECT_EQ(Mode(env.File()), 0600u);
    EXPECT_EQ(Mode(env.Settings()), 0700u);
    const std::string id = ReadText(fs::path(env.Settings()) / "pc-kimligi.txt");
    EXPECT_EQ(id, first.Service->PcId().ToString());
    EXPECT_EQ(first.Service->Short(), "İç ağ: tek bilgisayar");
    const std::string describe = first.Service->Describe();
    // rfind from position 0 compares the beginning only; the port that follows differs from run to
    // run.
    EXPECT_EQ(describe.rfind("Bu bilgisayar " + id.substr(0, 8) + " · UDP 239.255.47.215:", 0), 0u) << describe;
    // The second start uses the same port and needs it free.
    first.Service->Dispose();

    const std::string key = *settings.LanKey;
    auto second = LanService::TryStart(settings, startup);
    ASSERT_TRUE(second.Service);
    EXPECT_EQ(*settings.LanKey, key);
    EXPECT_EQ(second.Service->PcId().ToString(), id);
    second.Service->Dispose();

    // A file without an identifier stays as it is; each start draws anew.
    AtomicFile::WriteAllText((fs::path(env.Settings()) / "pc-kimligi.txt").string(), "abc");
    auto third = LanService::TryStart(settings, startup);
    // The third service is still running and holds the port in startup, so the fourth gets one of
    // its own.
    auto fourth = LanService::TryStart(settings, LanServiceStartup{env.Settings(), {}, Loopback(FreePort())});
    ASSERT_TRUE(third.Service && fourth.Service);
    EXPECT_NE(third.Service->PcId(), fourth.Service->PcId());
    EXPECT_EQ(ReadText(fs::path(env.Settings()) / "pc-kimligi.txt"), "abc");
}

TEST(LanServiceStart, OffOrBadKeyLeavesNoService) {
    SettingsEnv env;
    AppSettings settings;
    settings.LanJobNumbers = false;
    LanServiceStartup startup{env.Settings(), {}, Loopback(FreePort())};
    auto off = LanService::TryStart(settings, startup);
    EXPECT_FALSE(off.Service);
    EXPECT_EQ(off.Message, "İç ağ numara paylaşımı kapalı (Ayarlar).");

    settings.LanJobNumbers = true;
    // The asterisk and the Turkish letter are outside the Base64 alphabet, so decoding fails
    // before the length matters.
    settings.LanKey = "bu*base64*değil";
    auto bad = LanService::TryStart(settings, startup);
    EXPECT_FALSE(bad.Service);
    EXPECT_EQ(bad.Message, "İç ağ başlatılamadı: iç ağ anahtarı geçerli bir Base64 metni değil — numaralar yalnız bu "
                           "bilgisayarda verilir.");
}

TEST(LanServiceKey, TypedKeyIsCheckedAndSaved) {
    SettingsEnv env;
    AppSettings settings;
    const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    // The same key as it might be copied from paper or a message: blanks at both ends, one inside
    // and a line break. All of them are dropped before the key is checked and stored.
    LanService::SetKeyText(settings, " AAECAwQFBgcICQoL\nDA0ODxAREhMUFRYX GBkaGxwdHh8= ");
    EXPECT_EQ(settings.LanKey, key);
    EXPECT_EQ(LanService::KeyText(settings), key);
    EXPECT_EQ(AppSettings::Load().LanKey, key);
    // Well-formed Base64 is not enough. 8 characters give 6 bytes, and 48 with two pads give 34,
    // where a key has 32; the last text has letters outside the alphabet.
    for (const char* wrong : {"", "AAECAwQF", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8fIA==", "ÄÄ=="})
        EXPECT_THROW(LanService::SetKeyText(settings, wrong), ArgumentError) << wrong;
    // A refused text leaves the earlier key in place.
    EXPECT_EQ(settings.LanKey, key);
}

TEST(LanServiceKey, ComputersOfOneArchiveRootShareTheKey) {
    SettingsEnv env;
    const fs::path root = env.Root() / "arsiv";
    const ArchiveIdentity identity = ArchiveRoot::Init(root.string(), "ABC");
    std::vector<std::string> keys;
    // Each round has a separate settings folder and no peers, so the archive root is the one place
    // where the second computer can find the first one's key.
    for (int i = 0; i < 2; ++i) {
        AppSettings settings;
        settings.ArchiveRoot = root.string();
        settings.ArchiveId = identity.Id;
        auto started = LanService::TryStart(settings, {(env.Root() / ("pc" + std::to_string(i))).string(), {},
                                                       Loopback(FreePort())});
        ASSERT_TRUE(started.Service) << started.Message.value_or("");
        keys.push_back(*settings.LanKey);
    }
    EXPECT_EQ(keys[0], keys[1]);
    // The first start to find no shared key leaves its own in the archive's base folder as plain
    // text, the same text that the settings hold.
    EXPECT_EQ(ReadText(root / ArchiveRoot::BaseName / LanService::SharedKeyFileName), keys[0]);
    // A typed key is never replaced by the archive's.
    AppSettings typed;
    typed.ArchiveRoot = root.string();
    typed.LanKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    auto started = LanService::TryStart(typed, {(env.Root() / "pc2").string(), {}, Loopback(FreePort())});
    ASSERT_TRUE(started.Service);
    EXPECT_EQ(typed.LanKey, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
}

// Two computers on the loop-back, each with its own index over one archive.
class LanPair : public ::testing::Test {
protected:
    // Builds both computers in turn. An ASSERT that fails here ends SetUp and keeps the test body
    // from running, while TearDown still runs; that is why it checks for null.
    void SetUp() override {
        root_ = env_.Root() / "arsiv";
        identity_ = ArchiveRoot::Init(root_.string(), "ABC");
        const int a = FreePort();
        // FreePort releases its port before it returns, so two calls can give the same one; the
        // loop below draws until they differ.
        int b = FreePort();
        while (b == a) b = FreePort();
        for (int i = 0; i < 2; ++i) {
            const fs::path pc = env_.Root() / ("pc" + std::to_string(i));
            archives_[i] = JobArchive::Open(ArchiveIn(pc, root_.string()), {}, false, false);
            AppSettings settings;
            settings.StudioCode = "ABC";
            settings.LanKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
            // The service asks for its archive through this callback, which reads the fixture's
            // member. The two port lists cross over: computer 0 listens on a and sends to b,
            // computer 1 the reverse.
            LanServiceStartup startup{pc.string(), [this, i] { return archives_[i]; },
                                      i == 0 ? Loopback(a, {b}) : Loopback(b, {a}), 100ms};
            auto started = LanService::TryStart(settings, startup);
            ASSERT_TRUE(started.Service) << started.Message.value_or("");
            lan_[i] = started.Service;
        }
    }
    void TearDown() override {
        for (auto& l : lan_)
            if (l) l->Dispose();
    }

    // Declared first and so destroyed last: the folders outlive the archives and services that
    // have files in them.
    SettingsEnv env_;
    fs::path root_;
    ArchiveIdentity identity_;
    std::shared_ptr<JobArchive> archives_[2];
    std::shared_ptr<LanService> lan_[2];
};

TEST_F(LanPair, CommitAnnouncesAndTheOtherIndexesOnceTheFolderArrives) {
    // Atomic because Changed can be raised on a thread of the service while the test reads the
    // count.
    std::atomic<int> changed = 0;
    lan_[1]->Changed.Subscribe([&] { ++changed; });
    const JobNumber no = lan_[0]->Reserve(*archives_[0]);
    EXPECT_TRUE(archives_[0]->NumberState(no.Week, no.Seq));
    const auto [record, folder] = archives_[0]->CreateJob(no.ToString(), std::nullopt, std::nullopt);
    const std::string rel = JobArchive::RelFolder(record);

    // A sub-job commits its parent's number and announces itself; the
    // folder is not in the archive yet.
    lan_[0]->Committed(no.ToString() + "-2", rel, identity_.Id);
    // Waits for the announcement to arrive before the next line looks at the index; otherwise a
    // zero there could mean that nothing had come yet.
    ASSERT_TRUE(Eventually([&] { return lan_[1]->PendingCount() == 1; }));
    EXPECT_EQ(lan_[1]->IndexedFromLan(), 0);
    // Announcements of another archive and paths out of the base are never indexed.
    lan_[0]->Committed(no.ToString(), rel, std::string("00000000-0000-0000-0000-000000000000"));
    lan_[0]->Committed(no.ToString(), "../" + rel, identity_.Id);
    lan_[0]->Committed(no.ToString(), "/" + rel, identity_.Id);

    // The carrier copies the folder: the next retry indexes it.
    fs::create_directories(root_ / ArchiveRoot::BaseName / rel);
    fs::copy(folder, root_ / ArchiveRoot::BaseName / rel, fs::copy_options::recursive);
    // One and no more: the three announcements sent after the first must add nothing, even though
    // the folder they point at now exists.
    ASSERT_TRUE(Eventually([&] { return lan_[1]->IndexedFromLan() == 1; }));
    // The announcement carried the number with -2, but the row is found under the top-level number
    // that the folder was created with.
    const auto row = archives_[1]->Get(no.ToString());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Location, "arsiv");
    EXPECT_GE(changed.load(), 1);
    EXPECT_TRUE(Eventually([&] { return lan_[1]->PendingCount() <= 1; }));
    EXPECT_EQ(lan_[1]->Short(), "İç ağ: 1 bilgisayar");
    const auto lines = lan_[1]->PeerLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 8), lan_[0]->PcId().ToString().substr(0, 8));
    // The address in a field of 22 characters, then the local clock time.
    EXPECT_EQ(lines[0].substr(8, 12), "  127.0.0.1:") << lines[0];
    // Column 32: 8 characters of the identifier, 2 blanks and the address field of 22.
    EXPECT_EQ(lines[0].find(" son görülme "), 8u + 2 + 22) << lines[0];

    // A sub-job's number is never released; the top-level number is.
    EXPECT_NO_THROW(lan_[0]->Released(no.ToString() + "-2"));
    // A second number that gets no job, so that it can be given back. The first one already has a
    // job.
    const JobNumber other = lan_[0]->Reserve(*archives_[0]);
    EXPECT_NO_THROW(lan_[0]->Released(other.ToString()));
    // Giving a number back ends the reservation, so committing it afterwards is an error and not a
    // silent success.
    EXPECT_THROW(lan_[0]->Committed(other.ToString(), rel, std::nullopt), InvalidOperationError);
}

// The number table was lost with the index: numbers whose job folders are
// still here (a family's included) are not handed out again.
TEST_F(LanPair, NumbersWhoseFoldersExistAreSkipped) {
    const std::string week = JobNumber::WeekOf(TimeStamp::Now());
    // The week is two digits of the year and two of the week: 2651 gives the folders 2026/W51.
    const fs::path folders = fs::path(archives_[0]->BufferBase()) / ("20" + week.substr(0, 2)) / ("W" + week.substr(2, 2));
    // Only folders are made, with no rows in the index. 01 and 02 are taken by jobs of their own
    // and 03 by a sub-job alone, so the first number free is 04.
    for (const char* name : {"-01", "-02", "-03-1"}) fs::create_directories(folders / ("ABC-" + week + name));
    const JobNumber no = lan_[0]->Reserve(*archives_[0]);
    EXPECT_EQ(no.Week, week);
    EXPECT_GE(no.Seq, 4) << no.ToString();
    EXPECT_FALSE(archives_[0]->NumberInUse(no));
}

TEST_F(LanPair, RenumberingMovesTheJobOrSaysWhyNot) {
    std::vector<std::string> notices;
    // The Notice handler and the test body both use the list, and the handler need not run on this
    // thread.
    std::mutex lock;
    lan_[0]->Notice.Subscribe([&](const std::string& text) {
        std::lock_guard guard(lock);
        notices.push_back(text);
    });
    const std::string week = JobNumber::WeekOf(TimeStamp::Now());
    // Takes exactly this number in the first computer's table and creates its job, so the
    // renumbering below has a real folder to move. Returns that folder.
    const auto make = [&](std::int32_t seq) {
        const JobNumber no = archives_[0]->ReserveExact(week, seq);
        return archives_[0]->CreateJob(no.ToString(), std::nullopt, std::nullopt).second;
    };
    const std::string prefix = "ABC-" + week + "-";
    const std::string tail = " (iç ağ bölünmesi; aynı numarayı başka bilgisayar önce kaydetti). Fişteki eski numara "
                             "aramada bulunur.";
    make(10);
    // Calls the handler directly, as no real split of the network is needed. Sequence numbers
    // print letters after 9, so 10 to 12 reads as 0A to 0C in the checks.
    lan_[0]->OnRenumbered({week, 10, 12, false, false});
    EXPECT_FALSE(archives_[0]->Get(prefix + "0A"));
    ASSERT_TRUE(archives_[0]->Get(prefix + "0C"));
    // The index row alone would not prove the move; the recipe file must be in the folder the new
    // row points to.
    EXPECT_TRUE(fs::exists(*archives_[0]->FolderPath(*archives_[0]->Get(prefix + "0C")) + "/tarif.json"));

    const std::string folder = make(13);
    // With its folder gone the job cannot be moved. The number has changed all the same, so the
    // notice is still given, with the reason at its end.
    fs::remove_all(folder);
    lan_[0]->OnRenumbered({week, 13, 14, false, false});
    // Locked only after both calls: the handler takes the same mutex, and a std::mutex held by
    // this thread would block it.
    std::lock_guard guard(lock);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], "İş numarası değişti: " + prefix + "0A → " + prefix + "0C" + tail);
    EXPECT_EQ(notices[1].rfind("İş numarası değişti: " + prefix + "0D → " + prefix + "0E" + tail +
                                   " (arşivde taşınamadı: iş klasörü bulunamadı: ",
                               0),
              0u)
        << notices[1];
    EXPECT_EQ(lan_[0]->LastWarning(), notices[1]);
}

// Two desk programs in two network namespaces joined by a veth pair, with
// real multicast on the studio's group.
class LanNamespaces : public ::testing::Test {
protected:
    // Builds the network with the ip command and skips the test at the first step that fails,
    // since a computer without root cannot do this.
    void SetUp() override {
        using namespace netns;
        // The process id goes into the interface names, so that test runs side by side do not
        // collide. Linux allows 15 characters there, and the prefix takes 4.
        const std::string id = std::to_string(getpid());
        for (int i = 0; i < 2; ++i)
            if (!spaces_.Add(static_cast<char>('p' + i), ns_[i]))
                GTEST_SKIP() << "cannot create network namespaces (needs root and iproute2)";
        const std::string devA = "svla" + id, devB = "svlb" + id;
        // The order matters: the link must exist before it gets addresses, and be up before a
        // route can use it. The multicast routes are needed because neither namespace has a
        // default route that would carry the group.
        const std::vector<std::string> steps = {
            "-n " + ns_[0] + " link add " + devA + " type veth peer name " + devB + " netns " + ns_[1],
            "-n " + ns_[0] + " addr add 10.249.0.1/24 dev " + devA,
            "-n " + ns_[1] + " addr add 10.249.0.2/24 dev " + devB,
            "-n " + ns_[0] + " link set lo up",
            "-n " + ns_[1] + " link set lo up",
            "-n " + ns_[0] + " link set " + devA + " up",
            "-n " + ns_[1] + " link set " + devB + " up",
            "-n " + ns_[0] + " route add 224.0.0.0/4 dev " + devA,
            "-n " + ns_[1] + " route add 224.0.0.0/4 dev " + devB,
        };
        for (const auto& step : steps)
            if (Ip(step) != 0) GTEST_SKIP() << "cannot set up the test network: ip " << step;
        if (!WaitRunning(ns_[0], devA) || !WaitRunning(ns_[1], devB)) GTEST_SKIP() << "test link did not come up";
    }
    // Runs after a skipped SetUp too, when no service was started. The services stop before their
    // namespaces are removed.
    void TearDown() override {
        for (auto& l : lan_)
            if (l) l->Dispose();
        spaces_.RemoveAll();
    }

    // Starts computer i; an empty key is taken from the shared archive root.
    void Start(int i, std::optional<std::string> key) {
        const fs::path pc = env_.Root() / ("pc" + std::to_string(i));
        archives_[i] = JobArchive::Open(ArchiveIn(pc), {}, false, false);
        AppSettings settings;
        settings.StudioCode = "ABC";
        settings.ArchiveRoot = (env_.Root() / "arsiv").string();
        settings.LanKey = key;
        // The transport options keep their defaults, unlike in LanPair, so the service uses the
        // real group and port.
        LanServiceStartup startup;
        startup.SettingsDir = pc.string();
        startup.Archive = [this, i] { return archives_[i]; };
        // The socket belongs to the namespace of the thread that starts it.
        auto started = netns::InNamespace(ns_[i], [&] { return LanService::TryStart(settings, startup); });
        ASSERT_TRUE(started.Service) << started.Message.value_or("");
        lan_[i] = started.Service;
        // TryStart fills in the key when none was given, so this is the key in use and not the
        // argument.
        keys_[i] = *settings.LanKey;
    }

    netns::Namespaces spaces_;  // declared first: removed last
    std::string ns_[2];
    SettingsEnv env_;
    std::shared_ptr<JobArchive> archives_[2];
    std::shared_ptr<LanService> lan_[2];
    std::string keys_[2];
};

TEST_F(LanNamespaces, SharedKeyGivesFortyDistinctNumbers) {
    // The root must exist before either start, because that is where the second computer finds the
    // key of the first.
    ArchiveRoot::Init((env_.Root() / "arsiv").string(), "ABC");
    Start(0, std::nullopt);
    Start(1, std::nullopt);
    ASSERT_EQ(keys_[0], keys_[1]);
    // One time for all reservations, so that a week ending during the run cannot split the numbers
    // over two weeks.
    const TimeStamp at = TimeStamp::Now();
    std::vector<JobNumber> got[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            // Each thread appends to its own list and uses its own service and archive, so the
            // test needs no lock.
            for (int n = 0; n < 20; ++n) got[i].push_back(lan_[i]->Reserve(*archives_[i], at));
        });
    for (auto& t : threads) t.join();
    std::set<std::string> distinct;
    for (const auto& list : got)
        for (const JobNumber& no : list) distinct.insert(no.ToString());
    // 2 computers with 20 numbers each. A number given out by both would fall together in the set
    // and leave fewer than 40.
    EXPECT_EQ(distinct.size(), 40u);
    EXPECT_EQ(lan_[0]->Short(), "İç ağ: 1 bilgisayar");
    EXPECT_EQ(lan_[1]->Short(), "İç ağ: 1 bilgisayar");
    EXPECT_EQ(lan_[0]->LastWarning(), std::nullopt);
}

TEST_F(LanNamespaces, DifferentKeysShowTheKeyWarning) {
    // Both keys have a valid form and differ only in content, so both services start; the mismatch
    // shows when they hear each other.
    Start(0, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    Start(1, "HxAREhMUFRYXGBkaGxwdHh8AAQIDBAUGBwgJCgsMDQ4=");
    std::vector<std::string> notices;
    std::mutex lock;
    lan_[0]->Notice.Subscribe([&](const std::string& text) {
        std::lock_guard guard(lock);
        notices.push_back(text);
    });
    lan_[0]->Reserve(*archives_[0]);
    lan_[1]->Reserve(*archives_[1]);
    for (int i = 0; i < 2; ++i) {
        // Each side has to notice by itself, from what the other one sends, so both are polled.
        EXPECT_TRUE(Eventually([&] { return lan_[i]->Short().find("anahtar uyuşmuyor") != std::string::npos; }))
            << lan_[i]->Describe();
        EXPECT_NE(lan_[i]->Describe().find(LanService::KeyWarning), std::string::npos);
        EXPECT_EQ(lan_[i]->LastWarning(), LanService::KeyWarning);
    }
    std::lock_guard guard(lock);
    // The warning stays in Describe and LastWarning, but is raised as a notice once and not for
    // each message that cannot be read.
    EXPECT_EQ(std::count(notices.begin(), notices.end(), LanService::KeyWarning), 1);
}

}  // namespace
}  // namespace selvano

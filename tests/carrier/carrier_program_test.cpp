/*
 * Checks the carrier from its settings to its archive, in part by calling CarrierProgram directly
 * and mostly by running the real program on a temporary home, buffer and archive root. Tests
 * prepare settings and jobs with CarrierFixture, start the program, then judge its exit code, its
 * output and the files on both sides. RunToEnd serves runs that end by themselves; a running
 * service is followed through its output lines or WatchUntil. Some tests preload a shim that kills
 * the program or disturbs a system call at a chosen point. Jobs in state basildi are due for
 * archiving, those in islendi are not.
 */
#include "carrier/carrier_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <thread>

#include "archive/archive_root.h"
#include "archive/mover_ipc.h"
#include "carrier_fixture.h"
#include "tests/carrier/carrier_process.h"

namespace selvano {
namespace {

using namespace std::chrono_literals;
using testing::CarrierFixture;
using testing::CarrierProcess;
using testing::PutFile;
using testing::Sums;
using testing::Temporaries;
using testing::Tree;
namespace fs = std::filesystem;

// One settings file and the options expected from it. Root tells a missing key (nullopt) from an
// empty string, which is kept as it is. CustomBuffer chooses between the two buffer folders the
// test expects, /srv/tampon or tampon below the home folder.
struct SettingsCase {
    const char* Name;
    const char* Json;  // none: no file
    std::optional<std::string> Root;
    BufferPolicy Policy;
    std::int64_t Quota;
    bool CustomBuffer;
    bool Complains;
};

class CarrierSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(CarrierSettingsTest, ReadsTheFiveKeysTolerantly) {
    const auto& c = GetParam();
    CarrierFixture f;
    if (c.Json) f.WriteSettings(c.Json);
    std::ostringstream err;
    const auto options = CarrierProgram::Load(f.Home(), err);
    EXPECT_EQ(options.Root, c.Root);
    EXPECT_EQ(options.Policy, c.Policy);
    EXPECT_EQ(options.FifoQuotaBytes, c.Quota);
    EXPECT_EQ(options.BufferDir, c.CustomBuffer ? "/srv/tampon" : f.Home() + "/tampon");
    // Only a file that does not parse may produce this message; a missing file, or a key of the
    // wrong kind, falls back to the default without it.
    EXPECT_EQ(err.str().starts_with("ayarlar okunamadı: "), c.Complains) << err.str();
}

// 500 GB counted in powers of ten, as the quota key is: 0.5 in fifo_quota_gb must give 500'000'000
// bytes.
constexpr std::int64_t kDefaultQuota = 500'000'000'000;

// Each case bends one rule: a byte order mark is skipped, an empty buffer_dir counts as missing,
// policy words are case-sensitive, and 1e300 GB is held at the largest int64 instead of
// overflowing. In NotJson the closing brace is missing, so even the readable archive_root before
// it must not be used.
INSTANTIATE_TEST_SUITE_P(
    Files, CarrierSettingsTest,
    ::testing::Values(
        SettingsCase{"Missing", nullptr, std::nullopt, BufferPolicy::Keep, kDefaultQuota, false, false},
        SettingsCase{"AllKeysWithByteOrderMark",
                     "\xEF\xBB\xBF{\"archive_root\":\"/mnt/a\",\"archive_id\":\"x\",\"buffer_dir\":\"/srv/tampon\","
                     "\"buffer_policy\":\"fifo\",\"fifo_quota_gb\":0.5,\"other\":1}",
                     "/mnt/a", BufferPolicy::Fifo, 500'000'000, true, false},
        SettingsCase{"WrongKindsAreMissing",
                     "{\"archive_root\":5,\"buffer_dir\":null,\"buffer_policy\":[\"fifo\"],\"fifo_quota_gb\":\"3\"}",
                     std::nullopt, BufferPolicy::Keep, kDefaultQuota, false, false},
        SettingsCase{"EmptyBufferDirAndEmptyRoot", "{\"archive_root\":\"\",\"buffer_dir\":\"\"}", "",
                     BufferPolicy::Keep, kDefaultQuota, false, false},
        SettingsCase{"HugeQuotaClamps", "{\"fifo_quota_gb\":1e300,\"buffer_policy\":\"kopyalaninca-sil\"}",
                     std::nullopt, BufferPolicy::DeleteAfterVerify, std::numeric_limits<std::int64_t>::max(), false,
                     false},
        SettingsCase{"UnknownPolicyWordKeeps", "{\"buffer_policy\":\"FIFO\"}", std::nullopt, BufferPolicy::Keep,
                     kDefaultQuota, false, false},
        SettingsCase{"NotJson", "{\"archive_root\":\"/mnt/a\"", std::nullopt, BufferPolicy::Keep, kDefaultQuota,
                     false, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// Zero failures gives the normal wait of 10 seconds. From the first failure on it is 4 * 2^(n-1):
// 4 for one and 256 for seven; eight would give 512 and is held at 300.
TEST(CarrierBackOff, DoublesFromFourSecondsUpToFiveMinutes) {
    const std::vector<std::pair<int, int>> table = {{0, 10}, {1, 4}, {2, 8},   {3, 16},
                                                    {6, 128}, {7, 256}, {8, 300}, {9, 300}};
    for (const auto& [failures, seconds] : table) EXPECT_EQ(CarrierProgram::WaitSeconds(failures), seconds) << failures;
}

// Runs the carrier to its end; returns exit code and output.
struct Finished {
    int Code;
    std::string Out, Err;
};
Finished RunToEnd(const std::string& home, const std::vector<std::string>& args) {
    CarrierProcess p(home, args);
    std::string out = p.ReadOut();
    std::string err = p.ReadErr();
    // Wait comes after the reading, because a child that writes into a full pipe blocks and would
    // never exit.
    return {p.Wait(), out, err};
}

class CarrierProgramTest : public ::testing::Test {
protected:
    // Waits for a status of the running carrier that satisfies done, asking
    // for a pass after every line.
    std::optional<MoverStatus> WatchUntil(const std::function<bool(const MoverStatus&)>& done,
                                          std::chrono::seconds limit = 120s) {
        // Two things end the watch through this one stop source: a status that satisfies done, or
        // the timer. Only the first sets last, so a timeout returns nullopt and callers must
        // assert on the result.
        std::stop_source stop;
        std::optional<MoverStatus> last;
        // The predicate is constantly false, so the wait ends only at the limit or when the
        // jthread's destructor requests its own stop. Thus a watch that succeeds early does not
        // sit out the full limit. The timer is declared after stop, so it is joined before the
        // source it uses is destroyed.
        std::jthread timer([&](std::stop_token own) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            cv.wait_for(lock, own, limit, [] { return false; });
            stop.request_stop();
        });
        MoverIpc::Watch(
            f.Home(),
            [&](const std::optional<MoverStatus>& s) {
                if (s && done(*s)) {
                    last = s;
                    stop.request_stop();
                }
            },
            [] { return true; }, stop.get_token(), {3000ms, 100ms});
        return last;
    }

    // GoogleTest builds a new object for each test, so each one starts with an empty home, buffer
    // and archive.
    CarrierFixture f;
};

TEST_F(CarrierProgramTest, OnceCopiesDoneJobsAndASecondRunCopiesNothing) {
    f.WriteSettings("ikiz", "");
    // Each job gets a source of 50,000 bytes, an output of 25,001 and a picture of 100, besides
    // its record.
    for (int i = 0; i < 3; ++i) f.MakeJob("ABC-2503-3" + std::to_string(i), "basildi", i, 50'000);
    f.MakeJob("ABC-2503-39", "islendi", 9);

    const auto first = RunToEnd(f.Home(), {"--once"});
    EXPECT_EQ(first.Code, 0) << first.Err;
    ASSERT_TRUE(first.Out.starts_with("3 iş doğrulandı · {")) << first.Out;
    // The status JSON runs from the first brace to the end of the output; the extra -1 drops the
    // closing newline.
    EXPECT_TRUE(MoverStatus::Parse(first.Out.substr(first.Out.find('{'), first.Out.size() - first.Out.find('{') - 1)));
    for (int i = 0; i < 3; ++i) {
        const std::string number = "ABC-2503-3" + std::to_string(i);
        auto local = Tree(f.Local(number));
        // A verified job carries the marker .arsivde.json in the buffer only. Erasing it must
        // remove exactly one entry, which proves that the marker was written, and the two trees
        // must then be equal.
        ASSERT_EQ(local.erase(".arsivde.json"), 1u);
        EXPECT_EQ(Tree(f.Archived(number)), local) << number;
    }
    EXPECT_FALSE(fs::exists(f.Archived("ABC-2503-39")));
    // Customers' photos and records are nobody else's.
    for (const auto& entry : fs::recursive_directory_iterator(f.Archived("ABC-2503-30")))
        EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::others_all, fs::perms::none) << entry.path();
    // An unchanged write time after the second run shows that the record was not copied again,
    // which the count of 0 alone would not prove.
    const auto stamp = fs::last_write_time(f.Archived("ABC-2503-30") + "/tarif.json");

    const auto second = RunToEnd(f.Home(), {"--once"});
    EXPECT_EQ(second.Code, 0);
    EXPECT_TRUE(second.Out.starts_with("0 iş doğrulandı · {")) << second.Out;
    EXPECT_EQ(fs::last_write_time(f.Archived("ABC-2503-30") + "/tarif.json"), stamp);
}

TEST_F(CarrierProgramTest, OnceReportsOfflineAndFailedPasses) {
    // The root folder does not exist, as with a drive that is not plugged in. That is an expected
    // condition, so the run still exits with 0 and reports it in the status.
    f.WriteSettings("{\"archive_root\":\"" + f.Root() + "/missing\",\"buffer_dir\":\"" + f.BufferDir() + "\"}");
    f.MakeJob("ABC-2503-40", "basildi");
    const auto offline = RunToEnd(f.Home(), {"--once"});
    EXPECT_EQ(offline.Code, 0);
    EXPECT_TRUE(offline.Out.starts_with("0 iş doğrulandı · ")) << offline.Out;
    EXPECT_NE(offline.Out.find("\"target_online\":false"), std::string::npos) << offline.Out;

    // A file where the year folder belongs makes the copy fail.
    f.WriteSettings("ikiz", "");
    // The archive is set up first, so that the pass gets as far as creating the job's folder
    // 2025/W03 and fails there.
    ArchiveRoot::Init(f.Root(), "");
    PutFile(f.ArchiveBase() + "/2025", "not a folder");
    const auto failed = RunToEnd(f.Home(), {"--once"});
    EXPECT_EQ(failed.Code, 2);
    // A failed pass says so with its reason, not as a count of -1.
    EXPECT_TRUE(failed.Out.starts_with("geçiş başarısız: ")) << failed.Out;
    EXPECT_NE(failed.Out.find("klasör oluşturulamadı: "), std::string::npos) << failed.Out;
}

TEST_F(CarrierProgramTest, OneCarrierPerSettingsFolder) {
    f.WriteSettings("ikiz", "");
    CarrierProcess service(f.Home(), {});
    // The start line shows that the service is up; without this wait the second carrier could come
    // first and win.
    const auto start = service.ReadLine(60s);
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->starts_with("selvano-tasiyici başladı (pid ")) << *start;
    EXPECT_TRUE(start->ends_with("); tampon " + f.BufferBase())) << *start;

    const auto second = RunToEnd(f.Home(), {"--once"});
    EXPECT_EQ(second.Code, 3);
    EXPECT_EQ(second.Err, "taşıyıcı zaten çalışıyor\n");
    EXPECT_EQ(second.Out, "");

    const auto status = RunToEnd(f.Home(), {"--status"});
    EXPECT_EQ(status.Code, 0);
    ASSERT_FALSE(status.Out.empty());
    EXPECT_TRUE(MoverStatus::Parse(status.Out.substr(0, status.Out.size() - 1))) << status.Out;

    // SIGKILL gives the service no chance to clean up, so whatever it leaves behind must not keep
    // the next carrier from starting.
    service.Signal(SIGKILL);
    service.Wait();
    const auto after = RunToEnd(f.Home(), {"--once"});
    EXPECT_EQ(after.Code, 0) << after.Err;
}

TEST_F(CarrierProgramTest, StatusWithoutCarrierGivesUpAfterFourSeconds) {
    const auto started = std::chrono::steady_clock::now();
    const auto status = RunToEnd(f.Home(), {"--status"});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(status.Code, 1);
    EXPECT_EQ(status.Out, "taşıyıcıya ulaşılamadı\n");
    // The lower bound sits half a second below the four seconds, so small timing differences do
    // not fail the test.
    EXPECT_GE(took, 3500ms);
    EXPECT_LT(took, 60s);  // gives up at all, however loaded the machine
}

TEST_F(CarrierProgramTest, ServiceReloadsSettingsAndStopsOnTerm) {
    f.WriteSettings("ikiz", "");
    f.MakeJob("ABC-2503-41", "basildi");
    CarrierProcess service(f.Home(), {});
    ASSERT_TRUE(service.ReadLine(60s));
    // The first line announces the start and the second reports a finished pass, opening with a
    // clock time, hence the colon at index 2.
    const auto passLine = service.ReadLine(120s);
    ASSERT_TRUE(passLine);
    EXPECT_EQ((*passLine)[2], ':');
    EXPECT_NE(passLine->find("\"verified_jobs\":1"), std::string::npos) << *passLine;

    // The settings change before the new job appears, so the pass that finds ABC-2503-42 can
    // already see the new policy.
    f.WriteSettings("kopyalaninca-sil", "");
    f.MakeJob("ABC-2503-42", "basildi", 5);
    const std::string label = BufferPolicyNames::Label(BufferPolicy::DeleteAfterVerify, 0);
    // Two deletions are expected: ABC-2503-41, verified under the old policy, and ABC-2503-42,
    // copied under the new one. Only the latter is verified by the new engine, so VerifiedJobs is
    // 1 where a running total would show 2.
    const auto status = WatchUntil([&](const MoverStatus& s) { return s.Policy == label && s.DeletedLocal == 2; });
    ASSERT_TRUE(status);
    EXPECT_EQ(status->VerifiedJobs, 1);  // the new engine counts from zero
    EXPECT_FALSE(fs::exists(f.Local("ABC-2503-41")));
    EXPECT_FALSE(fs::exists(f.Local("ABC-2503-42")));

    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    EXPECT_FALSE(fs::exists(MoverIpc::SocketPath(f.Home())));
}

TEST_F(CarrierProgramTest, ArchiveSwappedUnderARunningCarrierIsNotWritten) {
    f.WriteSettings("ikiz", "");
    f.MakeJob("ABC-2503-43", "basildi");
    CarrierProcess service(f.Home(), {});
    ASSERT_TRUE(service.ReadLine(60s));
    // The second line follows the first pass, so the carrier has already worked with the first
    // archive when it is replaced.
    ASSERT_TRUE(service.ReadLine(120s));
    ASSERT_TRUE(fs::exists(f.Archived("ABC-2503-43") + "/tarif.json"));

    fs::remove_all(f.ArchiveBase());
    // The new archive sits at the same path but was set up separately and under another name. The
    // carrier must treat it as offline and keep ABC-2503-44 queued, although the folder can be
    // written to.
    ArchiveRoot::Init(f.Root(), "başka stüdyo");
    f.MakeJob("ABC-2503-44", "basildi", 5);
    const auto status = WatchUntil([](const MoverStatus& s) { return !s.TargetOnline && s.QueuedJobs == 1; });
    ASSERT_TRUE(status);
    EXPECT_FALSE(fs::exists(f.ArchiveBase() + "/2025"));
}

// Kills the carrier at random moments of its copy; no archive file under its
// final name may ever be torn, and a last pass completes every job and
// sweeps what the killed copies left in the archive.
TEST_F(CarrierProgramTest, KilledDuringCopyNeverLeavesATornFile) {
    int rounds = 4;
    if (const char* env = std::getenv("SELVANO_CARRIER_KILL_ROUNDS")) rounds = std::atoi(env);
    f.WriteSettings("ikiz", "");
    for (int i = 0; i < 3; ++i) {
        // With 6 MiB here, 3 MiB and one byte of output and the 12 MiB raw file, a job holds about
        // 21 MiB, enough for kills to land inside a copy.
        f.MakeJob("ABC-2503-5" + std::to_string(i), "basildi", i, 6 << 20);
        PutFile(f.Local("ABC-2503-5" + std::to_string(i)) + "/kaynak/IMG_0002.CR3",
                CarrierFixture::Payload("raw" + std::to_string(i), 12 << 20));
    }
    std::map<std::string, std::map<std::string, std::string>> original;
    // The sums are taken before any carrier runs, so they hold no marker and stay the reference
    // for all rounds.
    for (int i = 0; i < 3; ++i) original[std::to_string(i)] = Sums(f.Local("ABC-2503-5" + std::to_string(i)));
    // The fixed seed gives the same series of delays, from 0 to 399 ms, on every run; where a kill
    // lands still depends on the machine.
    std::mt19937 random(15);
    for (int round = 0; round < rounds; ++round) {
        {
            CarrierProcess once(f.Home(), {"--once"});
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
            once.Signal(SIGKILL);
            once.Wait();
        }
        for (int i = 0; i < 3; ++i) {
            const std::string number = "ABC-2503-5" + std::to_string(i);
            const auto& local = original[std::to_string(i)];
            // Files may be missing after a kill, but one that is there under its final name must
            // be known and whole. Sums leaves temporaries out, so leftovers of a cut copy do not
            // count here.
            for (const auto& [rel, sum] : Sums(f.Archived(number))) {
                const auto it = local.find(rel);
                ASSERT_TRUE(it != local.end()) << "round " << round << ": " << number << "/" << rel;
                ASSERT_EQ(sum, it->second) << "round " << round << ": " << number << "/" << rel;
            }
        }
        // Start over now and then so that later rounds hit early files too.
        if (round % 3 == 2) fs::remove_all(f.ArchiveBase() + "/2025");
        // Without its marker a job is no longer taken as verified, so the next round has to work
        // on it again.
        for (int i = 0; i < 3; ++i) fs::remove(f.Local("ABC-2503-5" + std::to_string(i)) + "/.arsivde.json");
    }
    const auto last = RunToEnd(f.Home(), {"--once"});
    EXPECT_EQ(last.Code, 0) << last.Out;
    EXPECT_EQ(Temporaries(f.ArchiveBase()), std::vector<std::string>{});
    for (int i = 0; i < 3; ++i) {
        const std::string number = "ABC-2503-5" + std::to_string(i);
        EXPECT_TRUE(Mover::IsVerified(f.Local(number)));
        auto local = Sums(f.Local(number));
        local.erase(".arsivde.json");
        EXPECT_EQ(Sums(f.Archived(number)), local) << number;
        // Comparing with the first sums as well shows that the source files were not changed,
        // which an equal archive copy would not reveal.
        EXPECT_EQ(local, original[std::to_string(i)]) << number;
    }
}

// A kill just before the N-th file operation of a pass (every N, or every
// stride-th), then a pass to the end: no local job folder is left without
// its record, the archive holds no temporary, and every done job is in the
// archive whole while the unfinished one stays.
TEST_F(CarrierProgramTest, SystematicKillsLeaveNoOrphansAndNoTemporaries) {
    int stride = 7;
    if (const char* env = std::getenv("SELVANO_CARRIER_KILL_STRIDE")) stride = std::max(1, std::atoi(env));
    int killed = 0;
    // With the default stride the kills come before operations 1, 8, 15 and so on. The loop has no
    // upper bound; it ends when n lies beyond the last operation and the pass exits with 0.
    for (int n = 1;; n += stride) {
        // A new fixture for each kill point starts every pass from the same state, so that n moves
        // steadily through the work.
        CarrierFixture g;
        // This policy deletes the local job after verifying it, so the kills also hit the deletion
        // and not just the copy.
        g.WriteSettings("kopyalaninca-sil", "");
        std::map<std::string, std::map<std::string, std::string>> done;
        for (int i = 0; i < 2; ++i) {
            const std::string number = "ABC-2503-6" + std::to_string(i);
            g.MakeJob(number, "basildi", i, 3000);
            done[number] = Sums(g.Local(number));
        }
        g.MakeJob("ABC-2503-69", "islendi", 9);
        const auto run = [&](std::vector<std::string> env) {
            CarrierProcess p(g.Home(), {"--once"}, std::move(env));
            const std::string out = p.ReadOut();
            return Finished{p.Wait(), out, p.ReadErr()};
        };
        const auto first =
            run({std::string("LD_PRELOAD=") + SELVANO_FAULT_SHIM, "SELVANO_SHIM_KILL_AT=" + std::to_string(n)});
        if (first.Code == 0) break;  // the whole pass took fewer operations
        ASSERT_EQ(first.Code, 128 + SIGKILL) << "kill at " << n << ": " << first.Err;
        ++killed;
        // The second run gets no shim, so it shows what an ordinary start makes of the state the
        // kill left.
        const auto second = run({});
        ASSERT_EQ(second.Code, 0) << "kill at " << n << ": " << second.Err;

        for (const auto& week : {g.BufferBase() + "/2025/W03"})
            for (const auto& e : fs::directory_iterator(week))
                EXPECT_TRUE(fs::exists(e.path() / "tarif.json")) << "kill at " << n << ": " << e.path();
        EXPECT_TRUE(fs::exists(g.Local("ABC-2503-69") + "/tarif.json"));
        EXPECT_EQ(Temporaries(g.ArchiveBase()), std::vector<std::string>{}) << "kill at " << n;
        for (const auto& [number, sums] : done) {
            EXPECT_FALSE(fs::exists(g.Local(number))) << "kill at " << n << ": " << number;
            EXPECT_EQ(Sums(g.Archived(number)), sums) << "kill at " << n << ": " << number;
        }
        // EXPECT does not leave the loop; stopping here keeps one fault from being reported again
        // for each later kill point.
        if (::testing::Test::HasFailure()) break;
    }
    // If the shim were not loaded, the first pass would exit with 0 and the loop would end with
    // nothing tested. More than 10 kills at stride 7 need a pass of at least 71 operations, so a
    // much larger stride can miss this bound.
    EXPECT_GT(killed, 10);
    std::printf("%d kill points\n", killed);
}

// One record that no reader can take (a number out of range) is skipped
// with a line; the good jobs beside it are archived and the run ends well.
TEST_F(CarrierProgramTest, UnreadableRecordIsSkippedAndTheOthersArchived) {
    f.WriteSettings("ikiz", "");
    f.MakeJob("ABC-2503-70", "basildi", 0);
    f.MakeJob("ABC-2503-71", "basildi", 1);
    f.MakeJob("ABC-2503-72", "basildi", 2);
    // 1e400 is valid JSON but exceeds the range of a double. The job's pictures stay intact, yet
    // without a readable record none of them may reach the archive.
    PutFile(f.Local("ABC-2503-71") + "/tarif.json", R"({"schema_version":1e400})");
    const auto once = RunToEnd(f.Home(), {"--once"});
    EXPECT_EQ(once.Code, 0) << once.Err;
    EXPECT_TRUE(once.Out.starts_with("2 iş doğrulandı · ")) << once.Out;
    EXPECT_NE(once.Err.find("iş kaydı okunamadı, atlandı: " + f.Local("ABC-2503-71")), std::string::npos)
        << once.Err;
    EXPECT_TRUE(Mover::IsVerified(f.Local("ABC-2503-70")));
    EXPECT_TRUE(Mover::IsVerified(f.Local("ABC-2503-72")));
    EXPECT_FALSE(fs::exists(f.Archived("ABC-2503-71")));
}

// A failure of no known kind in a pass (here std::bad_alloc from the first
// fsync, while the pass creates the archive identity) ends the service with
// a line and exit code 5, its status server stopped and its socket gone.
TEST_F(CarrierProgramTest, ForeignFailureInAPassStopsTheStatusServer) {
    f.WriteSettings("ikiz", "");
    f.MakeJob("ABC-2503-73", "basildi");
    CarrierProcess service(f.Home(), {},
                           {std::string("LD_PRELOAD=") + SELVANO_FAULT_SHIM, "SELVANO_SHIM_THROW_ON_FSYNC=1"});
    // No signal is sent here: the service has to end by itself, and reading its output to the end
    // waits for that.
    const std::string out = service.ReadOut();
    const std::string err = service.ReadErr();
    EXPECT_EQ(service.Wait(), 5) << out << err;
    EXPECT_NE(err.find("taşıyıcı beklenmeyen bir hatayla durdu: std::bad_alloc"), std::string::npos) << err;
    // symlink_status looks at the directory entry itself, without following a link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(MoverIpc::SocketPath(f.Home()))));
}

// The marker names the record as it went to the archive: a record saved
// again after its copy (here just before the copy is read back) leaves the
// job unverified, and the next pass copies the new record.
TEST_F(CarrierProgramTest, RecordSavedAfterItsCopyIsCopiedAgain) {
    f.WriteSettings("ikiz", "");
    f.MakeJob("ABC-2503-74", "basildi");
    const std::string local = f.Local("ABC-2503-74") + "/tarif.json";
    auto changed = JobTarif::Load(f.Local("ABC-2503-74")).Record;
    changed.AddEvent("basildi", "yeniden basıldı");
    // The new record is written in full beforehand and lies below the same temporary folder as the
    // buffer, so a single rename can put it in place while the copy is running.
    const std::string next = (f.Scratch() / "next.json").string();
    PutFile(next, changed.ToJsonBytes());
    CarrierProcess once(f.Home(), {"--once"},
                        {std::string("LD_PRELOAD=") + SELVANO_FAULT_SHIM,
                         "SELVANO_SHIM_ON_OPEN=" + f.Archived("ABC-2503-74") + "/tarif.json",
                         "SELVANO_SHIM_THEN_RENAME=" + next + ":" + local});
    const std::string out = once.ReadOut();
    ASSERT_EQ(once.Wait(), 0) << out;
    // The rename consumes next. If the file were still there, the shim had not acted and the
    // checks below would prove nothing.
    ASSERT_FALSE(fs::exists(next)) << "the record was not saved during the copy";
    EXPECT_FALSE(Mover::IsVerified(f.Local("ABC-2503-74")));

    const auto again = RunToEnd(f.Home(), {"--once"});
    EXPECT_EQ(again.Code, 0) << again.Err;
    EXPECT_TRUE(Mover::IsVerified(f.Local("ABC-2503-74")));
    EXPECT_EQ(AtomicFile::Sha256File(f.Archived("ABC-2503-74") + "/tarif.json"), AtomicFile::Sha256File(local));
}

// The socket is owner-only from the moment bind creates it: with chmod
// failing the server still starts.
TEST_F(CarrierProgramTest, StatusSocketNeedsNoChmodAfterBind) {
    f.WriteSettings("ikiz", "");
    CarrierProcess service(f.Home(), {},
                           {std::string("LD_PRELOAD=") + SELVANO_FAULT_SHIM, "SELVANO_SHIM_FAIL_CHMOD=1"});
    ASSERT_TRUE(service.ReadLine(60s));
    // A successful answer shows that the socket works; the mode is checked separately below, since
    // a usable socket could still be open to others.
    const auto status = RunToEnd(f.Home(), {"--status"});
    EXPECT_EQ(status.Code, 0) << status.Out;
    struct stat st {};
    ASSERT_EQ(::lstat(MoverIpc::SocketPath(f.Home()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
}

}  // namespace
}  // namespace selvano

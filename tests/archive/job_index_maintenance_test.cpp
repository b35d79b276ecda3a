/*
 * Tests how the job index is kept in step with the job folders: listing folders, rescanning the
 * archive, daily backups, repair and deletion. The fixture writes records into a buffer or an
 * archive below one temporary folder, opens an index over both and compares its rows with what is
 * on disk. The archive is made unreachable by renaming its root and comes back by renaming it
 * again. Most tests open the index with the two trailing flags off and start the maintenance step
 * themselves, so its result can be counted.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <future>
#include <set>

#include "archive/archive_root.h"
#include "archive/job_folders.h"
#include "archive/job_lock.h"
#include "archive/job_number.h"
#include "core/hash/sha256.h"
#include "tests/archive/job_index_fixture.h"

namespace selvano {
namespace {

using testing::PutFile;
using testing::TempDir;
using testing::RawExec;
namespace fs = std::filesystem;

// One directory layout and whether the listing should report it. Name becomes part of the test's
// name, so it must be unique and made of letters, digits or underscores.
struct FolderCase {
    const char* Name;
    const char* Rel;
    bool WithRecord;
    bool Found;
};

class JobFoldersTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(JobFoldersTest, FindsYearWeekJobFoldersWithARecord) {
    const auto& c = GetParam();
    TempDir dir;
    fs::create_directories(dir / c.Rel);
    // Without this file the folder exists but holds no record, which is what the NoRecord case
    // needs.
    if (c.WithRecord) PutFile(dir / (std::string(c.Rel) + "/tarif.json"), "{}");
    const auto found = JobFolders::List(dir.Path().string());
    EXPECT_EQ(found.size(), c.Found ? 1u : 0u);
    if (c.Found && !found.empty()) {
        EXPECT_EQ(found[0], dir / c.Rel);
    }
}

// The year needs four digits and the week a leading W, but what follows the W is not checked. A
// record one level below the job folder does not count for the job folder either.
INSTANTIATE_TEST_SUITE_P(
    Layouts, JobFoldersTest,
    ::testing::Values(FolderCase{"JobFolder", "2025/W01/ABC-2501-01", true, true},
                      FolderCase{"AnyWeekNameStartingWithW", "2025/Wxyz/X", true, true},
                      FolderCase{"TwoDigitYear", "25/W01/X", true, false},
                      FolderCase{"WeekWithoutW", "2025/01/X", true, false},
                      FolderCase{"NoRecord", "2025/W01/X", false, false},
                      FolderCase{"TooDeep", "2025/W01/X/Y", true, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// Byte order puts B and Z before a, since Z is 0x5A and a is 0x61. The year and week are compared
// first, so 2025/W10/A comes after 2025/W02/a.
TEST(JobFoldersOrder, IsOrdinalOverTheFullPath) {
    TempDir dir;
    for (const char* rel : {"2026/W01/B", "2025/W10/A", "2025/W02/Z", "2025/W02/a", "2025/W02/B"})
        PutFile(dir / (std::string(rel) + "/tarif.json"), "{}");
    std::vector<std::string> rel;
    for (const auto& f : JobFolders::List(dir.Path().string()))
        rel.push_back(fs::path(f).lexically_relative(dir.Path()).string());
    EXPECT_EQ(rel, (std::vector<std::string>{"2025/W02/B", "2025/W02/Z", "2025/W02/a", "2025/W10/A", "2026/W01/B"}));
}

// An index with an archive root below the same temporary folder, and jobs
// written straight into the buffer or the archive.
class JobIndexMaintenance : public ::testing::Test {
protected:
    // Reads the identity afresh at each call, so a test must run ArchiveRoot::Init first for the
    // options to carry an id.
    ArchiveOptions Options() const {
        auto o = testing::OptionsIn(dir);
        o.Root = dir / "root";
        // With its id the archive is never created anew at a missing root.
        if (const auto identity = ArchiveRoot::ReadIdentity(ArchiveBase())) o.ArchiveId = identity->Id;
        return o;
    }
    std::string ArchiveBase() const { return dir / "root/Selvano"; }
    std::string BufferBase() const { return dir / "tampon/Selvano"; }

    // Builds a number of the year 2025 with a two-digit week and a base 36 sequence: Number(6,
    // 300) is ABC-2506-8C, because 300 = 8 * 36 + 12. Sequences up to 1295 fit the two digits.
    static std::string Number(int week, int seq) {
        return "ABC-25" + std::string(week < 10 ? "0" : "") + std::to_string(week) + "-" + JobNumber::Base36(seq, 2);
    }
    // Writes a record and its sidecar at base/<year>/W<week>/<number> (plain
    // writes: hundreds of them must stay quick); returns the folder.
    static std::string SaveJob(const std::string& base, const std::string& number, const std::string& state,
                               const std::string& customer = "Ayşe") {
        // The folder is derived from the number by RelFolder, which throws ArgumentError for a
        // malformed one, so this helper can only write well-formed jobs.
        JobTarif t;
        t.JobNo = number;
        t.CustomerName = customer;
        t.AddEvent(state, "test");
        const std::string folder = base + "/" + JobArchive::RelFolder(t);
        const std::string bytes = t.ToJsonBytes();
        PutFile(folder + "/tarif.json", bytes);
        // The hash is taken over the very bytes written above. A test that changes the record
        // afterwards leaves this sidecar out of date.
        PutFile(folder + "/tarif.json.sha256", Sha256::Hex(bytes) + "  tarif.json\n");
        return folder;
    }

    // An index opened in a test body is a local there, so it is closed before the fixture and this
    // folder are destroyed.
    TempDir dir;
};

TEST_F(JobIndexMaintenance, RescanAddsArchiveJobsOnceAndNeverChangesRows) {
    ArchiveRoot::Init(dir / "root", "");
    // Spreads the jobs over weeks 1 to 5: i = 1 lands in week 2 and i = 5 in week 1. Week 1
    // therefore has no sequence 1, and ABC-2501-01 below is a new job, which makes 301.
    for (int i = 1; i <= 300; ++i) SaveJob(ArchiveBase(), Number(1 + i % 5, i), "basildi");
    // A record whose number would lead out of the archive as a path.
    SaveJob(ArchiveBase(), "ABC-2501-01", "basildi");
    // Numbers that parse only after normalising, and a record that is no
    // record at all: each is skipped with a line, the rest indexed.
    const std::vector<std::string> bad = {"../../x", "../../abc2501xy", "ABC-2501-01/", "ABC/2501/01"};
    // Saved under folder names of their own, x0 to x3, because RelFolder gives no folder for
    // numbers like ABC/2501/01. The number inside the record is what makes the rescan skip them.
    for (std::size_t i = 0; i < bad.size(); ++i) {
        JobTarif t;
        t.JobNo = bad[i];
        t.AddEvent("basildi", "test");
        const std::string folder = ArchiveBase() + "/2025/W01/x" + std::to_string(i);
        fs::create_directories(folder);
        t.Save(folder);
    }
    // 1e400 is beyond the range of a double, so reading this record fails even though the text is
    // well-formed JSON.
    PutFile(ArchiveBase() + "/2025/W01/y/tarif.json", R"({"schema_version":1e400})");

    // The index has not looked at the archive yet when Open returns, so the explicit rescan below
    // is the one that counts all 301 jobs.
    auto archive = JobArchive::Open(Options(), {}, false, false);
    std::vector<std::string> log;
    archive->SetLog([&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(archive->Rescan(), 301);
    EXPECT_EQ(archive->Count(), 301);
    // One line for each skipped folder, in path order: x0 to x3 first, then y.
    ASSERT_EQ(log.size(), bad.size() + 1);
    for (std::size_t i = 0; i < bad.size(); ++i)
        EXPECT_NE(log[i].find("2025/W01/x" + std::to_string(i)), std::string::npos) << log[i];
    EXPECT_NE(log.back().find("2025/W01/y"), std::string::npos) << log.back();
    const auto row = archive->Get(Number(2, 1));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Location, "arsiv");
    // The row stores the folder relative to the archive base, not as a full path.
    EXPECT_EQ(row->Folder, "2025/W02/" + Number(2, 1));
    EXPECT_EQ(archive->Events(Number(2, 1), 5).front().Detail, "arşiv taramasıyla dizine eklendi");

    // All good numbers have rows by now, so the second pass adds none; the bad folders are still
    // not counted.
    EXPECT_EQ(archive->Rescan(), 0);
    // Once the archive is gone the rescan finds nothing and changes nothing.
    fs::rename(dir / "root", dir / "away");
    EXPECT_EQ(archive->Rescan(), 0);
    EXPECT_EQ(archive->Count(), 301);
}

TEST_F(JobIndexMaintenance, OpenRescansAndBacksUpOnlyASoundIndex) {
    ArchiveRoot::Init(dir / "root", "");
    SaveJob(ArchiveBase(), Number(3, 1), "basildi");
    // Opened with the default flags, unlike the other tests: the startup itself checks the
    // database, rescans the archive and writes a backup.
    auto archive = JobArchive::Open(Options());
    EXPECT_EQ(archive->Startup().QuickCheck, "ok");
    EXPECT_EQ(archive->Startup().Rescanned, 1);
    ASSERT_TRUE(archive->Startup().Backup);
    EXPECT_TRUE(fs::exists(*archive->Startup().Backup));
}

TEST_F(JobIndexMaintenance, TryIndexFolderKeepsPathsInsideAndOwnCopiesFirst) {
    ArchiveRoot::Init(dir / "root", "");
    auto archive = JobArchive::Open(Options(), {}, false, false);
    auto [own, ownFolder] = archive->CreateJob(Number(4, 1), std::nullopt, std::nullopt);
    // The same job also sits in the archive (copied by the carrier).
    fs::create_directories(ArchiveBase() + "/2025/W04");
    // Puts the same number in both places, so that indexing the archive copy could wrongly turn
    // the row's location from yerel to arsiv.
    fs::copy(ownFolder, ArchiveBase() + "/2025/W04/" + Number(4, 1), fs::copy_options::recursive);
    // SaveJob returns a full path, while TryIndexFolder takes one relative to the archive base.
    const std::string announced = fs::path(SaveJob(ArchiveBase(), Number(4, 2), "basildi"))
                                      .lexically_relative(ArchiveBase())
                                      .string();

    // A path with .. in it, an absolute path and a folder that does not exist are all refused
    // without an exception.
    for (const char* bad : {"2025/W04/../../x", "/2025/W04/x", "2025/W04/yok"}) EXPECT_FALSE(archive->TryIndexFolder(bad)) << bad;
    // True means the job is in the index, not that a row was added: the local row stays as it was.
    EXPECT_TRUE(archive->TryIndexFolder("2025/W04/" + Number(4, 1)));
    EXPECT_EQ(archive->Get(Number(4, 1))->Location, "yerel");

    EXPECT_TRUE(archive->TryIndexFolder(announced));
    EXPECT_EQ(archive->Get(Number(4, 2))->Location, "arsiv");
    EXPECT_EQ(archive->Events(Number(4, 2), 5).front().Detail, "iç ağ duyurusuyla dizine eklendi");
}

// Counts the jobs in a database file without going through the index. Returns -1 when the file
// cannot be opened or queried, so a broken backup is not mistaken for an empty one.
std::int64_t JobsIn(const std::string& dbFile) {
    sqlite3* db = nullptr;
    std::int64_t n = -1;
    // Read-only mode also keeps SQLite from creating a missing file, which would hide that no
    // backup was made.
    if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM jobs", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    // SQLite hands out a handle even when opening fails, so it is closed on that path too.
    sqlite3_close(db);
    return n;
}

TEST_F(JobIndexMaintenance, DailyBackupsRollOverSevenDaysAndReachTheArchive) {
    using namespace std::chrono;
    ArchiveRoot::Init(dir / "root", "");
    auto archive = JobArchive::Open(Options(), {}, false, false);
    for (int i = 1; i <= 3; ++i) archive->CreateJob(Number(5, i), std::nullopt, std::nullopt);

    const auto first = sys_days(year(2025) / 3 / 1);
    std::set<std::string> expected;
    for (int d = 0; d < 10; ++d) {
        const year_month_day day(first + days(d));
        const auto made = archive->DailyBackup(day);
        ASSERT_TRUE(made);
        // Ten days run from 1 to 10 March. The last seven have d = 3 to 9, so the files of 4 to 10
        // March must remain.
        if (d >= 3) expected.insert(fs::path(*made).filename().string());
        // A second call for the same day makes no backup and returns nothing.
        EXPECT_FALSE(archive->DailyBackup(day)) << d;
    }
    std::set<std::string> kept;
    for (const auto& e : fs::directory_iterator(archive->BackupDir())) kept.insert(e.path().filename().string());
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(JobsIn(archive->BackupDir() + "/selvano-20250310.db"), 3);

    std::vector<std::string> copies;
    // The search goes into subfolders because the copy does not lie directly in _dizin-yedek.
    for (const auto& e : fs::recursive_directory_iterator(ArchiveBase() + "/_dizin-yedek"))
        if (e.is_regular_file()) copies.push_back(e.path().string());
    // The archive holds one copy under a fixed name, replaced by later backups, while the local
    // folder keeps one file per day.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(fs::path(copies[0]).filename(), "selvano-son.db");
    EXPECT_EQ(JobsIn(copies[0]), 3);
}

TEST_F(JobIndexMaintenance, RepairRebuildsFromFoldersKeepingTheCardBoundary) {
    ArchiveRoot::Init(dir / "root", "");
    // Every third job is islendi and the others basildi, so sequence 1 and sequence 3 show how the
    // state of a rebuilt number follows from the state of its job.
    for (int i = 1; i <= 150; ++i) SaveJob(BufferBase(), Number(6, i), i % 3 ? "basildi" : "islendi");
    for (int i = 151; i <= 300; ++i) SaveJob(ArchiveBase(), Number(7, i), "gonderildi");
    // In both places: the buffer copy wins.
    SaveJob(ArchiveBase(), Number(6, 1), "basildi", "Eski");
    // Unreadable in the buffer: reported, its archive copy skipped too.
    const std::string broken = SaveJob(BufferBase(), Number(6, 200), "basildi");
    // Replaces the record but leaves its sidecar. The job is then counted as unreadable and not as
    // a hash mismatch, so ShaMismatch stays 0.
    PutFile(broken + "/tarif.json", "{ broken");
    SaveJob(ArchiveBase(), Number(6, 200), "basildi");
    fs::remove(BufferBase() + "/2025/W06/" + Number(6, 2) + "/tarif.json.sha256");

    auto archive = JobArchive::Open(Options(), {}, false, false);
    // The boundary is in no job folder, so a rebuild from folders alone would lose it; the repair
    // has to carry it over from the old database.
    const auto boundary = testing::At(2025, 2, 3, 10, 30, 180);
    archive->SetBoundary(boundary, "IMG_0420.JPG", "kart");

    const auto report = archive->Repair();
    // Jobs present in both places count once: 150 + 1 in the buffer and 150 + 2 in the archive are
    // 303 folders but 301 jobs. Without the unreadable one, 300 are imported.
    EXPECT_EQ(report.Folders, 301);
    EXPECT_EQ(report.Imported, 300);
    EXPECT_EQ(report.ShaMissing, 1);
    EXPECT_EQ(report.ShaMismatch, 0);
    ASSERT_EQ(report.Unreadable.size(), 1u);
    EXPECT_TRUE(report.Unreadable[0].starts_with("2025/W06/" + Number(6, 200) + ": ")) << report.Unreadable[0];
    // The old database is moved aside, not deleted, and can still be looked at after the repair.
    ASSERT_TRUE(report.OldDbMovedTo);
    EXPECT_TRUE(fs::exists(*report.OldDbMovedTo + "/selvano.db"));

    EXPECT_EQ(archive->Count(), 300);
    EXPECT_FALSE(archive->Get(Number(6, 200)));
    const auto both = archive->Get(Number(6, 1));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->Location, "yerel");
    // The archive copy says Eski, so the name shows which of the two records was read.
    EXPECT_EQ(both->Customer, "Ayşe");
    EXPECT_EQ(archive->Get(Number(7, 151))->Location, "arsiv");
    EXPECT_EQ(archive->NumberState("2506", 1), "KAYDEDILDI");
    EXPECT_EQ(archive->NumberState("2506", 3), "AYRILDI");
    EXPECT_EQ(archive->Events(Number(6, 1), 5).size(), 1u);
    const auto kart = archive->GetBoundary("kart");
    ASSERT_TRUE(kart);
    EXPECT_EQ(kart->first, boundary);
    EXPECT_EQ(kart->second, "IMG_0420.JPG");
    EXPECT_EQ(archive->QuickCheck(), "ok");
}

TEST_F(JobIndexMaintenance, DeletionWaitsForTheArchiveAndIsNeverUndone) {
    ArchiveRoot::Init(dir / "root", "");
    auto archive = JobArchive::Open(Options(), {}, false, false);
    auto [record, folder] = archive->CreateJob(Number(8, 1), std::nullopt, std::nullopt);
    archive->Update(record, folder, "basildi", "basıldı");
    // Read before the deletion, while the row still names the buffer copy; the archive copy is
    // laid at the same relative path.
    const auto rel = archive->Get(Number(8, 1))->Folder;
    fs::create_directories(fs::path(ArchiveBase() + "/" + rel).parent_path());
    fs::copy(folder, ArchiveBase() + "/" + rel, fs::copy_options::recursive);
    PutFile(dir / ("home/kucuk/" + Number(8, 1) + ".jpg"), "jpeg");
    ::setenv("SELVANO_HOME", (dir / "home").c_str(), 1);

    fs::rename(dir / "root", dir / "away");
    // False means the deletion is not finished: the buffer copy is gone at once, but the row stays
    // behind as a reminder of the archive copy that could not be reached.
    EXPECT_FALSE(archive->DeleteJob(*archive->Get(Number(8, 1)), "KVKK: kişi silme talebi"));
    EXPECT_FALSE(fs::exists(folder));
    const auto row = archive->Get(Number(8, 1));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->State, "silinecek");
    EXPECT_EQ(row->Location, "arsiv");
    EXPECT_EQ(archive->Events(Number(8, 1), 1).front().State, "silindi");
    ArchiveQuery query;
    query.Text = Number(8, 1);
    // A job waiting for deletion is hidden from the search but still counted and found by its
    // number.
    EXPECT_TRUE(archive->Search(query).empty());
    EXPECT_EQ(archive->Count(), 1);

    // The archive comes back: a repair keeps the job out, the next rescan
    // completes the deletion.
    fs::rename(dir / "away", dir / "root");
    // The archive still holds the job's folder, so a plain rebuild would import it as a normal
    // job. The pending state has to outlive the change of database.
    archive->Repair();
    EXPECT_EQ(archive->Get(Number(8, 1))->State, "silinecek");
    // Zero because nothing is added; finishing the pending deletion is not part of the result.
    EXPECT_EQ(archive->Rescan(), 0);
    EXPECT_FALSE(fs::exists(ArchiveBase() + "/" + rel));
    EXPECT_FALSE(fs::exists(dir / ("home/kucuk/" + Number(8, 1) + ".jpg")));
    EXPECT_FALSE(archive->Get(Number(8, 1)));
    // With the folder gone as well as the row, a further rescan has nothing to bring the job back
    // from.
    EXPECT_EQ(archive->Rescan(), 0);
    ::unsetenv("SELVANO_HOME");
}

// A row whose number only parses after normalising never names the file
// a deletion removes.
TEST_F(JobIndexMaintenance, DeletionRemovesOnlyThumbnailsOfExactNumbers) {
    ArchiveRoot::Init(dir / "root", "");
    auto archive = JobArchive::Open(Options(), {}, false, false);
    // This is where home/kucuk/../../ABC250101.jpg leads: a thumbnail path built from the raw
    // number would hit this file.
    PutFile(dir / "ABC250101.jpg", "not a thumbnail");
    PutFile(dir / ("home/kucuk/" + Number(9, 2) + ".jpg"), "jpeg");
    // Written past the index, which would not accept such a number. The first row's folder is well
    // formed, so it is the number alone that has to stop the deletion.
    RawExec(archive->DbPath(),
            "INSERT INTO jobs(job_no, created, updated, state, folder) VALUES"
            "('../../ABC250101', '2025-01-01T10:00:00+03:00', '2025-01-01T10:00:00+03:00', 'basildi', "
            "'2025/W01/ABC-2501-01'),"
            "('ABC-2509-02', '2025-01-01T10:00:00+03:00', '2025-01-01T10:00:00+03:00', 'basildi', "
            "'2025/W09/ABC-2509-02')");
    ::setenv("SELVANO_HOME", (dir / "home").c_str(), 1);
    // A row whose number is not written exactly names no folder: refused.
    EXPECT_THROW(archive->DeleteJob(*archive->Get("../../ABC250101"), "silme"), ArgumentError);
    // Succeeds although the job has no folder on disk; the row and the thumbnail are what is left
    // to remove.
    EXPECT_TRUE(archive->DeleteJob(*archive->Get(Number(9, 2)), "silme"));
    ::unsetenv("SELVANO_HOME");
    EXPECT_TRUE(fs::exists(dir / "ABC250101.jpg"));
    EXPECT_FALSE(fs::exists(dir / ("home/kucuk/" + Number(9, 2) + ".jpg")));
    JobTarif odd;
    // RelFolder refuses the same kind of numbers, among them the empty one and those starting with
    // a dot, before a path is built from them.
    for (const char* number : {"ABC/2501/01", "../../abc2501xy", "../serbest", ".serbest", ""}) {
        odd.JobNo = number;
        EXPECT_THROW(JobArchive::RelFolder(odd), ArgumentError) << number;
    }
}

TEST_F(JobIndexMaintenance, DeletionWithTheArchiveReachableRemovesEverything) {
    ArchiveRoot::Init(dir / "root", "");
    auto archive = JobArchive::Open(Options(), {}, false, false);
    const std::string there = SaveJob(ArchiveBase(), Number(9, 1), "basildi");
    ASSERT_EQ(archive->Rescan(), 1);
    EXPECT_TRUE(archive->DeleteJob(*archive->Get(Number(9, 1)), "KVKK: kişi silme talebi"));
    EXPECT_FALSE(fs::exists(there));
    EXPECT_FALSE(archive->Get(Number(9, 1)));
    // The events outlive the row, so the deletion itself stays on record.
    EXPECT_EQ(archive->Events(Number(9, 1), 1).front().State, "silindi");
}

// The path must be exactly year, week and number, and the last part must equal the row's own
// number. Equality is not enough: .. is refused even when the row's number is .. as well, and so
// are a lower-case number and the year 1926.
TEST(JobFolderShape, OnlyYearWeekAndTheRowsOwnNumber) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"2026/W09/ABC-2609-001", "ABC-2609-001", true},
        {"2026/W09/ABC-2609-001-2", "ABC-2609-001-2", true},
        {"2026/W09", "ABC-2609-001", false},
        {"2026", "ABC-2609-001", false},
        {"", "", false},
        {"2026/W09/ABC-2609-002", "ABC-2609-001", false},
        {"2026/W09/..", "..", false},
        {"2026/W09/ABC-2609-001/..", "ABC-2609-001/..", false},
        {"../../etc", "etc", false},
        {"/2026/W09/ABC-2609-001", "ABC-2609-001", false},
        {"2026/09/ABC-2609-001", "ABC-2609-001", false},
        {"1926/W09/ABC-2609-001", "ABC-2609-001", false},
        {"2026/W09/abc-2609-001", "abc-2609-001", false},
    };
    for (const auto& [rel, jobNo, ok] : cases) EXPECT_EQ(JobArchive::IsJobFolder(rel, jobNo), ok) << rel << " " << jobNo;
}

TEST_F(JobIndexMaintenance, ARowNamingAWholeWeekDeletesNothing) {
    ArchiveRoot::Init(dir / "root", "");
    auto archive = JobArchive::Open(Options(), {}, false, false);
    const std::string there = SaveJob(ArchiveBase(), Number(9, 1), "basildi");
    ASSERT_EQ(archive->Rescan(), 1);
    JobRow row = *archive->Get(Number(9, 1));
    // Shortens the folder to 2025/W09. Deleting that would take all jobs of the week, so the row
    // is refused before anything is removed.
    row.Folder = fs::path(row.Folder).parent_path().generic_string();
    EXPECT_THROW(archive->DeleteJob(row, "KVKK: kişi silme talebi"), ArgumentError);
    EXPECT_FALSE(archive->FolderPath(row));
    EXPECT_EQ(archive->Placement(row), "yerelde");
    EXPECT_TRUE(fs::exists(there));
    // The refused call leaves the index as it was too, not just the files.
    EXPECT_TRUE(archive->Get(Number(9, 1)));
}

// A copy of the job still running when the deletion starts would bring the
// archive copy back after it; the deletion waits for the copy to let go.
TEST_F(JobIndexMaintenance, DeletionWaitsForARunningCopyOfTheJob) {
    ArchiveRoot::Init(dir / "root", "");
    auto archive = JobArchive::Open(Options(), {}, false, false);
    const std::string there = SaveJob(ArchiveBase(), Number(9, 1), "basildi");
    ASSERT_EQ(archive->Rescan(), 1);
    const JobRow row = *archive->Get(Number(9, 1));

    // Stands in for the running copy by holding the lock of this job. It is held through a pointer
    // so that the test can let go of it at a chosen moment.
    auto copying = std::make_unique<JobLock>(archive->BufferBase(), row.JobNo);
    auto deletion = std::async(std::launch::async, [&] { return archive->DeleteJob(row, "KVKK: kişi silme talebi"); });
    // A timeout is the wanted result here: the deletion is still waiting for the lock. A fatal
    // assertion would be wrong at this point, because leaving the test destroys the future first,
    // and that waits for a deletion blocked by the lock still held.
    EXPECT_EQ(deletion.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The copy writes its next file and ends.
    PutFile(fs::path(there) / "cikti" / "son.jpg", "jpeg");
    // Releasing the lock comes before get, which would otherwise wait forever. The file written
    // just above must be gone along with the folder.
    copying.reset();
    EXPECT_TRUE(deletion.get());
    EXPECT_FALSE(fs::exists(there));
    EXPECT_FALSE(archive->Get(Number(9, 1)));
}

}  // namespace
}  // namespace selvano

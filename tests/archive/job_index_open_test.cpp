/*
 * Opens the job index in states from sound to damaged and checks what the archive makes of them:
 * bytes that are no database, loose file modes, a missing root, an older table layout, stale
 * search tokens and a bad studio code. A typical test fills an index through one archive object,
 * closes it, alters the files or rows behind its back and opens a second one on the same folders.
 * The closing in between matters, since the checks are about what opening does. Raw SQL goes
 * through a separate connection, so the archive's own code cannot hide what the tables hold.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "archive/index/job_archive.h"
#include "tests/archive/job_index_fixture.h"

using namespace selvano;
using namespace selvano::testing;
namespace fs = std::filesystem;

namespace {

// A statement that does not prepare leaves s null, and stepping it gives an error code and not
// SQLITE_ROW, so failing SQL comes back as -1 and cannot pass for a count of 0.
std::int64_t RawCount(const std::string& db, const char* sql) {
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, sql, -1, &s, nullptr);
    std::int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(h);
    return n;
}

// A real index with some jobs, checkpointed into its main file.
std::string FilledIndex(const TempDir& dir) {
    // Declared outside the block because the archive must be closed before the checkpoint, while
    // its path is still needed after it.
    std::string db;
    {
        JobArchive archive(OptionsIn(dir));
        for (int i = 1; i <= 20; ++i)
            IndexJob(archive, dir, "ABC-2501-" + JobNumber::Base36(i, 2), "basildi",
                     "Müşteri " + std::to_string(i) + " " + std::string(200, 'x'));
        db = archive.DbPath();
    }
    // TRUNCATE moves the pages still in the write-ahead log into the main file and cuts the log to
    // zero bytes. The damage is done to the main file alone, so content left in the log could
    // otherwise stand in for it.
    RawExec(db, "PRAGMA wal_checkpoint(TRUNCATE);");
    return db;
}

// One way to spoil the closed database file. Name becomes the suffix of the test's name, and Apply
// is a plain function pointer, so the lambdas given for it may capture nothing.
struct Damage {
    const char* Name;
    void (*Apply)(const std::string& path);
};

class DamagedIndex : public ::testing::TestWithParam<Damage> {};

}  // namespace

TEST_P(DamagedIndex, IsSetAsideAndTheIndexStartsEmpty) {
    TempDir dir;
    std::string db = FilledIndex(dir);
    GetParam().Apply(db);
    // Taken after the damage and before Open, which moves the file away. Comparing it with the
    // set-aside copy shows that the damaged file itself was kept.
    std::uintmax_t damagedSize = fs::file_size(db);

    auto archive = JobArchive::Open(OptionsIn(dir));
    EXPECT_EQ(archive->Count(), 0);
    EXPECT_TRUE(archive->NeedsRepair());
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this prefix.
    EXPECT_EQ(archive->Startup().QuickCheck.rfind("bozuk: dizin okunamadı (", 0), 0u)
        << archive->Startup().QuickCheck;
    EXPECT_NE(archive->Startup().QuickCheck.find(" klasörüne alındı"), std::string::npos);
    // Startup() still tells what was found on opening, while this call checks the fresh index now
    // in use, so the two differ here.
    EXPECT_EQ(archive->QuickCheck(), "ok");

    int quarantined = 0;
    for (const auto& e : fs::directory_iterator(dir / "dizin")) {
        if (e.path().filename().string().rfind("bozuk-", 0) != 0) continue;
        ++quarantined;
        EXPECT_EQ(fs::file_size(e.path() / "selvano.db"), damagedSize);
    }
    EXPECT_EQ(quarantined, 1);
    // The fresh index works.
    archive->CreateJob("ABC-2501-01", std::nullopt, std::nullopt);
    EXPECT_EQ(archive->Count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedIndex,
    ::testing::Values(
        Damage{"RandomBytes",
               [](const std::string& p) {
                   // The fixed seed gives the same 65536 bytes on each run, so a failure can be
                   // repeated.
                   std::mt19937 rng(7);
                   std::string bytes(64 * 1024, '\0');
                   for (auto& c : bytes) c = static_cast<char>(rng());
                   PutFile(p, bytes);
               }},
        Damage{"Truncated", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
        Damage{"ZeroedHeader",
               [](const std::string& p) {
                   std::string bytes = ReadFile(p);
                   // The first 100 bytes of an SQLite file are its header, with the magic string
                   // at the start. The pages behind it stay as they were and so does the file's
                   // size.
                   std::fill(bytes.begin(), bytes.begin() + 100, '\0');
                   PutFile(p, bytes);
               }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.Name); });

TEST(JobIndexOpen, SoundIndexReportsOk) {
    TempDir dir;
    FilledIndex(dir);
    PutFile(dir / "tampon/Selvano/2025/W01/x/tarif.json.0123abcd.~sv", "t");
    // Temporary files of the last minute may be at work; this one is older.
    const TimeStamp later = TimeStamp::InLocalZone(TimeStamp::Now().Utc + std::chrono::minutes(2));
    // The file was written a moment ago; a clock two minutes ahead puts it past the one-minute
    // limit without any waiting.
    auto archive = JobArchive::Open(OptionsIn(dir), [later] { return later; });
    auto report = archive->Startup();
    EXPECT_EQ(report.QuickCheck, "ok");
    EXPECT_FALSE(archive->NeedsRepair());
    EXPECT_EQ(report.TempsCleaned, 1);
    EXPECT_EQ(report.DbPath, dir / "dizin/selvano.db");
    EXPECT_EQ(archive->Count(), 20);
}

// The index and its backups hold customers' names and phone numbers.
TEST(JobIndexOpen, IndexAndBackupsAreTheUsersAlone) {
    TempDir dir;
    // With 022 a new file would by default get 0644 and a new folder 0755, so the 0600 and 0700
    // expected below must come from the archive's own code. The mask belongs to the whole process,
    // hence the old value is kept for the last line.
    const mode_t umaskBefore = ::umask(022);
    {
        auto archive = JobArchive::Open(OptionsIn(dir), {}, false, false);
        archive->CreateJob("ABC-2501-01", std::nullopt, std::nullopt);
        const auto backup = archive->DailyBackup();
        ASSERT_TRUE(backup);
        EXPECT_EQ(ModeOf(*backup), 0600u);
        EXPECT_EQ(ModeOf(archive->BackupDir()), 0700u);
    }
    EXPECT_EQ(ModeOf(dir / "dizin"), 0700u);
    for (const char* file : {"dizin/selvano.db", "dizin/selvano.db-wal", "dizin/selvano.db-shm"}) {
        // SQLite normally removes the -wal and -shm files when the last connection closes, so
        // after the block they may be gone.
        if (std::filesystem::exists(dir / file)) {
            EXPECT_EQ(ModeOf(dir / file), 0600u) << file;
        }
    }
    // An index left readable by an earlier version is closed on opening.
    ASSERT_EQ(::chmod((dir / "dizin/selvano.db").c_str(), 0644), 0);
    // The returned archive is dropped at once; opening alone has to tighten the mode.
    JobArchive::Open(OptionsIn(dir), {}, false, false);
    EXPECT_EQ(ModeOf(dir / "dizin/selvano.db"), 0600u);
    ::umask(umaskBefore);
}

TEST(JobIndexOpen, ArchiveIsCreatedOnlyUnderAnExistingRoot) {
    TempDir dir;
    ArchiveOptions options = OptionsIn(dir);
    options.Root = dir / "disk";
    auto archive = JobArchive::Open(options);
    EXPECT_FALSE(archive->ResolveRoot());
    EXPECT_FALSE(fs::exists(dir / "disk")) << "an unplugged disk must not become a local folder";

    // The same archive object finds the root once the folder exists, so a disk plugged in later
    // needs no new Open.
    fs::create_directories(dir / "disk");
    EXPECT_TRUE(archive->ResolveRoot());
    EXPECT_TRUE(fs::exists(dir / "disk/Selvano/.selvano-arsiv"));
}

TEST(JobIndexOpen, OldSchemaGainsColumnsAndSearchTokens) {
    TempDir dir;
    fs::create_directories(dir / "dizin");
    std::string db = dir / "dizin/selvano.db";
    // This table lacks the product and aliases columns, and there is no jobs_fts table at all.
    // Opening must add both and index the row already present.
    RawExec(db,
            "CREATE TABLE jobs(job_no TEXT PRIMARY KEY, parent_job_no TEXT, created TEXT NOT NULL, "
            "updated TEXT NOT NULL, state TEXT NOT NULL, customer TEXT, phone TEXT, package TEXT, "
            "folder TEXT NOT NULL, location TEXT NOT NULL DEFAULT 'arsiv', compliance TEXT, search TEXT, "
            "tarif_sha TEXT);"
            "INSERT INTO jobs(job_no, created, updated, state, customer, phone, package, folder) VALUES("
            "'ABC-2501-01', '2025-01-02T10:00:00.0000000+03:00', '2025-01-02T10:00:00.0000000+03:00', "
            "'basildi', 'Işıl Yılmaz', '0532 123 45 67', '6''lı Vesikalık', '2025/W01/ABC-2501-01');");
    JobArchive archive(OptionsIn(dir));
    EXPECT_EQ(RawCount(db, "SELECT count(*) FROM pragma_table_info('jobs') WHERE name IN ('product','aliases')"), 2);
    EXPECT_EQ(RawCount(db, "SELECT count(*) FROM jobs WHERE product IS NULL AND aliases IS NULL"), 1);
    // Each text matches a different column after folding: "isil" the customer "Işıl", "4567" the
    // phone's "45 67" without its space, "vesikalik" the package "Vesikalık", and "2501" the
    // middle of the job number.
    for (const char* text : {"isil", "4567", "vesikalik", "2501"}) {
        ArchiveQuery q;
        q.Text = text;
        EXPECT_EQ(archive.Search(q).size(), 1u) << text;
    }
}

TEST(JobIndexOpen, SearchTableIsRebuiltOnlyWhenCountsDiffer) {
    TempDir dir;
    std::string db = FilledIndex(dir);
    // Changes a token but no count: jobs and jobs_fts both still have 20 rows. The next opening
    // therefore leaves the table alone, and the stale word is still found.
    RawExec(db, "UPDATE jobs_fts SET tokens = 'eskimis' WHERE rowid = 1;");
    {
        JobArchive archive(OptionsIn(dir));
        ArchiveQuery q;
        q.Text = "eskimis";
        EXPECT_EQ(archive.Search(q).size(), 1u);
    }
    // Now 20 jobs stand against 19 token rows, which forces the rebuild. It drops the stale word
    // of row 1 and brings row 2 back, so "musteri" finds all 20.
    RawExec(db, "DELETE FROM jobs_fts WHERE rowid = 2;");
    JobArchive archive(OptionsIn(dir));
    ArchiveQuery q;
    q.Text = "eskimis";
    EXPECT_TRUE(archive.Search(q).empty());
    q.Text = "musteri";
    EXPECT_EQ(archive.Search(q).size(), 20u);
}

TEST(JobIndexOpen, BadStudioCodeIsRefused) {
    TempDir dir;
    ArchiveOptions options = OptionsIn(dir);
    options.Studio = "AB";
    // The constructor itself must throw, so no archive object comes into being with such a code.
    EXPECT_THROW(JobArchive archive(options), ArgumentError);
}

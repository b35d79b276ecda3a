/*
 * Exercises JobArchive against real folders and a real SQLite index: number reservation, the life
 * of a job row, and where a job's folder lies. A job starts in CreateJob, which yields a record
 * and its folder; Update, AddDelivery, Renumber and Cancel then have to keep the folder, the row,
 * the events and the number state in step. The tests read these back separately, so a change that
 * reaches one of them but not the others shows up. Each test has its own TempDir, declared before
 * the archive so that it is destroyed after it.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "archive/atomic_file.h"
#include "archive/index/job_archive.h"
#include "archive/mover_marker.h"
#include "tests/archive/job_index_fixture.h"

using namespace selvano;
using namespace selvano::testing;
namespace fs = std::filesystem;

namespace {

// Keeps the order of the rows, so comparing the result also checks the sorting.
std::vector<std::string> Nos(const std::vector<JobRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.JobNo);
    return out;
}

}  // namespace

TEST(JobNumbers, ReserveReusesFreedNumbersPerWeek) {
    TempDir dir;
    JobArchive archive(OptionsIn(dir));
    // Tuesday 31 December 2024 lies in ISO week 1 of 2025, so the number starts with 2501. The
    // last argument of At is the offset in minutes, here +03:00.
    TimeStamp w2501 = At(2024, 12, 31, 10, 0, 180);
    EXPECT_EQ(archive.Reserve(w2501).ToString(), "ABC-2501-01");
    JobNumber second = archive.Reserve(w2501);
    EXPECT_EQ(second.ToString(), "ABC-2501-02");
    // Each week counts from 1 on its own.
    EXPECT_EQ(archive.Reserve(At(2025, 1, 6, 10, 0, 180)).ToString(), "ABC-2502-01");

    auto [record, folder] = archive.CreateJob(second.ToString(), std::nullopt, std::nullopt);
    archive.Cancel(record, folder, "vazgeçildi");
    EXPECT_EQ(archive.NumberState("2501", 2), "BOSALDI");
    // The freed 2 is handed out again before the count goes on to 3. Cancel is what frees it; a
    // number merely reserved, like 1, stays taken.
    EXPECT_EQ(archive.Reserve(w2501).Seq, 2);
    EXPECT_EQ(archive.Reserve(w2501).Seq, 3);
}

TEST(JobNumbers, ReserveRefusesPastTheLastWritableNumber) {
    TempDir dir;
    JobArchive archive(OptionsIn(dir));
    // Reserving the top number alone is enough to exhaust the week, although the numbers below it
    // were never used. Reserve takes a freed number or goes past the highest one and does not fill
    // gaps.
    EXPECT_EQ(archive.ReserveExact("2501", JobNumber::MaxSeq).ToString(), "ABC-2501-ZZZ");
    try {
        archive.Reserve(At(2024, 12, 31, 10, 0, 180));
        FAIL() << "no refusal";
    } catch (const InvalidOperationError& e) {
        EXPECT_NE(std::string(e.what()).find("iş numarası kalmadı (2501)"), std::string::npos);
    }
    // The refused reservation must leave no entry behind for the number past the end.
    EXPECT_EQ(archive.NumberState("2501", JobNumber::MaxSeq + 1), std::nullopt);
    EXPECT_THROW(archive.ReserveExact("2501", JobNumber::MaxSeq + 1), ArgumentError);
    EXPECT_THROW(archive.ReserveExact("25x1", 1), ArgumentError);
}

TEST(JobNumbers, IndexingWritesNumberStatesOfParentJobsAndKeepsAFamilysNumber) {
    TempDir dir;
    JobArchive archive(OptionsIn(dir));
    // The state of the job decides the state of its number: islendi holds it as AYRILDI, basildi
    // makes it KAYDEDILDI and iptal releases it as BOSALDI. Indexing the same job again overwrites
    // the earlier number state.
    IndexJob(archive, dir, "ABC-2501-05", "islendi");
    EXPECT_EQ(archive.NumberState("2501", 5), "AYRILDI");
    IndexJob(archive, dir, "ABC-2501-05", "basildi");
    EXPECT_EQ(archive.NumberState("2501", 5), "KAYDEDILDI");
    IndexJob(archive, dir, "ABC-2501-06", "iptal");
    EXPECT_EQ(archive.NumberState("2501", 6), "BOSALDI");

    auto [sub, folder] = archive.CreateJob("ABC-2501-07-2", std::nullopt, std::string("ABC-2501-07"));
    EXPECT_EQ(folder, archive.BufferBase() + "/2025/W01/ABC-2501-07-2");
    // Read as a plain number, 07-2 would be 072, which is 7 * 36 + 2 = 254. A sub-job must not
    // occupy that unrelated number.
    EXPECT_EQ(archive.NumberState("2501", 7 * 36 + 2), std::nullopt);
    // The family holds its parent's number, so a rebuilt index keeps it.
    EXPECT_EQ(archive.NumberState("2501", 7), "AYRILDI");
}

TEST(JobRows, CreateUpdateAndLookups) {
    TempDir dir;
    TimeStamp now = TimeStamp::Now();
    // The archive asks this lambda for the time, so the record dates and TodayCount rest on one
    // fixed instant even if the test runs across midnight.
    JobArchive archive(OptionsIn(dir), [&] { return now; });
    auto [record, folder] = archive.CreateJob("ABC-2501-01", std::nullopt, std::nullopt);
    EXPECT_TRUE(fs::exists(folder + "/tarif.json"));
    auto row = archive.Get("ABC-2501-01");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Location, "yerel");
    EXPECT_EQ(row->Folder, "2025/W01/ABC-2501-01");
    EXPECT_EQ(row->State, "taslak");
    // A fresh draft counts as pending and is kept out of the recent list; the update to basildi
    // below moves it from one list to the other.
    EXPECT_TRUE(archive.Recent(5).empty());
    EXPECT_EQ(Nos(archive.PendingJobs()), std::vector<std::string>{"ABC-2501-01"});

    record.CustomerName = "Işıl";
    archive.Update(record, folder, "basildi", "basıldı");
    EXPECT_EQ(archive.Get("ABC-2501-01")->Customer, "Işıl");
    EXPECT_EQ(Nos(archive.Recent(5)), std::vector<std::string>{"ABC-2501-01"});
    EXPECT_TRUE(archive.PendingJobs().empty());
    EXPECT_EQ(archive.TodayCount(), 1);
    // Events come newest first, and the limit keeps the newest ones.
    auto events = archive.Events("ABC-2501-01", 10);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Detail, "basıldı");
    EXPECT_EQ(events[1].Detail, "iş açıldı");
    EXPECT_EQ(archive.Events("ABC-2501-01", 1).size(), 1u);

    // Created yesterday, printed today: not counted.
    IndexJob(archive, dir, "ABC-2501-02", "basildi", {}, {},
             TimeStamp::InLocalZone(now.Utc - std::chrono::hours(30)));
    // Thirty hours back is before today's midnight at any time of day, so the second job cannot
    // slip into today's count.
    EXPECT_EQ(archive.TodayCount(), 1);

    // A record saved outside the buffer is an archive copy.
    IndexJob(archive, dir, "ABC-2501-03", "basildi");
    EXPECT_EQ(archive.Get("ABC-2501-03")->Location, "arsiv");
    // Count takes in rows of both locations, the two in arsiv and the one in yerel.
    EXPECT_EQ(archive.Count(), 3);
    EXPECT_EQ(archive.Get("ABC-2501-99"), std::nullopt);
}

TEST(JobRows, CancelDropsTheRowKeepsEventsAndRemovesTheFolder) {
    TempDir dir;
    JobArchive archive(OptionsIn(dir));
    auto [record, folder] = archive.CreateJob("ABC-2501-01", std::nullopt, std::nullopt);
    record.CustomerName = "Ayşe";
    archive.Update(record, folder, "islendi", "işlendi");
    archive.Cancel(record, folder, "yarım iş: kullanıcı vazgeçti");
    EXPECT_EQ(archive.Get("ABC-2501-01"), std::nullopt);
    EXPECT_TRUE(archive.Recent(5).empty());
    // The name was indexed by the update, so an empty result shows that the search entry went
    // together with the row.
    ArchiveQuery q;
    q.Text = "ayse";
    EXPECT_TRUE(archive.Search(q).empty());
    auto events = archive.Events("ABC-2501-01", 10);
    // Opening, processing and cancelling gave one event each. They are stored by job number and
    // outlive the row, which keeps the reason for the cancellation readable.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].State, "iptal");
    EXPECT_EQ(events[0].Detail, "yarım iş: kullanıcı vazgeçti");
    EXPECT_EQ(archive.NumberState("2501", 1), "BOSALDI");
    EXPECT_FALSE(fs::exists(folder));
}

TEST(JobRows, CancelWhoseIndexWriteFailsKeepsTheFolder) {
    TempDir dir;
    JobArchive archive(OptionsIn(dir));
    auto [record, folder] = archive.CreateJob("ABC-2501-01", std::nullopt, std::nullopt);
    // The trigger makes SQLite abort the delete from jobs, which stands in for an index write that
    // fails halfway through Cancel.
    RawExec(archive.DbPath(),
            "CREATE TRIGGER refuse BEFORE DELETE ON jobs BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_ANY_THROW(archive.Cancel(record, folder, "x"));
    // The folder may go only after the index write has succeeded. Removed earlier, it would be
    // lost while the row still pointed to it.
    EXPECT_TRUE(fs::exists(folder + "/tarif.json"));
    EXPECT_TRUE(archive.Get("ABC-2501-01"));
    // The number state and the event list are also as before, so the writes that belong to a
    // cancel take effect together or not at all. The one event left is the opening.
    EXPECT_EQ(archive.NumberState("2501", 1), "AYRILDI");
    EXPECT_EQ(archive.Events("ABC-2501-01", 10).size(), 1u);
}

TEST(JobRows, AddDeliveryRecordsTheEventAndTheLog) {
    TempDir dir;
    JobArchive archive(OptionsIn(dir));
    auto [record, folder] = archive.CreateJob("ABC-2501-01", std::nullopt, std::nullopt);
    auto row = *archive.Get("ABC-2501-01");
    // A delivery is written to three places: the event list of the index, the delivery log in the
    // folder and the history in the record. The outcome tamam is left out of the text, while hata
    // is added in brackets.
    archive.AddDelivery(row, Entry(TimeStamp::Now(), "baski", "6'lı Vesikalık, 1 yaprak", "tamam"));
    archive.AddDelivery(row, Entry(TimeStamp::Now(), "dosya", "PDF", "hata"));
    auto events = archive.Events("ABC-2501-01", 2);
    EXPECT_EQ(events[0].Detail, "Dosya: PDF (hata)");
    EXPECT_EQ(events[1].Detail, "Baskı: 6'lı Vesikalık, 1 yaprak");
    EXPECT_EQ(DeliveryLog::Read(folder).size(), 2u);
    EXPECT_EQ(JobTarif::Load(folder).Record.History.back().Detail, "Dosya: PDF (hata)");

    // A copy of the row that points to a folder that does not exist. The error names the relative
    // folder as held in the row, not the full path.
    JobRow missing = row;
    missing.Folder = "2025/W01/ABC-2501-77";
    try {
        archive.AddEvent(missing, "x");
        FAIL();
    } catch (const IoError& e) {
        EXPECT_EQ(std::string(e.what()), "iş klasörü bulunamadı: 2025/W01/ABC-2501-77");
    }
}

TEST(JobRows, RenumberMovesTheFolderAndKeepsTheOldNumberOnce) {
    TempDir dir;
    JobArchive archive(OptionsIn(dir));
    auto [record, folder] = archive.CreateJob("ABC-2501-01", std::nullopt, std::nullopt);
    // The new number belongs to another week, so the folder moves from W01 to W02 as well as
    // changing its name.
    std::string moved = archive.Renumber("ABC-2501-01", "ABC-2502-03", "LAN çakışması");
    EXPECT_EQ(moved, archive.BufferBase() + "/2025/W02/ABC-2502-03");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(archive.Get("ABC-2501-01"), std::nullopt);
    auto row = archive.Get("ABC-2502-03");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Folder, "2025/W02/ABC-2502-03");
    // The opening event now answers to the new number, so the history is carried over. The reason
    // for the change is added in the record's history but not in the event text.
    auto events = archive.Events("ABC-2502-03", 10);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Detail, "iş no değişti: ABC-2501-01 → ABC-2502-03");
    EXPECT_EQ(events[1].Detail, "iş açıldı");
    EXPECT_EQ(JobTarif::Load(moved).Record.History.back().Detail,
              "iş no değişti: ABC-2501-01 → ABC-2502-03 (LAN çakışması)");

    // Old numbers stay searchable, so a number already given to a customer still leads to the job.
    ArchiveQuery q;
    q.Text = "ABC-2501-01";
    EXPECT_EQ(Nos(archive.Search(q)), std::vector<std::string>{"ABC-2502-03"});

    // The first move stored ABC-2501-01 as old, moving back stores ABC-2502-03, and the third move
    // would store ABC-2501-01 again. The list keeps one entry for it, in order of first use, and
    // may contain the number the job has now.
    archive.Renumber("ABC-2502-03", "ABC-2501-01", "geri");
    archive.Renumber("ABC-2501-01", "ABC-2502-03", "yine");
    auto old = JobTarif::Load(archive.BufferBase() + "/2025/W02/ABC-2502-03").Record.OldJobNos;
    EXPECT_EQ(old, (std::vector<std::string>{"ABC-2501-01", "ABC-2502-03"}));

    EXPECT_THROW(archive.Renumber("ABC-2509-09", "ABC-2509-10", "x"), KeyNotFoundError);
    archive.CreateJob("ABC-2501-04", std::nullopt, std::nullopt);
    archive.CreateJob("ABC-2502-05", std::nullopt, std::nullopt);
    // The target number already has a folder. The call must refuse before it changes anything, so
    // the source row is still found.
    EXPECT_THROW(archive.Renumber("ABC-2501-04", "ABC-2502-05", "x"), IoError);
    EXPECT_TRUE(archive.Get("ABC-2501-04"));
}

TEST(JobRows, BoundariesKeepTheWholeText) {
    TempDir dir;
    JobArchive archive(OptionsIn(dir));
    EXPECT_EQ(archive.GetBoundary("kart"), std::nullopt);
    TimeStamp t = At(2025, 1, 3, 14, 5, 180);
    // The text contains a bar, so a reader that treated the bar as a separator would return just
    // part of it.
    archive.SetBoundary(t, "IMG_0042.JPG|x", "kart");
    auto b = archive.GetBoundary("kart");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->first, t);
    EXPECT_EQ(b->second, "IMG_0042.JPG|x");
    EXPECT_EQ(archive.GetBoundary("other"), std::nullopt);
}

TEST(JobFolders, LayoutPathsAndPlacement) {
    TempDir dir;
    ArchiveOptions options = OptionsIn(dir);
    options.Root = dir / "kok";
    JobArchive archive(options);

    JobTarif r;
    // The folder comes from the week in the job number when there is one. The name serbest has
    // none, so the week of the creation date is used: Monday 30 December 2024 gives 2025/W01, with
    // the year of the ISO week and not of the calendar.
    r.JobNo = "ABC-2501-0A";
    r.Created = At(2024, 12, 30, 10, 0, 180);
    EXPECT_EQ(JobArchive::RelFolder(r), "2025/W01/ABC-2501-0A");
    r.JobNo = "serbest";
    EXPECT_EQ(JobArchive::RelFolder(r), "2025/W01/serbest");

    fs::create_directories(dir / "kok");
    EXPECT_TRUE(archive.ResolveRoot());
    ASSERT_TRUE(archive.ArchiveBase());
    // Resolving the root leaves this file in the archive base.
    EXPECT_TRUE(fs::exists(*archive.ArchiveBase() + "/.selvano-arsiv"));

    auto [record, folder] = archive.CreateJob("ABC-2501-01", std::nullopt, std::nullopt);
    auto row = *archive.Get("ABC-2501-01");
    // The archive copy is made by hand, without a marker. FolderPath prefers the local folder
    // while both exist, and an unconfirmed copy does not count as archived.
    std::string archived = *archive.ArchiveBase() + "/" + row.Folder;
    fs::create_directories(archived);
    fs::copy(folder + "/tarif.json", archived + "/tarif.json");
    EXPECT_EQ(archive.FolderPath(row), folder);
    EXPECT_EQ(archive.Placement(row), "yerelde");

    // The marker carries the SHA-256 of the local tarif.json. The copy counts as archived while
    // that hash still matches the file.
    MoverMarker marker{TimeStamp::Now(), "id", AtomicFile::Sha256File(folder + "/tarif.json"), 1, 1};
    MoverMarker::Write(folder, marker);
    EXPECT_EQ(archive.Placement(row), "yerelde + arşivde ✓");
    // Adding an event rewrites tarif.json, so the hash in the marker no longer fits and the
    // archive copy is treated as out of date.
    archive.AddEvent(row, "değişti");
    EXPECT_EQ(archive.Placement(row), "yerelde");

    // With the local folder gone, the same row resolves to the archive copy; the row itself was
    // not changed.
    fs::remove_all(folder);
    EXPECT_EQ(archive.FolderPath(row), archived);
    EXPECT_EQ(archive.Placement(row), "arşivde ✓");
}

TEST(JobFolders, UnknownArchiveIdCreatesNothing) {
    TempDir dir;
    ArchiveOptions options = OptionsIn(dir);
    options.Root = dir / "kok";
    // An id is expected but the root folder does not exist. Opening still succeeds, reports the
    // archive as unavailable and does not create the folder, which could otherwise pass for the
    // real archive.
    options.ArchiveId = "00000000-0000-0000-0000-000000000000";
    auto archive = JobArchive::Open(options);
    EXPECT_FALSE(archive->ArchiveAvailable());
    EXPECT_FALSE(archive->Startup().ArchiveAvailable);
    EXPECT_FALSE(fs::exists(dir / "kok"));
}

// The program ended after a job's record was saved and before its row was
// written: opening the index takes the record's state and last event.
TEST(JobRows, OpeningCatchesUpWithRecordsSavedLast) {
    TempDir dir;
    std::string folder, untouched;
    {
        auto archive = JobArchive::Open(OptionsIn(dir), {}, false, false);
        auto [record, f] = archive->CreateJob("ABC-2501-01", std::nullopt, std::nullopt);
        folder = f;
        untouched = archive->CreateJob("ABC-2501-02", std::nullopt, std::nullopt).second;
        // Saving the record directly goes past the archive, so the index still holds taslak when
        // the scope closes it. The second job is not touched and must keep its state.
        record.AddEvent("islendi", "işlendi 1,2 sn · uyum pass");
        record.Save(folder);
    }
    auto archive = JobArchive::Open(OptionsIn(dir), {}, false, false);
    EXPECT_EQ(archive->Get("ABC-2501-01")->State, "islendi");
    EXPECT_EQ(archive->Events("ABC-2501-01", 1).at(0).Detail, "işlendi 1,2 sn · uyum pass");
    EXPECT_EQ(archive->Get("ABC-2501-02")->State, "taslak");
    // Opening has already brought the rows up to date, so another pass finds nothing to change.
    EXPECT_EQ(archive->SyncLocalRecords(), 0);
}

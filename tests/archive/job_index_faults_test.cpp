// Faults around the job index: a lost, zeroed or rebuilt index never hands
// out a number whose job folder still exists, a new job never writes into
// another job's folder, a full disk leaves no half-made job, leftovers go and
// one unreadable folder does not stop the index.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "archive/job_folders.h"
#include "archive/mover.h"
#include "archive/index/job_archive.h"
#include "tests/archive/job_index_fixture.h"
#include "tests/archive/tmpfs_mount.h"

using namespace selvano;
using namespace selvano::testing;
namespace fs = std::filesystem;

namespace {

struct Loss {
    const char* Name;
    void (*Apply)(const ArchiveOptions& options, const std::string& db);
};

const Loss kLosses[] = {
    {"index_folder_deleted", [](const ArchiveOptions& o, const std::string&) { fs::remove_all(o.IndexDir); }},
    {"database_zeroed",
     [](const ArchiveOptions&, const std::string& db) {
         fs::remove(db + "-wal");
         fs::remove(db + "-shm");
         std::ofstream(db, std::ios::trunc);
     }},
    {"database_garbage",
     [](const ArchiveOptions&, const std::string& db) {
         fs::remove(db + "-wal");
         fs::remove(db + "-shm");
         std::ofstream(db, std::ios::trunc) << std::string(8192, 'x');
     }},
};

class LostIndex : public ::testing::TestWithParam<Loss> {};

// A job as the desk makes it: opened, then its frame recorded.
std::string MakeJob(JobArchive& archive, const std::string& jobNo, const std::optional<std::string>& parent = {}) {
    auto [record, folder] = archive.CreateJob(jobNo, std::nullopt, parent);
    record.Frames.push_back({"kaynak/DSC_0001.jpg", std::string(64, 'a'), std::nullopt});
    archive.Update(record, folder, "taslak", "kaynak kare kopyalandı: DSC_0001.jpg");
    return folder;
}

}  // namespace

TEST_P(LostIndex, NumbersOfExistingFoldersAreNeverHandedOutAgain) {
    TempDir dir;
    const ArchiveOptions options = OptionsIn(dir);
    const TimeStamp at = At(2026, 12, 17, 10, 0, 180);
    std::string single, familyChild, singleTarif, childTarif, db;
    JobNumber singleNo, familyNo;
    {
        auto archive = JobArchive::Open(options, [at] { return at; });
        singleNo = archive->Reserve();
        single = MakeJob(*archive, singleNo.ToString());
        familyNo = archive->Reserve();
        // A family: only the members' folders exist, named after the parent.
        familyChild = MakeJob(*archive, familyNo.ToString() + "-1", familyNo.ToString());
        singleTarif = ReadFile(single + "/tarif.json");
        childTarif = ReadFile(familyChild + "/tarif.json");
        db = archive->DbPath();
    }
    GetParam().Apply(options, db);

    auto archive = JobArchive::Open(options, [at] { return at; });
    if (archive->NeedsRepair()) archive->Repair();
    for (int i = 0; i < 3; ++i) {
        const JobNumber next = archive->Reserve();
        EXPECT_NE(next.ToString(), singleNo.ToString());
        EXPECT_NE(next.ToString(), familyNo.ToString());
        auto made = archive->CreateJob(next.ToString(), std::nullopt, std::nullopt);
        EXPECT_NE(made.second, single);
    }
    EXPECT_EQ(ReadFile(single + "/tarif.json"), singleTarif);
    EXPECT_EQ(ReadFile(familyChild + "/tarif.json"), childTarif);
    // The buffer's jobs are back in the index.
    EXPECT_TRUE(archive->Get(singleNo.ToString()).has_value());
    EXPECT_TRUE(archive->Get(familyNo.ToString() + "-1").has_value());
}

INSTANTIATE_TEST_SUITE_P(Losses, LostIndex, ::testing::ValuesIn(kLosses),
                         [](const auto& info) { return std::string(info.param.Name); });

// The number of a job that was archived and then removed from the buffer
// lives only in the archive; with the index lost and the archive away the
// number file is what keeps it used.
TEST(LostIndex, AnArchivedJobsNumberIsNotHandedOutAgainWhileTheArchiveIsAway) {
    TempDir dir;
    ArchiveOptions options = OptionsIn(dir);
    options.Root = dir / "kok";
    options.NumberFile = dir / "is-no-son.txt";
    fs::create_directories(*options.Root);
    const TimeStamp at = At(2026, 12, 17, 10, 0, 180);
    JobNumber first;
    std::string archived;
    {
        auto archive = JobArchive::Open(options, [at] { return at; });
        first = archive->Reserve();
        auto [record, folder] = archive->CreateJob(first.ToString(), std::nullopt, std::nullopt);
        archive->Update(record, folder, "basildi", "basıldı");
        MoverOptions carrier;
        carrier.BufferDir = options.BufferDir;
        carrier.Root = options.Root;
        carrier.ArchiveId = archive->Identity()->Id;
        carrier.Policy = BufferPolicy::DeleteAfterVerify;
        Mover mover(carrier);
        ASSERT_EQ(mover.Pass(), 1) << mover.Status().LastError.value_or("");
        ASSERT_FALSE(fs::exists(folder));
        archived = *archive->ArchiveBase() + "/" + JobArchive::RelFolder(record);
        ASSERT_TRUE(fs::exists(archived + "/tarif.json"));
        EXPECT_FALSE(archive->Startup().NumberWarning);
    }
    fs::remove_all(options.IndexDir);
    fs::rename(*options.Root, dir / "kok-uzakta");

    auto archive = JobArchive::Open(options, [at] { return at; });
    ASSERT_FALSE(archive->ArchiveAvailable());
    const auto warning = archive->Startup().NumberWarning;
    ASSERT_TRUE(warning);
    EXPECT_NE(warning->find("arşive bakılmadan veriliyor"), std::string::npos) << *warning;
    const JobNumber second = archive->Reserve();
    EXPECT_NE(second.ToString(), first.ToString());
    EXPECT_GT(second.Seq, first.Seq);

    // A freed number is not handed out again while the archive is away: an
    // old index copy may call a number freed that a later job took.
    auto [record, folder] = archive->CreateJob(second.ToString(), std::nullopt, std::nullopt);
    archive->Cancel(record, folder, "vazgeçildi");
    EXPECT_GT(archive->Reserve().Seq, second.Seq);

    // With the archive back the folders answer for themselves again.
    fs::rename(dir / "kok-uzakta", *options.Root);
    auto back = JobArchive::Open(options, [at] { return at; });
    EXPECT_FALSE(back->Startup().NumberWarning);
    EXPECT_EQ(back->Reserve().Seq, second.Seq);
}

// A reservation lists the buffer's and the archive's week folders; a
// hanging archive must not hold up the index's lookups meanwhile.
TEST(SlowArchive, LookupsDoNotWaitForAReservationListingIt) {
    TempDir dir;
    ArchiveOptions options = OptionsIn(dir);
    options.Root = dir / "kok";
    fs::create_directories(*options.Root);
    auto archive = JobArchive::Open(options);
    const std::string base = *archive->ArchiveBase();
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    archive->SetListProbe([&, released](const std::string& folder) {
        if (!folder.starts_with(base)) return;
        entered.set_value();
        released.wait();
    });
    auto reserving = std::async(std::launch::async, [&] { return archive->Reserve(); });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto lookup = std::async(std::launch::async, [&] {
        archive->Recent(5);
        archive->Get("ABC-2651-01");
        return archive->Count();
    });
    const bool answered = lookup.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.set_value();
    EXPECT_TRUE(answered) << "a lookup waited for the archive listing";
    EXPECT_EQ(reserving.get().Seq, 1);
    EXPECT_EQ(lookup.get(), 0);
}

TEST(LostIndex, FreedNumberWithAFolderIsSkipped) {
    TempDir dir;
    const TimeStamp at = At(2026, 12, 17, 10, 0, 180);
    auto archive = JobArchive::Open(OptionsIn(dir), [at] { return at; });
    const JobNumber first = archive->Reserve();
    auto [record, folder] = archive->CreateJob(first.ToString(), std::nullopt, std::nullopt);
    // The index says freed (e.g. a cancel whose folder deletion failed).
    RawExec(archive->DbPath(), "UPDATE job_numbers SET state = 'BOSALDI'");
    EXPECT_NE(archive->Reserve().ToString(), first.ToString());
    EXPECT_TRUE(archive->NumberInUse(first));
}

TEST(LostIndex, CreatingAJobNeverWritesIntoAnotherJobsFolder) {
    TempDir dir;
    auto archive = JobArchive::Open(OptionsIn(dir));
    auto [record, folder] = archive->CreateJob("ABC-2651-01", std::nullopt, std::nullopt);
    const std::string before = ReadFile(folder + "/tarif.json");
    EXPECT_THROW(archive->CreateJob("ABC-2651-01", std::nullopt, std::nullopt), InvalidOperationError);
    EXPECT_EQ(ReadFile(folder + "/tarif.json"), before);
}

TEST(LostIndex, RepairKeepsTheParentNumberOfAFamily) {
    TempDir dir;
    const TimeStamp at = At(2026, 12, 17, 10, 0, 180);
    auto archive = JobArchive::Open(OptionsIn(dir), [at] { return at; });
    const JobNumber parent = archive->Reserve();
    archive->CreateJob(parent.ToString() + "-1", std::nullopt, parent.ToString());
    archive->Repair();
    EXPECT_EQ(archive->NumberState(parent.Week, parent.Seq), "AYRILDI");
}

TEST(FullDisk, AJobThatCannotBeWrittenLeavesNothingBehind) {
    TmpfsMount disk("size=2m");
    if (!disk.Mounted()) GTEST_SKIP() << disk.Error();
    ArchiveOptions options;
    options.IndexDir = disk.Path() + "/dizin";
    options.BufferDir = disk.Path() + "/tampon";
    options.Studio = "ABC";
    auto archive = JobArchive::Open(options);
    const JobNumber first = archive->Reserve();
    archive->CreateJob(first.ToString(), std::nullopt, std::nullopt);
    {
        // Fill the disk to the last byte.
        std::ofstream filler(disk.Path() + "/dolu", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size())) filler.flush();
    }
    try {
        archive->CreateJob("ABC-2651-0Z", std::nullopt, std::nullopt);
        ADD_FAILURE() << "a job was made on a full disk";
    } catch (const std::exception& e) {
        // The system's English text comes in Turkish first.
        const std::string message = e.what();
        EXPECT_TRUE(message.find("diskte yer kalmadı (No space left on device)") != std::string::npos ||
                    message.find("veritabanı ya da disk dolu (database or disk is full)") != std::string::npos)
            << message;
    }
    EXPECT_EQ(JobFolders::List(archive->BufferBase()).size(), 1u);
    EXPECT_FALSE(fs::exists(archive->BufferBase() + "/2026/W51/ABC-2651-0Z"));
    EXPECT_FALSE(archive->Get("ABC-2651-0Z"));
}

TEST(Leftovers, EmptyJobFoldersAndFrameLessDraftsNobodyIndexedGo) {
    TempDir dir;
    ArchiveOptions options = OptionsIn(dir);
    options.Root = dir / "kok";
    fs::create_directories(*options.Root);
    std::string kept, draft, copies;
    {
        auto archive = JobArchive::Open(options);
        copies = archive->IndexCopyFolder().value_or("");
        kept = MakeJob(*archive, "ABC-2651-01");
        draft = archive->CreateJob("ABC-2651-02", std::nullopt, std::nullopt).second;
        MakeJob(*archive, "ABC-2651-04");
        RawExec(archive->DbPath(), "DELETE FROM jobs WHERE job_no = 'ABC-2651-04'");
        // The row of the draft is lost, as when the program stopped between
        // the folder and the row.
        RawExec(archive->DbPath(), "DELETE FROM jobs WHERE job_no = 'ABC-2651-02'");
    }
    const std::string empty = dir / "tampon/Selvano/2026/W51/ABC-2651-03";
    fs::create_directories(empty);
    // This computer's copy of the index to the archive, cut short by a kill.
    ASSERT_EQ(copies.rfind(dir / "kok/Selvano/_dizin-yedek/", 0), 0u) << copies;
    const std::string cut = copies + "/selvano-son.db.0a1b2c3d.~sv";
    PutFile(cut, "yarım");

    // A draft made a moment ago may still be opening: it stays.
    JobArchive::Open(options);
    EXPECT_TRUE(fs::exists(draft + "/tarif.json"));

    const TimeStamp later = TimeStamp::InLocalZone(TimeStamp::Now().Utc + std::chrono::minutes(2));
    auto archive = JobArchive::Open(options, [later] { return later; });
    EXPECT_TRUE(fs::exists(kept + "/tarif.json"));
    EXPECT_FALSE(fs::exists(draft));
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_FALSE(fs::exists(cut));
    // A draft with its frame is a job: indexed again, not removed.
    EXPECT_TRUE(archive->Get("ABC-2651-04").has_value());
    EXPECT_EQ(archive->Count(), 2);
}

TEST(UnreadableBufferFolder, IsSkippedAndTheIndexStillOpens) {
    // Root reads every folder: the check runs in a child as nobody.
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms::all);
    const std::string bad = dir / "tampon/Selvano/2026/W51/ABC-2651-01";
    fs::create_directories(bad);
    for (fs::path p = bad; p != dir.Path(); p = p.parent_path()) fs::permissions(p, fs::perms::all);
    fs::permissions(bad, fs::perms::none);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(3);
        try {
            auto archive = JobArchive::Open(OptionsIn(dir));
            archive->CreateJob(archive->Reserve().ToString(), std::nullopt, std::nullopt);
            ::_exit(0);
        } catch (...) {
            ::_exit(1);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

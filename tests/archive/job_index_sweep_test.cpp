// The start-up sweep: what earlier runs left goes, what may be at work (the
// last minute's files) stays; the index copy in the archive is this desk's
// own; files that are no regular files are refused without waiting.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "archive/index/job_archive.h"
#include "archive/job_folders.h"
#include "tests/archive/job_index_fixture.h"
#include "tests/archive/tmpfs_mount.h"

using namespace selvano;
using namespace selvano::testing;
namespace fs = std::filesystem;

namespace {

// A moment this many minutes ahead. Given to ClockAt, it makes an archive see files written just
// now as that much older.
TimeStamp MinutesFromNow(int minutes) {
    return TimeStamp::InLocalZone(TimeStamp::Now().Utc + std::chrono::minutes(minutes));
}

// A clock that stands still: each call returns the same moment. It is captured by value, so the
// clock may outlive the caller's variable.
JobArchive::Clock ClockAt(TimeStamp at) {
    return [at] { return at; };
}

// Moves the file's own time back. Unlike a shifted clock this ages one file alone, so fresh and
// old ones can lie side by side in a single sweep.
void Age(const std::string& path, std::chrono::minutes by) {
    fs::last_write_time(path, fs::last_write_time(path) - by);
}

// The frame is what sets this job apart from an empty draft, which the sweep may remove. Only the
// record names the picture; no image file is written. The returned folder is the full path to
// which the tests append file names.
std::string MakeJobWithFrame(JobArchive& archive, const std::string& jobNo) {
    auto [record, folder] = archive.CreateJob(jobNo, std::nullopt, std::nullopt);
    record.Frames.push_back({"kaynak/DSC_0001.jpg", std::string(64, 'a'), std::nullopt});
    archive.Update(record, folder, "taslak", "kaynak kare kopyalandı: DSC_0001.jpg");
    return folder;
}

// Runs body in a child process: its exit code, or -1 when it did not end
// within limit (the child is then killed).
int InChild(const std::function<int()>& body, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Stays 99 when body throws, which keeps an unexpected exception apart from the codes that
        // body returns.
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    // The steady clock is not moved by changes to the system time, so the limit holds whatever
    // happens to the wall clock.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, waitpid returns 0 as long as the child runs, so the loop looks every 20 ms and
    // can give up, which a blocking wait could not.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // -2 stands for a child ended by a signal that was not sent from here, such as a crash.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

}  // namespace

TEST(Sweep, TemporaryFilesOfTheLastMinuteStayOlderOnesGo) {
    TempDir dir;
    ArchiveOptions options = OptionsIn(dir);
    options.Root = dir / "kok";
    // The root has to exist before Open, since the archive does not create it; without it there
    // would be no copy folder to test.
    fs::create_directories(*options.Root);
    std::string copies, job;
    {
        auto archive = JobArchive::Open(options);
        copies = archive->IndexCopyFolder().value_or("");
        job = MakeJobWithFrame(*archive, "ABC-2651-01");
    }
    ASSERT_FALSE(copies.empty());
    // The carrier writing its marker, another desk writing its index copy.
    const std::string freshMarker = job + "/.arsivde.json.0a1b2c3d.~sv";
    const std::string freshCopy = copies + "/selvano-son.db.0a1b2c3d.~sv";
    const std::string oldMarker = job + "/.arsivde.json.11111111.~sv";
    const std::string oldCopy = copies + "/selvano-son.db.11111111.~sv";
    // All four are written now, and the two old ones are then set back five minutes. Within each
    // pair the names differ only in the hexadecimal part, so age alone decides which are swept.
    for (const std::string& f : {freshMarker, freshCopy, oldMarker, oldCopy}) PutFile(f, "yarım");
    Age(oldMarker, std::chrono::minutes(5));
    Age(oldCopy, std::chrono::minutes(5));

    auto archive = JobArchive::Open(options);
    EXPECT_EQ(archive->Startup().TempsCleaned, 2);
    EXPECT_TRUE(fs::exists(freshMarker));
    EXPECT_TRUE(fs::exists(freshCopy));
    EXPECT_FALSE(fs::exists(oldMarker));
    EXPECT_FALSE(fs::exists(oldCopy));
    // The record itself carries no temporary ending and must outlast the sweep of its folder.
    EXPECT_TRUE(fs::exists(job + "/tarif.json"));
}

TEST(Sweep, OnlyWhenAskedFor) {
    TempDir dir;
    ArchiveOptions options = OptionsIn(dir);
    options.WorkDir = dir / "calisma";
    PutFile(dir / "calisma/ABC-2651-01/a.png", "x");
    const std::string temp = dir / "tampon/Selvano/2026/W51/ABC-2651-01/tarif.json.0a1b2c3d.~sv";
    PutFile(temp, "{");
    // Old enough to be swept, so its survival of the first Open can only be due to Sweep being
    // false.
    Age(temp, std::chrono::minutes(5));

    options.Sweep = false;
    JobArchive::Open(options);
    EXPECT_TRUE(fs::exists(dir / "calisma/ABC-2651-01/a.png"));
    EXPECT_TRUE(fs::exists(temp));

    options.Sweep = true;
    auto archive = JobArchive::Open(options);
    // a.png was never aged and still goes: the grace of one minute does not hold for the work
    // folder. The folder itself stays, since is_empty would throw on a missing path.
    EXPECT_TRUE(fs::is_empty(dir / "calisma"));
    EXPECT_FALSE(fs::exists(temp));
}

// A cancel that failed (the disk full) left the draft's folder and row, or
// only the row; every start offered it as unfinished.
TEST(Sweep, DraftsWithoutAFrameGoWithTheirRows) {
    TempDir dir;
    const ArchiveOptions options = OptionsIn(dir);
    // Four cases: draft keeps folder and row, gone loses its folder, away loses its week folder
    // too, and withFrame is a job with content.
    std::string draft, gone, away, withFrame;
    {
        auto archive = JobArchive::Open(options);
        draft = archive->CreateJob("ABC-2651-01", std::nullopt, std::nullopt).second;
        gone = archive->CreateJob("ABC-2651-02", std::nullopt, std::nullopt).second;
        // Uses week 50 while the others use week 51, so that removing its parent folder below
        // takes none of them along.
        away = archive->CreateJob("ABC-2650-01", std::nullopt, std::nullopt).second;
        withFrame = MakeJobWithFrame(*archive, "ABC-2651-03");
    }
    // Only the row is left of one; of another even its week folder is gone,
    // as when the buffer's disk is not mounted: that row stays.
    fs::remove_all(gone);
    fs::remove_all(fs::path(away).parent_path());

    {
        // Drafts of the last minute may be opening under another index object.
        auto archive = JobArchive::Open(options);
        // By the real clock all four jobs are seconds old, so even the two without a folder are
        // still listed.
        EXPECT_EQ(archive->Startup().Pending.size(), 4u);
        EXPECT_TRUE(fs::exists(draft + "/tarif.json"));
    }
    auto archive = JobArchive::Open(options, ClockAt(MinutesFromNow(2)));
    std::vector<std::string> pending;
    for (const JobRow& row : archive->Startup().Pending) pending.push_back(row.JobNo);
    // Two minutes on, the draft and the row without a folder are gone. The job with a frame stays,
    // and so does the one whose week folder is missing. The comparison also fixes the order of the
    // list.
    EXPECT_EQ(pending, (std::vector<std::string>{"ABC-2650-01", "ABC-2651-03"}));
    EXPECT_FALSE(fs::exists(draft));
    EXPECT_FALSE(archive->Get("ABC-2651-01"));
    EXPECT_FALSE(archive->Get("ABC-2651-02"));
    EXPECT_EQ(archive->NumberState("2651", 1), "BOSALDI");
    EXPECT_EQ(archive->NumberState("2651", 2), "BOSALDI");
    EXPECT_TRUE(fs::exists(withFrame + "/tarif.json"));
    // The events outlast the row: Get finds no such job any more, yet its history can still be
    // read and shows the cancelling.
    const auto events = archive->Events("ABC-2651-01", 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].State, "iptal");
}

// The same state made for real: the disk filled while the frame was copied,
// and the cancel that followed failed on the full disk too.
TEST(Sweep, ADraftLeftByAFullDiskGoesAtTheNextStart) {
    // A file system of 2 MiB fills up at once and leaves the real disk alone. Mounting may not be
    // possible everywhere, in which case the test is skipped.
    TmpfsMount disk("size=2m");
    if (!disk.Mounted()) GTEST_SKIP() << disk.Error();
    // Set by hand because index and buffer must both lie on the small disk; otherwise the cancel
    // could still write to one of them.
    ArchiveOptions options;
    options.IndexDir = disk.Path() + "/dizin";
    options.BufferDir = disk.Path() + "/tampon";
    options.Studio = "ABC";
    const std::string filler = disk.Path() + "/dolu";
    std::string jobNo;
    {
        auto archive = JobArchive::Open(options);
        const JobNumber number = archive->Reserve();
        jobNo = number.ToString();
        // The job has to be created before the disk is filled, as creating it needs space as well.
        auto [record, folder] = archive->CreateJob(jobNo, std::nullopt, std::nullopt);
        {
            // Writes blocks of 4096 bytes and flushes each, so that a full disk shows at once in
            // the stream's state and ends the loop.
            std::ofstream fill(filler, std::ios::binary);
            const std::string block(4096, 'x');
            while (fill.write(block.data(), block.size())) fill.flush();
        }
        EXPECT_ANY_THROW(archive->Cancel(record, folder, "iş açılamadı"));
        // Guards the test's premise: had the cancel gone through, the checks after the reopening
        // would pass without proving anything.
        ASSERT_EQ(archive->PendingJobs().size(), 1u) << "the cancel went through: no leftover to sweep";
    }
    // Space must be free again, because removing the draft at the next start also writes to the
    // index.
    fs::remove(filler);
    auto archive = JobArchive::Open(options, ClockAt(MinutesFromNow(2)));
    EXPECT_TRUE(archive->Startup().Pending.empty());
    EXPECT_FALSE(archive->Get(jobNo));
    EXPECT_TRUE(JobFolders::List(archive->BufferBase()).empty());
}

TEST(IndexCopy, EachSettingsFolderCopiesIntoItsOwnFolder) {
    TempDir dir;
    fs::create_directories(dir / "kok");
    std::vector<std::string> folders;
    // Two desks with their own index and buffer folders but the same root and studio code, so the
    // settings folder is the one thing that can keep their copies apart.
    for (const char* home : {"a", "b"}) {
        ArchiveOptions options;
        options.IndexDir = dir / (std::string(home) + "/dizin");
        options.BufferDir = dir / (std::string(home) + "/tampon");
        options.Root = dir / "kok";
        options.Studio = "ABC";
        auto archive = JobArchive::Open(options, {}, false, false);
        archive->CreateJob(std::string("ABC-2651-0") + (home[0] == 'a' ? "1" : "2"), std::nullopt, std::nullopt);
        ASSERT_TRUE(archive->DailyBackup());
        const std::string copies = archive->IndexCopyFolder().value_or("");
        EXPECT_EQ(copies.rfind(dir / "kok/Selvano/_dizin-yedek/", 0), 0u) << copies;
        EXPECT_TRUE(fs::is_regular_file(copies + "/selvano-son.db")) << copies;
        folders.push_back(copies);
    }
    // Both copies are named selvano-son.db, so in a shared folder the second desk would overwrite
    // the first one's.
    EXPECT_NE(folders[0], folders[1]);
}

TEST(IndexCopy, AFailedCopyIsReported) {
    TempDir dir;
    ArchiveOptions options = OptionsIn(dir);
    options.Root = dir / "kok";
    fs::create_directories(*options.Root);
    // Declared before the archive, which holds a callback referring to it; locals are destroyed in
    // reverse order, so the vector outlives the archive.
    std::vector<std::string> lines;
    auto archive = JobArchive::Open(options, {}, false, false, [&](const std::string& l) { lines.push_back(l); });
    // A file where the copy's folder belongs.
    PutFile(*archive->IndexCopyFolder(), "dosya");
    // The local backup must still succeed. The copy that could not be made shows up only as a line
    // in the log.
    ASSERT_TRUE(archive->DailyBackup());
    std::string said;
    for (const auto& l : lines) said += l + "\n";
    EXPECT_NE(said.find("dizin yedeği arşive kopyalanamadı: "), std::string::npos) << said;
}

struct NotAFile {
    // Suffix of the test's name, taken over by the name generator at the end.
    const char* Name;
    // Puts a FIFO in place of one of the index's files.
    void (*Make)(const TempDir& dir, const std::string& job);
    // What Open gives: 0 opened, 1 refused with the Turkish text.
    int Expected;
};

class NotARegularFile : public ::testing::TestWithParam<NotAFile> {};

TEST_P(NotARegularFile, IsRefusedWithoutWaiting) {
    TempDir dir;
    const ArchiveOptions options = OptionsIn(dir);
    std::string job;
    {
        auto archive = JobArchive::Open(options);
        job = MakeJobWithFrame(*archive, "ABC-2651-01");
    }
    // Done after the archive above has closed, so that the next Open is the first to meet the
    // FIFO.
    GetParam().Make(dir, job);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and here
    // nobody does. In a child such a wait ends in -1 after 30 seconds instead of hanging the whole
    // test run.
    const int code = InChild([&] {
        try {
            JobArchive::Open(options);
            return 0;
        } catch (const IoError& e) {
            // 2 means an IoError with some other text, which matches neither expected value; any
            // other exception comes out of InChild as 99.
            return std::string(e.what()).find("düz bir dosya değil") != std::string::npos ? 1 : 2;
        }
    });
    EXPECT_EQ(code, GetParam().Expected) << "-1: it waited on the FIFO";
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotARegularFile,
    ::testing::Values(NotAFile{"IndexFile",
                               [](const TempDir& dir, const std::string&) {
                                   const std::string db = dir / "dizin/selvano.db";
                                   // The empty suffix stands for the main file. fs::remove returns
                                   // false for a missing file and does not throw, so the side
                                   // files may already be gone.
                                   for (const char* s : {"", "-wal", "-shm"}) fs::remove(db + s);
                                   ASSERT_EQ(::mkfifo(db.c_str(), 0600), 0);
                               },
                               1},
                      NotAFile{"JobRecord",
                               [](const TempDir&, const std::string& job) {
                                   // Here the index itself is sound and just one job's record is a
                                   // FIFO, so Open is expected to succeed with 0; one bad record
                                   // must not keep the whole index shut.
                                   fs::remove(job + "/tarif.json");
                                   ASSERT_EQ(::mkfifo((job + "/tarif.json").c_str(), 0600), 0);
                               },
                               0}),
    [](const auto& info) { return std::string(info.param.Name); });

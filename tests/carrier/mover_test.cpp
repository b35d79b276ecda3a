/*
 * Runs real Mover passes over a temporary buffer and archive root and checks what lands on disk,
 * in the local marker and in the status. A test puts jobs into the buffer through the fixture,
 * builds a Mover from Options and calls Pass, which gives the number of jobs copied, or -1 when a
 * copy fails. The archive tree, the marker and the status are then compared with what was put in.
 * A Mover carries state from one pass to the next, so tests that call Pass twice on one object
 * check something other than those that build a second Mover.
 */
#include "archive/mover.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "archive/archive_root.h"
#include "archive/atomic_file.h"
#include "archive/job_folders.h"
#include "archive/job_state.h"
#include "carrier_fixture.h"
#include "core/base/errors.h"

namespace selvano {
namespace {

using testing::CarrierFixture;
using testing::PutFile;
using testing::ReadFile;
using testing::Tree;
namespace fs = std::filesystem;

class MoverTest : public ::testing::Test {
protected:
    // The defaults, Keep and a quota of 500 GB, leave the buffer alone, so a test that wants local
    // folders deleted must ask for it. ArchiveId stays unset: the mover then accepts the archive
    // it finds at the root.
    MoverOptions Options(BufferPolicy policy = BufferPolicy::Keep, std::int64_t quota = 500'000'000'000) const {
        MoverOptions o;
        o.BufferDir = f.BufferDir();
        o.Root = f.Root();
        o.Policy = policy;
        o.FifoQuotaBytes = quota;
        return o;
    }

    // GoogleTest builds a new fixture object for each test, so no test sees another's jobs or
    // archive.
    CarrierFixture f;
};

TEST_F(MoverTest, CopiesDoneJobVerifiesAndMarksItOnce) {
    f.MakeJob("ABC-2503-01", "basildi");
    // A temporary inside the source job must not travel: it stays in the local folder and is taken
    // out of the expected tree below.
    PutFile(f.Local("ABC-2503-01") + "/cikti/x.jpg.1a2b3c4d.~sv", "leftover");
    Mover mover(Options());

    ASSERT_EQ(mover.Pass(), 1) << mover.Status().LastError.value_or("");

    // Read after the pass, when the local folder also holds the marker. The marker and the
    // temporary are the two entries the archive must lack; everything else has to match by path
    // and content.
    auto local = Tree(f.Local("ABC-2503-01"));
    local.erase(".arsivde.json");
    local.erase("cikti/x.jpg.1a2b3c4d.~sv");
    EXPECT_EQ(Tree(f.Archived("ABC-2503-01")), local);
    const auto marker = MoverMarker::Read(f.Local("ABC-2503-01"));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->Files, 5);  // three payloads, the record and its sidecar
    // The digest ties the marker to one state of the record, so a later change of tarif.json can
    // be told from the state that was verified.
    EXPECT_EQ(marker->TarifSha, AtomicFile::Sha256File(f.Local("ABC-2503-01") + "/tarif.json"));
    EXPECT_EQ(marker->ArchiveId, ArchiveRoot::ReadIdentity(f.ArchiveBase())->Id);
    EXPECT_TRUE(mover.Status().TargetOnline);
    EXPECT_EQ(mover.Status().VerifiedJobs, 1);
    EXPECT_EQ(mover.Status().QueuedJobs, 0);

    // The marker makes the second pass skip the job. VerifiedJobs stays at 1 because it counts
    // jobs that are verified, not copies made over time.
    EXPECT_EQ(mover.Pass(), 0);
    EXPECT_EQ(mover.Status().VerifiedJobs, 1);
}

// What kills leave: a deletion cut short after its first step, and
// temporaries of a copy in the archive. The next pass finishes the one and
// sweeps the other; the half-deleted job is never copied nor listed.
TEST_F(MoverTest, NextPassFinishesCutDeletionsAndSweepsArchiveTemporaries) {
    f.MakeJob("ABC-2503-02", "basildi");
    f.MakeJob("ABC-2503-03", "basildi", 1);
    // Renaming to the dotted .silinir name is the first step of a deletion and removing files
    // comes after it, so a folder with this name and a missing file is a deletion cut in the
    // middle.
    const std::string cut = f.BufferBase() + "/2025/W03/.ABC-2503-03.silinir";
    fs::rename(f.Local("ABC-2503-03"), cut);
    fs::remove(cut + "/ana.png");
    PutFile(f.Archived("ABC-2503-02") + "/kaynak/IMG_0001.JPG.0badcafe.~sv", std::string(1000, 'x'));
    EXPECT_EQ(JobFolders::List(f.BufferBase()), std::vector<std::string>{f.Local("ABC-2503-02")});

    Mover mover(Options());
    // Finishing the deletion does not count: the 1 is the copy of ABC-2503-02 alone.
    EXPECT_EQ(mover.Pass(), 1);
    EXPECT_FALSE(fs::exists(cut));
    EXPECT_FALSE(fs::exists(f.Archived("ABC-2503-03")));
    EXPECT_FALSE(fs::exists(f.Archived("ABC-2503-02") + "/kaynak/IMG_0001.JPG.0badcafe.~sv"));
    EXPECT_TRUE(Mover::IsVerified(f.Local("ABC-2503-02")));

    // A deletion of its own goes through the marked name too.
    EXPECT_TRUE(JobFolders::Remove(f.Local("ABC-2503-02")));
    // Removing a folder that is already gone succeeds too, so a caller may repeat a deletion.
    EXPECT_TRUE(JobFolders::Remove(f.Local("ABC-2503-02")));
    EXPECT_EQ(Tree(f.BufferBase() + "/2025/W03"), (std::map<std::string, std::string>{}));
}

TEST_F(MoverTest, UnfinishedJobWaitsUntilDone) {
    f.MakeJob("ABC-2503-02", "islendi");
    Mover mover(Options());
    EXPECT_EQ(mover.Pass(), 0);
    EXPECT_FALSE(fs::exists(f.Archived("ABC-2503-02")));
    // The same Mover must read the record again on each pass; a state remembered from the first
    // one would leave the job waiting.
    f.SetState("ABC-2503-02", "basildi");
    EXPECT_EQ(mover.Pass(), 1);
    EXPECT_TRUE(fs::exists(f.Archived("ABC-2503-02") + "/tarif.json"));
}

TEST_F(MoverTest, ChangedRecordIsCopiedAgainRewritingOnlyChangedFiles) {
    f.MakeJob("ABC-2503-03", "basildi");
    Mover mover(Options());
    ASSERT_EQ(mover.Pass(), 1);
    // Replacing a file through a temporary and a rename gives it a new inode, so an equal st_ino
    // after the second pass shows that the unchanged photo was not written again.
    struct stat before {};
    ::stat((f.Archived("ABC-2503-03") + "/kaynak/IMG_0001.JPG").c_str(), &before);

    PutFile(f.Local("ABC-2503-03") + "/cikti/vesikalik.jpg", "new print");
    f.SetState("ABC-2503-03", "dosyalandi");
    // The marker of the first pass is still there but describes the earlier record, so its mere
    // presence must not count as verified.
    EXPECT_FALSE(Mover::IsVerified(f.Local("ABC-2503-03")));
    ASSERT_EQ(mover.Pass(), 1);

    struct stat after {};
    ::stat((f.Archived("ABC-2503-03") + "/kaynak/IMG_0001.JPG").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(ReadFile(f.Archived("ABC-2503-03") + "/cikti/vesikalik.jpg"), "new print");
    EXPECT_EQ(JobTarif::Load(f.Archived("ABC-2503-03")).Record.State, "dosyalandi");
    EXPECT_TRUE(Mover::IsVerified(f.Local("ABC-2503-03")));
}

// One row of the policy table. Kept follows the order of byAge in the test, not the order in which
// the jobs are made.
struct PolicyCase {
    const char* Name;
    BufferPolicy Policy;
    int OldestOverQuota;  // Fifo: the quota is the buffer less this many oldest jobs
    std::vector<bool> Kept;  // per job, oldest first
};

class MoverPolicyTest : public MoverTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(MoverPolicyTest, DeletesVerifiedFoldersAsThePolicySays) {
    const auto& c = GetParam();
    // Three done jobs and one unfinished one, which always stays.
    for (int i = 0; i < 3; ++i) f.MakeJob("ABC-2503-1" + std::to_string(i), "basildi", 3 - i, 2000 + 100 * i);
    // The third argument orders jobs by age, smaller being older. With 0 this job is the oldest of
    // the four, so it would be the first to go if age alone decided.
    f.MakeJob("ABC-2503-20", "islendi", 0, 5000);
    // Oldest first: 12, 11, 10.
    const std::vector<std::string> byAge = {"ABC-2503-12", "ABC-2503-11", "ABC-2503-10"};
    std::int64_t quota = 0;
    // Fifo needs the sizes of verified folders, and the marker adds to them. A separate Keep mover
    // therefore verifies first, and only then is the quota measured.
    if (c.Policy == BufferPolicy::Fifo) {
        Mover verify(Options());
        ASSERT_EQ(verify.Pass(), 3);
        quota = Mover::DirBytes(f.BufferBase());
        // With OldestOverQuota 1 the quota is the whole buffer less job 12. Deleting job 12 brings
        // the buffer exactly to the quota, and that must be enough: job 11 stays.
        for (int i = 0; i < c.OldestOverQuota; ++i) quota -= Mover::DirBytes(f.Local(byAge[i]));
    }
    Mover mover(Options(c.Policy, quota));
    // The Fifo jobs were already verified above, so this pass copies none and only deletes. The
    // other policies copy three jobs here, and DeleteAfterVerify removes them in the same pass.
    ASSERT_EQ(mover.Pass(), c.Policy == BufferPolicy::Fifo ? 0 : 3);
    int deleted = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fs::exists(f.Local(byAge[i])), c.Kept[i]) << byAge[i];
        // Whatever happens to the local folder, the archived record has to be there.
        EXPECT_TRUE(fs::exists(f.Archived(byAge[i]) + "/tarif.json"));
        deleted += c.Kept[i] ? 0 : 1;
    }
    EXPECT_TRUE(fs::exists(f.Local("ABC-2503-20")));
    EXPECT_EQ(mover.Status().DeletedLocal, deleted);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, MoverPolicyTest,
    ::testing::Values(PolicyCase{"Keep", BufferPolicy::Keep, 0, {true, true, true}},
                      PolicyCase{"DeleteAfterVerify", BufferPolicy::DeleteAfterVerify, 0, {false, false, false}},
                      PolicyCase{"FifoWithinQuota", BufferPolicy::Fifo, 0, {true, true, true}},
                      PolicyCase{"FifoOldestGoes", BufferPolicy::Fifo, 1, {false, true, true}},
                      PolicyCase{"FifoTwoOldestGo", BufferPolicy::Fifo, 2, {false, false, true}},
                      PolicyCase{"FifoAllVerifiedGo", BufferPolicy::Fifo, 3, {false, false, false}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(MoverTest, VerifiedJobWithoutArchiveRecordIsKept) {
    f.MakeJob("ABC-2503-04", "basildi");
    Mover keep(Options());
    ASSERT_EQ(keep.Pass(), 1);
    fs::remove(f.Archived("ABC-2503-04") + "/tarif.json");
    // The local marker still says verified, so nothing is copied again. Deletion looks in the
    // archive as well, and without tarif.json there the local folder may be the last full copy.
    Mover remove(Options(BufferPolicy::DeleteAfterVerify));
    EXPECT_EQ(remove.Pass(), 0);
    EXPECT_TRUE(fs::exists(f.Local("ABC-2503-04")));
    EXPECT_EQ(remove.Status().DeletedLocal, 0);
}

TEST_F(MoverTest, FreshRootGetsAnIdentity) {
    f.MakeJob("ABC-2503-05", "gonderildi");
    Mover mover(Options());
    ASSERT_EQ(mover.Pass(), 1);
    const auto identity = ArchiveRoot::ReadIdentity(f.ArchiveBase());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->Studio, "");
}

TEST_F(MoverTest, ForeignArchiveIsNeverWritten) {
    ArchiveRoot::Init(f.Root(), "X");
    f.MakeJob("ABC-2503-06", "basildi");
    auto options = Options();
    // ArchiveId binds the mover to one archive. The one at the root has another id, so the target
    // counts as offline, though Status still names it.
    options.ArchiveId = "00000000-0000-0000-0000-000000000000";
    Mover mover(options);
    EXPECT_EQ(mover.Pass(), 0);
    EXPECT_FALSE(mover.Status().TargetOnline);
    EXPECT_EQ(mover.Status().Target, f.Root());
    EXPECT_FALSE(fs::exists(f.ArchiveBase() + "/2025"));
}

TEST_F(MoverTest, ArchiveSwappedBetweenPassesIsNotWritten) {
    f.MakeJob("ABC-2503-07", "basildi");
    // No ArchiveId is given, so the id to hold on to is the one this object met in its first pass.
    // Both passes must use the same Mover.
    Mover mover(Options());
    ASSERT_EQ(mover.Pass(), 1);
    // Another archive appears at the same root.
    fs::remove_all(f.ArchiveBase());
    ArchiveRoot::Init(f.Root(), "other");
    f.MakeJob("ABC-2503-08", "basildi");
    EXPECT_EQ(mover.Pass(), 0);
    EXPECT_FALSE(mover.Status().TargetOnline);
    EXPECT_FALSE(fs::exists(f.ArchiveBase() + "/2025"));
}

TEST_F(MoverTest, SameNumberFromAnotherComputerIsNotOverwritten) {
    // The archive holds another computer's job under this number.
    CarrierFixture other;
    ArchiveRoot::Init(f.Root(), "");
    for (const char* number : {"ABC-2503-08", "ABC-2503-09"}) {
        // 500 against the 0 and 1 used below makes the two computers' records differ under the
        // same number.
        other.MakeJob(number, "basildi", 500);
        fs::create_directories(fs::path(f.Archived(number)).parent_path());
        fs::copy(other.Local(number), f.Archived(number), fs::copy_options::recursive);
    }
    const auto theirs = Tree(f.Archived("ABC-2503-09"));
    f.MakeJob("ABC-2503-08", "basildi", 0);
    f.MakeJob("ABC-2503-09", "basildi", 1);
    // This job is the youngest and has no conflict. Its copy shows that the two refused jobs
    // before it do not end the pass.
    f.MakeJob("ABC-2503-10", "basildi", 2);

    Mover mover(Options());
    EXPECT_EQ(mover.Pass(), 1);
    EXPECT_EQ(Tree(f.Archived("ABC-2503-09")), theirs);
    EXPECT_FALSE(MoverMarker::Read(f.Local("ABC-2503-09")));
    EXPECT_TRUE(Mover::IsVerified(f.Local("ABC-2503-10")));
    EXPECT_EQ(mover.Status().Level(), "red");
    // Every conflicting job is named, not only the last.
    EXPECT_EQ(mover.Status().LastError,
              "arşivde aynı numaralı başka bir iş var, kopyalanmadı: ABC-2503-08, ABC-2503-09");
}

TEST_F(MoverTest, SourceChangingDuringCopyFailsThePass) {
    f.MakeJob("ABC-2503-11", "basildi");
    const std::string big = f.Local("ABC-2503-11") + "/kaynak/IMG_0002.CR3";
    // 64 MiB keeps the copy busy long enough for the writer to hit the file while it is being
    // read.
    PutFile(big, CarrierFixture::Payload("big", 64 << 20));
    std::atomic<bool> done{false};
    // The loop watches done and not the thread's stop token, so done must be set before the
    // jthread is destroyed, or its join would never return.
    std::jthread writer([&] {
        int fd = ::open(big.c_str(), O_WRONLY);
        unsigned v = 1;
        while (!done) {
            // A simple generator spreads four-byte writes over the file. The first v is
            // 1103527590; shifted right by 4 and reduced modulo 67108864 it gives offset 1861610.
            v = v * 1103515245u + 12345u;
            ::pwrite(fd, &v, sizeof v, (v >> 4) % (64 << 20));
        }
        ::close(fd);
    });
    Mover mover(Options());
    const auto result = mover.Pass();
    done = true;
    EXPECT_EQ(result, -1);
    ASSERT_TRUE(mover.Status().LastError);
    EXPECT_EQ(*mover.Status().LastError, "kaynak kopyalama sırasında değişti: " + big);
    EXPECT_FALSE(MoverMarker::Read(f.Local("ABC-2503-11")));
    // A record in the archive stands for a complete copy, so a failed one must not leave it there.
    EXPECT_FALSE(fs::exists(f.Archived("ABC-2503-11") + "/tarif.json"));
}

TEST_F(MoverTest, QueueIsOldestFirstAndSkipsBrokenRecords) {
    f.MakeJob("ABC-2503-12", "basildi", 30);
    f.MakeJob("ABC-2503-13", "basildi", 10);
    f.MakeJob("ABC-2503-14", "basildi", 20);
    // A record that cannot be parsed drops its own job from the queue and must not stop the
    // listing of the others.
    PutFile(f.Local("ABC-2503-15") + "/tarif.json", "{ not json");
    Mover mover(Options());
    const auto queue = mover.Queue();
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue[0].Folder, f.Local("ABC-2503-13"));
    EXPECT_EQ(queue[1].Folder, f.Local("ABC-2503-14"));
    EXPECT_EQ(queue[2].Folder, f.Local("ABC-2503-12"));
    std::int64_t bytes = 0;
    for (const auto& file : Mover::Files(f.Local("ABC-2503-12"))) bytes += fs::file_size(file);
    EXPECT_EQ(queue[2].Bytes, bytes);
}

TEST_F(MoverTest, CancellationStopsBeforeTheNextJob) {
    f.MakeJob("ABC-2503-16", "basildi");
    std::stop_source stop;
    stop.request_stop();
    // Stop is requested before the pass begins, so Pass must throw before it touches the first job
    // instead of returning a count.
    Mover mover(Options());
    EXPECT_THROW(mover.Pass(stop.get_token()), OperationCanceledError);
    EXPECT_FALSE(fs::exists(f.Archived("ABC-2503-16")));
}

}  // namespace
}  // namespace selvano

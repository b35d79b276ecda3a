/*
 * Runs JobService against an archive in a scratch folder and compares the job folder, the saved
 * record and the index row with each other. A typical test puts a photo on a pretend card, lets
 * Open take a number and copy the frame, lets Process fill the folder, and then reads the files
 * back and checks their hashes. Resuming, saving edits and cancelling start from a job that Open
 * made, so they depend on its result. Two tests stand apart from the fixture: one runs the real
 * models, the other kills a helper process again and again and examines what it left on disk.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "app/services/frame_store.h"
#include "app/services/import_session.h"
#include "app/services/job_service.h"
#include "archive/atomic_file.h"
#include "archive/job_folders.h"
#include "archive/job_number.h"
#include "archive/job_state.h"
#include "core/base/errors.h"
#include "core/compose/composer.h"
#include "core/import/importer.h"
#include "core/json/json_value.h"
#include "core/master/master_image.h"
#include "core/master/recipe.h"
#include "tests/services/job_test_support.h"
#include "tests/services/quick_engine_suite.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads in binary mode so that the text equals the bytes on disk. A file that cannot be opened
// gives an empty string, not an exception.
std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives the regular files below dir as sorted relative paths with forward slashes, ready to
// compare with a sorted list of names. Folders themselves are not listed. A missing dir gives an
// empty list, so a check for "no files left" also passes when the folder is gone.
std::vector<std::string> FilesUnder(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

int CountKind(const JobTarif& t, const std::string& kind) {
    return static_cast<int>(std::count_if(t.Outputs.begin(), t.Outputs.end(), [&](const JobOutput& o) { return o.Kind == kind; }));
}

class JobServiceTest : public test::QuickEngineSuite {
protected:
    void SetUp() override {
        QuickEngineSuite::SetUp();
        // A skip in the base class only returns from the base's SetUp, so this one has to stop by
        // itself before it builds anything.
        if (IsSkipped()) return;
        world_ = std::make_unique<test::JobWorld>(dir_.Path(), engine_);
        fs::create_directories(dir_.Path() / "kart");
    }
    // A photo as it lies on the card.
    std::string OnCard(const std::string& photo, const std::string& name) {
        const fs::path p = dir_.Path() / "kart" / name;
        // copy_file without options refuses to overwrite, so each name can be used once within a
        // test.
        fs::copy_file(test::Photo(photo), p);
        return p.string();
    }
    // A run that fails comes back with its text in job.Error rather than as an exception, so
    // callers check Error before they look at the files.
    JobContext OpenAndProcess(const std::string& package, const std::string& source) {
        JobService jobs = world_->Service();
        JobContext job = jobs.Open(world_->Package(package), 1, source, std::nullopt, std::nullopt);
        jobs.Process(job, nullptr);
        return job;
    }

    // Declared before world_ and therefore destroyed after it: the folder outlives the archive
    // that works in it.
    test::ScratchDir dir_;
    std::unique_ptr<test::JobWorld> world_;
};

TEST_F(JobServiceTest, OpenThenProcessFillsTheJobFolder) {
    JobService jobs = world_->Service();
    const std::string source = OnCard("tf_grace_hopper.jpg", "DSC_0042.jpg");
    JobContext job = jobs.Open(world_->Package("karisik"), 2, source, std::nullopt, std::nullopt);

    EXPECT_EQ(job.SourceName, "DSC_0042.jpg");
    EXPECT_EQ(job.Copies, 2);
    ASSERT_EQ(job.Tarif.Frames.size(), 1u);
    EXPECT_EQ(job.Tarif.Frames[0].File, "kaynak/DSC_0042.jpg");
    EXPECT_EQ(job.Tarif.Frames[0].SourceSha256, AtomicFile::Sha256File(source));
    EXPECT_EQ(AtomicFile::Sha256File(fs::path(job.Folder) / "kaynak" / "DSC_0042.jpg"), AtomicFile::Sha256File(source));
    EXPECT_EQ(job.Tarif.History.back().Detail, "kaynak kare kopyalandı: DSC_0042.jpg");
    EXPECT_EQ(world_->Archive->Get(job.No)->State, "taslak");

    // A baski entry of an earlier output survives processing.
    job.Tarif.Outputs.push_back({"baski/karisik_13x18_2x.pdf", "baski", std::nullopt, std::string(64, '0')});
    // Processing twice must replace the entries of the first run, not add to them; the counts
    // below would double otherwise.
    jobs.Process(job, nullptr);
    jobs.Process(job, nullptr);
    ASSERT_FALSE(job.Error) << *job.Error;
    ASSERT_TRUE(job.Result);

    EXPECT_EQ(world_->Archive->Get(job.No)->State, "islendi");
    const JobTarif::Loaded saved = JobTarif::Load(job.Folder);
    EXPECT_EQ(saved.Check, JobTarif::Integrity::Ok);
    EXPECT_EQ(saved.Record.State, "islendi");
    EXPECT_EQ(saved.Record.Compliance, job.Worst());
    EXPECT_EQ(saved.Record.Frames[0].RecipeFile, "ana.tarif.json");
    // The package has two specs. One photo each makes 2 "cikti", a .json and a .txt report each
    // make 4 "uyum", and ana.png with its recipe makes 2 "ana".
    EXPECT_EQ(CountKind(saved.Record, "ana"), 2);
    EXPECT_EQ(CountKind(saved.Record, "cikti"), 2);
    EXPECT_EQ(CountKind(saved.Record, "uyum"), 4);
    EXPECT_EQ(CountKind(saved.Record, "baski"), 1);

    std::vector<std::string> want = {"ana.png", "ana.tarif.json", "kaynak/DSC_0042.jpg", "tarif.json", "tarif.json.sha256"};
    for (const char* spec : {"tr-biometric", "tr-vesikalik"}) {
        // Whether the engine allows printing depends on the photo, so the expected name follows
        // the report: a forbidden photo is stored with _ONIZLEME in its name.
        const bool allowed = job.Reports.at(spec).PrintAllowed;
        want.push_back(std::string("cikti/") + spec + (allowed ? ".jpg" : "_ONIZLEME.jpg"));
        want.push_back(std::string("cikti/") + spec + "_uyum.json");
        want.push_back(std::string("cikti/") + spec + "_uyum.txt");
        EXPECT_TRUE(job.Images.contains(spec));
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(FilesUnder(job.Folder), want);
    for (const JobOutput& o : saved.Record.Outputs) {
        // The entry added by hand has a made-up hash and no file behind it.
        if (o.Kind == "baski") continue;
        EXPECT_EQ(AtomicFile::Sha256File(fs::path(job.Folder) / o.File), o.Sha256) << o.File;
        if (o.Kind == "cikti") {
            // "cikti/" is 6 characters long. In "cikti/tr-biometric_ONIZLEME.jpg" the first "_" or
            // "." from there is at 18, so substr(6, 12) gives "tr-biometric".
            EXPECT_EQ(o.Spec, o.File.substr(6, o.File.find_first_of("_.", 6) - 6));
        }
    }
    // The engine's recipe is the recipe, the job record stays the record.
    EXPECT_NO_THROW(Recipe::FromJson(ReadText(fs::path(job.Folder) / "ana.tarif.json")));
    EXPECT_THROW(Recipe::FromJson(ReadText(fs::path(job.Folder) / "tarif.json")), InvalidDataError);
    // A successful run must leave no file behind in the engine's work area.
    EXPECT_TRUE(FilesUnder(world_->Settings / "calisma").empty());
    EXPECT_GT(job.ProcessMs, 0);
}

TEST_F(JobServiceTest, AFrameWithANameOfAlmost255BytesBecomesAJob) {
    // 120 two-byte letters and ".jpg": 244 bytes, no room left for a
    // temporary name built by appending to it.
    std::string name;
    for (int i = 0; i < 120; ++i) name += "ş";
    name += ".jpg";
    const std::string source = OnCard("tf_grace_hopper.jpg", name);
    const JobContext job = OpenAndProcess("biyo4", source);
    ASSERT_FALSE(job.Error) << *job.Error;
    EXPECT_EQ(job.Tarif.Frames.at(0).File, "kaynak/" + name);
    EXPECT_EQ(AtomicFile::Sha256File(fs::path(job.Folder) / "kaynak" / name), AtomicFile::Sha256File(source));
    EXPECT_EQ(world_->Archive->Get(job.No)->State, "islendi");
}

TEST_F(JobServiceTest, FamilyPersonKeepsTheParentNumber) {
    int reservations = 0;
    test::JobWorld& w = *world_;
    JobServices env;
    env.Archive = [&w] { return w.Archive; };
    // The services are put together by hand so that reservations can be counted. A family person's
    // number is built from the parent's, here "ABC-2501-0C" and 2 to "ABC-2501-0C-2", so this must
    // never be called.
    env.ReserveNumber = [&] {
        ++reservations;
        return w.Archive->Reserve();
    };
    env.SettingsDir = w.Settings.string();
    JobService jobs(env);
    // The bytes are a JPEG under a camera raw name. The job is only opened, not processed, so what
    // matters is that the name and extension pass through unchanged.
    const std::string source = OnCard("fr_obama.jpg", "DSC_0042.NEF");
    JobContext job = jobs.Open(w.Package("biyo4"), 1, source, std::string("ABC-2501-0C"), 2);
    EXPECT_EQ(job.No, "ABC-2501-0C-2");
    EXPECT_EQ(job.Parent, "ABC-2501-0C");
    EXPECT_EQ(reservations, 0);
    EXPECT_EQ(job.Tarif.Frames.at(0).File, "kaynak/DSC_0042.NEF");
    EXPECT_TRUE(job.Tarif.History.back().Detail.ends_with("DSC_0042.NEF"));
    EXPECT_EQ(w.Archive->Get("ABC-2501-0C-2")->ParentJobNo, "ABC-2501-0C");
}

TEST_F(JobServiceTest, SourceChangingWhileCopiedIsRefused) {
    const fs::path source = dir_.Path() / "kart" / "DSC_0100.jpg";
    {
        std::ofstream out(source, std::ios::binary);
        // 48 blocks of 1 MiB keep the copy busy long enough for the writer thread to change the
        // file meanwhile. The content is no image, which Open does not mind because it only
        // copies.
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 48; ++i) out << block;
    }
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const int fd = ::open(source.c_str(), O_WRONLY);
        // Overwrites the first 8 bytes with a rising counter. The content keeps changing while the
        // length stays the same, so comparing sizes would not reveal it.
        for (std::uint64_t n = 0; !stop.load(); ++n) (void)!::pwrite(fd, &n, sizeof n, 0);
        ::close(fd);
    });
    JobService jobs = world_->Service();
    std::string message;
    try {
        jobs.Open(world_->Package("biyo4"), 1, source.string(), std::nullopt, std::nullopt);
    } catch (const IoError& e) {
        message = e.what();
    }
    // The writer is stopped and joined before anything is checked: destroying a thread that is
    // still joinable ends the whole process. If Open did not throw, message is still empty and the
    // comparison below fails.
    stop = true;
    writer.join();
    EXPECT_EQ(message, "kaynak kopyalanırken değişti: DSC_0100.jpg");
    // The job that could not take its frame is cancelled: no row, no folder,
    // its number free again.
    EXPECT_TRUE(world_->Archive->PendingJobs().empty());
    EXPECT_EQ(world_->Archive->Count(), 0);
    EXPECT_TRUE(JobFolders::List(world_->Archive->BufferBase()).empty());
}

// Every way an opening fails gives back what it took: the number in the index
// and on the LAN, and the folder; the log names the number, the folder and
// why. A family person frees no number of its own.
TEST_F(JobServiceTest, AFailedOpeningGivesItsNumberBackAndSaysSo) {
    std::vector<std::string> said;
    world_->Archive->SetLog([&](const std::string& line) { said.push_back(line); });
    // Counts matching lines instead of just finding one, so that a message logged twice is noticed
    // as well.
    auto saidWith = [&](const std::string& part) {
        return std::count_if(said.begin(), said.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    JobService jobs = world_->Service();

    // The frame is there but cannot be copied (a folder under a frame's
    // name): the job was made, then cancelled.
    const fs::path unreadable = dir_.Path() / "kart" / "KLASOR.jpg";
    fs::create_directories(unreadable);
    const std::string missing = unreadable.string();
    EXPECT_THROW(jobs.Open(world_->Package("biyo4"), 1, missing, std::nullopt, std::nullopt), IoError);
    ASSERT_EQ(world_->Released.size(), 1u);
    const std::string first = world_->Released[0];
    JobNumber number;
    // Splits the number into week and sequence, the two keys under which the index holds its
    // state.
    ASSERT_TRUE(JobNumber::TryParse(first, number));
    EXPECT_EQ(world_->Archive->NumberState(number.Week, number.Seq), "BOSALDI");
    EXPECT_EQ(saidWith("iş numarası boşaldı: " + first + " (iş açılamadı: "), 1) << ::testing::PrintToString(said);
    EXPECT_EQ(saidWith("iş klasörü silindi: "), 1) << ::testing::PrintToString(said);
    EXPECT_EQ(saidWith("/" + first + " (iş iptal " + first + ": iş açılamadı: "), 1) << ::testing::PrintToString(said);
    EXPECT_TRUE(JobFolders::List(world_->Archive->BufferBase()).empty());

    // The job folder cannot be made: the number reserved for it is freed.
    const fs::path year = fs::path(world_->Archive->BufferBase()) / ("20" + number.Week.substr(0, 2));
    // A plain file takes the place of the year folder, so no job folder can be created beneath it.
    // For a week that starts with "25" the name is "2025".
    fs::remove_all(year);
    { std::ofstream(year) << "engel"; }
    EXPECT_ANY_THROW(jobs.Open(world_->Package("biyo4"), 1, OnCard("fr_obama.jpg", "a.jpg"), std::nullopt, std::nullopt));
    // The same number appears twice because the second opening was given the number that the first
    // had just freed, and then freed it again.
    EXPECT_EQ(world_->Released, (std::vector<std::string>{first, first}));
    EXPECT_EQ(world_->Archive->NumberState(number.Week, number.Seq), "BOSALDI");
    EXPECT_EQ(saidWith("iş numarası boşaldı: " + first), 2) << ::testing::PrintToString(said);
    // The blocking file has to go, or the next opening would fail in the same way.
    fs::remove(year);

    // The freed number is the next job's, and a family person of it that
    // cannot take its frame frees nothing but its folder.
    JobContext job = jobs.Open(world_->Package("biyo4"), 1, OnCard("fr_obama.jpg", "b.jpg"), std::nullopt, std::nullopt);
    EXPECT_EQ(job.No, first);
    EXPECT_THROW(jobs.Open(world_->Package("biyo4"), 1, missing, first, 2), IoError);
    // Still the two releases from before: the failed person added none.
    EXPECT_EQ(world_->Released.size(), 2u);
    EXPECT_EQ(saidWith("/" + first + "-2 (iş iptal " + first + "-2: iş açılamadı: "), 1) << ::testing::PrintToString(said);
    // The number stays reserved because the parent job, opened just above, still uses it. Freeing
    // it here would let a second job take the same number.
    EXPECT_EQ(world_->Archive->NumberState(number.Week, number.Seq), "AYRILDI");
}

// The engine's work folder on a disk with no room: the failure says why.
TEST_F(JobServiceTest, AFullDiskDuringProcessingGivesTheReason) {
    const fs::path work = world_->Settings / "calisma";
    fs::create_directories(work);
    // Mounting needs privileges, so a run without them skips the test instead of failing it. With
    // 64 KiB of room the engine's files cannot fit.
    if (::mount("tmpfs", work.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "mount tmpfs: " << std::strerror(errno);
    // Unmounts on every way out, including a failed ASSERT, and before the fixture deletes its
    // scratch folder, since locals go first. If the mount is still busy, MNT_DETACH takes it out
    // of the tree anyway.
    struct Unmount {
        fs::path Path;
        ~Unmount() {
            if (::umount2(Path.c_str(), 0) != 0) ::umount2(Path.c_str(), MNT_DETACH);
        }
    } unmount{work};
    const JobContext job = OpenAndProcess("biyo4", OnCard("tf_grace_hopper.jpg", "DSC_0043.jpg"));
    ASSERT_TRUE(job.Error);
    EXPECT_NE(job.Error->find("yazılamadı: "), std::string::npos) << *job.Error;
    EXPECT_NE(job.Error->find("diskte yer kalmadı"), std::string::npos) << *job.Error;
    // The failed run must not advance the job: it stays a draft in the index.
    EXPECT_EQ(world_->Archive->Get(job.No)->State, "taslak");
}

TEST_F(JobServiceTest, NoFaceLeavesDraftAndWorkFolder) {
    JobContext job = OpenAndProcess("biyo4", OnCard("skimage_coffee.png", "kahve.png"));
    // A frame without a face is an ordinary outcome of the run and is reported in Error, not
    // thrown.
    EXPECT_EQ(job.Error, "Karede yüz bulunamadı");
    EXPECT_EQ(world_->Archive->Get(job.No)->State, "taslak");
    // Neither the master image nor the photo folder may appear, so nobody can mistake a failed run
    // for a finished one.
    EXPECT_FALSE(fs::exists(fs::path(job.Folder) / "ana.png"));
    EXPECT_FALSE(fs::exists(fs::path(job.Folder) / "cikti"));
}

TEST_F(JobServiceTest, StopDuringTheRunCopiesNothing) {
    JobService jobs = world_->Service();
    JobContext job = jobs.Open(world_->Package("biyo4"), 1, OnCard("fr_obama.jpg", "a.jpg"), std::nullopt, std::nullopt);
    // Stop once the engine writes its work folder: the analysis has run, the
    // photos are not yet copied into the job folder.
    std::stop_source stop;
    // Ends the polling loop if the work folder was never seen, for instance because the run failed
    // early. Without it the thread would wait forever and join would hang.
    std::atomic<bool> processed = false;
    std::thread canceller([&] {
        const fs::path work = jobs.WorkFolder(job.No);
        while (!processed && !fs::exists(work)) std::this_thread::sleep_for(1ms);
        stop.request_stop();
    });
    // Cancelling is thrown to the caller, unlike the failures that end up in job.Error.
    EXPECT_THROW(jobs.Process(job, nullptr, stop.get_token()), OperationCanceledError);
    processed = true;
    canceller.join();
    // The analysis was complete before the stop, so its result is set even though no photo reached
    // the job folder and the state is still draft.
    EXPECT_TRUE(job.Result);
    EXPECT_FALSE(fs::exists(fs::path(job.Folder) / "cikti"));
    EXPECT_EQ(world_->Archive->Get(job.No)->State, "taslak");
}

TEST_F(JobServiceTest, ProcessTakesTheSessionsDecode) {
    const std::string source = OnCard("fr_obama2.jpg", "DSC_0007.jpg");
    CardFrame frame{source, "DSC_0007.jpg", {}, 0, std::nullopt};
    ImportSession session({frame}, *engine_, 1);
    const ImportTask decoded = session.Queue().Get(source);
    // Waits until the decode is finished, because the file it reads from is deleted further down.
    decoded.Wait();
    JobService jobs = world_->Service();
    // Open copies the frame from the card, so it has to run before the removal.
    JobContext job = jobs.Open(world_->Package("biyo4"), 1, source, std::nullopt, std::nullopt);
    // The card's file is gone: only the session's decode can feed the run.
    fs::remove(source);
    jobs.Process(job, &session);
    EXPECT_FALSE(job.Error) << *job.Error;
    EXPECT_EQ(job.Result->Summary.Input, "DSC_0007.jpg");

    // A session put away before it decoded the frame: the job folder's copy.
    const std::string other = OnCard("fr_obama.jpg", "DSC_0008.jpg");
    ImportSession gone({CardFrame{other, "DSC_0008.jpg", {}, 0, std::nullopt}}, *engine_, 1);
    gone.Dispose();
    JobContext second = jobs.Open(world_->Package("biyo4"), 1, other, std::nullopt, std::nullopt);
    jobs.Process(second, &gone);
    EXPECT_FALSE(second.Error) << *second.Error;
    EXPECT_EQ(second.Result->Summary.Input, "DSC_0008.jpg");
}

// A frame whose card is gone opens from the bytes kept of it while the card
// was in; a frame kept nowhere fails in Turkish, saying why, before it takes
// a number.
TEST_F(JobServiceTest, APulledCardsFrameOpensFromItsKeptBytes) {
    const std::string source = OnCard("fr_obama.jpg", "IMG_0001.JPG");
    const std::string unkept = OnCard("fr_obama2.jpg", "IMG_0002.JPG");
    // Taken while the card is still there, to compare with the job's copy once the original is
    // gone.
    const std::string bytes = ReadText(source);
    FrameStore kept((dir_.Path() / "calisma").string());
    // Both stores use the same folder and differ only in their limits. One byte is too little for
    // any photo, so this one refuses the frame and remembers why; in whole megabytes that limit
    // reads as "0 MB" in the message below.
    FrameStore full((dir_.Path() / "calisma").string(), {.MaxBytes = 1, .KeepFree = 0});
    ASSERT_TRUE(kept.Keep(CardFrame{source, "IMG_0001.JPG", {}, 0, std::nullopt}));
    ASSERT_FALSE(full.Keep(CardFrame{unkept, "IMG_0002.JPG", {}, 0, std::nullopt}));
    fs::remove_all(dir_.Path() / "kart");  // the card pulled

    JobService jobs = world_->Service();
    JobContext job = jobs.Open(world_->Package("biyo4"), 1, source, std::nullopt, std::nullopt, &kept);
    EXPECT_EQ(job.SourceName, "IMG_0001.JPG");
    EXPECT_EQ(ReadText(fs::path(job.Folder) / "kaynak" / "IMG_0001.JPG"), bytes);
    ASSERT_EQ(job.Tarif.Frames.size(), 1u);
    // With the source gone, the kept file is what the recorded hash can be checked against.
    EXPECT_EQ(job.Tarif.Frames[0].SourceSha256, AtomicFile::Sha256File(*kept.Find(source)));

    const std::string gone = "kaynak kare IMG_0002.JPG artık kartta yok";
    const std::string again = "; kartı yeniden takıp kareyi yeniden seçin";
    // A store that tried and failed adds its reason to the message. A store that was never offered
    // the frame and no store at all both give the shorter text.
    const std::pair<const FrameStore*, std::string> cases[] = {
        {&full, gone + " ve kart takılıyken saklanamadı (kare saklama sınırı (0 MB) doldu)" + again},
        {&kept, gone + again},
        {nullptr, gone + again},
    };
    for (const auto& [store, expected] : cases) {
        std::string message;
        try {
            jobs.Open(world_->Package("biyo4"), 1, unkept, std::nullopt, std::nullopt, store);
        } catch (const IoError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, expected);
    }
    // Only the first job exists. The three refused openings left neither a row nor a folder.
    EXPECT_EQ(world_->Archive->Count(), 1);
    EXPECT_EQ(JobFolders::List(world_->Archive->BufferBase()).size(), 1u);
}

TEST_F(JobServiceTest, SaveEditsRewritesOutputsUnderTheCurrentNames) {
    JobService jobs = world_->Service();
    JobContext untouched;
    jobs.SaveEdits(untouched);  // no processing result: nothing happens

    JobContext job = OpenAndProcess("biyo4", OnCard("fr_obama.jpg", "DSC_0001.jpg"));
    ASSERT_FALSE(job.Error) << *job.Error;
    // The engine decides this from the photo, so the steps below are written relative to it and
    // hold for either answer.
    const bool allowed = job.Reports.at("tr-biometric").PrintAllowed;
    const fs::path cikti = fs::path(job.Folder) / "cikti";
    ASSERT_TRUE(fs::exists(cikti / (allowed ? "tr-biometric.jpg" : "tr-biometric_ONIZLEME.jpg")));

    // The permission flips: the photo changes its name and the old name goes.
    job.Reports.at("tr-biometric").PrintAllowed = !allowed;
    job.Edit.Light = LightEdit{.ExposureEv = 0.3};
    job.Edit.SkinSmooth = 0.3;
    // The edits are set directly on the fields, so the test also has to mark them as unsaved.
    job.EditsDirty = true;
    jobs.SaveEdits(job);
    // The second call finds EditsDirty already cleared and must leave the result of the first as
    // it is.
    jobs.SaveEdits(job);
    EXPECT_FALSE(job.EditsDirty);
    EXPECT_TRUE(fs::exists(cikti / (allowed ? "tr-biometric_ONIZLEME.jpg" : "tr-biometric.jpg")));
    EXPECT_FALSE(fs::exists(cikti / (allowed ? "tr-biometric.jpg" : "tr-biometric_ONIZLEME.jpg")));
    // Only the preview carries the red mark across the photo.
    for (bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "preview" : "printable");
        job.Reports.at("tr-biometric").PrintAllowed = !preview;
        job.EditsDirty = true;
        jobs.SaveEdits(job);
        // The photo in memory carries no mark; it serves as the reference for the file that was
        // written, whichever name that has.
        const Bitmap& photo = job.Images.at("tr-biometric");
        const SourceImage written =
            Importer::Load((cikti / (preview ? "tr-biometric_ONIZLEME.jpg" : "tr-biometric.jpg")).string()).Image;
        ASSERT_EQ(written.Width(), photo.Width);
        int marked = 0;
        for (int y = 0; y < photo.Height; ++y) {
            for (int x = 0; x < photo.Width; ++x) {
                const std::uint8_t* a = photo.Row(y) + 4 * x;
                // Pixels are packed at 4 bytes each without gaps. In a photo 600 wide, x = 10 and
                // y = 2 give (2 * 600 + 10) * 4 = 4840.
                const std::uint8_t* b = written.Rgba8().data() + (static_cast<std::size_t>(y) * photo.Width + x) * 4;
                // Counts a pixel when its first channel leads the second by over 60 more than in
                // memory. With 200 and 180 in memory the lead is 20, so 230 and 120 in the file, a
                // lead of 110, count. Small JPEG losses stay below that.
                marked += b[0] - b[1] > a[0] - a[1] + 60;
            }
        }
        if (preview) {
            // The mark has to cover more than a fiftieth, 2 %, of the photo.
            EXPECT_GT(marked, photo.Width * photo.Height / 50);
        } else {
            EXPECT_EQ(marked, 0);
        }
    }
    // The loop ended with printing forbidden. This goes back to the flipped permission, which the
    // checks on the record and on Resume expect.
    job.Reports.at("tr-biometric").PrintAllowed = !allowed;
    job.EditsDirty = true;
    jobs.SaveEdits(job);

    const JobTarif saved = JobTarif::Load(job.Folder).Record;
    EXPECT_EQ(saved.State, "islendi");
    // The entry lists the edits as EditSummary words them, followed by the worst verdict of the
    // reports.
    EXPECT_EQ(saved.History.back().Detail, "elle düzeltme kaydedildi: pozlama +0,30 EV · cilt %30 · uyum " + job.Worst());
    EXPECT_EQ(CountKind(saved, "ana"), 2);
    // One photo and two reports, however many saves ran and however often the name changed:
    // entries for old names must not pile up.
    EXPECT_EQ(CountKind(saved, "cikti"), 1);
    EXPECT_EQ(CountKind(saved, "uyum"), 2);
    for (const JobOutput& o : saved.Outputs)
        EXPECT_EQ(AtomicFile::Sha256File(fs::path(job.Folder) / o.File), o.Sha256) << o.File;
    const Recipe recipe = Recipe::FromJson(ReadText(fs::path(job.Folder) / "ana.tarif.json"));
    // The recipe calls the master "ana_kopya.png" while its hash is that of ana.png in the job
    // folder, so the two are matched by hash and not by name.
    EXPECT_EQ(recipe.Master.File, "ana_kopya.png");
    EXPECT_EQ(recipe.Master.Sha256, AtomicFile::Sha256File(fs::path(job.Folder) / "ana.png"));
    ASSERT_EQ(recipe.Outputs.size(), 1u);
    EXPECT_EQ(recipe.Outputs[0].Report, "tr-biometric_uyum.json");
    EXPECT_TRUE(recipe.Edits);
    // Saving works in a folder of its own beside the engine's, and must remove it when done.
    EXPECT_FALSE(fs::exists(world_->Settings / "calisma" / (job.No + "-duzelt")));

    // What Resume then finds follows the saved report.
    const JobContext resumed = jobs.Resume(*world_->Archive->Get(job.No));
    EXPECT_EQ(resumed.Reports.at("tr-biometric").PrintAllowed, !allowed);
    EXPECT_TRUE(resumed.Images.contains("tr-biometric"));
}

// Resume of hand-made job folders.
enum class Photo { None, Plain, Preview, Both, Broken };
// Null is a file that holds just the JSON word null, which parses but contains no report; None
// writes no file.
enum class ReportFile { None, Allowed, Forbidden, Null };

struct ResumeCase {
    const char* Name;
    const char* State;
    Photo Photos;
    ReportFile Report;
    // Width of the photo expected in Images (plain 40, preview 30), 0 for none.
    int WantWidth;
    bool WantReport;
};

// JobServiceTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class JobResume : public JobServiceTest, public testing::WithParamInterface<ResumeCase> {};

// Makes a flat picture whose width is its only mark: 40 or 30 tells which of the two files Resume
// has loaded.
std::vector<std::uint8_t> Jpeg(int width) {
    Bitmap b(width, 50);
    std::fill(b.Pixels.begin(), b.Pixels.end(), std::uint8_t{200});
    return Composer::EncodeJpeg(b, 300, 90);
}

TEST_P(JobResume, LoadsWhatTheFolderHolds) {
    const ResumeCase& c = GetParam();
    JobService jobs = world_->Service();
    JobContext job = jobs.Open(world_->Package("biyo4"), 3, OnCard("fr_obama.jpg", "DSC_0001.jpg"), std::nullopt, std::nullopt);
    // The files are written directly instead of by Process, which allows combinations such as a
    // leftover photo next to a report that forbids it.
    const fs::path cikti = fs::path(job.Folder) / "cikti";
    fs::create_directories(cikti);
    if (c.Photos == Photo::Plain || c.Photos == Photo::Both) AtomicFile::WriteAllBytes((cikti / "tr-biometric.jpg").string(), Jpeg(40));
    if (c.Photos == Photo::Preview || c.Photos == Photo::Both)
        AtomicFile::WriteAllBytes((cikti / "tr-biometric_ONIZLEME.jpg").string(), Jpeg(30));
    // Text under a photo's name cannot be decoded; Resume must pass over it instead of throwing.
    if (c.Photos == Photo::Broken) AtomicFile::WriteAllText((cikti / "tr-biometric.jpg").string(), "bozuk");
    if (c.Report == ReportFile::Null) AtomicFile::WriteAllText((cikti / "tr-biometric_uyum.json").string(), "null");
    if (c.Report == ReportFile::Allowed || c.Report == ReportFile::Forbidden) {
        ComplianceReport r;
        r.Spec = "tr-biometric";
        r.Overall = c.Report == ReportFile::Allowed ? "pass" : "fail";
        r.PrintAllowed = c.Report == ReportFile::Allowed;
        AtomicFile::WriteAllText((cikti / "tr-biometric_uyum.json").string(), CoreJson::Write(r));
    }
    // Sets the state that decides whether Resume looks at the photos at all. The row is fetched
    // again afterwards so that it carries this state.
    world_->Archive->Update(job.Tarif, job.Folder, c.State, "test");

    const JobContext resumed = jobs.Resume(*world_->Archive->Get(job.No));
    EXPECT_EQ(resumed.No, job.No);
    EXPECT_EQ(resumed.Folder, job.Folder);
    EXPECT_EQ(resumed.Copies, 3);
    EXPECT_EQ(resumed.Package, world_->Package("biyo4"));
    // A resumed job reads its frame from the copy in its own folder, so it no longer needs the
    // card.
    EXPECT_EQ(resumed.SourcePath, (fs::path(job.Folder) / "kaynak" / "DSC_0001.jpg").string());
    EXPECT_EQ(resumed.SourceName, "DSC_0001.jpg");
    // The engine's result is not restored, and neither are edits; only the photos and reports come
    // back.
    EXPECT_FALSE(resumed.Result);
    EXPECT_TRUE(resumed.Edit.IsEmpty());
    if (c.WantWidth) {
        ASSERT_TRUE(resumed.Images.contains("tr-biometric"));
        EXPECT_EQ(resumed.Images.at("tr-biometric").Width, c.WantWidth);
    } else {
        EXPECT_FALSE(resumed.Images.contains("tr-biometric"));
    }
    EXPECT_EQ(resumed.Reports.contains("tr-biometric"), c.WantReport);
}

// With both photos there, the plain one (40) wins unless the report forbids printing, in which
// case the preview (30) is taken. A plain photo alone with a forbidding report yields no photo,
// yet the report is loaded. A draft loads nothing even when all files exist, and broken files
// count as absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobResume,
    testing::Values(
        ResumeCase{"preview_only", "islendi", Photo::Preview, ReportFile::None, 30, false},
        ResumeCase{"both_without_report_plain_wins", "islendi", Photo::Both, ReportFile::None, 40, false},
        ResumeCase{"both_report_allows", "islendi", Photo::Both, ReportFile::Allowed, 40, true},
        // An allowed photo left from before the permission flipped is stale.
        ResumeCase{"both_report_forbids_stale_plain", "islendi", Photo::Both, ReportFile::Forbidden, 30, true},
        ResumeCase{"stale_plain_only", "islendi", Photo::Plain, ReportFile::Forbidden, 0, true},
        ResumeCase{"draft_loads_nothing", "taslak", Photo::Both, ReportFile::Allowed, 0, false},
        ResumeCase{"broken_photo_null_report", "islendi", Photo::Broken, ReportFile::Null, 0, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(JobServiceTest, ResumeRebuildsARemovedPackageAndNeedsAFolder) {
    JobService jobs = world_->Service();
    // This package is built here and passed to Open directly, so Resume has to rebuild it from
    // what the job kept.
    PackageDef gone{"eski", "Eski paket", "açıklama", "13x18", {{"tr-vesikalik", 6}}, "duz", 4};
    JobContext job = jobs.Open(gone, 2, OnCard("fr_obama.jpg", "DSC_0001.jpg"), std::nullopt, std::nullopt);
    const JobContext resumed = jobs.Resume(*world_->Archive->Get(job.No));
    // The id, name, sheet size and items survive. The description comes back empty, "duz" turns
    // into "auto" and the final 4 into 2.
    EXPECT_EQ(resumed.Package, (PackageDef{"eski", "Eski paket", "", "13x18", {{"tr-vesikalik", 6}}, "auto", 2}));
    EXPECT_EQ(resumed.Copies, 2);

    // The row is copied while the folder exists. Resume must then report the missing folder by an
    // exception that names it as the row does, not return an empty job.
    JobRow row = *world_->Archive->Get(job.No);
    fs::remove_all(job.Folder);
    try {
        jobs.Resume(row);
        // Reached only when Resume did not throw; without it the test would pass silently.
        ADD_FAILURE() << "no failure";
    } catch (const IoError& e) {
        EXPECT_EQ(std::string(e.what()), "iş klasörü bulunamadı: " + row.Folder);
    }
}

// Lan tells whether Cancel has a service to hand numbers back to, LanRefuses whether that service
// turns the request down.
struct CancelCase {
    const char* Name;
    bool Family;
    bool Lan;
    bool LanRefuses;
};

class JobCancel : public JobServiceTest, public testing::WithParamInterface<CancelCase> {};

TEST_P(JobCancel, DropsTheJobAndItsFolder) {
    const CancelCase& c = GetParam();
    world_->LanRefuses = c.LanRefuses;
    JobService jobs = world_->Service();
    std::optional<std::string> parent;
    std::optional<std::int32_t> person;
    if (c.Family) {
        parent = "ABC-2501-0C";
        person = 1;
    }
    JobContext job = jobs.Open(world_->Package("biyo4"), 1, OnCard("fr_obama.jpg", "a.jpg"), parent, person);
    // The job is opened with the full services and only then are they swapped, since these have no
    // ReserveNumber and so serve only for cancelling.
    if (!c.Lan) {
        test::JobWorld& w = *world_;
        JobServices noLan;
        noLan.Archive = [&w] { return w.Archive; };
        noLan.SettingsDir = w.Settings.string();
        jobs = JobService(noLan);
    }
    // A refusal from the LAN must not stop the cancelling: the folder and the row still have to
    // go.
    EXPECT_NO_THROW(jobs.Cancel(job, "müşteri vazgeçti"));
    EXPECT_FALSE(fs::exists(job.Folder));
    EXPECT_FALSE(world_->Archive->Get(job.No));
    // Only a top-level job with a LAN service hands its number back. The refused case expects the
    // number too, because Released records the attempt.
    const std::vector<std::string> want = c.Lan && !c.Family ? std::vector<std::string>{job.No} : std::vector<std::string>{};
    EXPECT_EQ(world_->Released, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, JobCancel,
                         testing::Values(CancelCase{"top_level_frees_lan_number", false, true, false},
                                         CancelCase{"family_person_leaves_lan_alone", true, true, false},
                                         CancelCase{"lan_refusal_is_logged_not_thrown", false, true, true},
                                         CancelCase{"without_lan_service", false, false, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace selvano

namespace selvano {
namespace {

// The whole chain with the real models (the matting stand-in takes
// seconds): run by the slow test set, skipped otherwise.
TEST(JobServiceReal, SharedPhotoGivesEveryFileOfThePackage) {
    // Asks for an explicit switch in the environment, so an ordinary run of the whole suite does
    // not pay for the real models.
    if (!std::getenv("SELVANO_REAL_JOB_TEST")) GTEST_SKIP() << "slow: ctest -L slow -R services.job_real";
    if (!fs::exists(test::SharedModels() / "modnet")) GTEST_SKIP() << "matting model absent";
    test::ScratchDir dir;
    auto engine = test::MakeProcessor(test::SharedModels());
    test::JobWorld world(dir.Path(), engine.get());
    JobService jobs = world.Service();
    const std::string source = (dir.Path() / "DSC_0042.jpg").string();
    fs::copy_file(test::Photo("maxfe_neutral.jpeg"), source);
    JobContext job = jobs.Open(world.Package("karisik"), 1, source, std::nullopt, std::nullopt);
    jobs.Process(job, nullptr);
    ASSERT_FALSE(job.Error) << *job.Error;
    std::vector<std::string> want = {"ana.png", "ana.tarif.json", "kaynak/DSC_0042.jpg", "tarif.json", "tarif.json.sha256"};
    for (const char* spec : {"tr-biometric", "tr-vesikalik"}) {
        // Unlike the tests with the quick engine, this one demands the permission itself, so only
        // the plain .jpg names are expected. The report's text is printed if it is denied.
        EXPECT_TRUE(job.Reports.at(spec).PrintAllowed) << spec << " " << job.Reports.at(spec).ToText();
        want.push_back(std::string("cikti/") + spec + ".jpg");
        want.push_back(std::string("cikti/") + spec + "_uyum.json");
        want.push_back(std::string("cikti/") + spec + "_uyum.txt");
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(FilesUnder(job.Folder), want);
    EXPECT_EQ(world.Archive->Get(job.No)->State, "islendi");
    EXPECT_TRUE(FilesUnder(world.Settings / "calisma").empty());
}

// Kills a process in the middle of opening (a large source) and processing
// jobs, again and again; after each kill every job folder must hold whole
// files only and agree with the index.
TEST(JobServiceCrash, OpenAndProcessSurviveKill) {
    if (!test::AnalysisModelsPresent()) GTEST_SKIP() << "shared models absent";
    // The number of rounds can be raised for a longer run. Text that is no number gives 0 rounds,
    // and then the check at the end fails because no job was counted.
    const char* env = std::getenv("SELVANO_JOB_CRASH_ROUNDS");
    const int rounds = env ? std::atoi(env) : 6;
    test::ScratchDir dir;
    test::QuickModels(dir.Path());
    const fs::path big = dir.Path() / "buyuk.jpg";
    {
        // 64 MiB of noise from a fixed seed. The size makes the copy slow enough for a kill to
        // land inside it; the content does not matter, as the child opens jobs on this file but
        // never processes them.
        std::ofstream out(big, std::ios::binary);
        std::mt19937 rng(7);
        std::string block(1 << 20, '\0');
        for (int i = 0; i < 64; ++i) {
            for (char& c : block) c = static_cast<char>(rng());
            out << block;
        }
    }
    const fs::path photo = dir.Path() / "DSC_0001.jpg";
    fs::copy_file(test::Photo("fr_obama.jpg"), photo);
    // Any whole copy of a frame must have one of these two hashes.
    const std::set<std::string> sources = {AtomicFile::Sha256File(big), AtomicFile::Sha256File(photo)};

    // A fixed seed gives the same series of delays in every run, although the point each kill hits
    // still depends on the machine.
    std::mt19937 rng(2024);
    std::map<std::string, int> states;
    for (int round = 0; round < rounds; ++round) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child's standard output becomes the pipe, which is how its ready byte reaches
            // the parent.
            dup2(out[1], 1);
            close(out[0]);
            execl(SELVANO_JOB_CHILD, SELVANO_JOB_CHILD, dir.Path().c_str(), big.c_str(), photo.c_str(), nullptr);
            // Runs only if execl failed. _exit leaves at once, without the exit handlers and
            // buffered output inherited from the test process.
            _exit(127);
        }
        // The parent must give up its own write end. Otherwise the read below would block forever
        // if the child died, instead of returning 0.
        close(out[1]);
        char ready = 0;
        ASSERT_EQ(read(out[0], &ready, 1), 1) << "child did not start";
        // Every third round lets one job through processing first, however
        // slow the machine, so that processed jobs are killed over too.
        if (round % 3 == 2) {
            ASSERT_EQ(read(out[0], &ready, 1), 1) << "child did not process";
        }
        // Waits between 0 and 2499 ms, so the kills fall on different steps of opening and
        // processing.
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 2500));
        kill(pid, SIGKILL);
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // Makes sure the child was killed and did not leave by itself; its exit code 4, for
        // example, means that processing reported an error.
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own: " << WEXITSTATUS(status);

        // Opening sweeps the temporary files of interrupted writes once
        // they are a minute old: the next start is taken to come later.
        const TimeStamp later = TimeStamp::InLocalZone(TimeStamp::Now().Utc + std::chrono::minutes(2));
        // The archive is opened anew each round, so its clean-up at opening is part of the test.
        // It is closed again at the end of the round, before the next child starts on the same
        // folder.
        auto archive = JobArchive::Open(test::ArchiveIn(dir.Path()), [later] { return later; }, false, false);
        // Found by walking the disk, independently of the index, so that the two can be compared
        // in both directions.
        std::set<std::string> folders;
        for (const auto& e : fs::recursive_directory_iterator(dir.Path() / "tampon"))
            if (e.is_regular_file() && e.path().filename() == "tarif.json") folders.insert(e.path().parent_path().string());
        // Every job here is unfinished: the index lists them all as pending.
        // A folder without a row can only be one whose creation was cut
        // short before its row was written.
        const std::vector<JobRow> rows = archive->PendingJobs();
        ASSERT_EQ(archive->Count(), static_cast<std::int64_t>(rows.size()));
        std::set<std::string> indexed;
        for (const JobRow& row : rows) indexed.insert(*archive->FolderPath(row));
        for (const std::string& folder : folders) {
            if (indexed.contains(folder)) continue;
            const JobTarif orphan = JobTarif::Load(folder).Record;
            // Such a record may hold the entry of its creation and nothing more. A frame or a
            // second entry would mean that work went on without a row in the index.
            EXPECT_EQ(orphan.History.size(), 1u) << "round " << round << " " << folder;
            EXPECT_TRUE(orphan.Frames.empty()) << folder;
        }
        for (const JobRow& row : rows) {
            const std::string folder = *archive->FolderPath(row);
            // The other direction allows no exception: a row without its folder is a lost job.
            ASSERT_TRUE(folders.contains(folder)) << folder;
            const JobTarif record = JobTarif::Load(folder).Record;
            // Index and record are stored separately, so a kill between the two writes would show
            // up here as differing states.
            ASSERT_EQ(record.State, row.State) << "round " << round << " " << folder;
            ASSERT_TRUE(record.State == "taslak" || record.State == "islendi") << record.State;
            // Folders stay from round to round, so a job that is there after three kills is
            // counted three times.
            ++states[record.State];
            // Collects the files the record vouches for by hash. Whatever else lies in the folder
            // gets the looser checks below.
            std::set<std::string> listed;
            for (const JobFrame& f : record.Frames) {
                listed.insert(f.File);
                EXPECT_EQ(AtomicFile::Sha256File(fs::path(folder) / f.File), f.SourceSha256) << folder;
            }
            for (const JobOutput& o : record.Outputs) {
                listed.insert(o.File);
                EXPECT_EQ(AtomicFile::Sha256File(fs::path(folder) / o.File), o.Sha256) << folder << " " << o.File;
            }
            for (const std::string& file : FilesUnder(folder)) {
                const fs::path p = fs::path(folder) / file;
                // Names with this ending are the temporary files that opening the archive should
                // have swept away.
                EXPECT_FALSE(file.ends_with(".~sv")) << p;
                // The record and its checksum file are not listed in the record itself; loading it
                // above has already covered them.
                if (listed.contains(file) || file.starts_with("tarif.json")) continue;
                // Written before the record was saved: whole all the same.
                if (file.starts_with("kaynak/")) {
                    EXPECT_TRUE(sources.contains(AtomicFile::Sha256File(p))) << p;
                } else if (file.ends_with(".jpg")) {
                    int orientation = 1;
                    // A file cut off in the middle should fail to decode. The orientation is only
                    // an output of the call and is not looked at.
                    EXPECT_NO_THROW(Importer::LoadBitmap(p.string(), orientation)) << p;
                } else if (file.ends_with(".png")) {
                    EXPECT_NO_THROW(MasterImage::LoadPng(p.string())) << p;
                } else if (file.ends_with(".json")) {
                    EXPECT_NO_THROW(JsonValue::Parse(ReadText(p))) << p;
                }
            }
        }
    }
    std::cout << "jobs after " << rounds << " kills: " << states["taslak"] << " taslak, " << states["islendi"]
              << " islendi in the index at the end of the rounds, summed\n";
    // Without a single processed job the rounds would have tested drafts only.
    EXPECT_GT(states["islendi"], 0);
}

}  // namespace
}  // namespace selvano

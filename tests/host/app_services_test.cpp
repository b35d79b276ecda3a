/*
 * Checks the object that holds the program's services together, from its start to a job opened and
 * cancelled through it. Constructing it loads settings and packages and lists the printers in a
 * task; the archive index is opened by a separate call, and numbers and jobs need that call first.
 * Failures at start become stored texts, log lines or fallbacks instead of exceptions. The carrier
 * cases run the real helper program and wait for the watch to report, since its answers arrive
 * from another process.
 */
#include "app/host/app_services.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

#include "app/services/log.h"
#include "core/base/errors.h"
#include "tests/host/settings_env.h"
#include "tests/support/child_process.h"

namespace selvano {
namespace {

using selvano::testing::PutFile;
using selvano::testing::ReadFile;
using selvano::testing::SettingsEnv;

// Replaces the system's printers with one named entry or, on request, with an IoError, so the
// results do not depend on the machine.
class FakeBackend : public IPrintBackend {
public:
    explicit FakeBackend(bool fail) : fail_(fail) {}
    std::vector<PrinterInfo> ListPrinters() override {
        if (fail_) throw IoError("lpstat yok");
        return {PrinterInfo{"PDF", true, std::nullopt}};
    }
    std::vector<PaperForm> ListForms(const std::string&) override { return {}; }
    PrintResult Print(const PrintJob&) override { return {}; }

private:
    bool fail_;
};

// Leaves out the face processor and uses the fake printers, so construction loads no models.
// ProcessorTask then stays invalid, and processing a job fails.
AppServices::Startup Quiet(bool printersFail = false) {
    AppServices::Startup startup;
    startup.BuildProcessor = false;
    startup.Backend = std::make_shared<FakeBackend>(printersFail);
    return startup;
}

TEST(AppServicesTest, WorkerCountStaysWithinTwoToFour) {
    // The processor count is used directly from 2 to 4 and held at those ends outside. Zero is
    // included because hardware_concurrency may return it when the count is unknown.
    const std::pair<unsigned, int> cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 4}, {16, 4}};
    for (const auto& [processors, workers] : cases) EXPECT_EQ(AppServices::WorkerCount(processors), workers) << processors;
}

TEST(AppServicesTest, BuildsSettingsCatalogueAndPrinters) {
    // Declared before the services so that it is destroyed after them; the same order holds in the
    // cases below.
    SettingsEnv env;
    AppArgs args;
    args.Archive = env.Root().string() + "/yeni-arsiv";
    AppServices services(args, Quiet());
    // The archive from the command line takes effect in memory at once, without a settings file
    // being written.
    EXPECT_EQ(services.Settings.Get().ArchiveRoot, *args.Archive);
    EXPECT_FALSE(std::filesystem::exists(env.File())) << "nothing saved at start";
    EXPECT_EQ(services.Catalog()->Packages().size(), 7u);
    EXPECT_FALSE(services.CatalogError());
    ASSERT_EQ(services.PrintersTask.Get().size(), 1u);
    EXPECT_FALSE(services.ProcessorTask.Valid());

    // Changing one setting saves the whole record, so the archive root given on the command line
    // is stored along with the theme.
    services.Settings.Change([](AppSettings& s) { s.Theme = "dark"; });
    EXPECT_EQ(AppSettings::Load().ArchiveRoot, *args.Archive);
}

// The sweep runs once, at the first opening of the index, and only in a
// program that holds the settings folder's lock.
TEST(AppServicesTest, WorkFoldersLeftByAnEarlierRunGoAtTheFirstOpeningOnly) {
    SettingsEnv env;
    // Two leftovers of the same job number, its work folder and its print folder, stand for a run
    // that ended early.
    const std::string work = env.Settings() + "/calisma";
    PutFile(work + "/TST-2651-01/a.png", "x");
    PutFile(work + "/TST-2651-01-baski/biyo4.pdf", "x");
    {
        AppServices::Startup readOnly = Quiet();
        // A read-only program can open the index but must leave the folders alone, as they may
        // belong to a job in the program that holds the lock. The block ends it before the second
        // one starts.
        readOnly.ReadOnly = true;
        AppServices services(AppArgs{}, std::move(readOnly));
        ASSERT_TRUE(services.OpenArchive());
        EXPECT_TRUE(std::filesystem::exists(work + "/TST-2651-01/a.png"));
    }
    AppServices services(AppArgs{}, Quiet());
    EXPECT_TRUE(std::filesystem::exists(work + "/TST-2651-01/a.png")) << "constructing only reads";
    ASSERT_TRUE(services.OpenArchive());
    EXPECT_TRUE(std::filesystem::is_empty(work));
    // A job at work when the archive-root dialog reopens the index.
    PutFile(work + "/TST-2651-02/a.png", "x");
    // Sweeping again here would delete the files of a running job, so a second opening has to
    // leave them in place.
    ASSERT_TRUE(services.OpenArchive());
    EXPECT_TRUE(std::filesystem::exists(work + "/TST-2651-02/a.png"));
}

TEST(AppServicesTest, FallsBackWhenPackagesOrPrintersFail) {
    SettingsEnv env;
    const std::string log = (env.Root() / "log.txt").string();
    Log::Open(log);
    // Broken JSON makes the services fall back to a catalogue of the same seven packages and keep
    // the reason in CatalogError.
    PutFile(env.Settings() + "/paketler.json", "{ bozuk");
    AppServices services(AppArgs{}, Quiet(true));
    EXPECT_EQ(services.Catalog()->Packages().size(), 7u);
    ASSERT_TRUE(services.CatalogError());
    EXPECT_EQ(services.CatalogError()->rfind("paketler okunamadı: ", 0), 0u);
    // A failed listing ends as an empty list: Get does not rethrow, and the cause goes to the log.
    EXPECT_TRUE(services.PrintersTask.Get().empty());
    EXPECT_NE(ReadFile(log).find("yazıcı listesi alınamadı: lpstat yok"), std::string::npos);
}

TEST(AppServicesTest, OpensTheIndexAndReservesNumbers) {
    SettingsEnv env;
    const std::string log = (env.Root() / "log.txt").string();
    Log::Open(log);
    AppArgs args;
    args.Archive = (env.Root() / "arsiv").string();
    AppServices services(args, Quiet());
    // Numbers come from the index, so asking for one before OpenArchive is an error.
    EXPECT_THROW(services.ReserveNumber(), InvalidOperationError);

    const auto report = services.OpenArchive();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->QuickCheck, "ok");
    EXPECT_FALSE(services.ArchiveError());
    // Keeps a share in the first index, which therefore outlives its replacement by the reopening
    // below.
    const std::shared_ptr<JobArchive> first = services.Archive();
    ASSERT_TRUE(first);
    EXPECT_NE(ReadFile(log).find("arşiv: dizin " + env.Settings() + "/dizin/"), std::string::npos);

    const JobNumber a = services.ReserveNumber();
    EXPECT_EQ(a.ToString().rfind("TST", 0), 0u) << a.ToString();

    // A user of the old index keeps a working index across a reopening.
    ASSERT_TRUE(services.OpenArchive());
    EXPECT_NE(services.Archive(), first);
    EXPECT_NO_THROW(first->Count());
    // The number taken earlier must not be handed out again by the newly opened index.
    EXPECT_NE(services.ReserveNumber(), a);
}

TEST(AppServicesTest, AnIndexThatCannotOpenIsKeptAsText) {
    SettingsEnv env;
    // A plain file stands where the index folder belongs, so the folder cannot be created.
    PutFile(env.Settings() + "/dizin", "klasör değil");
    AppServices services(AppArgs{}, Quiet());
    EXPECT_FALSE(services.OpenArchive());
    EXPECT_FALSE(services.Archive());
    ASSERT_TRUE(services.ArchiveError());
    EXPECT_EQ(services.ArchiveError()->rfind("Arşiv açılamadı: ", 0), 0u) << *services.ArchiveError();
    try {
        services.ReserveNumber();
        FAIL() << "no error";
    } catch (const InvalidOperationError& e) {
        // Reserving a number reports the stored reason for the failed opening, not a general
        // message.
        EXPECT_EQ(e.what(), *services.ArchiveError());
    }
}

TEST(AppServicesTest, OpensTheFaceModelsThatExistAhead) {
    const std::string shared = std::string(SELVANO_SHARED_DATA) + "/models";
    // The models are not present on every machine, so the test is skipped without them.
    if (!std::filesystem::exists(shared + "/yunet")) GTEST_SKIP() << "no models in " << shared;
    SettingsEnv env;
    // Links two of the model folders into a directory of its own, which makes the third missing
    // whatever the shared data contains.
    const std::string models = (env.Root() / "modeller").string();
    std::filesystem::create_directories(models);
    // No sface file: it is simply not opened.
    for (const char* folder : {"yunet", "face_landmarker"})
        std::filesystem::create_directory_symlink(shared + "/" + folder, models + "/" + folder);
    ::setenv("SELVANO_MODELS", models.c_str(), 1);
    const std::string log = (env.Root() / "log.txt").string();
    Log::Open(log);
    const std::shared_ptr<Processor> processor = AppServices::CreateProcessor();
    ::unsetenv("SELVANO_MODELS");
    ASSERT_TRUE(processor);
    const std::string text = ReadFile(log);
    const auto at = text.find("modeller hazır ");
    ASSERT_NE(at, std::string::npos) << text;
    // Cuts out the log line from the marker to its end. If no line break follows, find returns
    // npos and substr stops at the end of the text.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find(" ms (yunet="), std::string::npos) << line;
    EXPECT_NE(line.find(" face-landmarker="), std::string::npos) << line;
    EXPECT_EQ(line.find("sface"), std::string::npos) << line;
    EXPECT_NE(line.find("); iş parçacığı " + std::to_string(AppServices::WorkerCount(std::thread::hardware_concurrency()))),
              std::string::npos)
        << line;
}

// Starting the network service is then no error: no service object exists, and the message names
// the option as the reason.
TEST(AppServicesTest, NoLanLeavesItsMessage) {
    SettingsEnv env;
    AppArgs args;
    args.NoLan = true;
    AppServices services(args, Quiet());
    services.StartLan();
    EXPECT_FALSE(services.Lan());
    EXPECT_EQ(services.LanMessage(), "İç ağ kapalı (--no-lan).");
}

// Waits up to 15 s for a condition that another process or thread makes true.
template <class F>
bool Eventually(F condition) {
    // 1500 rounds of 10 ms make the 15 s. The condition is tried once more after the last sleep,
    // so a change during that pause still counts.
    for (int i = 0; i < 1500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// The program is what gets started when no carrier answers within the wait; each case picks both
// to force one outcome.
AppServices::Startup CarrierAt(const std::string& program, std::chrono::milliseconds wait) {
    AppServices::Startup s = Quiet();
    s.CarrierProgram = program;
    s.CarrierWait = wait;
    s.WatchTiming = {std::chrono::milliseconds(3000), std::chrono::milliseconds(100)};
    return s;
}

TEST(AppServicesMoverTest, AMissingCarrierIsReportedOnce) {
    SettingsEnv env;
    const std::string log = (env.Root() / "log.txt").string();
    Log::Open(log);
    // Nothing is created at this path, so the launcher finds no program to start.
    const std::string program = (env.Root() / "bin/selvano-tasiyici").string();
    AppServices services(AppArgs{}, CarrierAt(program, std::chrono::milliseconds(50)));
    std::atomic<int> changed = 0;
    services.MoverChanged.Subscribe([&] { ++changed; });
    services.StartMoverWatch();
    // The launch text stays empty until the launcher has decided, so its first content marks the
    // end of the attempt.
    ASSERT_TRUE(Eventually([&] { return !services.MoverLaunch().empty(); }));
    EXPECT_EQ(services.MoverLaunch(), "taşıyıcı bulunamadı");
    // The watch reports its failed connections too; the launcher adds its own.
    EXPECT_GE(changed, 1);
    EXPECT_FALSE(services.MoverStatus());
    EXPECT_NE(ReadFile(log).find("selvano-tasiyici yok: " + program), std::string::npos);
}

TEST(AppServicesMoverTest, ARunningCarrierIsNotStartedAgain) {
    SettingsEnv env;
    // The child gets the same settings folder as the services through its environment, which is
    // how the two can find each other.
    selvano::testing::ChildProcess carrier({SELVANO_CARRIER_EXE},
                                           {false, {"SELVANO_HOME=" + env.Settings()}, false});
    // The program path does not exist, so trying to start a second carrier would give another
    // launch text. The longer wait leaves the child time to come up and answer.
    AppServices services(AppArgs{}, CarrierAt((env.Root() / "yok").string(), std::chrono::milliseconds(2500)));
    std::atomic<int> changed = 0;
    services.MoverChanged.Subscribe([&] { ++changed; });
    services.StartMoverWatch();
    ASSERT_TRUE(Eventually([&] { return !services.MoverLaunch().empty(); }));
    EXPECT_EQ(services.MoverLaunch(), "çalışıyordu");
    ASSERT_TRUE(services.MoverStatus());
    // The matching pid shows that the answer comes from the child started above.
    EXPECT_EQ(services.MoverStatus()->Pid, carrier.Pid());
    EXPECT_GE(changed, 1);
}

TEST(AppServicesMoverTest, StartsTheCarrierWhenNoneAnswers) {
    SettingsEnv env;
    const std::string log = (env.Root() / "log.txt").string();
    Log::Open(log);
    // No carrier runs for this settings folder, so the short wait passes and the launcher starts
    // the real program.
    AppServices services(AppArgs{}, CarrierAt(SELVANO_CARRIER_EXE, std::chrono::milliseconds(100)));
    services.StartMoverWatch();
    ASSERT_TRUE(Eventually([&] { return !services.MoverLaunch().empty(); }));
    EXPECT_EQ(services.MoverLaunch(), "başlatıldı");
    const std::string text = ReadFile(log);
    const auto at = text.find("selvano-tasiyici başlatıldı (pid ");
    ASSERT_NE(at, std::string::npos) << text;
    // The pid is known here just from the log; stoi reads the digits and stops at the first other
    // character.
    const pid_t pid = std::stoi(text.substr(at + std::string("selvano-tasiyici başlatıldı (pid ").size()));
    // The carrier would outlive a failed test.
    struct Stop {
        pid_t Pid;
        ~Stop() { ::kill(Pid, SIGTERM); }
    } stop{pid};
    EXPECT_TRUE(Eventually([&] { return services.MoverStatus().has_value(); }));
    if (const auto status = services.MoverStatus()) {
        // The process that answers has to be the one the launcher started, not another carrier on
        // the machine.
        EXPECT_EQ(status->Pid, pid);
    }

    // The carrier ignores SIGPIPE itself.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // SigIgn is a hexadecimal mask in which signal n has bit n - 1; SIGPIPE is 13 on Linux, so its
    // bit is 0x1000. Zero is kept if the process is gone, and the check then fails.
    unsigned long long ignored = 0;
    while (std::getline(status, line))
        if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_TRUE(ignored & (1ULL << (SIGPIPE - 1)));
}

}  // namespace
}  // namespace selvano

namespace selvano {
namespace {

// Follows one job through the service that Jobs hands out: opening, a failed processing, resuming
// from the index and cancelling. The failure in the middle must leave the job in a state that can
// still be resumed.
TEST(AppServicesJobs, OpenResumeAndCancelThroughTheRoot) {
    SettingsEnv env;
    AppArgs args;
    args.Archive = (env.Root() / "arsiv").string();
    AppServices services(args, Quiet());
    const PackageDef package = services.Catalog()->Packages().front();
    const std::string photo = std::string(SELVANO_SHARED_DATA) + "/photos/fr_obama.jpg";
    try {
        // Jobs can be asked for before the index is open; the error comes when a job is opened
        // with it.
        services.Jobs().Open(package, 1, photo, std::nullopt, std::nullopt);
        ADD_FAILURE() << "opened without an index";
    } catch (const InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "arşiv açık değil");
    }

    ASSERT_TRUE(services.OpenArchive());
    JobService jobs = services.Jobs();
    JobContext job = jobs.Open(package, 2, photo, std::nullopt, std::nullopt);
    // Opening places the photo in the job's own source folder under its original name.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(job.Folder) / "kaynak" / "fr_obama.jpg"));
    // The job folder has to lie below the archive's buffer folder, which the prefix test shows.
    EXPECT_EQ(job.Folder.rfind(services.Archive()->BufferBase(), 0), 0u);
    // Without an engine processing fails at once and changes nothing.
    EXPECT_THROW(jobs.Process(job, nullptr), InvalidOperationError);

    // Starts from the stored record and not from the job in memory, so the package and the two
    // copies must have been saved when the job was opened.
    const JobContext resumed = jobs.Resume(*services.Archive()->Get(job.No));
    EXPECT_EQ(resumed.Package, package);
    EXPECT_EQ(resumed.Copies, 2);
    // Cancelling removes both traces of the job, its record in the index and its folder on disk.
    jobs.Cancel(job, "deneme");
    EXPECT_FALSE(services.Archive()->Get(job.No));
    EXPECT_FALSE(std::filesystem::exists(job.Folder));
}

}  // namespace
}  // namespace selvano

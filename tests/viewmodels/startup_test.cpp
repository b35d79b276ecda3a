/*
 * Checks how the main view model fills its status lines, error bar and resume banner at start-up
 * and when services report later. A test prepares a FakeServices object, hands it to Started,
 * which builds the view model over it, and then usually calls Init; what was put into the services
 * decides the expected texts. The mover tests skip Init and raise the change event themselves.
 * Service reports are handled after the raising call, so their effect is awaited with WaitUntil
 * rather than read at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/services/fmt.h"
#include "app/viewmodels/level.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/ui_async.h"
#include "archive/job_state.h"
#include "tests/archive/temp_dir.h"
#include "tests/viewmodels/fakes.h"

namespace selvano {
namespace {

using testing::FakeServices;
using testing::WaitUntil;

// A fresh job index in a folder of its own.
struct Index {
    Index() {
        ArchiveOptions o;
        o.IndexDir = (dir.Path() / "dizin").string();
        o.BufferDir = (dir.Path() / "tampon").string();
        o.Studio = "TST";
        archive = std::make_shared<JobArchive>(o);
    }
    // Declared before archive, so the folder exists when the constructor body reads its path and
    // is destroyed only after the archive member has let go.
    testing::TempDir dir;
    std::shared_ptr<JobArchive> archive;
};

// Keeps the services beside the view model built on them. Members are destroyed in reverse order,
// so vm ends while s is still held.
struct Started {
    explicit Started(std::shared_ptr<FakeServices> services) : s(std::move(services)) {
        vm = std::make_unique<MainViewModel>(s);
    }
    // Runs InitAsync to its end and waits for the printer and model lines.
    void Init() {
        bool done = false;
        vm->InitAsync([&](std::exception_ptr failure) {
            EXPECT_EQ(failure, nullptr);
            done = true;
        });
        // The callback alone is not enough: the printer and model lines must also have left their
        // placeholder texts. A line that settles on its placeholder would therefore time out here,
        // and the assertion then ends Init only, not the test that called it.
        ASSERT_TRUE(WaitUntil([&] {
            return done && vm->PrinterText() != "Yazıcı: aranıyor…" && vm->ProgressText() != "Modeller yükleniyor…";
        }));
    }
    std::shared_ptr<FakeServices> s;
    std::unique_ptr<MainViewModel> vm;
};

// Updated is the present time, so a test that expects it in a text must read it back from the row
// instead of writing it out.
JobRow Pending(const std::string& no, const std::string& state) {
    JobRow row;
    row.JobNo = no;
    row.State = state;
    row.Package = "biyo4";
    row.Updated = TimeStamp::Now();
    return row;
}

TEST(StartupTest, ServicesComeUpInOrderAndTheNewestUnfinishedJobIsOffered) {
    Index index;
    auto s = std::make_shared<FakeServices>();
    s->archive = index.archive;
    s->settings.ArchiveRoot = "/yok/arsiv";
    // The rows are put only into the report, not into the index, so the archive line below still
    // counts 0 jobs today. The second row is stamped last and is the one expected in the offer.
    s->report->Pending = {Pending("TST-2651-01", "islendi"), Pending("TST-2651-02", "taslak")};
    Started st(s);
    // Before Init the constructor has already set these placeholders; nothing has been opened or
    // connected yet.
    EXPECT_EQ(st.vm->ArchiveText(), "Arşiv açılıyor…");
    EXPECT_EQ(st.vm->MoverText(), "Taşıyıcı: bağlanıyor…");
    st.Init();

    const std::vector<std::string> calls = s->Calls();
    // At least five calls are required, but only the first three have a fixed order. The size
    // check also keeps begin() + 3 within the list.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"OpenArchive", "StartMoverWatch", "StartLan"}));
    EXPECT_EQ(st.vm->ArchiveText(), "Arşiv: /yok/arsiv (erişilemez) · bugün 0 iş");
    EXPECT_TRUE(st.vm->BannerIsResume());
    EXPECT_EQ(st.vm->BannerText().toStdString(),
              "Yarım kalan iş var: TST-2651-02 · biyo4 · taslak (" + Fmt::Time(s->report->Pending[1].Updated) +
                  "). Kaldığı yerden devam edilsin mi?");
    EXPECT_EQ(st.vm->ResumeRow()->JobNo, "TST-2651-02");
    EXPECT_EQ(st.vm->LanText(), "İç ağ: kapalı");
    EXPECT_EQ(st.vm->ProgressText(), "Modeller hazır");
    // A null string means that no error was set, which is stricter than an empty one.
    EXPECT_TRUE(st.vm->ErrorText().isNull());
}

TEST(StartupTest, WithoutUnfinishedJobsNoBanner) {
    Index index;
    auto s = std::make_shared<FakeServices>();
    s->archive = index.archive;
    Started st(s);
    st.Init();
    EXPECT_TRUE(st.vm->BannerText().isNull());
    EXPECT_FALSE(st.vm->BannerIsResume());
}

// What the index found at opening that the operator must know: an archive
// named on the command line that is not there, numbers given without the
// archive. Both show in the error bar, one after the other.
TEST(StartupTest, AMissingArchiveAndNumbersWithoutItAreShown) {
    Index index;
    auto s = std::make_shared<FakeServices>();
    s->archive = index.archive;
    // The message quotes this path behind --archive, so it is the command line value that is
    // reported. The number warning follows after " · ", which shows that the second message is
    // appended and does not replace the first.
    s->args.Archive = "/yok/arsiv";
    s->report->ArchiveAvailable = false;
    s->report->NumberWarning = "iş numaraları arşive bakılmadan veriliyor";
    Started st(s);
    st.Init();
    EXPECT_EQ(st.vm->ErrorText().toStdString(),
              "Arşiv klasörü bulunamadı ya da erişilemiyor (--archive /yok/arsiv): işler arşive kopyalanmıyor, "
              "yerelde bekliyor. · iş numaraları arşive bakılmadan veriliyor");

    // An archive that is there says nothing.
    auto reachable = std::make_shared<FakeServices>();
    reachable->archive = index.archive;
    // The index's own temporary folder serves as an archive path that does exist on disk.
    reachable->args.Archive = index.dir.Path().string();
    reachable->report->ArchiveAvailable = true;
    Started quiet(reachable);
    quiet.Init();
    EXPECT_TRUE(quiet.vm->ErrorText().isEmpty());
}

TEST(StartupTest, AnIndexThatCannotOpenShowsTheErrorAndStartUpGoesOn) {
    auto s = std::make_shared<FakeServices>();
    // Init expects its callback to get no exception, so the failure has to end up in the error and
    // archive lines instead of leaving InitAsync.
    s->archiveError = "Arşiv açılamadı: disk dolu";
    Started st(s);
    st.Init();
    EXPECT_EQ(st.vm->ErrorText(), "Arşiv açılamadı: disk dolu");
    EXPECT_EQ(st.vm->ArchiveText(), "Arşiv: HATA");
    EXPECT_FALSE(st.vm->ResumeRow().has_value());
    // StartLan comes after OpenArchive in the normal order, so finding it here proves that the
    // sequence went past the failed step.
    const std::vector<std::string> calls = s->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "StartLan"), calls.end());
    st.vm->DismissErrorCommand()->Execute();
    EXPECT_TRUE(st.vm->ErrorText().isNull());
}

TEST(StartupTest, AnEngineThatFailsNamesItsInnermostFailure) {
    auto s = std::make_shared<FakeServices>();
    try {
        try {
            throw IoError("model dosyası yok");
        } catch (...) {
            // Has to run inside the catch block: throw_with_nested attaches the exception being
            // handled at that moment. The result is a two-level chain, of which the progress line
            // shows only the inner "model dosyası yok".
            std::throw_with_nested(InvalidOperationError("motor kurulamadı"));
        }
    } catch (...) {
        s->engineFailure = std::current_exception();
    }
    Started st(s);
    st.Init();
    EXPECT_EQ(st.vm->ProgressText(), "Model hatası: model dosyası yok");
}

TEST(StartupTest, TheLanLineFollowsTheServiceAndItsNoticesShowInTheBanner) {
    auto s = std::make_shared<FakeServices>();
    s->lan = std::make_shared<testing::FakeLan>();
    Started st(s);
    st.Init();
    EXPECT_EQ(st.vm->LanText(), "İç ağ: 3 PC");
    s->lan->SetShort("İç ağ: 2 PC");
    ASSERT_TRUE(WaitUntil([&] { return st.vm->LanText() == "İç ağ: 2 PC"; }));
    // Set to true by hand so that the final check means something: a plain notice must switch the
    // resume mode off, or the banner would still offer to continue a job.
    st.vm->SetBannerIsResume(true);
    s->lan->Notice("İş no TST-2651-05 başka PC'de");
    ASSERT_TRUE(WaitUntil([&] { return !st.vm->BannerText().isEmpty(); }));
    EXPECT_EQ(st.vm->BannerText(), "İş no TST-2651-05 başka PC'de");
    EXPECT_FALSE(st.vm->BannerIsResume());
}

// Name becomes part of the test name, so it may hold only letters, digits and underscores and must
// be unique in the table.
struct PrinterCase {
    const char* Name;
    std::vector<PrinterInfo> Printers;
    std::optional<std::string> Saved;
    const char* Text;
};

class PrinterLineTest : public ::testing::TestWithParam<PrinterCase> {};

// The saved name wins if it is in the list, else the default printer, else the first. "Eski" is
// not listed, so the default Foto is taken; "foto" does not match "Foto" and there is no default,
// so Ofis is taken.
TEST_P(PrinterLineTest, ChoosesSavedThenDefaultThenFirst) {
    const PrinterCase& c = GetParam();
    auto s = std::make_shared<FakeServices>();
    s->printers = c.Printers;
    s->settings.Printer = c.Saved;
    Started st(s);
    st.Init();
    EXPECT_EQ(st.vm->PrinterText().toStdString(), c.Text);
    EXPECT_EQ(st.vm->Print()->Printers().size(), static_cast<qsizetype>(c.Printers.size()));
}

PrinterInfo P(const char* name, bool isDefault = false) { return PrinterInfo{name, isDefault, std::nullopt}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, PrinterLineTest,
    ::testing::Values(PrinterCase{"SavedOne", {P("Ofis", true), P("Foto")}, "Foto", "Yazıcı: Foto"},
                      PrinterCase{"SavedMissingGivesDefault", {P("Ofis"), P("Foto", true)}, "Eski", "Yazıcı: Foto"},
                      PrinterCase{"NoDefaultGivesFirst", {P("Ofis"), P("Foto")}, std::nullopt, "Yazıcı: Ofis"},
                      PrinterCase{"SavedNameIsExact", {P("Ofis"), P("Foto")}, "foto", "Yazıcı: Ofis"},
                      PrinterCase{"NoPrinters", {}, "Foto", "Yazıcı yok — PDF'e kaydedilir"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Status is a function, so the status is built when the case runs and not when the table is
// filled.
struct MoverCase {
    const char* Name;
    std::function<std::optional<MoverStatus>()> Status;
    const char* Launch;
    const char* Text;
    const char* Level;
};

class MoverLineTest : public ::testing::TestWithParam<MoverCase> {};

TEST_P(MoverLineTest, TextAndLevel) {
    const MoverCase& c = GetParam();
    auto s = std::make_shared<FakeServices>();
    Started st(s);
    // Set after the view model exists, so the new values can only arrive through the change event
    // raised below.
    s->mover = c.Status();
    s->launch = c.Launch;
    s->RaiseMoverChanged();
    ASSERT_TRUE(WaitUntil([&] { return st.vm->MoverText().toStdString() == c.Text; }))
        << st.vm->MoverText().toStdString();
    EXPECT_EQ(st.vm->MoverLevel().toStdString(), c.Level);
    EXPECT_EQ(st.vm->MoverBrush(), Lv::Brush(c.Level).color());
}

std::optional<MoverStatus> Status(bool online, int jobs, std::int64_t bytes, std::optional<std::string> error = {}) {
    MoverStatus s;
    s.TargetOnline = online;
    s.QueuedJobs = jobs;
    s.QueuedBytes = bytes;
    s.LastError = error;
    // The error gets the same time as the status itself, so it counts as current and not as left
    // over from an earlier report.
    if (error) s.LastErrorAt = s.Updated;
    return s;
}

// 2,600,000 queued bytes are shown as 3 MB, not 2. Without a status the launch text is used if
// there is one, else the line still says it is connecting; both are grey, since neither is a known
// failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoverLineTest,
    ::testing::Values(
        MoverCase{"UpToDate", [] { return Status(true, 0, 0); }, "", "Arşiv güncel", "green"},
        MoverCase{"Copying", [] { return Status(true, 3, 2'600'000); }, "", "Arşive kopyalanıyor: 3 iş · 3 MB",
                  "yellow"},
        MoverCase{"FailingWhileOnline", [] { return Status(true, 2, 10, "yazılamadı"); }, "",
                  "Arşiv hatası: yazılamadı", "red"},
        MoverCase{"TargetOffline", [] { return Status(false, 5, 10); }, "", "Arşiv hedefi yok — 5 iş yerelde bekliyor",
                  "red"},
        MoverCase{"ConnectionLostAfterLaunch", [] { return std::optional<MoverStatus>(); }, "başlatıldı",
                  "Taşıyıcı: başlatıldı", "grey"},
        MoverCase{"NoStatusYet", [] { return std::optional<MoverStatus>(); }, "", "Taşıyıcı: bağlanıyor…", "grey"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The carrier watch reports on its own thread while the desk closes: a view
// model that is gone is reached no more.
TEST(MoverLineEndTest, AReportRacingTheViewModelsEndReachesNothing) {
    auto s = std::make_shared<FakeServices>();
    std::atomic<bool> stop{false};
    // Raises without pause, so that the constructor and destructor below run while a report is
    // under way. The thread uses s and stop by reference and has to be joined before they go.
    std::thread watch([&] {
        while (!stop) s->moverChanged.Raise();
    });
    for (int i = 0; i < 20; ++i) {
        auto vm = std::make_unique<MainViewModel>(s);
        // The constructor adds exactly one handler and the destructor takes it away; a count above
        // 0 after reset would leave a handler pointing at a destroyed view model.
        EXPECT_EQ(s->moverChanged.Count(), 1u);
        vm.reset();
        EXPECT_EQ(s->moverChanged.Count(), 0u);
    }
    stop = true;
    watch.join();
    // The calls posted before each end are dropped.
    QCoreApplication::processEvents();
}

TEST(ResumeTest, DiscardingCancelsTheOfferedJobInTheIndex) {
    Index index;
    auto [record, folder] = index.archive->CreateJob("TST-2651-01", std::nullopt, std::nullopt);
    auto s = std::make_shared<FakeServices>();
    s->archive = index.archive;
    // The job is a real one in the index, while the offer is read from the report, so the rows are
    // carried over by hand.
    s->report->Pending = index.archive->PendingJobs();
    ASSERT_EQ(s->report->Pending.size(), 1u);
    Started st(s);
    st.Init();
    ASSERT_TRUE(st.vm->ResumeRow().has_value());

    st.vm->DiscardResumeCommand()->Execute();
    EXPECT_TRUE(st.vm->BannerText().isNull());
    EXPECT_FALSE(st.vm->ResumeRow().has_value());
    EXPECT_TRUE(index.archive->PendingJobs().empty());
    // Discarding must remove the job's folder as well as its pending entry.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace selvano

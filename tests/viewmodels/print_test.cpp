/*
 * Drives the view model through the print step against the fixture's fake services S, then
 * compares screen texts, the open job and the values S has recorded. PrintStep opens a job and
 * moves the screen to Print, and Output waits for the completion callback, so that the checks
 * after it see a finished output. From there the cases follow the flow: describing the sheet,
 * copies, printer choice, output, and what comes after it, which is the wait for a card, the next
 * family member or a moved card boundary. Switches on S that shape a job are set before Enter. The
 * Turkish texts are compared literally, so a change of wording shows up here.
 */
#include <cmath>

#include "app/viewmodels/print_vm.h"
#include "archive/job_state.h"
#include "core/print/paper.h"
#include "tests/viewmodels/vm_test_support.h"

namespace selvano::testing {
namespace {

// P is null until Enter has run, so a case that enters the step by hand has to go through
// Vm->Print() instead.
struct PrintStep : VmFixture {
    std::shared_ptr<JobContext> Job;
    PrintVM* P = nullptr;

    // May be called again within one case: each call opens a fresh job and replaces Job. The job
    // has to be open before GoPrint, which fills the screen from it.
    void Enter(const std::string& package = "biyo4") {
        Job = OpenJob(package);
        P = Vm->Print();
        MainViewModelProbe::GoPrint(*Vm);
    }
    // The list is assigned through its accessor, which announces nothing, so the change signal is
    // emitted by hand, and last, when the list and the chosen printer already agree. An empty list
    // chooses an empty printer name.
    void SetPrinters(const QStringList& names) {
        Vm->Print()->PrinterList() = names;
        Vm->Print()->SetPrinter(names.isEmpty() ? QString() : names.front());
        emit Vm->Print()->PrintersChanged();
    }
    // The callback is expected on refusal and on failure too, not just on success; the busy case
    // below depends on that. A timeout here leaves only this helper, and the caller carries on.
    void Output(OutputKind kind) {
        bool done = false;
        Vm->OutputAsync(kind, [&] { done = true; });
        ASSERT_TRUE(WaitUntil([&] { return done; }));
    }
};

TEST_F(PrintStep, TheScreenDescribesTheSheet) {
    Enter("biyo4");
    EXPECT_EQ(Vm->Step(), workflow::Step::Print);
    const Paper& paper = Presets::PaperById(Job->Package.Paper);
    EXPECT_EQ(P->JobNo(), QString::fromStdString(Job->No));
    EXPECT_EQ(P->PaperText(), QString::fromStdString(paper.Name));
    EXPECT_EQ(P->PaperWmm(), "100 mm");
    EXPECT_EQ(P->PaperHmm(), "150 mm");
    // The expected text is built from the layout the services return for this job, so the gap and
    // cell sizes stay in step with it.
    const SheetLayout layout = S->Layout(*Job);
    const std::string name = S->Specs()->Get("tr-biometric").NameTr();
    EXPECT_EQ(P->LayoutText().toStdString(),
              Job->Package.Name + ": 4 × " + name + " · boşluk " + Fmt::Dec(layout.GapX, 1) + " mm");
    // Pixels are millimetres / 25.4 * 300, rounded to the nearest: 50 mm gives 590.55, so 591, and
    // 60 mm gives 708.66, so 709.
    const Cell& c = layout.Cells.front();
    EXPECT_EQ(P->CellText().toStdString(), "Hücre " + Fmt::Dec(c.W, 1) + " × " + Fmt::Dec(c.H, 1) + " mm · " +
                                               std::to_string(std::llround(c.W / 25.4 * 300)) + " × " +
                                               std::to_string(std::llround(c.H / 25.4 * 300)) + " px @ 300 dpi");
    // A literal check beside the derived one above: it pins the 50 × 60 cell and the decimal
    // comma, which a shared formatting error would otherwise hide. The prefix is 22 characters
    // long.
    EXPECT_EQ(P->CellText().left(22), "Hücre 50,0 × 60,0 mm ·");
    // The preview is rendered in the background and is still null when the step opens.
    ASSERT_TRUE(WaitUntil([&] { return !P->Preview().isNull(); }));
    EXPECT_EQ(P->Preview().size(), QSize(8, 6));
}

struct ComplianceCase {
    const char* Name;
    const char* Overall;
    const char* Level;
    const char* Text;
};

class ComplianceLine : public PrintStep, public ::testing::WithParamInterface<ComplianceCase> {};

TEST_P(ComplianceLine, FollowsTheWorstReport) {
    S->Overall = GetParam().Overall;
    Enter();
    EXPECT_EQ(P->ComplianceLevel(), GetParam().Level);
    EXPECT_EQ(P->ComplianceText(), QString::fromUtf8(GetParam().Text));
}

// The case name becomes the suffix of the test name, so it has to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Levels, ComplianceLine,
                         ::testing::Values(ComplianceCase{"Pass", "pass", "green", "Uyum yeşil"},
                                           ComplianceCase{"Warn", "warn", "yellow", "Uyum sarı (onaylandı)"},
                                           ComplianceCase{"Fail", "fail", "red", "Uyum kırmızı"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PrintStep, AnUnknownPaperStillOpensTheScreen) {
    Job = OpenJob("biyo4");
    // The paper is changed between opening the job and entering the step, which is why Enter is
    // not used. The failed lookup has to end as text on the screen, not as an exception that keeps
    // the step from opening.
    Job->Package.Paper = "yok";
    MainViewModelProbe::GoPrint(*Vm);
    EXPECT_EQ(Vm->Step(), workflow::Step::Print);
    EXPECT_TRUE(Vm->Print()->LayoutText().startsWith("Bilinmeyen kâğıt: yok")) << Vm->Print()->LayoutText().toStdString();
}

TEST_F(PrintStep, CopiesStayWithinOneToFifty) {
    Enter();
    // Sixty presses overrun the range from any start: up stops at 50, and sixty down from there
    // would reach -10 without the lower limit. The screen and the job are both checked, since each
    // holds its own copy count.
    for (int i = 0; i < 60; ++i) Vm->CopiesPrintUpCommand()->Execute();
    EXPECT_EQ(P->Copies(), 50);
    EXPECT_EQ(Job->Copies, 50);
    for (int i = 0; i < 60; ++i) Vm->CopiesPrintDown();
    EXPECT_EQ(P->Copies(), 1);
    EXPECT_EQ(Job->Copies, 1);
}

TEST_F(PrintStep, WithoutAPrinterTheSheetIsSavedAsPdf) {
    Enter();
    SetPrinters({});
    EXPECT_FALSE(P->HasPrinter());
    EXPECT_EQ(P->PrimaryLabel(), "PDF'e kaydet");
    Vm->Next();
    // Next gives no callback, so the end is read from the output count together with the busy
    // flag; the count alone could be seen before the view model has finished.
    ASSERT_TRUE(WaitUntil([&] { return S->OutputCount == 1 && !P->Busy(); }));
    EXPECT_EQ(S->LastKind, OutputKind::Pdf);
    SetPrinters({"cups-pdf"});
    EXPECT_EQ(P->PrimaryLabel(), "Yazdır");
}

TEST_F(PrintStep, AJobThatMayNotBePrintedOfficiallyCanStillBeSaved) {
    S->PrintOk = false;
    Enter();
    SetPrinters({"cups-pdf"});
    // The refusal is immediate: the message is there on return and no output was started. Only the
    // official print is blocked, so the JPEG below goes through.
    Vm->DoPrint();
    EXPECT_EQ(P->Message(), "Resmî baskı engelli: çözünürlük yetersiz.");
    EXPECT_EQ(S->OutputCount, 0);
    Output(OutputKind::Jpeg);
    EXPECT_EQ(S->OutputCount, 1);
    EXPECT_EQ(S->LastKind, OutputKind::Jpeg);
}

TEST_F(PrintStep, AnOutputWhileBusyDoesNothingAndAFailureKeepsTheJob) {
    Enter();
    // Busy is set by hand to imitate an output under way. The second request must still call back,
    // or Output would time out.
    P->SetBusy(true);
    Output(OutputKind::Pdf);
    EXPECT_EQ(S->OutputCount, 0);
    P->SetBusy(false);
    S->OutputFails = "disk dolu";
    Output(OutputKind::Pdf);
    EXPECT_EQ(P->Message(), "Hata: disk dolu");
    EXPECT_FALSE(P->Busy());
    // The very same job object is still open, so the user can try again without losing work.
    EXPECT_EQ(MainViewModelProbe::JobOf(*Vm), Job);
    EXPECT_EQ(Vm->Step(), workflow::Step::Print);
}

TEST_F(PrintStep, APrintClosesTheJobRemembersThePrinterAndWaitsForTheNextCard) {
    Enter();
    SetPrinters({"cups-pdf"});
    Output(OutputKind::Print);
    EXPECT_EQ(S->LastPrinter, "cups-pdf");
    // The printer used is also stored in the settings, beyond the output call itself.
    EXPECT_EQ(S->Settings().Printer, "cups-pdf");
    EXPECT_EQ(P->Message(), "Yazdırıldı");
    EXPECT_FALSE(MainViewModelProbe::JobOf(*Vm));
    EXPECT_EQ(Vm->Step(), workflow::Step::Wait);
    EXPECT_EQ(Vm->BannerText(), "Yazdırıldı");
    EXPECT_FALSE(Vm->BannerIsResume());
    EXPECT_EQ(Vm->WaitTitle(), "İş arşive yazıldı. Sıradaki müşteri için kartı takın");
    EXPECT_EQ(Vm->WaitDetail(),
              "Kart okuyucuda kalabilir; çekimden sonra tekrar takılınca yalnız yeni kareler açılır.");
}

TEST_F(PrintStep, AFamilyOfThreeGoesPersonByPersonThenWaits) {
    std::vector<QObject*> rows;
    for (int i = 1; i <= 3; ++i) {
        auto* row = new PersonVM(i, false, Vm.get());
        row->Frames()->Append(Card({"p" + std::to_string(i), 80}, Vm.get()));
        rows.push_back(row);
    }
    Vm->Persons()->Reset(rows);
    Vm->SetMultiPerson(true);
    MainViewModelProbe::SetFamilyNo(*Vm, "2651-0007");
    auto persons = Vm->Persons()->As<PersonVM>();
    MainViewModelProbe::StartPerson(*Vm, persons[0]);
    // Persons 1 and 2 end with a banner naming the next one and a return to Compare; person 3 has
    // no successor, so the step becomes Wait and the family state is cleared.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Vm->CurrentPerson(), persons[i]);
        // A new job for each person, so DoneText has to carry that person's own job number.
        Enter();
        Output(OutputKind::Pdf);
        EXPECT_TRUE(persons[i]->IsDone());
        EXPECT_EQ(persons[i]->DoneText(), QString::fromStdString(Job->No) + " ✓");
        if (i < 2) {
            EXPECT_EQ(Vm->BannerText(), "Yazdırıldı · Sıradaki: Kişi " + QString::number(i + 2));
            EXPECT_EQ(Vm->Step(), workflow::Step::Compare);
        }
    }
    EXPECT_EQ(Vm->Step(), workflow::Step::Wait);
    EXPECT_EQ(Vm->BannerText(), "Yazdırıldı");
    EXPECT_TRUE(Vm->Persons()->Empty());
    EXPECT_FALSE(Vm->MultiPerson());
    EXPECT_FALSE(Vm->FamilyNo());
    EXPECT_EQ(Vm->CurrentPerson(), nullptr);
}

TEST_F(PrintStep, TheCardBoundaryOnlyMovesForwards) {
    TempArchive archive;
    S->archive = archive.Index;
    auto frames = [](std::vector<std::pair<std::string, int>> named) {
        std::vector<std::shared_ptr<const FrameSnapshot>> out;
        for (const auto& [name, sec] : named) out.push_back(Snapshot({name, 80, std::nullopt, 0, sec}));
        return out;
    };
    // b and a share second 20 and are listed before the older c, so neither the list order nor the
    // time alone settles the choice.
    MainViewModelProbe::SetSessionFrames(*Vm, frames({{"b", 20}, {"a", 20}, {"c", 5}}));
    Enter();
    Output(OutputKind::Pdf);
    auto boundary = archive.Index->GetBoundary("kart");
    ASSERT_TRUE(boundary);
    EXPECT_EQ(boundary->second, "b.jpg");  // newest time, then the last name
    EXPECT_EQ(boundary->first.Utc, Snapshot({"b", 80, std::nullopt, 0, 20})->MtimeUtc);

    // z sorts after b by name but was taken at 10, before the stored 20, so the boundary must not
    // move back.
    MainViewModelProbe::SetSessionFrames(*Vm, frames({{"z", 10}}));
    Enter();
    Output(OutputKind::Pdf);
    EXPECT_EQ(archive.Index->GetBoundary("kart")->second, "b.jpg");
}

TEST_F(PrintStep, RecentJobsAndDigitalSend) {
    TempArchive archive;
    S->archive = archive.Index;
    Enter();
    JobTarif record;
    record.JobNo = Job->No;
    record.CustomerName = "Ayşe Yılmaz";
    JobPackage package;
    package.Id = "biyo4";
    package.Name = "4'lü Biyometrik";
    record.Package = package;
    std::filesystem::create_directories(archive.Dir / Job->No);
    archive.Index->Update(record, archive.Dir / Job->No, "islendi", "test");
    Vm->RefreshRecent();
    auto recent = P->Recent()->As<RecentJobVM>();
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0]->Text(), QString::fromStdString(Job->No) + " · Ayşe Yılmaz · 4'lü Biyometrik");
    EXPECT_EQ(recent[0]->State(), QString::fromStdString(JobState::Label("islendi")));

    std::optional<JobRow> sent;
    QObject::connect(Vm.get(), &MainViewModel::DigitalSendRequested, [&](const JobRow& row) { sent = row; });
    // Unsaved edits make the command save once, and the request signal then carries the job's
    // index row.
    Job->EditsDirty = true;
    Vm->DigitalSendCommand()->Execute();
    EXPECT_EQ(S->Saves, 1);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->JobNo, Job->No);
}

TEST_F(PrintStep, ThePreviewTimingIsLoggedOncePerConfirmedFrame) {
    Enter();
    MainViewModelProbe::SetSelectionMark(*Vm, 0);
    // Cleared first, so that the wait below sees the new render and not the preview left from
    // Enter.
    P->SetPreview({});
    Vm->RenderPrintPreview();
    ASSERT_TRUE(WaitUntil([&] { return !P->Preview().isNull(); }));
    // NaN means that no mark is pending: the first preview uses it up, so later renders log no
    // timing.
    EXPECT_TRUE(std::isnan(Vm->SelectionMark()));
}

TEST_F(PrintStep, GoFixReturnsToReview) {
    S->Overall = "warn";
    Enter();
    Vm->GoFixCommand()->Execute();
    EXPECT_EQ(Vm->Step(), workflow::Step::Review);
}

}  // namespace
}  // namespace selvano::testing

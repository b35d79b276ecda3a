/*
 * Drives the main view model through its steps and checks where Next, Back and the other commands
 * lead. Most cases are rows of one table: Arrange puts a Machine into a state, Act triggers the
 * move, Check looks at side effects, and the step is compared last. Machine joins the view model
 * to fake services that record their calls, which the checks read back through helpers such as
 * HasCall and Reasons. Job tasks run in the background and report later, so rows wait for their
 * effects, and a latch can hold a task in the middle.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/ui_async.h"
#include "tests/archive/temp_dir.h"
#include "tests/viewmodels/fakes.h"

namespace selvano {
namespace {

using testing::FakeServices;
using testing::WaitUntil;

// The view model over fake services, with helpers that put it into a step.
class Machine {
public:
    // The clock lambda captures this and reads now at the time of the call, so a Machine must stay
    // where it was built. Time stands at 1000 unless a test changes it.
    Machine() : s(std::make_shared<FakeServices>()) {
        vm = std::make_unique<MainViewModel>(s, [this] { return now; });
    }
    // The wait gives up after two seconds. A test that holds a task at processGate has to open the
    // gate before it ends, or the task cannot finish within that time.
    ~Machine() {
        // Let a job task and the package sketch that are still running post
        // their ends before the view model goes.
        WaitUntil([&] { return !vm->Processing() && UiTask::Pool().activeThreadCount() == 0; }, std::chrono::seconds(2));
    }

    // Builds a card straight from a snapshot, with no card reader or analysis involved. Without
    // face the Analysis stays unset, and without a score so does Score. The card also joins the
    // view model's frame list.
    FrameVM* Card(const std::string& name, bool face, std::optional<double> score = std::nullopt) {
        FrameSnapshot f;
        f.Path = "/kart/DCIM/" + name;
        f.Name = name;
        if (face) f.Analysis = testing::AnalysisWithFace();
        if (score) f.Score = testing::ScoreOf(*score);
        auto* card = new FrameVM(std::make_shared<const FrameSnapshot>(std::move(f)), vm.get());
        vm->Frames()->Append(card);
        return card;
    }
    // The score is 80 with or without a face, so the face is the only thing that differs between
    // the rows that use this.
    FrameVM* Selected(const std::string& name, bool face = true) {
        FrameVM* card = Card(name, face, 80);
        vm->Select(card);
        return card;
    }
    // Numbers follow the count of rows already there, so they start at 1. The row must be appended
    // before the next one is built, or two would share a number.
    PersonVM* Row(std::vector<FrameVM*> cards) {
        auto* row = new PersonVM(vm->Persons()->Count() + 1, false, vm.get());
        for (FrameVM* c : cards) row->Frames()->Append(c);
        vm->Persons()->Append(row);
        return row;
    }
    // Puts a finished job in place without running a task, so the services record no call for it.
    // The default source is the path Card gives "A.JPG": selecting that card means the job's own
    // frame, selecting "B.JPG" means another one.
    std::shared_ptr<JobContext> Job(const std::string& worst = "pass", bool photos = true,
                                    const std::string& source = "/kart/DCIM/A.JPG") {
        auto job = std::make_shared<JobContext>();
        job->No = "TST-2651-01";
        job->SourcePath = source;
        job->Package = PackageOf(0);
        if (photos) {
            job->Images["biyometrik"] = Bitmap(2, 2);
            job->Reports["biyometrik"].Overall = worst;
            // Only "fail" forbids printing; "warn" still allows it but sends the operator through
            // the review.
            job->Reports["biyometrik"].PrintAllowed = worst != "fail";
        }
        MainViewModelProbe::SetJob(*vm, job);
        // The view model holds this same object, so a test can still change it afterwards, for
        // example by setting EditsDirty.
        return job;
    }
    // Both this and PackageOf take a position in the catalogue, and the rows rely on the cards
    // having the same order. A position out of range throws.
    PackageCardVM* PackageCard(int i = 0) { return vm->Packages()->As<PackageCardVM>().at(i); }
    PackageDef PackageOf(int i) const { return s->Catalog()->Packages().at(i); }
    void At(Step step) { vm->SetStep(step); }
    // Compares the beginning only, so "ReserveNumber" matches whatever arguments follow, and
    // "Process TST-2651-1" would also match a call for TST-2651-12.
    bool HasCall(const std::string& prefix) const {
        for (const std::string& c : s->Calls())
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::vector<std::string> Reasons() const {
        std::vector<std::string> out;
        for (const auto& [no, reason] : s->Cancelled()) out.push_back(reason);
        return out;
    }

    double now = 1000;
    std::shared_ptr<FakeServices> s;
    std::unique_ptr<MainViewModel> vm;
};

// One index serves all rows that need one. The folder is the first static, so it is made before
// the archive and destroyed after it. Rows that leave s->archive unset run without an index.
std::shared_ptr<JobArchive> SharedArchive() {
    static testing::TempDir dir;
    static std::shared_ptr<JobArchive> archive = [] {
        ArchiveOptions o;
        o.IndexDir = (dir.Path() / "dizin").string();
        o.BufferDir = (dir.Path() / "tampon").string();
        o.Studio = "TST";
        return std::make_shared<JobArchive>(o);
    }();
    return archive;
}

// Check may be left out, in which case it does nothing. To is the step expected after Check has
// run, not right after Act.
struct Transition {
    const char* Name;
    std::function<void(Machine&)> Arrange;
    std::function<void(Machine&)> Act;
    Step To;
    std::function<void(Machine&)> Check = [](Machine&) {};
};

class StepMachineTest : public ::testing::TestWithParam<Transition> {};

TEST_P(StepMachineTest, Transition) {
    const Transition& t = GetParam();
    Machine m;
    t.Arrange(m);
    t.Act(m);
    // Runs before the step is compared, so a row can wait here for a task to end and thereby also
    // prove that its end did not move the step. A failed ASSERT in a row's function leaves only
    // that function.
    t.Check(m);
    EXPECT_EQ(m.vm->Step(), t.To);
}

// Plain functions, so that a table row can name them directly as its Act.
void Next(Machine& m) { m.vm->Next(); }
void Back(Machine& m) { m.vm->Back(); }

const Transition kTransitions[] = {
    {"WaitNextDoesNothing", [](Machine&) {}, Next, Step::Wait},
    {"WaitBackDoesNothing", [](Machine&) {}, Back, Step::Wait},
    {"GroupsNextWithoutRows", [](Machine& m) { m.At(Step::Groups); }, Next, Step::Groups,
     [](Machine& m) { EXPECT_FALSE(m.HasCall("ReserveNumber")); }},
    {"GroupsNextWithOneRowShowsItsFramesRanked",
     [](Machine& m) {
         m.s->archive = SharedArchive();
         m.vm->SetMultiPerson(true);
         m.Row({m.Card("B.JPG", true, 70), m.Card("A.JPG", true, 90)});
         // Emptied so that the frames seen afterwards can only come from the person row.
         m.vm->Frames()->Clear();
         m.At(Step::Groups);
     },
     Next, Step::Compare,
     [](Machine& m) {
         // A single row is treated as an ordinary job, so the several-person mode is switched off,
         // though the family number is still reserved and shown. The cards went in as B with 70
         // and A with 90; ranking turns them round and selects the best.
         EXPECT_FALSE(m.vm->MultiPerson());
         EXPECT_EQ(m.vm->FamilyNo(), "TST-2651-07");
         EXPECT_EQ(m.vm->WindowTitle(), "Selvano — Aile işi TST-2651-07");
         auto cards = m.vm->Frames()->As<FrameVM>();
         ASSERT_EQ(cards.size(), 2u);
         EXPECT_EQ(cards[0]->Name(), "A");
         EXPECT_EQ(m.vm->Selected(), cards[0]);
     }},
    {"GroupsNextWithSeveralRowsStartsTheFirstPerson",
     [](Machine& m) {
         m.s->archive = SharedArchive();
         m.vm->SetMultiPerson(true);
         m.Row({m.Card("A.JPG", true, 70)});
         // The second person has the better score, 90 against 70, yet the first row must start:
         // persons go in row order.
         m.Row({m.Card("B.JPG", true, 90)});
         m.At(Step::Groups);
     },
     Next, Step::Compare,
     [](Machine& m) {
         auto rows = m.vm->Persons()->As<PersonVM>();
         EXPECT_EQ(rows[0]->SubJob(), "TST-2651-07-1");
         EXPECT_EQ(rows[1]->SubJob(), "TST-2651-07-2");
         EXPECT_EQ(m.vm->CurrentPerson(), rows[0]);
         EXPECT_TRUE(rows[0]->IsCurrent());
         // Both cards were in the frame list before; only those of the current person may remain.
         ASSERT_EQ(m.vm->Frames()->Count(), 1);
         EXPECT_EQ(m.vm->Frames()->As<FrameVM>()[0]->Name(), "A");
         EXPECT_TRUE(m.vm->ShowPersonStrip());
     }},
    {"GroupsNextWithoutIndexReservesNoNumber",
     [](Machine& m) {
         m.vm->SetMultiPerson(true);
         m.Row({m.Card("A.JPG", true)});
         m.Row({m.Card("B.JPG", true)});
         m.At(Step::Groups);
     },
     Next, Step::Compare,
     [](Machine& m) {
         EXPECT_FALSE(m.HasCall("ReserveNumber"));
         // With no family number reserved, only the row's own suffix is left.
         EXPECT_EQ(m.vm->Persons()->As<PersonVM>()[1]->SubJob(), "-2");
     }},
    {"GroupsBackDoesNothing", [](Machine& m) { m.At(Step::Groups); }, Back, Step::Groups},
    {"CompareNextWithoutSelection", [](Machine& m) { m.At(Step::Compare); }, Next, Step::Compare},
    {"CompareNextOnAFacelessFrame",
     [](Machine& m) {
         m.At(Step::Compare);
         m.Selected("A.JPG", false);
     },
     Next, Step::Compare},
    {"CompareNextWithAFaceMarksTheSelection",
     [](Machine& m) {
         m.At(Step::Compare);
         m.Selected("A.JPG");
     },
     Next, Step::Package,
     [](Machine& m) {
         EXPECT_EQ(m.vm->SelectionMark(), 1000);
         // The first card that may be made is chosen, and its job starts.
         EXPECT_EQ(m.vm->SelectedPackage(), m.PackageCard(0));
         // The row ends with the task still running; the Machine destructor waits for it.
         EXPECT_TRUE(m.vm->Processing());
     }},
    {"CompareNextWithAPackageChosenStartsTheJobTask",
     [](Machine& m) {
         m.At(Step::Compare);
         m.Selected("A.JPG");
         // The second card is taken on purpose: were the choice lost and the first card used
         // instead, the OpenJob call below would name another package.
         m.vm->SetSelectedPackage(m.PackageCard(1));
     },
     Next, Step::Package,
     [](Machine& m) {
         // Job is set while the task is still processing, so waiting for the job alone would be
         // too early for the level check. TST-2651-1 is the number of a job opened by the fake
         // services; the helper Job uses TST-2651-01.
         ASSERT_TRUE(WaitUntil([&] { return m.vm->Job() && !m.vm->Processing(); }));
         EXPECT_TRUE(m.HasCall("OpenJob " + m.PackageOf(1).Id + " /kart/DCIM/A.JPG - -"));
         EXPECT_EQ(m.vm->WindowTitle(), "Selvano — İş TST-2651-1");
         EXPECT_EQ(m.vm->ProcessingLevel(), "green");
     }},
    {"CompareNextWithTheOpenJobsFrameKeepsIt",
     [](Machine& m) {
         m.At(Step::Compare);
         m.Selected("A.JPG");
         m.Job();
     },
     Next, Step::Package, [](Machine& m) { EXPECT_TRUE(m.s->Cancelled().empty()); }},
    {"CompareNextWithAnotherFrameCancelsTheJob",
     [](Machine& m) {
         m.At(Step::Compare);
         m.Selected("B.JPG");
         // This job was made from A.JPG while B.JPG is selected, so going on has to give it up and
         // record the reason.
         m.Job();
     },
     Next, Step::Package,
     [](Machine& m) {
         EXPECT_EQ(m.Reasons(), std::vector<std::string>{"başka kare seçildi"});
         EXPECT_EQ(m.vm->Job(), nullptr);
     }},
    {"CompareBackWithSeveralPersons",
     [](Machine& m) {
         m.vm->SetMultiPerson(true);
         m.At(Step::Compare);
     },
     Back, Step::Groups},
    {"CompareBackWithOnePerson", [](Machine& m) { m.At(Step::Compare); }, Back, Step::Compare},
    {"PackageNextWithoutCard", [](Machine& m) { m.At(Step::Package); }, Next, Step::Package},
    {"PackageNextWithoutJobStartsTheTask",
     [](Machine& m) {
         m.Selected("A.JPG");
         m.At(Step::Package);
         // Only marks the card and starts nothing, so it is left to Next to start the task.
         // ChoosePackage, used in the next row, starts it itself.
         m.vm->SetSelectedPackage(m.PackageCard(0));
     },
     Next, Step::Package,
     [](Machine& m) {
         EXPECT_TRUE(m.vm->Processing());
         // Even when the task is done the step stays at Package: this press started the work, and
         // only a press made while it runs asks to move on.
         ASSERT_TRUE(WaitUntil([&] { return !m.vm->Processing(); }));
         EXPECT_TRUE(m.HasCall("Process TST-2651-1"));
     }},
    {"PackageNextWhileProcessingAdvancesWhenDone",
     [](Machine& m) {
         // Must be in place before ChoosePackage starts the task. It holds the processing until
         // count_down, so Next surely arrives while the task runs.
         m.s->processGate = std::make_shared<std::latch>(1);
         m.Selected("A.JPG");
         m.At(Step::Package);
         m.vm->ChoosePackage(m.PackageCard(0));
     },
     [](Machine& m) {
         Next(m);
         EXPECT_TRUE(m.vm->PendingAdvance());
         EXPECT_EQ(m.vm->ProcessingText(), "İşleniyor… bitince kendiliğinden ilerler.");
         m.s->processGate->count_down();
         ASSERT_TRUE(WaitUntil([&] { return m.vm->Step() == Step::Print; }));
     },
     Step::Print, [](Machine& m) { EXPECT_FALSE(m.vm->PendingAdvance()); }},
    {"PackageNextAfterAPassingJob",
     [](Machine& m) {
         m.At(Step::Package);
         m.vm->SetSelectedPackage(m.PackageCard(0));
         m.Job("pass");
     },
     Next, Step::Print},
    {"PackageNextAfterAWarningJob",
     [](Machine& m) {
         m.At(Step::Package);
         m.vm->SetSelectedPackage(m.PackageCard(0));
         m.Job("warn");
     },
     Next, Step::Review},
    {"PackageNextWithoutOutputPhotos",
     [](Machine& m) {
         m.At(Step::Package);
         m.vm->SetSelectedPackage(m.PackageCard(0));
         // The job exists but has no output photo, so there is nothing to print and Next must
         // stay.
         m.Job("pass", false);
     },
     Next, Step::Package},
    {"PackageBack", [](Machine& m) { m.At(Step::Package); }, Back, Step::Compare},
    {"ReviewNextWithoutJob", [](Machine& m) { m.At(Step::Review); }, Next, Step::Review},
    {"ReviewNextWhenPrintingIsRefused",
     [](Machine& m) {
         m.At(Step::Review);
         m.Job("fail");
     },
     Next, Step::Review},
    {"ReviewNextPrints",
     [](Machine& m) {
         m.At(Step::Review);
         m.Job("warn");
     },
     Next, Step::Print},
    {"ReviewNextSavesEditsFirst",
     [](Machine& m) {
         m.At(Step::Review);
         m.Job("warn")->EditsDirty = true;
     },
     [](Machine& m) {
         // Saving runs in the background: right after Next the step is still Review with the busy
         // text showing, and the move to Print follows once the edits are saved.
         Next(m);
         EXPECT_EQ(m.vm->Review()->BusyText(), "Kaydediliyor…");
         EXPECT_EQ(m.vm->Step(), Step::Review);
         ASSERT_TRUE(WaitUntil([&] { return m.vm->Step() == Step::Print; }));
     },
     Step::Print,
     [](Machine& m) {
         EXPECT_TRUE(m.HasCall("SaveEdits TST-2651-01"));
         EXPECT_EQ(m.vm->Review()->BusyText(), "");
     }},
    {"ReviewBack", [](Machine& m) { m.At(Step::Review); }, Back, Step::Package},
    {"PrintNextWithoutPrintersSavesAPdf",
     [](Machine& m) {
         // Machine never runs InitAsync, so the printer list is empty unless a row fills it. Next
         // then falls back to a PDF, and a successful output closes the job and returns to Wait.
         m.At(Step::Print);
         m.Job();
     },
     [](Machine& m) {
         Next(m);
         ASSERT_TRUE(WaitUntil([&] { return m.vm->Step() == Step::Wait; }));
     },
     Step::Wait,
     [](Machine& m) {
         EXPECT_EQ(m.s->Outputs(), std::vector<OutputKind>{OutputKind::Pdf});
         EXPECT_EQ(m.vm->Job(), nullptr);
     }},
    {"PrintNextWithAPrinterPrints",
     [](Machine& m) {
         m.At(Step::Print);
         m.Job();
         m.vm->Print()->PrinterList() << "Ofis";
         m.vm->Print()->SetPrinter("Ofis");
     },
     [](Machine& m) {
         Next(m);
         ASSERT_TRUE(WaitUntil([&] { return m.vm->Step() == Step::Wait; }));
     },
     Step::Wait,
     [](Machine& m) {
         EXPECT_EQ(m.s->Outputs(), std::vector<OutputKind>{OutputKind::Print});
         // A successful print also stores the printer's name in the settings, which start-up reads
         // to choose the printer.
         EXPECT_EQ(m.s->Settings().Printer, "Ofis");
     }},
    {"PrintNextWhenTheOutputFails",
     [](Machine& m) {
         m.s->outputResult.Ok = false;
         m.s->outputResult.Message = "yazıcı kapalı";
         m.At(Step::Print);
         m.Job();
     },
     [](Machine& m) {
         Next(m);
         // Waits for the message and for the end of the busy state, so the check sees the settled
         // result. The job has to stay open after a failure so that the output can be tried again.
         ASSERT_TRUE(WaitUntil([&] { return !m.vm->Print()->Message().isEmpty() && !m.vm->Print()->Busy(); }));
     },
     Step::Print,
     [](Machine& m) {
         EXPECT_EQ(m.vm->Print()->Message(), "yazıcı kapalı");
         EXPECT_TRUE(m.vm->Job());
     }},
    {"PrintBackAfterAllPassed",
     [](Machine& m) {
         m.At(Step::Print);
         // Back from Print retraces the way in: a job that passed skipped Review and returns to
         // Package, while one with a warning returns to Review.
         m.Job("pass");
     },
     Back, Step::Package},
    {"PrintBackAfterAWarning",
     [](Machine& m) {
         m.At(Step::Print);
         m.Job("warn");
     },
     Back, Step::Review},
    {"PrintGoFixWithPhotos",
     [](Machine& m) {
         m.At(Step::Print);
         // Back would skip Review for a passing job; GoFix has to open it all the same.
         m.Job("pass");
     },
     [](Machine& m) { m.vm->GoFixCommand()->Execute(); }, Step::Review},
    {"BackInTheCustomerViewOnlyLeavesIt",
     [](Machine& m) {
         m.At(Step::Print);
         m.vm->SetCustomerView(true);
     },
     Back, Step::Print, [](Machine& m) { EXPECT_FALSE(m.vm->CustomerView()); }},
    {"NewJobWaitsForTheNextCard",
     [](Machine& m) {
         m.vm->SetMultiPerson(true);
         // Together with the lines around it this fills the state that a new job must clear:
         // frames, selection, persons, wait title and banner. No last card is set, so nothing may
         // be listed again.
         m.vm->SetCurrentPerson(m.Row({m.Selected("A.JPG")}));
         m.At(Step::Print);
         m.Job();
         m.vm->SetWaitTitle("Kartta fotoğraf yok");
         m.vm->SetBannerText("x");
     },
     [](Machine& m) { m.vm->NewJob(); }, Step::Wait,
     [](Machine& m) {
         EXPECT_EQ(m.Reasons(), std::vector<std::string>{"yeni iş"});
         EXPECT_EQ(m.vm->WaitTitle(), MainViewModel::InitialWaitTitle());
         EXPECT_TRUE(m.vm->BannerText().isNull());
         EXPECT_FALSE(m.HasCall("ListFrames"));
         EXPECT_EQ(m.vm->Frames()->Count(), 0);
         EXPECT_EQ(m.vm->Persons()->Count(), 0);
         EXPECT_EQ(m.vm->Selected(), nullptr);
         EXPECT_EQ(m.vm->CurrentPerson(), nullptr);
         EXPECT_FALSE(m.vm->MultiPerson());
     }},
    {"NewJobReopensTheLastCard",
     [](Machine& m) {
         // The folder has to exist on disk for the card to be reopened; the next row but this
         // one's opposite uses a missing folder and expects no listing at all.
         MainViewModelProbe::SetLastCard(*m.vm, CardSource{"hot:/tmp", "SD kart (A)", "/tmp", true});
         m.s->list = [](const std::string&) { return std::vector<CardFrame>{testing::FrameAt("A.JPG", 1)}; };
         m.At(Step::Print);
     },
     [](Machine& m) {
         m.vm->NewJob();
         // The step goes to Wait at once, and the listing that ends later brings Compare.
         EXPECT_EQ(m.vm->Step(), Step::Wait);
         ASSERT_TRUE(WaitUntil([&] { return m.vm->Step() == Step::Compare; }));
     },
     Step::Compare, [](Machine& m) { EXPECT_TRUE(m.HasCall("ListFrames /tmp")); }},
    {"NewJobWhenTheLastCardsFolderIsGone",
     [](Machine& m) {
         MainViewModelProbe::SetLastCard(*m.vm, CardSource{"vol:/yok", "SD kart (B)", "/yok/DCIM", true});
         m.At(Step::Compare);
     },
     [](Machine& m) { m.vm->NewJob(); }, Step::Wait, [](Machine& m) { EXPECT_FALSE(m.HasCall("ListFrames")); }},
    {"ResumeAProcessedJobOpensPrinting",
     [](Machine& m) {
         m.s->resume = [&m](const JobRow& row) {
             JobContext job;
             job.No = row.JobNo;
             job.Package = m.PackageOf(1);
             // The restored job already has its photo and the row is marked "islendi", so it opens
             // at Print without being processed again. The draft in the next row has neither and
             // goes through Process under its old number.
             job.Images["biyometrik"] = Bitmap(2, 2);
             return job;
         };
         JobRow row;
         row.JobNo = "TST-2651-03";
         row.State = "islendi";
         MainViewModelProbe::SetResumeRow(*m.vm, row);
     },
     [](Machine& m) { m.vm->ResumeJob(); }, Step::Print,
     [](Machine& m) {
         EXPECT_EQ(m.vm->SelectedPackage(), m.PackageCard(1));
         // The package is the view model's selected one, but the card's own flag must stay off.
         EXPECT_FALSE(m.PackageCard(1)->IsSelected());
         EXPECT_FALSE(m.HasCall("Process"));
     }},
    {"ResumeADraftProcessesItAgain",
     [](Machine& m) {
         m.s->resume = [&m](const JobRow& row) {
             JobContext job;
             job.No = row.JobNo;
             job.Package = m.PackageOf(0);
             return job;
         };
         JobRow row;
         row.JobNo = "TST-2651-04";
         row.State = "taslak";
         MainViewModelProbe::SetResumeRow(*m.vm, row);
     },
     [](Machine& m) { m.vm->ResumeJob(); }, Step::Package,
     [](Machine& m) {
         EXPECT_TRUE(m.vm->Processing());
         ASSERT_TRUE(WaitUntil([&] { return !m.vm->Processing(); }));
         EXPECT_TRUE(m.HasCall("Process TST-2651-04"));
     }},
    {"ResumeFailureShowsTheError",
     [](Machine& m) {
         m.s->resume = [](const JobRow&) -> JobContext { throw IoError("klasör yok"); };
         MainViewModelProbe::SetResumeRow(*m.vm, JobRow{});
     },
     [](Machine& m) { m.vm->ResumeJob(); }, Step::Wait,
     [](Machine& m) {
         EXPECT_EQ(m.vm->ErrorText(), "Devam edilemedi: klasör yok");
         // The offer is kept after a failure, so resuming can be tried again.
         EXPECT_TRUE(m.vm->ResumeRow().has_value());
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, StepMachineTest, ::testing::ValuesIn(kTransitions),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(StepMachineTest, StripEntryFollowsTheStepAndTheArchiveIsNeverCurrent) {
    Machine m;
    const std::pair<Step, const char*> cases[] = {
        {Step::Wait, "cur todo todo todo todo"},    {Step::Groups, "cur todo todo todo todo"},
        {Step::Compare, "cur todo todo todo todo"}, {Step::Package, "done cur todo todo todo"},
        {Step::Review, "done done cur todo todo"},  {Step::Print, "done done done cur todo"}};
    for (const auto& [step, states] : cases) {
        // Goes to a different step first, because setting the step it already has signals nothing.
        // Wait is therefore entered from Print, the others from Wait.
        m.vm->SetStep(step == Step::Wait ? Step::Print : Step::Wait);
        m.vm->SetStep(step);
        std::string s;
        for (StepVM* entry : m.vm->Steps()->As<StepVM>()) {
            if (!s.empty()) s += ' ';
            s += entry->State().toStdString();
        }
        EXPECT_EQ(s, states) << static_cast<int>(step);
    }
}

TEST(StepMachineTest, StepSignalsDerivedNamesBeforeItsOwn) {
    Machine m;
    std::vector<std::string> order;
    for (const char* name : {"IsWait", "IsGroups", "IsCompare", "IsPackage", "IsReview", "IsPrint",
                             "ShowPersonStrip", "WindowTitle", "Step"}) {
        const QMetaObject* meta = m.vm->metaObject();
        const QMetaProperty p = meta->property(meta->indexOfProperty(name));
        ASSERT_TRUE(p.hasNotifySignal()) << name;
        // Every probe gets its own copy of the name and appends it when its property's notify
        // signal fires, so the list shows the order in which the signals arrive.
        QObject::connect(m.vm.get(), p.notifySignal(), new testing::SignalProbe([&order, n = std::string(name)] {
                                                           order.push_back(n);
                                                       }, m.vm.get()),
                         testing::SignalProbe::Slot());
    }
    // Done after the probes are connected, yet the expected list begins with IsWait, so this must
    // add no entry of its own.
    MainViewModelProbe::SetFamilyNo(*m.vm, "TST-2651-09");
    m.vm->SetStep(Step::Compare);
    EXPECT_EQ(order, (std::vector<std::string>{"IsWait", "IsGroups", "IsCompare", "IsPackage", "IsReview", "IsPrint",
                                               "ShowPersonStrip", "WindowTitle", "Step"}));
    order.clear();
    // Setting the same step again must stay silent.
    m.vm->SetStep(Step::Compare);
    EXPECT_TRUE(order.empty());
}

TEST(StepMachineTest, CancellingAJobThatIsAlreadyDoneLeavesTheIndexAlone) {
    Machine m;
    // A job in this state is closed in the view model, but its cancelling must not reach the
    // services. The second job lacks the state and is cancelled as usual, which shows that the
    // state makes the difference.
    m.Job()->Tarif.State = "basildi";
    m.vm->CancelJob("yeni iş");
    EXPECT_TRUE(m.s->Cancelled().empty());
    EXPECT_EQ(m.vm->Job(), nullptr);
    m.Job();
    m.vm->CancelJob("yeni iş");
    EXPECT_EQ(m.Reasons(), std::vector<std::string>{"yeni iş"});
}

TEST(StepMachineTest, AJobCancelledWhileItsTaskRunsIsGivenUpByTheTask) {
    Machine m;
    m.s->processGate = std::make_shared<std::latch>(1);
    m.Selected("A.JPG");
    m.At(Step::Package);
    m.vm->ChoosePackage(m.PackageCard(0));
    // The job is already set while its processing is held at the gate, which is the moment this
    // test needs.
    ASSERT_TRUE(WaitUntil([&] { return m.vm->Job() != nullptr; }));
    m.vm->NewJob();
    // While the task runs nothing is cancelled yet. The task does that itself once the gate opens,
    // exactly once and with the reason given by NewJob.
    EXPECT_TRUE(m.s->Cancelled().empty());
    m.s->processGate->count_down();
    ASSERT_TRUE(WaitUntil([&] { return !m.s->Cancelled().empty(); }));
    EXPECT_EQ(m.Reasons(), std::vector<std::string>{"yeni iş"});
    EXPECT_EQ(m.vm->Step(), Step::Wait);
}

TEST(StepMachineTest, OutputCommandsDoNotStartAgainWhileRunning) {
    Machine m;
    m.At(Step::Print);
    m.Job();
    Command* pdf = m.vm->SavePdfCommand();
    // The getter must return the same object again, since the running state that blocks a second
    // start belongs to the command.
    EXPECT_EQ(pdf, m.vm->SavePdfCommand());
    pdf->Execute();
    EXPECT_TRUE(pdf->Running());
    // Ignored because the first run has not ended; a single recorded output proves it.
    pdf->Execute();
    ASSERT_TRUE(WaitUntil([&] { return !pdf->Running(); }));
    EXPECT_EQ(m.s->Outputs().size(), 1u);
}

}  // namespace
}  // namespace selvano

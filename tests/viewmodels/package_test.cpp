/*
 * Drives the package step of the main view model against the fixture's session S: choosing cards,
 * counting copies, and following the job that a choice starts or changes. Processing runs in the
 * background, so tests wait with WaitUntil before they read its outcome. Where a test must act
 * while a job is still being processed, it installs a closed ProcessGate before the job starts and
 * opens it later. MainViewModelProbe reaches the current job and the enablement step directly.
 */
#include "tests/viewmodels/vm_test_support.h"

namespace selvano::testing {
namespace {

using PackageStep = VmFixture;

// Builds a catalogue of like packages with the ids p1, p2 and so on, differing in id and name
// alone, so that a test can have more cards than there are digit keys.
std::string Catalog(int packages) {
    std::string json = R"({"version": 1, "packages": [)";
    for (int i = 1; i <= packages; ++i)
        json += std::string(i > 1 ? "," : "") + R"({"id": "p)" + std::to_string(i) + R"(", "name": "P)" +
                std::to_string(i) +
                R"(", "desc": "", "paper": "10x15", "rotate": "auto", "gap_mm": 2, "items": [{"spec": "tr-biometric", "count": 4}]})";
    return json + "]}";
}

// Key 10 is tried first, while nothing is selected, so a null selection proves it was ignored.
// Keys count from 1 and the list from 0, hence key 3 and cards[2].
TEST_F(PackageStep, TheDigitKeysReachTheFirstNineCards) {
    S->SetCatalog(Catalog(11));
    Vm->ReloadPackages();
    auto cards = Vm->Packages()->As<PackageCardVM>();
    ASSERT_EQ(cards.size(), 11u);
    for (std::size_t i = 0; i < cards.size(); ++i)
        EXPECT_EQ(cards[i]->Key(), i < 9 ? QString::number(i + 1) : QString()) << i;
    Vm->ChoosePackageKey(10);
    EXPECT_EQ(Vm->SelectedPackage(), nullptr);
    Vm->ChoosePackageKey(3);
    EXPECT_EQ(Vm->SelectedPackage(), cards[2]);
}

TEST_F(PackageStep, CardTexts) {
    PackageCardVM* biyo = Package("biyo4");
    PackageCardVM* duvar = Package("duvar");
    EXPECT_EQ(biyo->Badge(), "Resmî · biyometrik");
    EXPECT_EQ(duvar->Badge(), "Serbest rötuş");
    EXPECT_EQ(biyo->Summary(), QString::fromStdString(S->Catalog()->Summary(biyo->Def())));
    EXPECT_EQ(biyo->CopiesText(), "1 kâğıt");
}

TEST_F(PackageStep, ARedGateDisablesTheBiometricCards) {
    Strip({{"a", 90, GateLevel::Red, 300}});
    // The biometric card is selected by hand, before the gate is applied, to show that the update
    // clears a choice that is no longer allowed and moves it to the first enabled card in list
    // order.
    Vm->SetSelectedPackage(Package("biyo4"));
    Package("biyo4")->SetIsSelected(true);
    MainViewModelProbe::UpdatePackageEnablement(*Vm);
    for (PackageCardVM* c : Vm->Packages()->As<PackageCardVM>()) {
        EXPECT_EQ(c->IsEnabled(), !c->IsBiometric()) << c->Def().Id;
        EXPECT_EQ(c->Note(), c->IsBiometric() ? "çözünürlük yetersiz (KIRMIZI kapı)" : "") << c->Def().Id;
    }
    EXPECT_FALSE(Package("biyo4")->IsSelected());
    PackageCardVM* first = nullptr;
    for (PackageCardVM* c : Vm->Packages()->As<PackageCardVM>())
        if (!first && c->IsEnabled()) first = c;
    EXPECT_EQ(Vm->SelectedPackage(), first);
    EXPECT_TRUE(first->IsSelected());
    // Choosing a disabled card must leave the selection as it is.
    Vm->ChoosePackage(Package("biyo4"));
    EXPECT_EQ(Vm->SelectedPackage(), first);
}

TEST_F(PackageStep, CopiesStayWithinOneToTwenty) {
    PackageCardVM* card = Package("biyo4");
    auto job = OpenJob("biyo4");
    Vm->ChoosePackage(card);  // the job's own package: only copies
    EXPECT_EQ(S->Opened, 1);
    // Starting from one copy, 25 steps up reach 20 after 19 and the rest change nothing. The way
    // up goes through the command with the card as its parameter, the way down through the method,
    // so both entries are covered. The open job must follow the card at both ends.
    for (int i = 0; i < 25; ++i) Vm->CopiesUpCommand()->Execute(QVariant::fromValue(card));
    EXPECT_EQ(card->Copies(), 20);
    EXPECT_EQ(job->Copies, 20);
    EXPECT_EQ(card->CopiesText(), "20 kâğıt");
    for (int i = 0; i < 25; ++i) Vm->CopiesDown(card);
    EXPECT_EQ(card->Copies(), 1);
    EXPECT_EQ(job->Copies, 1);
    // Another card's copies do not reach the job.
    Vm->CopiesUp(Package("ves6"));
    EXPECT_EQ(job->Copies, 1);
}

// Two outcomes of changing the package of an open job. For biyo4 the same job object stays and
// just its package changes, with nothing cancelled. For schengen8 the job is cancelled with a
// reason and a new one takes its place, which is then processed from the start.
TEST_F(PackageStep, AProcessedJobIsRetargetedWhenItHoldsEveryPhoto) {
    Strip({{"a", 90}});
    auto job = OpenJob("karisik");
    Vm->ChoosePackage(Package("biyo4"));
    EXPECT_EQ(MainViewModelProbe::JobOf(*Vm), job);
    EXPECT_EQ(job->Package.Id, "biyo4");
    EXPECT_EQ(S->CancelCount, 0);

    Vm->ChoosePackage(Package("schengen8"));
    EXPECT_EQ(S->CancelReasons, std::vector<std::string>{"paket değişti"});
    ASSERT_TRUE(WaitUntil([&] { return !Vm->Processing(); }));
    ASSERT_TRUE(MainViewModelProbe::JobOf(*Vm));
    EXPECT_NE(MainViewModelProbe::JobOf(*Vm), job);
    EXPECT_EQ(MainViewModelProbe::JobOf(*Vm)->Package.Id, "schengen8");
    EXPECT_EQ(Vm->WindowTitle(), QString::fromStdString("Selvano — İş " + MainViewModelProbe::JobOf(*Vm)->No));
}

// Overall is the verdict the session is told to return; Level, Text and After are what the view
// model must make of it.
struct VerdictCase {
    const char* Name;
    const char* Overall;
    const char* Level;
    const char* Text;
    workflow::Step After;
};

class VerdictTable : public VmFixture, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(VerdictTable, ProcessingEndsWithItsVerdictAndAPendingAdvance) {
    const VerdictCase& c = GetParam();
    S->Overall = c.Overall;
    // Set before the job starts: the closed gate holds processing, so the second Next surely
    // arrives while it is still running. That press does not change the step yet but is remembered
    // as a pending advance.
    S->ProcessGate = std::make_shared<std::atomic<bool>>(false);
    Strip({{"a", 90, GateLevel::Green, 900}});
    Vm->SetStep(workflow::Step::Compare);
    Vm->Next();  // to the package step; the first card starts the job
    ASSERT_EQ(Vm->Step(), workflow::Step::Package);
    EXPECT_TRUE(Vm->Processing());
    EXPECT_EQ(Vm->ProcessingText(), "Zemin, beyaz dengesi, rötuş… arka planda");
    Vm->Next();
    EXPECT_TRUE(Vm->PendingAdvance());
    *S->ProcessGate = true;
    // The value is stored before the notify, so a waiter woken here reads true and goes on.
    S->ProcessGate->notify_all();
    ASSERT_TRUE(WaitUntil([&] { return !Vm->Processing(); }));
    EXPECT_EQ(Vm->ProcessingLevel(), c.Level);
    EXPECT_EQ(Vm->ProcessingText(), QString::fromUtf8(c.Text));
    // The remembered press is now carried out: a pass skips the review and lands on printing,
    // while a warning or failure stops at the review. In each case the pending mark is used up.
    EXPECT_EQ(Vm->Step(), c.After);
    EXPECT_FALSE(Vm->PendingAdvance());
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, VerdictTable,
    ::testing::Values(
        VerdictCase{"Pass", "pass", "green", "Zemin, WB, rötuş bitti 1,2 sn · uyum yeşil → doğrudan Bas",
                    workflow::Step::Print},
        VerdictCase{"Warn", "warn", "yellow", "Zemin, WB, rötuş bitti 1,2 sn · uyum sarı → İşle ekranında durur",
                    workflow::Step::Review},
        VerdictCase{"Fail", "fail", "red", "Zemin, WB, rötuş bitti 1,2 sn · uyum kırmızı → İşle ekranında durur",
                    workflow::Step::Review}),
    [](const auto& info) { return std::string(info.param.Name); });

// The gate stays closed during the checks, so the info line and the sketch must appear without
// waiting for the job to finish.
TEST_F(PackageStep, InfoLineAndSheetSketch) {
    Strip({{"a", 90}});
    S->ProcessGate = std::make_shared<std::atomic<bool>>(false);
    PackageCardVM* card = Package("biyo4");
    Vm->ChoosePackage(card);
    const SheetLayout layout = S->Catalog()->Layout(card->Def());
    QString expected = QString::fromStdString(card->Def().Name + " · 1 kâğıt · " +
                                              std::to_string(layout.Cells.size()) + " hücre");
    // Of several layout warnings the line carries the first one.
    if (!layout.Warnings.empty()) expected += QString::fromStdString(" · " + layout.Warnings.front());
    EXPECT_EQ(Vm->PackageInfo(), expected);
    // The sketch arrives some time after the choice. Its longer side is 150 / 25.4 * 60 = 354.3
    // pixels, and the tolerance covers rounding.
    ASSERT_TRUE(WaitUntil([&] { return !Vm->PackagePreview().isNull(); }));
    // 10x15 cm at 60 dpi, white paper around grey cells.
    EXPECT_NEAR(std::max(Vm->PackagePreview().width(), Vm->PackagePreview().height()), 354, 2);
    EXPECT_EQ(Vm->PackagePreview().pixelColor(0, 0), QColor(Qt::white));
    const Cell& c = layout.Cells.front();
    // Cell positions are in millimetres, so the centre is converted at the same 60 dpi: 50 mm
    // falls on pixel 118. The centre is probed because it lies well away from the cell's edges.
    EXPECT_EQ(Vm->PackagePreview().pixelColor(int((c.X + c.W / 2) / 25.4 * 60), int((c.Y + c.H / 2) / 25.4 * 60)),
              QColor(0xcf, 0xd3, 0xdd));
    *S->ProcessGate = true;
    // Lets the held job run out before the fixture is torn down.
    S->ProcessGate->notify_all();
    WaitUntil([&] { return !Vm->Processing(); });
}

}  // namespace
}  // namespace selvano::testing

/*
 * Checks how the main view model regroups frames into persons, moves from person to person, judges
 * head sizes and shares zoom between compared cards. Group tests build person rows with Rows, act
 * through the view model and read the result back as row indexes and card names. Comparison tests
 * mostly fill the strip with Strip instead. An action may remove or add rows, so the tests fetch
 * the row list again before checking it. Walking to the next person and the gate summary are
 * tables of parameterised cases.
 */
#include "tests/viewmodels/vm_test_support.h"

namespace selvano::testing {
namespace {

using Groups = VmFixture;

// Rows of cards named by row letter and position ("a1", "a2", "b1", ...).
std::vector<PersonVM*> Rows(MainViewModel& vm, const std::vector<int>& sizes) {
    // Sizes {2, 1} give row 1, "ad1", with a1 and a2, and row 2, "ad2", with b1.
    std::vector<QObject*> rows;
    for (std::size_t r = 0; r < sizes.size(); ++r) {
        auto* row = new PersonVM(static_cast<int>(r + 1), false, &vm);
        row->SetName(QString::fromStdString("ad" + std::to_string(r + 1)));
        for (int i = 0; i < sizes[r]; ++i) {
            // One letter and one digit per name, so a row holds at most nine cards and there are
            // at most 26 rows. The zero ends the string.
            const char name[3] = {char('a' + r), char('1' + i), 0};
            row->Frames()->Append(Card({name}, &vm));
        }
        rows.push_back(row);
    }
    vm.Persons()->Reset(rows);
    return vm.Persons()->As<PersonVM>();
}

// Keeps the order of the row, so comparing the result checks the order of the cards as well as
// which ones are there.
std::vector<std::string> Names(PersonVM* row) {
    std::vector<std::string> names;
    for (FrameVM* f : row->FrameList()) names.push_back(f->Name().toStdString());
    return names;
}

// Comparing with 1, 2, ... checks the number of rows and their gapless numbering at once.
std::vector<int> Indexes(MainViewModel& vm) {
    std::vector<int> out;
    for (PersonVM* p : vm.Persons()->As<PersonVM>()) out.push_back(p->Index());
    return out;
}

TEST_F(Groups, DraggingTheOnlyFrameOutRemovesTheRowAndRenumbersTheRest) {
    auto rows = Rows(*Vm, {2, 1, 2});
    // Set on a row whose cards do not move, to show that regrouping clears the mark there too.
    rows[2]->SetLowConfidence(true);
    Vm->MoveFrame(rows[1]->FrameList()[0], rows[0]);
    EXPECT_EQ(Indexes(*Vm), (std::vector<int>{1, 2}));
    // Fetched again because the emptied row has left the list, which shifts the positions after
    // it.
    auto now = Vm->Persons()->As<PersonVM>();
    EXPECT_EQ(Names(now[0]), (std::vector<std::string>{"a1", "a2", "b1"}));
    // The old third row is now the second: same name and cards, no mark.
    EXPECT_EQ(now[1]->Name(), "ad3");
    EXPECT_EQ(Names(now[1]), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_FALSE(now[1]->LowConfidence());
    // 2 + 1 + 2 frames: the move loses none.
    EXPECT_EQ(Vm->GroupsTitle(), "5 karede 2 kişi");
}

TEST_F(Groups, DroppingOnTheOwnRowChangesNothingAndTheNoPersonRowStays) {
    auto rows = Rows(*Vm, {2, 1});
    Vm->MoveFrame(rows[0]->FrameList()[0], rows[0]);
    EXPECT_EQ(Names(rows[0]), (std::vector<std::string>{"a1", "a2"}));

    FrameVM* loose = Card({"x"}, Vm.get());
    Vm->NotPerson()->Frames()->Append(loose);
    Vm->MoveFrame(loose, rows[1]);
    EXPECT_EQ(Names(rows[1]), (std::vector<std::string>{"b1", "x"}));
    // Unlike a person row, this one may become empty and remain; its text then counts zero.
    EXPECT_TRUE(Vm->NotPerson()->Frames()->Empty());
    EXPECT_EQ(Vm->NotPerson()->Info(), "0 kare");
}

TEST_F(Groups, MergeDownAndMarkNotPerson) {
    auto rows = Rows(*Vm, {1, 2, 1});
    Vm->MergeDown(rows[2]);  // the last row: nothing
    EXPECT_EQ(Vm->Persons()->Count(), 3);
    Vm->MergeDown(rows[0]);
    EXPECT_EQ(Indexes(*Vm), (std::vector<int>{1, 2}));
    // The row below is added after the row's own cards, so sizes 1, 2, 1 become 3, 1.
    EXPECT_EQ(Names(Vm->Persons()->As<PersonVM>()[0]), (std::vector<std::string>{"a1", "b1", "b2"}));

    Vm->MarkNotPerson(Vm->Persons()->As<PersonVM>()[0]);
    EXPECT_EQ(Indexes(*Vm), (std::vector<int>{1}));
    EXPECT_EQ(Vm->NotPerson()->Frames()->Count(), 3);
    // Frames set aside still count in the title: 3 set aside and 1 in the remaining row make 4,
    // while only one person is left.
    EXPECT_EQ(Vm->GroupsTitle(), "4 karede 1 kişi");
}

TEST_F(Groups, SplitNeedsSomeButNotAllFramesMarked) {
    auto rows = Rows(*Vm, {3, 1});
    const QString hint = QStringLiteral("Bölmek için önce satırdaki karelere tıklayıp işaretleyin, sonra Böl…");
    // Nothing is marked yet, so there is nothing to split off and the hint appears.
    Vm->SplitPicked(rows[0]);
    EXPECT_EQ(Vm->DragHint(), hint);
    for (FrameVM* f : rows[0]->FrameList()) f->SetIsPicked(true);
    // Cleared so that the next check cannot pass on the text left by the first attempt.
    Vm->SetDragHint({});
    // With all three marked the old row would be left empty, so this is refused in the same way.
    Vm->SplitPicked(rows[0]);
    EXPECT_EQ(Vm->DragHint(), hint);
    EXPECT_EQ(Vm->Persons()->Count(), 2);

    // Also takes the mark off a2, leaving a1 and a3 to split off.
    for (FrameVM* f : rows[0]->FrameList()) f->SetIsPicked(f->Name() == "a3" || f->Name() == "a1");
    Vm->SplitPicked(rows[0]);
    auto now = Vm->Persons()->As<PersonVM>();
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(Names(now[0]), (std::vector<std::string>{"a2"}));
    // The new row comes directly after the one it was split from, which pushes b1 to third place.
    EXPECT_EQ(Names(now[1]), (std::vector<std::string>{"a1", "a3"}));
    EXPECT_EQ(Names(now[2]), (std::vector<std::string>{"b1"}));
    // The marks are used up by the split, so they cannot affect the next one.
    for (FrameVM* f : now[1]->FrameList()) EXPECT_FALSE(f->IsPicked());
    EXPECT_EQ(Indexes(*Vm), (std::vector<int>{1, 2, 3}));
}

TEST_F(Groups, AllOnePersonKeepsRowOrder) {
    Rows(*Vm, {4, 3, 2});
    Vm->NotPerson()->Frames()->Append(Card({"z"}, Vm.get()));
    Vm->AllOnePerson();
    auto now = Vm->Persons()->As<PersonVM>();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0]->Index(), 1);
    // Unscored cards rank by name, which here is the row order.
    EXPECT_EQ(Names(now[0]),
              (std::vector<std::string>{"a1", "a2", "a3", "a4", "b1", "b2", "b3", "c1", "c2"}));
    // Only person rows are joined; the card set aside stays there and makes the title count 4 + 3
    // + 2 + 1 = 10.
    EXPECT_EQ(Vm->NotPerson()->Frames()->Count(), 1);
    EXPECT_EQ(Vm->GroupsTitle(), "10 karede 1 kişi");
}

TEST_F(Groups, LeavingTheGroupsReservesOneFamilyNumberAndNamesSubJobs) {
    TempArchive archive;
    S->archive = archive.Index;
    auto rows = Rows(*Vm, {1, 2, 1});
    Vm->SetMultiPerson(true);
    Vm->SetStep(workflow::Step::Groups);
    Vm->Next();
    // A fatal check, because the next line dereferences the number.
    ASSERT_TRUE(Vm->FamilyNo());
    const QString family = QString::fromStdString(*Vm->FamilyNo());
    auto now = Vm->Persons()->As<PersonVM>();
    // The suffix is the row's position counted from one, so the three rows end in -1, -2 and -3.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(now[i]->SubJob(), family + "-" + QString::number(i + 1));
    EXPECT_EQ(Vm->CurrentPerson(), now[0]);
    EXPECT_EQ(Vm->Step(), workflow::Step::Compare);
    // The strip now shows the first person's frames, and row 1 was built with one card.
    EXPECT_EQ(Vm->Frames()->Count(), 1);

    // Going back and leaving again must keep the number, since the sub-jobs are already named
    // after it.
    Vm->SetStep(workflow::Step::Groups);
    Vm->Next();
    EXPECT_EQ(QString::fromStdString(*Vm->FamilyNo()), family);
}

struct NextCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* Name;
    // A position counted from zero, as is Expected.
    int Current;
    // One entry per row; its length also sets how many rows the test builds.
    std::vector<bool> Done;
    int Expected;  // -1: stays
};

class NextPersonTable : public VmFixture, public ::testing::WithParamInterface<NextCase> {};

TEST_P(NextPersonTable, GoesToTheNextRowNotDone) {
    const NextCase& c = GetParam();
    // The parentheses matter: they ask for that many rows of one card each, where braces would
    // list two row sizes.
    auto rows = Rows(*Vm, std::vector<int>(c.Done.size(), 1));
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i]->SetIsDone(c.Done[i]);
    MainViewModelProbe::StartPerson(*Vm, rows[static_cast<std::size_t>(c.Current)]);
    Vm->NextPerson();
    const int expected = c.Expected < 0 ? c.Current : c.Expected;
    EXPECT_EQ(Vm->CurrentPerson(), rows[static_cast<std::size_t>(expected)]);
    // Checks every row, so a mark left behind on the previous person fails too.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]->IsCurrent(), int(i) == expected);
}

// The search goes forward from the current row and wraps at the end. From row 2 with row 1 done it
// reaches row 0; with rows 0 and 1 done nobody is left and it stays on 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, NextPersonTable,
    ::testing::Values(NextCase{"FirstToSecond", 0, {false, false, false}, 1},
                      NextCase{"SkipsDone", 0, {false, true, false}, 2},
                      NextCase{"WrapsToFirst", 2, {false, true, false}, 0},
                      NextCase{"AllOthersDone", 2, {true, true, false}, -1}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- compare

using Compare = VmFixture;

struct GateCase {
    const char* Name;
    // Each entry gives a name and a score, then optionally a gate level and a head size in pixels.
    std::vector<FrameSpec> Frames;
    const char* Summary;
    const char* Level;
    const char* Detail;
};

class GateTable : public VmFixture, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GateTable, SummaryJudgedOnTheSmallestHead) {
    const GateCase& c = GetParam();
    Strip(c.Frames);
    EXPECT_EQ(Vm->GateSummary(), QString::fromUtf8(c.Summary));
    EXPECT_EQ(Vm->GateSummaryLevel(), c.Level);
    EXPECT_EQ(Vm->GateDetail(), QString::fromUtf8(c.Detail));
}

// Frames without a gate are left out of the count: in the first case a, c and e have one and two
// are green, hence 2 / 3. The 420 px head sets the level, though the text gives the whole range.
// In the third case, 1200 is grouped with a narrow no-break space, written as an escape because it
// looks like an ordinary space.
INSTANTIATE_TEST_SUITE_P(
    Strips, GateTable,
    ::testing::Values(
        GateCase{"TwoGreenOneYellowOfFive",
                 {{"a", 90, GateLevel::Green, 950},
                  {"b", 80},
                  {"c", 70, GateLevel::Green, 900},
                  {"d", 60},
                  {"e", 50, GateLevel::Yellow, 420}},
                 "SARI  2 / 3", "yellow",
                 "Baş 420–950 px; 300 dpi baskıya yeter; RAW ya da yakın kadraj önerilir."},
        GateCase{"AllAbove800", {{"a", 90, GateLevel::Green, 850}, {"b", 80, GateLevel::Green, 820}}, "YEŞİL  2 / 2",
                 "green", "Baş 820–850 px; 600 dpi'ye yeter."},
        GateCase{"OneRedAnywhere",
                 {{"a", 90, GateLevel::Green, 1200}, {"b", 80, GateLevel::Red, 399}},
                 "KIRMIZI  1 / 2", "red", "Baş 399–1\u202f200 px; resmî baskı için yetersiz."},
        GateCase{"NoGateKeepsTheDefaults", {{"a", 90}}, "—", "grey", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Compare, CaptionAndSelectionLines) {
    // An empty strip gives empty texts, unlike a filled strip with nothing selected, which asks
    // for a choice at the end of this test.
    Strip({});
    EXPECT_EQ(Vm->CompareCaption(), "");
    EXPECT_EQ(Vm->SelectedSummary(), "");
    EXPECT_EQ(Vm->SelectedDetail(), "");

    auto cards = Strip({{"a", 91}, {"b", 72}, {"c", 60}, {"d", 40}});
    // Ranking also selects the best card, which the next checks rely on.
    Vm->RankFrames(Vm->Frames());
    EXPECT_EQ(Vm->CompareCaption(),
              "4 kare, en iyisi solda ve seçili · tekerlek: hepsinde aynı noktaya yakınlaştır");
    EXPECT_EQ(Vm->SelectedSummary(), "1. kare seçili · 91");
    Vm->SelectIndex(4);  // the digit 5 with four cards
    // Positions count from zero, so 4 is past the last of four cards and the selection stays where
    // it was.
    EXPECT_EQ(Vm->Selected(), cards[0]);
    Vm->SelectIndex(2);
    EXPECT_EQ(Vm->Selected(), cards[2]);
    EXPECT_FALSE(cards[0]->IsSelected());
    EXPECT_TRUE(cards[2]->IsSelected());
    // The text counts from one, so position 2 reads as the third.
    EXPECT_EQ(Vm->SelectedSummary(), "3. kare seçili · 60");
    EXPECT_EQ(Vm->SelectedDetail(), cards[2]->Detail());
    Vm->Select(nullptr);
    EXPECT_EQ(Vm->SelectedSummary(), "Kare seçin");
}

// A viewer with a fixed fit and zoom unit.
struct FakeViewer : QObject, ZoomViewer {
    // Must point at a state before Eyes100 is called, which writes through it.
    ZoomState* Followed = nullptr;
    ZoomState* State() const override { return Followed; }
    double D() const override { return 120; }
    double Scaling() const override { return 2; }
    Fit FitParams() const override { return {0.4, 0.25, -0.5}; }
    // One image pixel per screen pixel, centred on the eyes: 120 / 2 = 60 at offset zero.
    void Eyes100() override { Followed->Set(false, D() / Scaling(), 0, 0); }
};

TEST_F(Compare, ZoomStatesSharedAndOwn) {
    auto cards = Strip({{"a", 90}, {"b", 80}, {"c", 70}});
    FakeViewer viewer;
    Vm->SelectedViewerHook = [&viewer] { return static_cast<QObject*>(&viewer); };

    // Synchronised: one shared state; 100 % from a fitted view keeps its centre.
    viewer.Followed = Vm->SharedZoom();
    ASSERT_EQ(Vm->AllStates(), std::vector<ZoomState*>{Vm->SharedZoom()});
    Vm->Zoom100();
    EXPECT_FALSE(Vm->SharedZoom()->Fit());
    // The viewer's unit divided by its scaling, 120 / 2. The two offsets below are those of
    // FitParams, which shows that the fitted centre was taken over.
    EXPECT_DOUBLE_EQ(Vm->SharedZoom()->Zoom(), 60);
    EXPECT_DOUBLE_EQ(Vm->SharedZoom()->OffsetX(), 0.25);
    EXPECT_DOUBLE_EQ(Vm->SharedZoom()->OffsetY(), -0.5);
    EXPECT_EQ(Vm->ZoomText(), "%100");
    // On a zoomed view the current offsets stay.
    Vm->SharedZoom()->Set(false, 200, 1.5, 2.5);
    Vm->Zoom100();
    EXPECT_DOUBLE_EQ(Vm->SharedZoom()->OffsetX(), 1.5);

    // Own states: each viewer stays where it was; fit reaches every card.
    Vm->SetSync(false);
    for (FrameVM* c : cards) EXPECT_EQ(c->ActiveZoom(), c->OwnZoom());
    // Given a zoom of its own so that the fit below has something to leave untouched.
    cards[1]->OwnZoom()->Set(false, 90, 0.3, 0.3);
    Vm->ZoomFit();
    for (FrameVM* c : cards) EXPECT_TRUE(c->OwnZoom()->Fit());
    // Fitting only switches the mode; the stored zoom remains.
    EXPECT_DOUBLE_EQ(cards[1]->OwnZoom()->Zoom(), 90);
    EXPECT_EQ(Vm->ZoomText(), "Sığdır");

    // Back to shared: centred on the eyes again.
    Vm->SetSync(true);
    for (FrameVM* c : cards) EXPECT_EQ(c->ActiveZoom(), Vm->SharedZoom());
    // The shared state still had the offset 1.5 from before, so zero here shows that it was
    // centred anew and not just picked up again.
    EXPECT_DOUBLE_EQ(Vm->SharedZoom()->OffsetX(), 0);
    EXPECT_DOUBLE_EQ(Vm->SharedZoom()->OffsetY(), 0);
    EXPECT_DOUBLE_EQ(Vm->SharedZoom()->Zoom(), 60);

    Vm->ZoomEyes();
    EXPECT_EQ(Vm->ZoomText(), "Gözler %100");
    // With no viewer to measure from, 100 % has no effect and the previous text stays.
    Vm->SelectedViewerHook = {};
    Vm->Zoom100();
    EXPECT_EQ(Vm->ZoomText(), "Gözler %100");
}

TEST_F(Compare, SelectingACardDecodesItsFrameNext) {
    S->list = [](const std::string&) {
        return std::vector<CardFrame>{FrameAt("IMG_0001.JPG", 1), FrameAt("IMG_0002.JPG", 2), FrameAt("IMG_0003.JPG", 3)};
    };
    bool opened = false;
    Vm->OpenFolder("/kart/DCIM", [&](std::exception_ptr) { opened = true; });
    ASSERT_TRUE(WaitUntil([&] { return opened; }));
    // Waited for separately, so the test does not depend on whether the callback or the cards come
    // first.
    ASSERT_TRUE(WaitUntil([&] { return Vm->Frames()->Count() == 3; }));
    Vm->SelectIndex(2);
    const auto prioritized = S->LastSession()->Prioritized;
    ASSERT_FALSE(prioritized.empty());
    // Only the last request is checked, as opening the folder may already have asked for other
    // frames.
    EXPECT_EQ(prioritized.back(), static_cast<FrameVM*>(Vm->Frames()->At(2))->Path());
}

TEST_F(Compare, CompareAndCustomerViewSwitches) {
    EXPECT_TRUE(Vm->ShowBreakdown());
    Vm->ToggleCompareCommand()->Execute();
    EXPECT_FALSE(Vm->ShowBreakdown());
    EXPECT_TRUE(Vm->ShowChrome());
    // Turns the breakdown on again, so its absence in the next checks comes from the customer view
    // alone.
    Vm->ToggleCompareCommand()->Execute();
    Vm->ToggleCustomerView();
    EXPECT_FALSE(Vm->ShowChrome());
    EXPECT_FALSE(Vm->ShowBreakdown());
    Vm->Back();  // Esc leaves the customer view first
    EXPECT_TRUE(Vm->ShowChrome());
}

}  // namespace
}  // namespace selvano::testing

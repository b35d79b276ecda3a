/*
 * Exercises the review step: edits go through the view model into the job's edit, pass a debounce
 * on a manual clock, and come back as a render that updates the screen and the compliance reports.
 * ReviewStep opens a job with a "warn" verdict and enters the step; Settle then carries the
 * waiting renders to their end, and needs to be told how many edits are pending. The undo stack
 * and the render count show how edits are merged. Further cases use a bare ReviewVM, without
 * services or a job, for control texts, limits and canvas modes.
 */
#include "tests/viewmodels/vm_test_support.h"

namespace selvano::testing {
namespace {

struct ReviewStep : VmFixture {
    std::shared_ptr<JobContext> Job;
    ReviewVM* R = nullptr;

    // The verdict is set before the job is opened and the step entered, so that the screen starts
    // from a "warn" job.
    void SetUp() override {
        VmFixture::SetUp();
        S->Overall = "warn";
        Job = OpenJob("biyo4");
        R = Vm->Review();
        MainViewModelProbe::GoReview(*Vm);
    }
    // Lets every waiting render pass its debounce and waits for the last.
    void Settle(int sleepers) {
        // The clock moves only when told to, so all the waiting renders must be asleep before it
        // advances; one that fell asleep later would miss the 100 ms and never wake.
        Clock.WaitSleeping(sleepers);
        Clock.Advance(100);
        ASSERT_TRUE(WaitUntil([&] { return R->BusyText().startsWith(QStringLiteral("Uygulandı")); }));
        // Superseded renders also have to leave their sleep, and the events they posted are then
        // run, so that nothing spills into the next step of the case.
        Clock.WaitSleeping(0);
        QCoreApplication::processEvents();
    }
};

TEST_F(ReviewStep, ABurstOfSliderMovesIsOneUndoStepAndOneRender) {
    EXPECT_EQ(Vm->Step(), workflow::Step::Review);
    // The moves are 15 ms apart, well inside the 0.8 s that separates undo steps, so five changes
    // leave one entry on the stack.
    for (double v : {0.1, 0.2, 0.3, 0.4, 0.5}) {
        R->SetTemperature(v);
        Clock.Advance(15);
    }
    EXPECT_EQ(Job->Undo.size(), 1u);
    EXPECT_TRUE(R->CanUndo());
    EXPECT_EQ(R->BusyText(), "Uygulanıyor…");
    // Five moves leave five sleepers. Four find a newer edit when they wake and give up, so one
    // render runs, with the last value, 0.5.
    Settle(5);
    EXPECT_EQ(S->Renders, 1);
    ASSERT_EQ(S->RenderedEdits.size(), 1u);
    EXPECT_DOUBLE_EQ(S->RenderedEdits[0].L().Temperature, 0.5);
    EXPECT_TRUE(Job->EditsDirty);
    EXPECT_EQ(R->BusyText(), "Uygulandı 0,2 sn");

    // A pause of 0.8 s starts a new undo step; so does any canvas edit.
    Clock.Advance(800);
    R->SetTint(-0.2);
    EXPECT_EQ(Job->Undo.size(), 2u);
    Vm->AddSpot(10, 10);
    EXPECT_EQ(Job->Undo.size(), 3u);
    R->SetTint(-0.3);
    EXPECT_EQ(Job->Undo.size(), 4u);  // the canvas edit reset the slider timer
    // Tint, spot and tint again make three sleepers but one more render, which takes the total
    // from 1 to 2.
    Settle(3);
    EXPECT_EQ(S->Renders, 2);

    // Takes back just the last tint move: the stack goes from 4 to 3, the tint from -0.3 to -0.2,
    // and the spot added before it stays.
    Vm->UndoEdit();
    EXPECT_EQ(Job->Undo.size(), 3u);
    EXPECT_DOUBLE_EQ(Job->Edit.L().Tint, -0.2);
    EXPECT_DOUBLE_EQ(R->Tint(), -0.2);
    EXPECT_EQ(R->SpotCount(), 1);
}

TEST_F(ReviewStep, TwoEditsFiftyMillisecondsApartRenderOnlyTheSecond) {
    R->SetExposure(0.5);
    // Waiting for the sleeper makes sure that the 50 ms below count against the first edit's
    // delay.
    Clock.WaitSleeping(1);
    Clock.Advance(50);
    R->SetExposure(0.75);
    Settle(2);
    EXPECT_EQ(S->Renders, 1);
    EXPECT_DOUBLE_EQ(S->RenderedEdits.at(0).L().ExposureEv, 0.75);
}

TEST_F(ReviewStep, ARenderIsAppliedToTheScreen) {
    S->RenderOverall = "pass";
    // The crown is placed at 14 in the edit, but the screen shows 10: the positions shown come
    // from the render's result, not from the requested guide.
    Vm->MoveGuide("crown", 14);
    Settle(1);
    EXPECT_EQ(Job->Edit.Guides->CrownY, 14);
    EXPECT_DOUBLE_EQ(R->CrownY(), 10);
    EXPECT_DOUBLE_EQ(R->ChinY(), 90);
    EXPECT_DOUBLE_EQ(R->EyeY(), 50);
    // The crown's source once, the detail in its stored invariant form.
    EXPECT_EQ(R->HeadText(), "Baş yüksekliği 80 px (ana kopya) · tepe: saç · 34.0 mm (aralık 32–36)");
    EXPECT_EQ(R->Summary(), "uyum yeşil");
    EXPECT_EQ(R->OverallLevel(), "green");
    EXPECT_EQ(R->MasterWidth(), 3);
    EXPECT_FALSE(R->MasterPreview().isNull());
    EXPECT_EQ(Job->Reports.at("tr-biometric").Overall, "pass");

    Vm->ResetGuides();
    EXPECT_FALSE(Job->Edit.Guides);
    const std::size_t steps = Job->Undo.size();
    Vm->ResetGuides();  // no guides: nothing
    EXPECT_EQ(Job->Undo.size(), steps);
}

TEST_F(ReviewStep, NeutralValuesLeaveTheEditEmpty) {
    R->SetSkinSmooth(0.28);
    EXPECT_EQ(Job->Edit.SkinSmooth, 0.28);
    // Equal to the base means no change, so the field is emptied instead of storing 0.2. In the
    // same way, a contrast back at 0 removes the whole light block, and IsEmpty can be true again.
    R->SetSkinSmooth(0.2);  // the edit base's value
    EXPECT_FALSE(Job->Edit.SkinSmooth);
    R->SetContrast(0.1);
    EXPECT_TRUE(Job->Edit.Light);
    R->SetContrast(0);
    EXPECT_FALSE(Job->Edit.Light);
    EXPECT_TRUE(Job->Edit.IsEmpty());

    const std::size_t steps = Job->Undo.size();
    Vm->ResetEdits();  // already empty: nothing
    EXPECT_EQ(Job->Undo.size(), steps);
    // Look is switched off first so that the reset has something to undo; it must bring the
    // control back on as well as empty the edit.
    R->SetLook(false);
    Vm->ResetEdits();
    EXPECT_TRUE(Job->Edit.IsEmpty());
    EXPECT_TRUE(R->Look());
}

TEST_F(ReviewStep, SpotRadiusFollowsTheBrush) {
    // The 24 px brush gives a radius of 9.6, which is 0.4 of it. By that ratio 5 px would give 2,
    // but 3 is expected, so there is a lower limit. A spot keeps the radius it was made with when
    // the brush changes later.
    R->SetBrushRadius(5);
    Vm->AddSpot(1, 2);
    R->SetBrushRadius(24);
    Vm->AddSpot(3, 4);
    ASSERT_EQ(Job->Edit.Spots->size(), 2u);
    EXPECT_FLOAT_EQ((*Job->Edit.Spots)[0].Radius, 3);
    EXPECT_FLOAT_EQ((*Job->Edit.Spots)[1].Radius, 9.6f);
    EXPECT_EQ(R->SpotCount(), 2);

    Vm->AddStroke(std::vector<float>{1, 2, 3, 4}, true, 12);
    ASSERT_EQ(Job->Edit.Mask->size(), 1u);
    EXPECT_TRUE((*Job->Edit.Mask)[0].Add);
    EXPECT_FLOAT_EQ((*Job->Edit.Mask)[0].Feather, 8);
    EXPECT_EQ(R->StrokeCount(), 1);
}

TEST_F(ReviewStep, AJobWithoutEditBaseRefusesEdits) {
    // The base is removed after the step was entered, so the step is entered again to show the
    // notice. The edit itself must be refused before an undo entry is pushed.
    Job->Result->EditBase.reset();
    MainViewModelProbe::GoReview(*Vm);
    EXPECT_EQ(R->BusyText(), "Düzenleme için iş yeniden işlenmeli (devam edilen iş)");
    R->SetExposure(0.3);
    EXPECT_EQ(R->BusyText(), "Bu işte düzenleme tabanı yok (yeniden işleyin).");
    EXPECT_TRUE(Job->Edit.IsEmpty());
    EXPECT_TRUE(Job->Undo.empty());
}

TEST_F(ReviewStep, ChecksOfTheWorstReport) {
    Job->Reports["tr-biometric"].Overall = "fail";
    Job->Reports["tr-biometric"].PrintAllowed = false;
    // Listed out of order on purpose: the screen sorts fail, warn, pass, manual, so a, b, c, d
    // appear as C, D, A, B.
    Job->Reports["tr-biometric"].Items = {{"a", "A", "pass", "", ""},
                                          {"b", "B", "manual", "", ""},
                                          {"c", "C", "fail", "", ""},
                                          {"d", "D", "warn", "", ""}};
    MainViewModelProbe::GoReview(*Vm);
    std::vector<QString> titles, icons;
    for (CheckItemVM* item : R->Items()->As<CheckItemVM>()) {
        titles.push_back(item->Title());
        icons.push_back(item->Icon());
    }
    EXPECT_EQ(titles, (std::vector<QString>{"C", "D", "A", "B"}));
    EXPECT_EQ(icons, (std::vector<QString>{"✕", "!", "✓", "?"}));
    // One passed out of three: the manual item is not counted, since no automatic verdict exists
    // for it.
    EXPECT_EQ(R->OverallText(), "Uyum 1/3");
    EXPECT_EQ(R->OverallLevel(), "red");
    EXPECT_TRUE(R->IsRed());
    EXPECT_FALSE(R->PrintAllowed());
    EXPECT_EQ(R->Title(), QString::fromStdString(Job->Package.Name) + " · Ölçü tr-biometric");
    EXPECT_EQ(R->Summary(), "kırmızı uyum maddesi yüzünden duruldu; yeşilde bu ekran atlanır. Resmî baskı engelli "
                            "(çözünürlük yetersiz).");
    EXPECT_EQ(R->HistoryText(), "Geçmiş: otomatik");
}

TEST_F(ReviewStep, WorstSpecTakesTheFirstOfTheHighestRank) {
    JobContext job;
    job.Package.Items = {{"b", 1}, {"a", 1}, {"c", 1}};
    // a and c tie on "warn" above b's "pass", and a comes first. Once c fails, it outranks both.
    // Without reports the key of an image is used, and with neither there is nothing to name, so
    // the call throws.
    job.Reports["a"] = StepServices::Report("a", "warn", true);
    job.Reports["b"] = StepServices::Report("b", "pass", true);
    job.Reports["c"] = StepServices::Report("c", "warn", true);
    EXPECT_EQ(MainViewModel::WorstSpec(job), "a");
    job.Reports["c"].Overall = "fail";
    EXPECT_EQ(MainViewModel::WorstSpec(job), "c");
    job.Reports.clear();
    job.Images["z"] = Bitmap(1, 1);
    EXPECT_EQ(MainViewModel::WorstSpec(job), "z");
    job.Images.clear();
    EXPECT_THROW(MainViewModel::WorstSpec(job), InvalidOperationError);
}

struct ControlCase {
    const char* Name;
    std::function<void(ReviewVM&)> Set;
    std::function<QString(const ReviewVM&)> Get;
    const char* Text;
};

class ControlTexts : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlTexts, ShowTheValue) {
    ReviewVM r;
    GetParam().Set(r);
    EXPECT_EQ(GetParam().Get(r), QString::fromUtf8(GetParam().Text));
}

// Packs a setter and a getter into one table row. The lambdas capture nothing, so a case can be
// copied freely by the test framework.
#define CONTROL(name, setter, value, getter, text) \
    ControlCase { name, [](ReviewVM& r) { r.setter(value); }, [](const ReviewVM& r) { return r.getter(); }, text }

// Signed controls are shown as hundredths with a word for the direction, so 0.25 reads "sıcak +25"
// and -0.4 reads "soğuk -40"; zero temperature reads as automatic. Exposure and sharpening keep
// two decimals with a comma.
INSTANTIATE_TEST_SUITE_P(
    Controls, ControlTexts,
    ::testing::Values(CONTROL("TemperatureAuto", SetTemperature, 0, TemperatureText, "otomatik"),
                      CONTROL("TemperatureWarm", SetTemperature, 0.25, TemperatureText, "sıcak +25"),
                      CONTROL("TemperatureCold", SetTemperature, -0.4, TemperatureText, "soğuk -40"),
                      CONTROL("TintMagenta", SetTint, 0.1, TintText, "macenta +10"),
                      CONTROL("TintGreen", SetTint, -0.05, TintText, "yeşil -5"),
                      CONTROL("ExposureZero", SetExposure, 0, ExposureText, "+0,00 EV"),
                      CONTROL("ExposureDown", SetExposure, -0.35, ExposureText, "-0,35 EV"),
                      CONTROL("Contrast", SetContrast, 0.12, ContrastText, "+12"),
                      CONTROL("Sharpen", SetSharpen, 1.25, SharpenText, "×1,25"),
                      CONTROL("Skin", SetSkinSmooth, 0.3, SkinText, "%30"),
                      CONTROL("Brush", SetBrushRadius, 24, BrushText, "24 px")),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ReviewControls, BiometricLimitsAndCanvasMode) {
    // A new ReviewVM starts out biometric, with the tighter limits; clearing the flag raises them
    // to 2.5 and 1.0.
    ReviewVM r;
    EXPECT_DOUBLE_EQ(r.SharpenMax(), 1.5);
    EXPECT_DOUBLE_EQ(r.SkinSmoothMax(), 0.3);
    EXPECT_FALSE(r.ShowExpression());
    r.SetIsBiometric(false);
    EXPECT_DOUBLE_EQ(r.SharpenMax(), 2.5);
    EXPECT_DOUBLE_EQ(r.SkinSmoothMax(), 1.0);
    EXPECT_EQ(r.RetouchNote(), "Serbest ürün: cilt yumuşatma ve leke serbest.");

    // The spot flag matters on tab 3, where it chooses between View and Spot. On tab 4 it is left
    // on and must not displace Guides.
    const std::vector<std::tuple<int, bool, EditMode>> modes = {
        {0, false, EditMode::View}, {2, false, EditMode::Brush}, {3, false, EditMode::View},
        {3, true, EditMode::Spot},  {4, true, EditMode::Guides}};
    for (const auto& [tab, spot, mode] : modes) {
        r.SetTabIndex(tab);
        r.SetSpotMode(spot);
        EXPECT_EQ(r.Mode(), static_cast<int>(mode)) << tab << spot;
    }
}

}  // namespace
}  // namespace selvano::testing

/*
 * Checks KeyMap::Decide against a table in which a row pairs a key and a context with the action
 * expected for them. Small builders start from a default context and change only the fields a row
 * is about, so a row shows what its decision depends on. The table is turned into one named test
 * per row. A separate test feeds the brush radius that Decide returns back into the context, since
 * repeated presses build on one another.
 */
#include "app/views/key_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace selvano {
namespace {

using K = KeyMap::Key;
using S = KeyMap::Step;
using Do = KeyMap::Do;
using A = KeyMap::Action;

// Name becomes part of the test's name, so it must be unique in the table and hold only letters,
// digits and underscores.
struct Row {
    std::string Name;
    KeyMap::Input In;
    KeyMap::Context Cx;
    A Want;
};

// The last two flags of the input stay false in the whole table; only Ctrl and Shift vary.
KeyMap::Input Key(K k, bool ctrl = false, bool shift = false) { return {k, ctrl, shift, false, false}; }
// The other fields keep their defaults, and some rows rely on that: CtrlPNoPrinters expects a PDF
// without setting NoPrinters, and RightWithoutSelection sets no index.
KeyMap::Context At(S s) {
    KeyMap::Context c;
    c.S = s;
    return c;
}
KeyMap::Context Typing(S s) {
    KeyMap::Context c = At(s);
    c.TextFocus = true;
    return c;
}
// The meaning of index depends on the action: a list position, a package key or a tab number.
A Act(Do d, int index = 0) { return A{d, index, 0, 0, 0}; }
A Pan(double dx, double dy) { return A{Do::PanBy, 0, dx, dy, 0}; }
A Radius(double r) { return A{Do::SetBrushRadius, 0, 0, 0, r}; }

KeyMap::Context Family(S s) {
    KeyMap::Context c = At(s);
    c.MultiPerson = true;
    return c;
}
// With zoomed set, the arrows are expected to pan the picture instead of moving the selection.
KeyMap::Context Selected(int i, bool zoomed = false) {
    KeyMap::Context c = At(S::Compare);
    c.SelectedIndex = i;
    c.ViewerZoomed = zoomed;
    return c;
}
KeyMap::Context WithPrinters(S s) {
    KeyMap::Context c = At(s);
    c.NoPrinters = false;
    return c;
}
KeyMap::Context Brush(double r) {
    KeyMap::Context c = At(S::Review);
    c.BrushRadius = r;
    return c;
}

// SelectIndex counts from 0, so key 9 gives 8, while ChoosePackageKey carries the digit itself, 9.
// Decide does not clamp the index: Left at 0 gives -1. Panning runs against the arrow, so Left
// gives dx +80. The brush changes by a factor of 1.25 and is held between 4 and 160: 24 becomes
// 30, 140 would be 175 and is cut to 160, and 4.5 would be 3.6 and is raised to 4. A{} is the
// default action; Swallow is a different result and must not be mixed up with it.
std::vector<Row> Rows() {
    return {
        // Stage 1: Ctrl combinations, also while typing.
        {"CtrlO", Key(K::O, true), At(S::Wait), Act(Do::OpenFolder)},
        {"CtrlN", Key(K::N, true), At(S::Compare), Act(Do::NewJob)},
        {"CtrlF", Key(K::F, true), Typing(S::Print), Act(Do::Archive)},
        {"CtrlComma", Key(K::Comma, true), At(S::Groups), Act(Do::Settings)},
        {"CtrlZInReview", Key(K::Z, true), Typing(S::Review), Act(Do::UndoEdit)},
        {"CtrlZElsewhereGoesOn", Key(K::Z, true), At(S::Compare), A{}},
        {"CtrlPNoPrinters", Key(K::P, true), Typing(S::Print), Act(Do::OutputPdf)},
        {"CtrlPWithPrinter", Key(K::P, true), WithPrinters(S::Print), Act(Do::OutputPrint)},
        {"CtrlPOutsidePrint", Key(K::P, true), At(S::Review), A{}},
        {"CtrlRightFamily", Key(K::Right, true), Family(S::Compare), Act(Do::NextPerson)},
        {"CtrlRightSingleSelects", Key(K::Right, true), Selected(2), Act(Do::SelectIndex, 3)},
        {"CtrlShiftOStillOpens", KeyMap::Input{K::O, true, true, false, false}, At(S::Wait), Act(Do::OpenFolder)},
        // Ctrl is ignored outside its table.
        {"CtrlCTogglesCompare", Key(K::C, true), At(S::Compare), Act(Do::ToggleCompareMode)},
        {"CtrlEnterAdvances", Key(K::Enter, true), At(S::Package), Act(Do::Next)},
        // Stage 2: everywhere, also while typing.
        {"F11", Key(K::F11), Typing(S::Print), Act(Do::ToggleCustomerView)},
        {"Esc", Key(K::Esc), Typing(S::Print), Act(Do::Back)},
        {"EscOnWait", Key(K::Esc), At(S::Wait), Act(Do::Back)},
        // Stage 3: a text box keeps Enter, digits, letters and arrows.
        {"EnterTyping", Key(K::Enter), Typing(S::Print), A{}},
        {"DigitTyping", Key(K::D2), Typing(S::Compare), A{}},
        {"LetterTyping", Key(K::C), Typing(S::Compare), A{}},
        {"ArrowTyping", Key(K::Left), Typing(S::Compare), A{}},
        {"EnterWait", Key(K::Enter), At(S::Wait), Act(Do::Next)},
        {"EnterPrint", Key(K::Enter), At(S::Print), Act(Do::Next)},
        // Stage 4: Compare.
        {"Zero", Key(K::D0), At(S::Compare), Act(Do::ZoomFit)},
        {"KeypadZero", Key(K::Kp0), At(S::Compare), Act(Do::ZoomFit)},
        {"One", Key(K::D1), At(S::Compare), Act(Do::Zoom100)},
        {"KeypadOne", Key(K::Kp1), At(S::Compare), Act(Do::Zoom100)},
        {"ShiftOnePasses", Key(K::D1, false, true), At(S::Compare), A{}},
        {"ShiftKeypadOnePasses", Key(K::Kp1, false, true), At(S::Compare), A{}},
        {"ShiftTwoSelectsSecond", Key(K::D2, false, true), At(S::Compare), Act(Do::SelectIndex, 1)},
        {"TwoSelectsSecond", Key(K::D2), At(S::Compare), Act(Do::SelectIndex, 1)},
        {"NineSelectsNinth", Key(K::D9), At(S::Compare), Act(Do::SelectIndex, 8)},
        {"KeypadOtherCompare", Key(K::KpOther), At(S::Compare), A{}},
        {"C", Key(K::C), At(S::Compare), Act(Do::ToggleCompareMode)},
        {"GZoomsEyes", Key(K::G), At(S::Compare), Act(Do::ZoomEyes)},
        {"L", Key(K::L), At(S::Compare), Act(Do::ToggleSync)},
        {"BInCompare", Key(K::B), At(S::Compare), A{}},
        {"LeftFitted", Key(K::Left), Selected(2), Act(Do::SelectIndex, 1)},
        {"RightFitted", Key(K::Right), Selected(2), Act(Do::SelectIndex, 3)},
        {"LeftAtFirstStaysInList", Key(K::Left), Selected(0), Act(Do::SelectIndex, -1)},
        {"RightWithoutSelection", Key(K::Right), At(S::Compare), Act(Do::Swallow)},
        {"UpFittedSwallowed", Key(K::Up), Selected(2), Act(Do::Swallow)},
        {"DownFittedSwallowed", Key(K::Down), Selected(2), Act(Do::Swallow)},
        {"LeftZoomedPans", Key(K::Left), Selected(2, true), Pan(80, 0)},
        {"RightZoomedPans", Key(K::Right), Selected(2, true), Pan(-80, 0)},
        {"UpZoomedPans", Key(K::Up), Selected(2, true), Pan(0, 80)},
        {"DownZoomedPans", Key(K::Down), Selected(2, true), Pan(0, -80)},
        // Package.
        {"PackageOne", Key(K::D1), At(S::Package), Act(Do::ChoosePackageKey, 1)},
        {"PackageNine", Key(K::D9), At(S::Package), Act(Do::ChoosePackageKey, 9)},
        {"PackageZero", Key(K::D0), At(S::Package), A{}},
        {"PackageKeypad", Key(K::KpOther), At(S::Package), A{}},
        {"PackageKeypadOne", Key(K::Kp1), At(S::Package), A{}},
        // Review.
        {"BMask", Key(K::B), At(S::Review), Act(Do::SetTab, 2)},
        {"GGuides", Key(K::G), At(S::Review), Act(Do::SetTab, 4)},
        {"BracketOpen", Key(K::BracketOpen), Brush(30), Radius(24)},
        {"BracketClose", Key(K::BracketClose), Brush(24), Radius(30)},
        {"BracketCloseCapped", Key(K::BracketClose), Brush(140), Radius(160)},
        {"BracketOpenFloor", Key(K::BracketOpen), Brush(4.5), Radius(4)},
        {"DigitInReview", Key(K::D2), At(S::Review), A{}},
        // Steps without keys.
        {"GInGroups", Key(K::G), At(S::Groups), A{}},
        {"DigitInWait", Key(K::D1), At(S::Wait), A{}},
        {"DigitInPrint", Key(K::D1), At(S::Print), A{}},
        {"ArrowInPrint", Key(K::Left), At(S::Print), A{}},
        {"OtherKey", Key(K::Other), At(S::Compare), A{}},
    };
}

class KeyMapRows : public ::testing::TestWithParam<Row> {};

TEST_P(KeyMapRows, Decides) {
    const Row& r = GetParam();
    EXPECT_EQ(KeyMap::Decide(r.In, r.Cx), r.Want);
}

// Rows is read when the tests are registered, so a new row needs no other change to be run.
INSTANTIATE_TEST_SUITE_P(All, KeyMapRows, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.Name; });

TEST(KeyMap, BracketSequenceOnTheBrush) {
    KeyMap::Context cx = Brush(24);
    std::vector<double> seen;
    for (int i = 0; i < 3; ++i) {
        // Decide is given the radius through the context, so the result has to be written back
        // before the next press.
        cx.BrushRadius = KeyMap::Decide(Key(K::BracketClose), cx).Value;
        seen.push_back(cx.BrushRadius);
    }
    // These values have exact binary forms, so plain equality holds: 24 * 1.25 = 30, then 37.5,
    // then 46.875.
    EXPECT_EQ(seen, (std::vector<double>{30, 37.5, 46.875}));
    for (int i = 0; i < 3; ++i) cx.BrushRadius = KeyMap::Decide(Key(K::BracketOpen), cx).Value;
    // Three presses the other way divide by 1.25 and lead back through 37.5 and 30 to the start;
    // the comparison allows for rounding in the divisions.
    EXPECT_DOUBLE_EQ(cx.BrushRadius, 24);
}

}  // namespace
}  // namespace selvano

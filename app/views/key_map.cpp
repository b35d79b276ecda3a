/*
 * Turns one key press and a snapshot of the window's state into a single action, reading nothing
 * but its arguments. Decide tries its stages in a fixed order and the first action that is not
 * Pass wins, so the order settles which meaning a key gets. A helper that returns an empty Action
 * leaves the key to whatever has the focus.
 */
#include "app/views/key_map.h"

#include <algorithm>

namespace selvano {

namespace {

using Key = KeyMap::Key;
using Do = KeyMap::Do;
using Action = KeyMap::Action;

Action Act(Do what, int index = 0) { return Action{what, index, 0, 0, 0}; }

Action Ctrl(const KeyMap::Input& in, const KeyMap::Context& cx) {
    switch (in.K) {
        case Key::O: return Act(Do::OpenFolder);
        case Key::N: return Act(Do::NewJob);
        case Key::F: return Act(Do::Archive);
        case Key::Comma: return Act(Do::Settings);
        case Key::Z:
            if (cx.S == KeyMap::Step::Review) return Act(Do::UndoEdit);
            break;
        case Key::P:
            if (cx.S == KeyMap::Step::Print) return Act(cx.NoPrinters ? Do::OutputPdf : Do::OutputPrint);
            break;
        case Key::Right:
            if (cx.MultiPerson) return Act(Do::NextPerson);
            break;
        default: break;
    }
    return {};
}

// A zoomed viewer takes all four arrows for panning: Left gives Dx = 80, Right -80. Otherwise Left
// and Right step through the frames without clamping, so Left on index 0 asks for -1 and the
// receiver has to cope with an index outside the list.
Action Arrow(Key key, const KeyMap::Context& cx) {
    if (cx.ViewerZoomed) {
        const double s = KeyMap::PanStep;
        switch (key) {
            case Key::Left: return Action{Do::PanBy, 0, s, 0, 0};
            case Key::Right: return Action{Do::PanBy, 0, -s, 0, 0};
            case Key::Up: return Action{Do::PanBy, 0, 0, s, 0};
            default: return Action{Do::PanBy, 0, 0, -s, 0};
        }
    }
    if (cx.SelectedIndex >= 0 && key == Key::Left) return Act(Do::SelectIndex, cx.SelectedIndex - 1);
    if (cx.SelectedIndex >= 0 && key == Key::Right) return Act(Do::SelectIndex, cx.SelectedIndex + 1);
    // Up and Down, or no selected frame: the key is consumed so that it does not move the focus.
    return Act(Do::Swallow);
}

Action Compare(const KeyMap::Input& in, const KeyMap::Context& cx) {
    switch (in.K) {
        case Key::D0:
        case Key::Kp0: return Act(Do::ZoomFit);
        case Key::D1:
        case Key::Kp1: return in.Shift ? Action{} : Act(Do::Zoom100);
        case Key::C: return Act(Do::ToggleCompareMode);
        case Key::G: return Act(Do::ZoomEyes);
        case Key::L: return Act(Do::ToggleSync);
        case Key::Left:
        case Key::Right:
        case Key::Up:
        case Key::Down: return Arrow(in.K, cx);
        default: break;
    }
    const int digit = KeyMap::Digit(in.K);
    // 0 and 1 belong to the zoom, so 2 to 9 select indexes 1 to 8; 3 gives index 2.
    if (digit >= 2) return Act(Do::SelectIndex, digit - 1);
    return {};
}

Action Package(const KeyMap::Input& in) {
    const int digit = KeyMap::Digit(in.K);
    if (digit >= 1) return Act(Do::ChoosePackageKey, digit);
    return {};
}

Action Review(const KeyMap::Input& in, const KeyMap::Context& cx) {
    switch (in.K) {
        case Key::B: return Act(Do::SetTab, 2);
        case Key::G: return Act(Do::SetTab, 4);
        case Key::BracketOpen: return Action{Do::SetBrushRadius, 0, 0, 0, KeyMap::SmallerBrush(cx.BrushRadius)};
        case Key::BracketClose: return Action{Do::SetBrushRadius, 0, 0, 0, KeyMap::LargerBrush(cx.BrushRadius)};
        default: return {};
    }
}

}  // namespace

// Relies on D0 to D9 standing in a row in the enum. Keypad digits give -1.
int KeyMap::Digit(Key key) {
    if (key >= Key::D0 && key <= Key::D9) return static_cast<int>(key) - static_cast<int>(Key::D0);
    return -1;
}

// Stepping down, 24 becomes 19.2, while 4.5 would give 3.6 and stops at 4.
double KeyMap::SmallerBrush(double radius) { return std::max(4.0, radius / 1.25); }
double KeyMap::LargerBrush(double radius) { return std::min(160.0, radius * 1.25); }

KeyMap::Action KeyMap::Decide(const Input& in, const Context& cx) {
    // A Ctrl combination without an action falls through to the stages below.
    if (in.Ctrl)
        if (Action a = Ctrl(in, cx); a.Handled()) return a;

    if (in.K == Key::F11) return Act(Do::ToggleCustomerView);
    if (in.K == Key::Esc) return Act(Do::Back);

    // Ctrl combinations, F11 and Esc are decided above this check, so they act even while text is
    // being typed.
    if (cx.TextFocus) return {};
    if (in.K == Key::Enter) return Act(Do::Next);

    switch (cx.S) {
        case Step::Compare: return Compare(in, cx);
        case Step::Package: return Package(in);
        case Step::Review: return Review(in, cx);
        default: return {};
    }
}

}  // namespace selvano

#pragma once

#include <cstdint>

namespace selvano {

// The main window's keyboard map as a plain table: a key press and what the
// window knows at that moment in, the action out. The window's key filter
// reads the context, asks Decide and carries the action out; nothing here
// touches a window or a view model. Stateless; any thread.
struct KeyMap {
    // Keys by their place on the keyboard, not by the character typed.
    enum class Key : std::int32_t {
        Other = 0,
        D0, D1, D2, D3, D4, D5, D6, D7, D8, D9,  // main block digits
        Kp0, Kp1, KpOther,                        // keypad digits
        B, C, F, G, L, N, O, P, Z,                 // the letters the map uses
        OtherLetter,
        Comma,
        BracketOpen,
        BracketClose,
        Enter,
        Esc,
        Left,
        Right,
        Up,
        Down,
        F11,
    };

    // The workflow step, in the view model's numbering.
    enum class Step : std::int32_t { Wait = 0, Groups = 1, Compare = 2, Package = 3, Review = 4, Print = 5 };

    struct Input {
        Key K = Key::Other;
        bool Ctrl = false;
        bool Shift = false;
        bool Alt = false;
        bool Meta = false;
    };

    struct Context {
        Step S = Step::Wait;
        bool TextFocus = false;     // a text box has the keyboard focus
        bool MultiPerson = false;   // a family job
        bool NoPrinters = true;     // the print page's printer list is empty
        bool ViewerZoomed = false;  // the selected frame's viewer exists, has a state and is not fitted
        int SelectedIndex = -1;     // the selected frame's place in Frames, -1 without one
        double BrushRadius = 24;    // the review page's brush radius
    };

    enum class Do : std::int32_t {
        Pass = 0,  // not handled: the key goes on to the focused control
        Swallow,   // handled without effect
        OpenFolder,
        NewJob,
        Archive,
        Settings,
        UndoEdit,
        OutputPdf,
        OutputPrint,
        NextPerson,
        ToggleCustomerView,
        Back,
        Next,
        ZoomFit,
        Zoom100,
        ToggleCompareMode,
        ZoomEyes,
        ToggleSync,
        SelectIndex,       // Index
        PanBy,             // Dx, Dy
        ChoosePackageKey,  // Index: the digit
        SetTab,            // Index
        SetBrushRadius,    // Value
    };

    struct Action {
        Do What = Do::Pass;
        int Index = 0;
        double Dx = 0;
        double Dy = 0;
        double Value = 0;

        bool Handled() const { return What != Do::Pass; }
        bool operator==(const Action&) const = default;
    };

    // The pan step of an arrow key on a zoomed viewer, in device-independent
    // pixels.
    static constexpr double PanStep = 80;

    // The four stages in order: Ctrl combinations, keys that work everywhere,
    // Enter unless a text box has the focus, the keys of the current step.
    static Action Decide(const Input& in, const Context& cx);

    // [ and ]: divided or multiplied by 1.25 within 4..160.
    static double SmallerBrush(double radius);
    static double LargerBrush(double radius);

    // The digit 0-9 of a main-block digit key, else -1.
    static int Digit(Key key);
};

}  // namespace selvano

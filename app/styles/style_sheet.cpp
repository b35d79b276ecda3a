/*
 * Builds the application's Qt style sheet as one string, taking colours and images from two
 * callbacks so that the same rules serve any theme. Widgets writes the general rules and the
 * class-based ones, then Controls appends the standard controls to the same Sheet, and Take hands
 * the text out. The order of the rules matters: a selector with more classes or states wins, and
 * between equals the later rule wins, with a base type such as QWidget counting the same as a
 * derived one. AddClasses and Join are separate helpers for the class lists that the selectors
 * match.
 */
#include "app/styles/style_sheet.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace selvano {

namespace {

// The pattern with each "{}" replaced by the next argument.
std::string F(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // An inserted argument is not scanned again, so braces inside it stay as they are. When
        // the arguments run out, a further "{}" is copied literally; arguments left over are
        // ignored. A single "{" is ordinary text.
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

template <class... A>
std::string F(std::string_view pattern, const A&... args) {
    // The views point into the caller's arguments, temporaries included. That holds because the
    // result is built before the calling expression ends.
    return F(pattern, {std::string_view(args)...});
}

class Sheet {
public:
    // Only a reference is kept, so the colour callback has to outlive the Sheet.
    explicit Sheet(const StyleSheet::ColorOf& color) : color_(color) {}

    // "#aarrggbb" of a theme key, or of a fixed ARGB value.
    std::string C(std::string_view key) const { return Argb(color_(key)); }
    // The bare number is for the image callback, which takes a colour as a value and not as style
    // sheet text.
    std::uint32_t Value(std::string_view key) const { return color_(key); }
    static std::string Argb(std::uint32_t argb) {
        static const char digits[] = "0123456789abcdef";
        std::string out = "#";
        // Goes from the top four bits down to the lowest, which keeps leading zeros: 0x00FFFFFF
        // gives "#00ffffff". Qt reads eight digits with the alpha first.
        for (int shift = 28; shift >= 0; shift -= 4) out += digits[(argb >> shift) & 0xF];
        return out;
    }

    void Rule(std::string_view selector, std::string_view body) {
        // An empty body is accepted and gives a rule that sets nothing. That happens for the
        // image-only rules when no image is available.
        out_ += selector;
        out_ += " { ";
        out_ += body;
        out_ += " }\n";
    }

    // Moves the text out, so it is called once, after the last Rule.
    std::string Take() { return std::move(out_); }

private:
    const StyleSheet::ColorOf& color_;
    std::string out_;
};

// The selector of a widget kind carrying every class named.
std::string Is(std::string_view kind, std::initializer_list<std::string_view> classes) {
    std::string s(kind);
    // The ~= operator matches one whole word of the class list, and each class named must be
    // present. Is("QFrame", {"gate", "red"}) gives QFrame[class~="gate"][class~="red"], which
    // outranks the rule for "gate" alone.
    for (std::string_view c : classes) s += F("[class~=\"{}\"]", c);
    return s;
}


// The standard controls the windows use, drawn completely: their frames,
// every sub-control (arrows, buttons, indicators, handles, tracks) and the
// disabled and focused looks, in the theme's colours.
void Controls(Sheet& s, const StyleSheet::ImageOf& image) {
    // Gives a complete image declaration, or nothing when there is no callback or it returns an
    // empty name. The text can therefore end any body, and the rule still works without its
    // picture.
    auto url = [&](std::string_view shape, std::string_view key) -> std::string {
        const std::string file = image ? image(shape, s.Value(key)) : std::string();
        return file.empty() ? std::string() : F("image: url({});", file);
    };
    // Looked up once here because these colours recur through the whole function.
    const std::string surface = s.C("SvSurface"), surface2 = s.C("SvSurface2"), border = s.C("SvBorder"),
                      ink = s.C("SvInk"), muted = s.C("SvInkMuted"), accent = s.C("SvAccent"),
                      tint = s.C("SvAccentTint"), onAccent = s.C("SvOnAccent");

    // Boxes with a frame.
    const std::string inputs = "QComboBox, QAbstractSpinBox";
    // The 30px minimum plus a 1px border above and below makes a box 32px high, the same as an
    // ordinary button.
    s.Rule(inputs, F("background-color: {}; color: {}; border: 1px solid {}; border-radius: 4px; min-height: 30px; "
                     "padding: 0px 6px; selection-background-color: {}; selection-color: {};",
                     surface, ink, border, tint, ink));
    // These two rules replace only the side padding set above and so have to follow it. The right
    // side keeps text clear of the 20px drop-down part, or of the 22px step buttons in the next
    // rule.
    s.Rule("QComboBox, QDateEdit[calendarPopup=\"true\"]", "padding-left: 4px; padding-right: 22px;");
    s.Rule("QSpinBox, QDoubleSpinBox, QDateEdit[calendarPopup=\"false\"]", "padding-right: 26px;");
    // The outline is switched off because the border colour shows the focus instead, in the next
    // rule.
    s.Rule("QTextEdit, QPlainTextEdit, QAbstractItemView",
           F("background-color: {}; color: {}; border: 1px solid {}; border-radius: 4px; "
             "selection-background-color: {}; selection-color: {}; alternate-background-color: {}; outline: 0px;",
             surface, ink, border, tint, ink, s.C("SvBg")));
    // Only the colour changes, so a box keeps its size when it gains the focus. QLineEdit has its
    // own focus rule in Widgets.
    s.Rule("QComboBox:focus, QAbstractSpinBox:focus, QTextEdit:focus, QPlainTextEdit:focus, QAbstractItemView:focus",
           F("border-color: {};", accent));
    s.Rule("QComboBox:disabled, QAbstractSpinBox:disabled, QLineEdit:disabled, QTextEdit:disabled, "
           "QPlainTextEdit:disabled, QAbstractItemView:disabled",
           F("background-color: {}; color: {};", surface2, muted));

    // The drop-down part of lists and date pickers: a field with a line on its left and an arrow.
    for (std::string_view kind : {"QComboBox", "QDateEdit"}) {
        // Placed from the border edge and centred: 30px inside a 32px box leaves 1px above and
        // below, so the frame of the box stays visible.
        s.Rule(F("{}::drop-down", kind),
               F("subcontrol-origin: border; subcontrol-position: center right; width: 20px; height: 30px; "
                 "border: 0px; border-left: 1px solid {}; background: transparent;",
                 border));
        s.Rule(F("{}::down-arrow", kind), F("width: 10px; height: 10px; {}", url("down", "SvInkMuted")));
        // This rule and the next swap only the picture; the 10px size comes from the rule above.
        // The arrow points up while the list is open.
        s.Rule(F("{}::down-arrow:disabled", kind), url("down", "SvBorder"));
        s.Rule(F("{}::down-arrow:on", kind), url("up", "SvInkMuted"));
    }
    s.Rule("QComboBox QAbstractItemView",
           F("border: 1px solid {}; border-radius: 0px; padding: 2px;", border));
    s.Rule("QComboBox QAbstractItemView::item", "min-height: 26px; padding: 0px 6px;");

    // The step buttons of number and date boxes, one above the other.
    for (const auto& [part, place, corner, shape] :
         {std::array<std::string_view, 4>{"up", "top", "border-top-right-radius", "up"},
          std::array<std::string_view, 4>{"down", "bottom", "border-bottom-right-radius", "down"}}) {
        s.Rule(F("QAbstractSpinBox::{}-button", part),
               F("subcontrol-origin: border; subcontrol-position: {} right; width: 22px; background-color: {}; "
                 "border: 0px; border-left: 1px solid {}; {}: 4px;",
                 place, surface2, border, corner));
        s.Rule(F("QAbstractSpinBox::{}-button:hover", part), F("background-color: {};", tint));
        // The off state is a button at the end of the value range while the box itself is enabled.
        // The rule follows the hover rule, which ranks equally, so such a button doesn't light up
        // under the pointer.
        s.Rule(F("QAbstractSpinBox::{}-button:disabled, QAbstractSpinBox::{}-button:off", part, part),
               F("background-color: {};", surface2));
        s.Rule(F("QAbstractSpinBox::{}-arrow", part), F("width: 8px; height: 8px; {}", url(shape, "SvInk")));
        s.Rule(F("QAbstractSpinBox::{}-arrow:disabled, QAbstractSpinBox::{}-arrow:off", part, part),
               url(shape, "SvBorder"));
    }
    // Draws the line between the two buttons. It must stay after the loop, whose "border: 0px"
    // would otherwise remove it.
    s.Rule("QAbstractSpinBox::up-button", F("border-bottom: 1px solid {};", border));

    // Check boxes and radio buttons.
    s.Rule("QCheckBox, QRadioButton", F("spacing: 8px; color: {}; background: transparent;", ink));
    s.Rule("QCheckBox:disabled, QRadioButton:disabled", F("color: {};", muted));
    s.Rule("QCheckBox::indicator, QRadioButton::indicator",
           F("width: 14px; height: 14px; border: 1px solid {}; background-color: {};", muted, surface));
    s.Rule("QCheckBox::indicator", "border-radius: 4px;");
    // 14px plus a 1px border on both sides is 16px across, so a radius of 8px makes a full circle.
    s.Rule("QRadioButton::indicator", "border-radius: 8px;");
    s.Rule("QCheckBox::indicator:hover, QRadioButton::indicator:hover, QCheckBox::indicator:focus, "
           "QRadioButton::indicator:focus",
           F("border-color: {};", accent));
    s.Rule("QCheckBox::indicator:checked",
           F("background-color: {}; border-color: {}; {}", accent, accent, url("check", "SvOnAccent")));
    // A radio's mark: an accent ring round an accent dot on the ground, so a
    // light accent (the dark theme's) still reads as chosen, not as a disc.
    s.Rule("QRadioButton::indicator:checked",
           F("border-color: {}; background-color: {}; {}", accent, surface, url("dot", "SvAccent")));
    // Ranks equally with the checked rules and follows them, so a disabled box loses its accent
    // fill even when it is checked.
    s.Rule("QCheckBox::indicator:disabled, QRadioButton::indicator:disabled",
           F("background-color: {}; border-color: {};", surface2, border));
    // Changes the mark alone; the ground and frame of a checked, disabled box come from the rule
    // above.
    s.Rule("QCheckBox::indicator:checked:disabled", url("check", "SvInkMuted"));
    s.Rule("QRadioButton::indicator:checked:disabled",
           F("border-color: {}; background-color: {}; {}", border, surface2, url("dot", "SvInkMuted")));

    // Sliders: the filled track in the accent, the rest in the border colour, a ringed knob.
    s.Rule("QSlider", "background: transparent; min-height: 20px;");
    s.Rule("QSlider::groove:horizontal", F("height: 4px; border-radius: 2px; background: {};", border));
    s.Rule("QSlider::sub-page:horizontal", F("border-radius: 2px; background: {};", accent));
    s.Rule("QSlider::add-page:horizontal", F("border-radius: 2px; background: {};", border));
    s.Rule("QSlider::groove:vertical", F("width: 4px; border-radius: 2px; background: {};", border));
    // The parts swap roles here: a vertical slider normally has its minimum at the bottom, so the
    // filled stretch lies below the knob, and that is the add-page.
    s.Rule("QSlider::add-page:vertical", F("border-radius: 2px; background: {};", accent));
    s.Rule("QSlider::sub-page:vertical", F("border-radius: 2px; background: {};", border));
    // 12px plus a 2px border on both sides is 16px, hence the 8px radius for a round knob.
    s.Rule("QSlider::handle", F("width: 12px; height: 12px; border-radius: 8px; border: 2px solid {}; "
                                "background-color: {};",
                                accent, surface));
    // The knob is kept inside the groove unless a negative margin lets it out. A 16px knob on a
    // 4px groove needs (16 - 4) / 2 = 6px on each side, so the size of either one cannot change
    // alone.
    s.Rule("QSlider::handle:horizontal", "margin: -6px 0px;");
    s.Rule("QSlider::handle:vertical", "margin: 0px -6px;");
    s.Rule("QSlider::handle:hover, QSlider::handle:focus", F("background-color: {};", tint));
    s.Rule("QSlider::sub-page:horizontal:disabled, QSlider::add-page:vertical:disabled",
           F("background: {};", muted));
    s.Rule("QSlider::handle:disabled", F("border-color: {}; background-color: {};", muted, surface2));

    // Scroll bars: a thin track and a rounded handle, no step buttons.
    s.Rule("QScrollBar", "background: transparent; border: 0px; margin: 0px;");
    s.Rule("QScrollBar:vertical", "width: 12px;");
    s.Rule("QScrollBar:horizontal", "height: 12px;");
    // The 2px margins leave 8px of the 12px bar, and a radius of 4px rounds the ends fully.
    s.Rule("QScrollBar::handle", F("background-color: {}; border-radius: 4px; margin: 2px;", border));
    // Stops the handle from shrinking to a sliver when the content is very long.
    s.Rule("QScrollBar::handle:vertical", "min-height: 28px;");
    s.Rule("QScrollBar::handle:horizontal", "min-width: 28px;");
    s.Rule("QScrollBar::handle:hover", F("background-color: {};", muted));
    // Zero size removes the step buttons and also the space they would take from the track.
    s.Rule("QScrollBar::add-line, QScrollBar::sub-line", "width: 0px; height: 0px; border: 0px; background: none;");
    s.Rule("QScrollBar::add-page, QScrollBar::sub-page", "background: none;");
    s.Rule("QAbstractScrollArea::corner", "background: transparent; border: 0px;");

    // Rows of lists and tables, their headers.
    s.Rule("QAbstractItemView::item", "padding: 4px 8px; border: 0px;");
    s.Rule("QListWidget::item", "padding: 6px 8px;");
    s.Rule("QAbstractItemView::item:hover", F("background-color: {}; color: {};", surface2, ink));
    // Follows the hover rule so that a selected row keeps its tint under the pointer.
    s.Rule("QAbstractItemView::item:selected", F("background-color: {}; color: {};", tint, ink));
    s.Rule("QAbstractItemView::item:disabled", F("color: {};", muted));
    s.Rule("QTableView", F("gridline-color: {};", border));
    s.Rule("QHeaderView", F("background-color: {}; border: 0px;", surface2));
    // Lines are drawn at the bottom and right only, so neighbouring sections share one line and
    // don't show a double one.
    s.Rule("QHeaderView::section", F("background-color: {}; color: {}; border: 0px; border-bottom: 1px solid {}; "
                                     "border-right: 1px solid {}; padding: 4px 8px; font-size: 12px; font-weight: 600;",
                                     surface2, muted, border, border));
    s.Rule("QTableCornerButton::section", F("background-color: {}; border: 0px; border-bottom: 1px solid {};",
                                            surface2, border));

    // Tabs: a line under the chosen one.
    s.Rule("QTabWidget::pane", F("background-color: {}; border: 1px solid {}; border-radius: 8px; top: -1px;",
                                 surface, border));
    s.Rule("QTabBar", "background: transparent;");
    // The transparent 2px line reserves the space of the marker. Selecting a tab then only colours
    // it, and the text doesn't move.
    s.Rule("QTabBar::tab", F("background: transparent; color: {}; border: 0px; border-bottom: 2px solid transparent; "
                             "padding: 6px 14px; margin-right: 2px; font-weight: 500;",
                             muted));
    s.Rule("QTabBar::tab:hover", F("color: {};", ink));
    s.Rule("QTabBar::tab:selected", F("color: {}; border-bottom-color: {};", ink, accent));
    s.Rule("QTabBar::tab:disabled", F("color: {};", border));
    s.Rule("QTabBar::tab:selected:focus", F("background-color: {};", tint));

    // Group boxes: a framed surface with its title above the frame.
    s.Rule("QGroupBox", F("background-color: {}; border: 1px solid {}; border-radius: 8px; margin-top: 22px; "
                          "padding: 10px 8px 8px 8px; font-weight: 600;",
                          surface, border));
    s.Rule("QGroupBox::title", F("subcontrol-origin: margin; subcontrol-position: top left; left: 4px; top: 0px; "
                                 "padding: 0px 4px; color: {}; background: transparent;",
                                 muted));
    s.Rule("QGroupBox:disabled", F("color: {};", muted));

    // The popups of the kit: tool tips and the calendar of the date pickers.
    // Sheet previews are white paper: they lie on the canvas colour.
    s.Rule("QLabel#preview", F("background-color: {}; border-radius: 4px; padding: 6px;", s.C("SvCanvas")));
    s.Rule("QToolTip", F("background-color: {}; color: {}; border: 1px solid {}; padding: 4px 6px;", surface, ink,
                         border));
    // This is the name Qt itself gives to the bar with the month and year, so it has to be spelled
    // exactly so.
    s.Rule("QCalendarWidget QWidget#qt_calendar_navigationbar", F("background-color: {};", surface2));
    s.Rule("QCalendarWidget QToolButton", F("color: {}; background: transparent; border: 0px; padding: 4px 8px;", ink));
    s.Rule("QCalendarWidget QToolButton::menu-indicator", "width: 0px; image: none;");
    // Days use the strong accent in place of the light tint that other views select with, so the
    // text colour has to change along with it.
    s.Rule("QCalendarWidget QAbstractItemView:enabled", F("selection-background-color: {}; selection-color: {};",
                                                         accent, onAccent));
    s.Rule("QCalendarWidget QAbstractItemView:disabled", F("color: {};", border));
}

}  // namespace

std::string StyleSheet::Widgets(const ColorOf& color, const ImageOf& image) {
    // The colour callback is called without a check and must be set, whereas the image callback
    // may be empty.
    Sheet s(color);
    const std::string label = "QLabel";
    const std::string box = "QFrame";
    const std::string button = "QPushButton";
    // Full transparency keeps a border's width in the layout while drawing nothing.
    const std::string transparent = Sheet::Argb(0x00FFFFFF);

    // Window: background on the windows only, so labels stay transparent.
    s.Rule(F("QDialog, QMainWindow, QWidget[{}=\"true\"]", WindowProperty),
           F("background-color: {};", s.C("SvBg")));
    // QWidget matches every widget, labels inside buttons included, and ranks equally with any
    // other single type. It has to stay ahead of those rules: the 13px of QMenuBar wins only
    // because it comes later.
    s.Rule("QWidget", F("color: {}; font-size: 14px;", s.C("SvInk")));
    // Text classes.
    s.Rule(Is(label, {"cap"}), F("font-size: 12px; color: {};", s.C("SvInkMuted")));
    s.Rule(Is(label, {"lbl"}), F("font-size: 12px; font-weight: 600; color: {};", s.C("SvInkMuted")));
    s.Rule(Is(label, {"h"}), "font-size: 16px; font-weight: 600;");
    s.Rule(Is(label, {"title"}), "font-size: 20px; font-weight: 600;");
    // No font-feature switch in the style sheet: a face with tabular figures.
    s.Rule(Is(label, {"num"}), "font-family: \"DejaVu Sans\";");
    // Borders.
    s.Rule(Is(box, {"panel"}),
           F("background-color: {}; border: 1px solid {}; border-radius: 8px;", s.C("SvSurface"), s.C("SvBorder")));
    // The width is 0, so no line shows, but the style and colour are already set for a side that
    // is given a width.
    s.Rule(Is(box, {"bar"}),
           F("background-color: {}; border: 0px solid {};", s.C("SvSurface"), s.C("SvBorder")));
    s.Rule(Is(box, {"kbd"}), F("background-color: {}; border: 1px solid {}; border-radius: 4px; "
                                         "padding: 0px 5px; min-height: 16px;",
                                         s.C("SvSurface2"), s.C("SvBorder")));
    s.Rule(Is(box, {"kbd"}) + " > QLabel",
           F("font-size: 11px; font-weight: 600; color: {};", s.C("SvInkMuted")));
    // A key badge on a primary button lies on the accent colour, so it uses translucent white:
    // alpha 0x33 is 20 percent for the ground and 0x55 about 33 percent for the frame.
    s.Rule(Is(button, {"primary"}) + " " + Is(box, {"kbd"}),
           F("background-color: {}; border-color: {};", Sheet::Argb(0x33FFFFFF), Sheet::Argb(0x55FFFFFF)));
    // The label of the badge sits one level deeper than the button's own label, so the child rule
    // for primary buttons further down doesn't reach it.
    s.Rule(Is(button, {"primary"}) + " " + Is(box, {"kbd"}) + " > QLabel",
           F("color: {};", s.C("SvOnAccent")));
    // Level badges; without a level class they stay transparent.
    s.Rule(Is(box, {"gate"}), F("border: 1px solid {}; background-color: {}; border-radius: 10px; "
                                          "padding: 1px 8px; min-height: 16px;",
                                          transparent, transparent));
    s.Rule(Is(box, {"gate"}) + " > QLabel", "font-size: 12px; font-weight: 600;");
    // Holds theme keys, not colours; they are looked up in the loop. Grey is the one level whose
    // line and text use different keys.
    const struct {
        std::string_view Level, Back, Line, Ink;
    } levels[] = {
        {"green", "SvGreenTint", "SvGreen", "SvGreen"},
        {"yellow", "SvYellowTint", "SvYellow", "SvYellow"},
        {"red", "SvRedTint", "SvRed", "SvRed"},
        {"grey", "SvSurface2", "SvBorder", "SvInkMuted"},
    };
    for (const auto& l : levels) {
        // Naming both classes makes this outrank the transparent "gate" rule wherever it stands.
        s.Rule(Is(box, {"gate", l.Level}),
               F("background-color: {}; border-color: {};", s.C(l.Back), s.C(l.Line)));
        s.Rule(Is(box, {"gate", l.Level}) + " > QLabel", F("color: {};", s.C(l.Ink)));
    }
    // Buttons. Heights count the border: 32, 28 and 44 in all.
    s.Rule(button, F("min-height: 30px; padding: 0px 14px; border-radius: 8px; background-color: {}; "
                               "border: 1px solid {}; font-weight: 500; color: {};",
                               s.C("SvSurface"), s.C("SvBorder"), s.C("SvInk")));
    s.Rule(button + ":hover", F("background-color: {};", s.C("SvSurface2")));
    // Minimum and maximum are equal, which fixes the height. The width still follows the text.
    s.Rule(Is(button, {"sm"}), "min-height: 26px; max-height: 26px; padding: 0px 10px; font-size: 13px;");
    s.Rule(Is(button, {"quiet"}), F("background-color: {}; border-color: {};", transparent, transparent));
    // Needed because the quiet rule ranks equally with the general hover rule and comes after it,
    // which would leave a quiet button with no hover effect.
    s.Rule(Is(button, {"quiet"}) + ":hover", F("background-color: {};", s.C("SvSurface2")));
    // Also equal to the general hover rule and later, so a button that is on keeps its tint under
    // the pointer.
    s.Rule(Is(button, {"on"}), F("background-color: {}; border-color: {};", s.C("SvAccentTint"), s.C("SvAccent")));
    s.Rule(Is(button, {"primary"}),
           F("min-height: 42px; padding: 0px 20px; font-weight: 600; background-color: {}; "
                       "border-color: {}; color: {};",
                       s.C("SvAccent"), s.C("SvAccent"), s.C("SvOnAccent")));
    s.Rule(Is(button, {"primary"}) + ":hover",
           F("background-color: {}; border-color: {}; color: {};", s.C("SvAccentHover"),
                       s.C("SvAccentHover"), s.C("SvOnAccent")));
    // Has to follow the primary hover rule, its equal in rank, so that the disabled look wins when
    // both states apply.
    s.Rule(Is(button, {"primary"}) + ":disabled",
           F("background-color: {}; border-color: {}; color: {};", s.C("SvSurface2"), s.C("SvBorder"),
                       s.C("SvInkMuted")));
    s.Rule(Is(button, {"danger"}), F("color: {};", s.C("SvRed")));
    // The text of a button that also shows a key badge is a label of its own.
    s.Rule(button + " > QLabel", "font-weight: 500;");
    s.Rule(Is(button, {"sm"}) + " > QLabel", "font-size: 13px;");
    // The QWidget rule colours this label directly, so the red of the button's own text doesn't
    // reach it and is repeated here.
    s.Rule(Is(button, {"danger"}) + " > QLabel", F("color: {};", s.C("SvRed")));
    s.Rule(Is(button, {"primary"}) + " > QLabel", F("font-weight: 600; color: {};", s.C("SvOnAccent")));
    // A label is disabled together with its button, which lets it match the button's muted text.
    s.Rule(Is(button, {"primary"}) + " > QLabel:disabled", F("color: {};", s.C("SvInkMuted")));
    // Cards and chips.
    s.Rule(Is(box, {"card"}),
           F("background-color: {}; border: 1px solid {}; border-radius: 8px;", s.C("SvSurface"), s.C("SvBorder")));
    // "sel" changes only the frame and "selTint" only the ground, so a card can carry either or
    // both.
    s.Rule(Is(box, {"card", "sel"}), F("border: 2px solid {};", s.C("SvAccent")));
    s.Rule(Is(box, {"card", "selTint"}), F("background-color: {};", s.C("SvAccentTint")));
    s.Rule(Is(box, {"chip"}), F("background-color: {}; border: 1px solid {}; border-radius: 12px; "
                                          "padding: 3px 10px;",
                                          s.C("SvSurface"), s.C("SvBorder")));
    s.Rule(Is(box, {"chip", "sel"}), F("background-color: {}; border-color: {};", s.C("SvAccentTint"), s.C("SvAccent")));
    // Fixed at 18px plus a 2px border on both sides, 22px in all, so the 11px radius draws a
    // circle.
    s.Rule(Is(box, {"stepn"}), F("min-width: 18px; max-width: 18px; min-height: 18px; max-height: 18px; "
                                           "border-radius: 11px; border: 2px solid {};",
                                           s.C("SvBorder")));
    // Standard controls.
    s.Rule("QMenuBar", F("min-height: 28px; max-height: 28px; background-color: {}; font-size: 13px;",
                                   s.C("SvSurface")));
    s.Rule("QMenuBar::item", "padding: 2px 8px; background: transparent;");
    s.Rule("QMenu", F("background-color: {}; border: 1px solid {};", s.C("SvSurface"), s.C("SvBorder")));
    s.Rule("QMenu::item:selected", F("background-color: {};", s.C("SvAccentTint")));
    s.Rule("QLineEdit", F("border-radius: 4px; min-height: 30px; border: 1px solid {}; "
                                    "background-color: {}; padding: 0px 6px;",
                                    s.C("SvBorder"), s.C("SvSurface")));
    s.Rule("QLineEdit:focus", F("border-color: {};", s.C("SvAccent")));
    s.Rule("QProgressBar", F("border: 1px solid {}; border-radius: 4px; background-color: {}; "
                                       "text-align: center;",
                                       s.C("SvBorder"), s.C("SvSurface2")));
    s.Rule("QProgressBar::chunk", F("background-color: {};", s.C("SvAccent")));
    // Appended to the same Sheet after the QWidget rule, so the single-type rules in Controls
    // override its colour and font size.
    Controls(s, image);
    return s.Take();
}

// Takes the list by value and returns the changed copy. Existing entries stay in order, and new
// words go to the end once each: {"card"} with "card  sel" gives {"card", "sel"}, the double space
// yielding an empty piece that is skipped.
std::vector<std::string> StyleSheet::AddClasses(std::vector<std::string> list, std::string_view classes) {
    std::size_t at = 0;
    while (at <= classes.size()) {
        // Without a further space, find gives npos and min turns it into the end of the text. Then
        // at becomes size + 1 and the loop ends; an empty string makes one pass and adds nothing.
        const std::size_t end = std::min(classes.find(' ', at), classes.size());
        const std::string piece(classes.substr(at, end - at));
        if (!piece.empty() && std::find(list.begin(), list.end(), piece) == list.end()) list.push_back(piece);
        at = end + 1;
    }
    return list;
}

// The counterpart of AddClasses: {"card", "sel"} becomes "card sel", and an empty list gives an
// empty string.
std::string StyleSheet::Join(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& c : list) {
        if (!out.empty()) out += ' ';
        out += c;
    }
    return out;
}

}  // namespace selvano

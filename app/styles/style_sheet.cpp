#include "app/styles/style_sheet.h"

#include <algorithm>
#include <initializer_list>

namespace selvano {

namespace {

// The pattern with each "{}" replaced by the next argument.
std::string F(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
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
    return F(pattern, {std::string_view(args)...});
}

class Sheet {
public:
    explicit Sheet(const StyleSheet::ColorOf& color) : color_(color) {}

    // "rgba(r, g, b, a)" of a theme key, or of a fixed ARGB value.
    std::string C(std::string_view key) const { return Rgba(color_(key)); }
    static std::string Rgba(std::uint32_t argb) {
        return F("rgba({}, {}, {}, {})", std::to_string((argb >> 16) & 0xFF), std::to_string((argb >> 8) & 0xFF),
                 std::to_string(argb & 0xFF), std::to_string(argb >> 24));
    }

    void Rule(std::string_view selector, std::string_view body) {
        out_ += selector;
        out_ += " { ";
        out_ += body;
        out_ += " }\n";
    }

    std::string Take() { return std::move(out_); }

private:
    const StyleSheet::ColorOf& color_;
    std::string out_;
};

// The selector of a widget kind carrying every class named.
std::string Is(std::string_view kind, std::initializer_list<std::string_view> classes) {
    std::string s(kind);
    for (std::string_view c : classes) s += F("[class~=\"{}\"]", c);
    return s;
}

}  // namespace

std::string StyleSheet::Widgets(const ColorOf& color) {
    Sheet s(color);
    const std::string label = "QLabel";
    const std::string box = "QFrame";
    const std::string button = "QPushButton";
    const std::string transparent = Sheet::Rgba(0x00FFFFFF);

    // Window: background on the windows only, so labels stay transparent.
    s.Rule(F("QDialog, QMainWindow, QWidget[{}=\"true\"]", WindowProperty),
           F("background-color: {};", s.C("SvBg")));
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
    s.Rule(Is(box, {"bar"}),
           F("background-color: {}; border: 0px solid {};", s.C("SvSurface"), s.C("SvBorder")));
    s.Rule(Is(box, {"kbd"}), F("background-color: {}; border: 1px solid {}; border-radius: 4px; "
                                         "padding: 0px 5px; min-height: 16px;",
                                         s.C("SvSurface2"), s.C("SvBorder")));
    s.Rule(Is(box, {"kbd"}) + " > QLabel",
           F("font-size: 11px; font-weight: 600; color: {};", s.C("SvInkMuted")));
    s.Rule(Is(button, {"primary"}) + " " + Is(box, {"kbd"}),
           F("background-color: {}; border-color: {};", Sheet::Rgba(0x33FFFFFF), Sheet::Rgba(0x55FFFFFF)));
    s.Rule(Is(button, {"primary"}) + " " + Is(box, {"kbd"}) + " > QLabel",
           F("color: {};", s.C("SvOnAccent")));
    // Level badges; without a level class they stay transparent.
    s.Rule(Is(box, {"gate"}), F("border: 1px solid {}; background-color: {}; border-radius: 10px; "
                                          "padding: 1px 8px; min-height: 16px;",
                                          transparent, transparent));
    s.Rule(Is(box, {"gate"}) + " > QLabel", "font-size: 12px; font-weight: 600;");
    const struct {
        std::string_view Level, Back, Line, Ink;
    } levels[] = {
        {"green", "SvGreenTint", "SvGreen", "SvGreen"},
        {"yellow", "SvYellowTint", "SvYellow", "SvYellow"},
        {"red", "SvRedTint", "SvRed", "SvRed"},
        {"grey", "SvSurface2", "SvBorder", "SvInkMuted"},
    };
    for (const auto& l : levels) {
        s.Rule(Is(box, {"gate", l.Level}),
               F("background-color: {}; border-color: {};", s.C(l.Back), s.C(l.Line)));
        s.Rule(Is(box, {"gate", l.Level}) + " > QLabel", F("color: {};", s.C(l.Ink)));
    }
    // Buttons. Heights count the border: 32, 28 and 44 in all.
    s.Rule(button, F("min-height: 30px; padding: 0px 14px; border-radius: 8px; background-color: {}; "
                               "border: 1px solid {}; font-weight: 500; color: {};",
                               s.C("SvSurface"), s.C("SvBorder"), s.C("SvInk")));
    s.Rule(button + ":hover", F("background-color: {};", s.C("SvSurface2")));
    s.Rule(Is(button, {"sm"}), "min-height: 26px; max-height: 26px; padding: 0px 10px; font-size: 13px;");
    s.Rule(Is(button, {"quiet"}), F("background-color: {}; border-color: {};", transparent, transparent));
    s.Rule(Is(button, {"quiet"}) + ":hover", F("background-color: {};", s.C("SvSurface2")));
    s.Rule(Is(button, {"on"}), F("background-color: {}; border-color: {};", s.C("SvAccentTint"), s.C("SvAccent")));
    s.Rule(Is(button, {"primary"}),
           F("min-height: 42px; padding: 0px 20px; font-weight: 600; background-color: {}; "
                       "border-color: {}; color: {};",
                       s.C("SvAccent"), s.C("SvAccent"), s.C("SvOnAccent")));
    s.Rule(Is(button, {"primary"}) + ":hover",
           F("background-color: {}; border-color: {}; color: {};", s.C("SvAccentHover"),
                       s.C("SvAccentHover"), s.C("SvOnAccent")));
    s.Rule(Is(button, {"primary"}) + ":disabled",
           F("background-color: {}; border-color: {}; color: {};", s.C("SvSurface2"), s.C("SvBorder"),
                       s.C("SvInkMuted")));
    s.Rule(Is(button, {"danger"}), F("color: {};", s.C("SvRed")));
    // The text of a button that also shows a key badge is a label of its own.
    s.Rule(button + " > QLabel", "font-weight: 500;");
    s.Rule(Is(button, {"sm"}) + " > QLabel", "font-size: 13px;");
    s.Rule(Is(button, {"danger"}) + " > QLabel", F("color: {};", s.C("SvRed")));
    s.Rule(Is(button, {"primary"}) + " > QLabel", F("font-weight: 600; color: {};", s.C("SvOnAccent")));
    s.Rule(Is(button, {"primary"}) + " > QLabel:disabled", F("color: {};", s.C("SvInkMuted")));
    // Cards and chips.
    s.Rule(Is(box, {"card"}),
           F("background-color: {}; border: 1px solid {}; border-radius: 8px;", s.C("SvSurface"), s.C("SvBorder")));
    s.Rule(Is(box, {"card", "sel"}), F("border: 2px solid {};", s.C("SvAccent")));
    s.Rule(Is(box, {"card", "selTint"}), F("background-color: {};", s.C("SvAccentTint")));
    s.Rule(Is(box, {"chip"}), F("background-color: {}; border: 1px solid {}; border-radius: 12px; "
                                          "padding: 3px 10px;",
                                          s.C("SvSurface"), s.C("SvBorder")));
    s.Rule(Is(box, {"chip", "sel"}), F("background-color: {}; border-color: {};", s.C("SvAccentTint"), s.C("SvAccent")));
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
    // Controls the sheet leaves to the toolkit get the theme's ground and
    // ink, so they stay legible in the dark variant.
    s.Rule("QComboBox, QSpinBox, QDoubleSpinBox, QTextEdit, QPlainTextEdit, QTableView, QListView, QTreeView",
           F("background-color: {}; border: 1px solid {}; border-radius: 4px; selection-background-color: {}; "
             "selection-color: {};",
             s.C("SvSurface"), s.C("SvBorder"), s.C("SvAccentTint"), s.C("SvInk")));
    s.Rule("QHeaderView::section", F("background-color: {}; color: {}; border: 0px; border-bottom: 1px solid {}; "
                                     "padding: 2px 6px;",
                                     s.C("SvSurface2"), s.C("SvInkMuted"), s.C("SvBorder")));
    s.Rule("QGroupBox", F("background-color: {}; border: 1px solid {}; border-radius: 8px;", s.C("SvSurface"),
                          s.C("SvBorder")));
    return s.Take();
}

std::vector<std::string> StyleSheet::AddClasses(std::vector<std::string> list, std::string_view classes) {
    std::size_t at = 0;
    while (at <= classes.size()) {
        const std::size_t end = std::min(classes.find(' ', at), classes.size());
        const std::string piece(classes.substr(at, end - at));
        if (!piece.empty() && std::find(list.begin(), list.end(), piece) == list.end()) list.push_back(piece);
        at = end + 1;
    }
    return list;
}

std::string StyleSheet::Join(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& c : list) {
        if (!out.empty()) out += ' ';
        out += c;
    }
    return out;
}

}  // namespace selvano

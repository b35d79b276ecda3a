/*
 * Derives the canvas mode and the display texts of the edit controls from the raw values. Nothing
 * is cached: each getter computes from the current property, and the notify signals in the header
 * make the views ask again.
 */
#include "app/viewmodels/review_vm.h"

#include "app/services/fmt.h"

namespace selvano {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// "otomatik" at 0, else the word of the side and the value in hundredths.
QString Signed(double value, const char* plus, const char* minus) {
    // Only exact zero counts as automatic; a tiny value left by a slider shows its side.
    if (value == 0) return QStringLiteral("otomatik");
    // With "sıcak " as plus, 0.12 gives "sıcak +12". The negative side adds only a space, since
    // the number brings its own minus sign.
    return (value > 0 ? QString::fromUtf8(plus) + QStringLiteral("+") : QString::fromUtf8(minus) + QStringLiteral(" ")) +
           Q(Fmt::Dec(value * 100, 0));
}

}  // namespace

int ReviewVM::Mode() const {
    switch (m_TabIndex) {
        case 2: return static_cast<int>(EditMode::Brush);
        // On this tab the canvas edits spots only while SpotMode is on.
        case 3: return static_cast<int>(m_SpotMode ? EditMode::Spot : EditMode::View);
        case 4: return static_cast<int>(EditMode::Guides);
        default: return static_cast<int>(EditMode::View);
    }
}

QString ReviewVM::TemperatureText() const { return Signed(m_Temperature, "sıcak ", "soğuk"); }
QString ReviewVM::TintText() const { return Signed(m_Tint, "macenta ", "yeşil"); }

QString ReviewVM::ExposureText() const {
    // The plus is added by hand, also for zero; a minus comes with the number.
    return (m_Exposure >= 0 ? QStringLiteral("+") : QString()) + Q(Fmt::Dec(m_Exposure, 2)) + QStringLiteral(" EV");
}

QString ReviewVM::ContrastText() const {
    return (m_Contrast >= 0 ? QStringLiteral("+") : QString()) + Q(Fmt::Dec(m_Contrast * 100, 0));
}

QString ReviewVM::SharpenText() const { return QStringLiteral("×") + Q(Fmt::Dec(m_Sharpen, 2)); }
// The percent sign goes first, as Turkish writes it: 0.25 gives "%25".
QString ReviewVM::SkinText() const { return QStringLiteral("%") + Q(Fmt::Dec(m_SkinSmooth * 100, 0)); }
QString ReviewVM::BrushText() const { return Q(Fmt::Int(m_BrushRadius)) + QStringLiteral(" px"); }

QString ReviewVM::RetouchNote() const {
    return m_IsBiometric ? QStringLiteral("Biyometrik ürün: yalnız leke giderme, hafif cilt yumuşatma (≤ %30) ve "
                                          "netleştirme. Yüz özelliği sentezi (göz açma, ağız kapatma, tebessüm) yoktur.")
                         : QStringLiteral("Serbest ürün: cilt yumuşatma ve leke serbest.");
}

}  // namespace selvano

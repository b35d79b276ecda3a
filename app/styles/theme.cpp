#include "app/styles/theme.h"

namespace selvano {

namespace {

Theme* current = nullptr;

QString Css(const QColor& color) { return color.name(QColor::HexArgb); }

}  // namespace

Theme::Theme(ThemeVariant variant, QObject* parent) : QObject(parent), variant_(variant) {}

Theme* Theme::Current() { return current; }
void Theme::SetCurrent(Theme* theme) { current = theme; }

QColor Theme::ToQColor(std::uint32_t argb) {
    return QColor::fromRgba(static_cast<QRgb>(argb));
}

void Theme::SetVariant(ThemeVariant variant) {
    if (variant == variant_) return;
    variant_ = variant;
    for (auto& [key, brush] : brushes_)
        brush->setColor(*Color(key.substr(0, key.size() - 5)));
    if (qml_) FillQml();
    emit Changed();
}

std::optional<QColor> Theme::Color(const std::string& key) const {
    const ThemeColor* c = ThemeTable::Find(key);
    if (!c) return std::nullopt;
    return ToQColor(c->In(variant_));
}

const QBrush* Theme::Brush(const std::string& brushKey) {
    if (auto it = brushes_.find(brushKey); it != brushes_.end()) return it->second.get();
    constexpr std::string_view suffix = "Brush";
    if (!brushKey.ends_with(suffix)) return nullptr;
    const std::string key = brushKey.substr(0, brushKey.size() - suffix.size());
    const ThemeColor* c = ThemeTable::Find(key);
    if (!c || c == &ThemeTable::Colors().back()) return nullptr;
    auto brush = std::make_unique<QBrush>(ToQColor(c->In(variant_)), Qt::SolidPattern);
    return brushes_.emplace(brushKey, std::move(brush)).first->second.get();
}

QQmlPropertyMap* Theme::Qml() {
    if (!qml_) {
        qml_ = new QQmlPropertyMap(this);
        FillQml();
    }
    return qml_;
}

void Theme::FillQml() {
    const auto& colors = ThemeTable::Colors();
    for (std::size_t i = 0; i < colors.size(); ++i) {
        const QString key = QString::fromUtf8(colors[i].Key.data(), static_cast<qsizetype>(colors[i].Key.size()));
        const QColor color = ToQColor(colors[i].In(variant_));
        qml_->insert(key, color);
        if (i < ThemeTable::BrushCount) qml_->insert(key + QStringLiteral("Brush"), color);
    }
    qml_->insert(QStringLiteral("Dark"), IsDark());
    qml_->insert(QStringLiteral("ControlCornerRadius"), ControlCornerRadius());
    qml_->insert(QStringLiteral("ControlContentThemeFontSize"), ControlContentThemeFontSize());
}

QString Theme::StyleSheet() const {
    auto c = [&](const char* key) { return Css(*Color(key)); };
    const QString radius = QString::number(ControlCornerRadius());
    QString css;
    css += QStringLiteral("QWidget { background: %1; color: %2; font-size: %3px; }\n")
               .arg(c("SvBg"), c("SvInk"), QString::number(ControlContentThemeFontSize()));
    css += QStringLiteral("QFrame[panel=\"true\"], QGroupBox { background: %1; border: 1px solid %2; border-radius: %3px; }\n")
               .arg(c("SvSurface"), c("SvBorder"), radius);
    css += QStringLiteral("QLineEdit, QComboBox, QSpinBox, QTextEdit, QPlainTextEdit, QTableView, QListView, QTreeView "
                          "{ background: %1; color: %2; border: 1px solid %3; border-radius: %4px; "
                          "selection-background-color: %5; selection-color: %2; }\n")
               .arg(c("SvSurface"), c("SvInk"), c("SvBorder"), radius, c("SvAccentTint"));
    css += QStringLiteral("QHeaderView::section { background: %1; color: %2; border: 0; border-bottom: 1px solid %3; }\n")
               .arg(c("SvSurface2"), c("SvInkMuted"), c("SvBorder"));
    css += QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: %4px; padding: 6px 14px; }\n")
               .arg(c("SvSurface"), c("SvInk"), c("SvBorder"), radius);
    css += QStringLiteral("QPushButton:disabled { background: %1; color: %2; }\n").arg(c("SvSurface2"), c("SvInkMuted"));
    css += QStringLiteral("QPushButton[primary=\"true\"] { background: %1; color: %2; border: 0; }\n")
               .arg(c("SvAccent"), c("SvOnAccent"));
    css += QStringLiteral("QPushButton[primary=\"true\"]:hover { background: %1; }\n").arg(c("SvAccentHover"));
    css += QStringLiteral("QPushButton[danger=\"true\"] { background: %1; color: %2; border: 0; }\n")
               .arg(c("SvRed"), c("SvOnAccent"));
    css += QStringLiteral("QLabel[muted=\"true\"] { color: %1; }\n").arg(c("SvInkMuted"));
    css += QStringLiteral("QLabel[level=\"green\"] { color: %1; } QLabel[level=\"yellow\"] { color: %2; } "
                          "QLabel[level=\"red\"] { color: %3; }\n")
               .arg(c("SvGreen"), c("SvYellow"), c("SvRed"));
    return css;
}

}  // namespace selvano

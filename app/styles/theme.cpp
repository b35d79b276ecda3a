#include "app/styles/theme.h"

#include "app/styles/style_sheet.h"

namespace selvano {

namespace {

Theme* current = nullptr;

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
    return QString::fromStdString(
        selvano::StyleSheet::Widgets([this](std::string_view key) {
            const ThemeColor* c = ThemeTable::Find(key);
            return c ? c->In(variant_) : 0xFF808080u;
        }));
}

}  // namespace selvano

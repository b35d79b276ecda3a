/*
 * Keeps painted code, QML and widgets on one theme variant, with the colours read from ThemeTable.
 * Brushes and the QML map are made on first request and then updated in place, while the widget
 * sheet is built afresh on each call. SetVariant is the one path for a change: it stores the
 * variant, recolours the brushes, refills the map and only then emits Changed. The sheet also
 * needs small symbols as image files, which SymbolFile draws on demand and hands back by path.
 */
#include "app/styles/theme.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include "app/styles/style_sheet.h"

namespace selvano {

namespace {

// Not owned here; whoever publishes a theme must clear the pointer before that theme is destroyed.
Theme* current = nullptr;

// A symbol of the style sheet (an arrow, a check mark) drawn as a path into a
// PNG of the process's own folder, once per shape and colour, so no font has
// to carry it.
std::string SymbolFile(std::string_view shape, std::uint32_t argb) {
    // Made on the first call and removed with its contents when the process ends normally, since
    // style sheets refer to the files by path for as long as they are in use.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/selvano-stil-XXXXXX"));
    if (!dir.isValid()) return {};
    const QString name = QString::fromLatin1(shape.data(), static_cast<qsizetype>(shape.size()));
    // The colour is part of the name, in eight hex digits, so both variants' files stand side by
    // side: "down" in 0xFF5A6075 becomes down-ff5a6075.png.
    const QString file = dir.filePath(QStringLiteral("%1-%2.png").arg(name).arg(argb, 8, 16, QLatin1Char('0')));
    if (QFile::exists(file)) return file.toStdString();
    const bool check = shape == "check";
    const bool dot = shape == "dot";
    // The edge length in pixels; the path coordinates below are laid out for these sizes, so both
    // change together.
    const int side = check ? 12 : dot ? 8 : 10;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (dot) {
        // A radio button's mark: a filled disc.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::ToQColor(argb));
        painter.drawEllipse(QRectF(0, 0, side, side));
        painter.end();
        return image.save(file, "PNG") ? file.toStdString() : std::string();
    }
    QPainterPath path;
    if (check) {
        path.moveTo(2.5, 6.5);
        path.lineTo(5.0, 9.0);
        path.lineTo(9.5, 3.5);
    } else if (shape == "up") {
        path.moveTo(1.5, 7.0);
        path.lineTo(5.0, 3.5);
        path.lineTo(8.5, 7.0);
    } else {
        // Any shape name not handled above also ends here and gets the down arrow.
        path.moveTo(1.5, 3.5);
        path.lineTo(5.0, 7.0);
        path.lineTo(8.5, 3.5);
    }
    {
        // The inner block ends the painter before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::ToQColor(argb), check ? 2.0 : 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
    }
    return image.save(file, "PNG") ? file.toStdString() : std::string();
}

}  // namespace

Theme::Theme(ThemeVariant variant, QObject* parent) : QObject(parent), variant_(variant) {}

Theme* Theme::Current() { return current; }
void Theme::SetCurrent(Theme* theme) { current = theme; }

QColor Theme::ToQColor(std::uint32_t argb) {
    // fromRgba keeps the alpha byte, which the plain QColor(QRgb) constructor drops; SvGuide
    // (0xCC......) stays translucent because of it.
    return QColor::fromRgba(static_cast<QRgb>(argb));
}

void Theme::SetVariant(ThemeVariant variant) {
    if (variant == variant_) return;
    // Must come first: Color and FillQml both read variant_.
    variant_ = variant;
    // Cutting the five letters of "Brush" gives the table key, "SvBgBrush" to "SvBg". The result
    // can be dereferenced unchecked because Brush stores only keys it has found in the table.
    for (auto& [key, brush] : brushes_)
        brush->setColor(*Color(key.substr(0, key.size() - 5)));
    if (qml_) FillQml();
    // Last, so that a slot already sees the new brushes and map.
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
    // Find returns pointers into the one static table, so comparing addresses is enough to
    // recognise the last entry, which has no brush.
    if (!c || c == &ThemeTable::Colors().back()) return nullptr;
    auto brush = std::make_unique<QBrush>(ToQColor(c->In(variant_)), Qt::SolidPattern);
    // The map holds pointers, so a brush keeps its address however many are added later.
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
        // With 20 colours, indexes 0 to 18 get a second entry such as "SvBgBrush"; index 19 has
        // its colour only.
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
            // An unknown key turns into an opaque mid grey instead of failing the whole sheet.
            return c ? c->In(variant_) : 0xFF808080u;
        }, SymbolFile));
}

}  // namespace selvano

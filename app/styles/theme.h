#pragma once

#include <QBrush>
#include <QColor>
#include <QObject>
#include <QQmlPropertyMap>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/styles/theme_table.h"

namespace selvano {

// The application's theme resources: the colour table's active variant, one
// live brush per colour key, the control theme settings and the window icon.
//
// UI thread only. The object published as Current is the one every screen
// reads: QML through Qml() (a property map with one colour per key, the
// brush names too), widgets through StyleSheet(), painted code through Brush.
// Changing the variant recolours all of them at once.
class Theme : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Dark READ IsDark NOTIFY Changed)
    Q_PROPERTY(int ControlCornerRadius READ ControlCornerRadius CONSTANT)
    Q_PROPERTY(int ControlContentThemeFontSize READ ControlContentThemeFontSize CONSTANT)

public:
    static constexpr const char* IconPath = ":/Assets/selvano.ico";

    explicit Theme(ThemeVariant variant = ThemeVariant::Light, QObject* parent = nullptr);

    static Theme* Current();
    static void SetCurrent(Theme* theme);

    ThemeVariant Variant() const { return variant_; }
    bool IsDark() const { return variant_ == ThemeVariant::Dark; }
    void SetVariant(ThemeVariant variant);

    int ControlCornerRadius() const { return 8; }
    int ControlContentThemeFontSize() const { return 14; }

    // The colour of a table key in the active variant; none for other keys.
    std::optional<QColor> Color(const std::string& key) const;
    // The brush of a key (the colour key plus "Brush"), made on first use and
    // recoloured in place on every variant change, so a reference taken once
    // keeps following the theme. None for other keys (and for
    // SystemAccentColorBrush, which does not exist).
    const QBrush* Brush(const std::string& brushKey);

    // The colours and brushes by key for QML; kept up to date.
    QQmlPropertyMap* Qml();
    // The widget style sheet of the active variant.
    QString StyleSheet() const;

    static QColor ToQColor(std::uint32_t argb);

signals:
    void Changed();

private:
    void FillQml();

    ThemeVariant variant_;
    std::map<std::string, std::unique_ptr<QBrush>> brushes_;
    QQmlPropertyMap* qml_ = nullptr;
};

}  // namespace selvano

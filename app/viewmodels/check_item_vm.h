/*
 * Hands the views a title, a detail and a level word, and derives a sign and a colour from that
 * word on each read. Icon and Brush test the same three words separately, so a new level has to be
 * added to both. The properties are CONSTANT and send no change signal, so a changed check needs a
 * new object.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QString>

#include "app/viewmodels/level.h"

namespace selvano {

// One compliance check of the review screen; made filled, never changed.
class CheckItemVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Title READ Title CONSTANT)
    Q_PROPERTY(QString Detail READ Detail CONSTANT)
    Q_PROPERTY(QString Level READ Level CONSTANT)
    Q_PROPERTY(QString Icon READ Icon CONSTANT)
    Q_PROPERTY(QColor Brush READ Brush CONSTANT)

public:
    CheckItemVM(QString title, QString detail, QString level, QObject* parent = nullptr)
        : QObject(parent), title_(std::move(title)), detail_(std::move(detail)), level_(std::move(level)) {}

    QString Title() const { return title_; }
    QString Detail() const { return detail_; }
    QString Level() const { return level_; }
    // "✓" pass, "!" warn, "✕" fail, "?" otherwise.
    QString Icon() const {
        if (level_ == QLatin1String("pass")) return QStringLiteral("✓");
        if (level_ == QLatin1String("warn")) return QStringLiteral("!");
        if (level_ == QLatin1String("fail")) return QStringLiteral("✕");
        return QStringLiteral("?");
    }
    QColor Brush() const {
        // The match is exact and case-sensitive: "warn" gives yellow, while "Warn" or an empty
        // level falls through to grey, as it falls to "?" in Icon.
        const char* word = level_ == QLatin1String("pass")   ? "green"
                           : level_ == QLatin1String("warn") ? "yellow"
                           : level_ == QLatin1String("fail") ? "red"
                                                             : "grey";
        return Lv::Brush(word).color();
    }

private:
    QString title_;
    QString detail_;
    QString level_ = QStringLiteral("manual");
};

}  // namespace selvano

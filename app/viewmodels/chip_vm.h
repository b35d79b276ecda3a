/*
 * Carries a text and a colour word to the views, with one flag per known colour so that a binding
 * need not compare strings. Nothing here signals a change; a list swaps in new chips instead.
 */
#pragma once

#include <QObject>
#include <QString>

namespace selvano {

// One reason chip of a frame card; made filled, never changed.
class ChipVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text CONSTANT)
    Q_PROPERTY(QString Level READ Level CONSTANT)
    Q_PROPERTY(bool IsGreen READ IsGreen CONSTANT)
    Q_PROPERTY(bool IsYellow READ IsYellow CONSTANT)
    Q_PROPERTY(bool IsRed READ IsRed CONSTANT)
    Q_PROPERTY(bool IsGrey READ IsGrey CONSTANT)

public:
    ChipVM(QString text, QString level, QObject* parent = nullptr)
        : QObject(parent), text_(std::move(text)), level_(std::move(level)) {}

    QString Text() const { return text_; }
    QString Level() const { return level_; }
    // The word is not checked on construction: an unknown level leaves all four flags false.
    bool IsGreen() const { return level_ == QLatin1String("green"); }
    bool IsYellow() const { return level_ == QLatin1String("yellow"); }
    bool IsRed() const { return level_ == QLatin1String("red"); }
    bool IsGrey() const { return level_ == QLatin1String("grey"); }

private:
    QString text_;
    QString level_ = QStringLiteral("grey");
};

}  // namespace selvano

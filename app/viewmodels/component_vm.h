#pragma once

#include <QColor>
#include <QObject>
#include <QString>

namespace selvano {

// One score component row of a frame card; made filled, never changed.
class ComponentVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ Name CONSTANT)
    Q_PROPERTY(double Score READ Score CONSTANT)
    Q_PROPERTY(QString ScoreText READ ScoreText CONSTANT)
    Q_PROPERTY(QColor Brush READ Brush CONSTANT)

public:
    ComponentVM(QString name, double score, QObject* parent = nullptr)
        : QObject(parent), name_(std::move(name)), score_(score) {}

    QString Name() const { return name_; }
    double Score() const { return score_; }
    QString ScoreText() const;
    QColor Brush() const;

private:
    QString name_;
    double score_ = 0;
};

}  // namespace selvano

#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

namespace selvano {

// Whether a text property of an object holds a text at all: a null string
// (none) is absent, an empty one present. QML turns both into "", so the
// notice bars ask this instead. UI thread only.
class TextPresence : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* target READ Target WRITE SetTarget NOTIFY Changed)
    Q_PROPERTY(QString name READ Name WRITE SetName NOTIFY Changed)
    Q_PROPERTY(bool present READ Present NOTIFY Changed)

public:
    explicit TextPresence(QObject* parent = nullptr) : QObject(parent) {}

    QObject* Target() const { return target_; }
    void SetTarget(QObject* target);
    QString Name() const { return name_; }
    void SetName(const QString& name);
    bool Present() const;

signals:
    void Changed();

private:
    void Rewire();

    QObject* target_ = nullptr;
    QString name_;
    QMetaObject::Connection watch_;
};

}  // namespace selvano

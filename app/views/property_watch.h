#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <vector>

namespace selvano {

// Raises changed(name) when one of the named properties of target notifies a
// change. The view models' notify signals start with a capital letter, which
// QML handlers cannot name. UI thread only.
class PropertyWatch : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* target READ Target WRITE SetTarget NOTIFY TargetChanged)
    Q_PROPERTY(QStringList names READ Names WRITE SetNames NOTIFY NamesChanged)

public:
    explicit PropertyWatch(QObject* parent = nullptr) : QObject(parent) {}
    ~PropertyWatch() override;

    QObject* Target() const { return target_; }
    void SetTarget(QObject* target);
    QStringList Names() const { return names_; }
    void SetNames(const QStringList& names);

signals:
    void TargetChanged();
    void NamesChanged();
    void changed(const QString& name);

private:
    void Rewire();

    QPointer<QObject> target_;
    QStringList names_;
    std::vector<QMetaObject::Connection> watches_;
};

}  // namespace selvano

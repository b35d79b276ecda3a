/*
 * Connects the notify signal of each named property of a target to a small relay object, which
 * emits changed with that property's name. A different target or name list goes through Rewire,
 * which drops the old connections and relays and builds new ones.
 */
#include "app/views/property_watch.h"

#include <QMetaProperty>

namespace selvano {

namespace {

// Carries one property's name from its notify signal to the watch.
class Relay : public QObject {
    Q_OBJECT

public:
    Relay(PropertyWatch* watch, QString name) : QObject(watch), watch_(watch), name_(std::move(name)) {}

public slots:
    void Fire() { emit watch_->changed(name_); }

private:
    PropertyWatch* watch_;
    QString name_;
};

}  // namespace

PropertyWatch::~PropertyWatch() {
    for (const auto& c : watches_) disconnect(c);
}

void PropertyWatch::SetTarget(QObject* target) {
    if (target_ == target) return;
    target_ = target;
    Rewire();
    emit TargetChanged();
}

void PropertyWatch::SetNames(const QStringList& names) {
    if (names_ == names) return;
    names_ = names;
    Rewire();
    emit NamesChanged();
}

void PropertyWatch::Rewire() {
    for (const auto& c : watches_) disconnect(c);
    watches_.clear();
    // The relays are children of the watch, so without this each rewiring would leave the previous
    // set behind.
    qDeleteAll(findChildren<Relay*>(Qt::FindDirectChildrenOnly));
    if (!target_) return;
    const QMetaObject* meta = target_->metaObject();
    for (const QString& name : names_) {
        const int index = meta->indexOfProperty(name.toUtf8().constData());
        // A name without a property, or a property without a notify signal, is skipped silently.
        if (index < 0) continue;
        const QMetaProperty property = meta->property(index);
        if (!property.hasNotifySignal()) continue;
        auto* relay = new Relay(this, name);
        const QMetaMethod fire = relay->metaObject()->method(relay->metaObject()->indexOfSlot("Fire()"));
        watches_.push_back(connect(target_, property.notifySignal(), relay, fire));
    }
}

}  // namespace selvano

#include "property_watch.moc"

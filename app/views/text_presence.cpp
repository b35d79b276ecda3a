/*
 * Tells whether a named text property of a target holds a string at all. A new target or name
 * makes Rewire follow that property's notify signal and emit Changed; Present reads the property
 * afresh on every call.
 */
#include "app/views/text_presence.h"

#include <QMetaProperty>
#include <QVariant>

namespace selvano {

void TextPresence::SetTarget(QObject* target) {
    if (target == target_) return;
    target_ = target;
    Rewire();
}

void TextPresence::SetName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    Rewire();
}

bool TextPresence::Present() const {
    if (!target_ || name_.isEmpty()) return false;
    const QVariant v = target_->property(name_.toUtf8().constData());
    if (!v.isValid() || v.isNull()) return false;
    // In Qt 6 a QVariant holding a null QString is not itself null, so the string has to be asked.
    if (v.metaType() == QMetaType::fromType<QString>()) return !v.toString().isNull();
    return true;
}

void TextPresence::Rewire() {
    disconnect(watch_);
    if (target_ && !name_.isEmpty()) {
        const QMetaObject* meta = target_->metaObject();
        const int index = meta->indexOfProperty(name_.toUtf8().constData());
        if (index >= 0 && meta->property(index).hasNotifySignal()) {
            const QMetaMethod changed = metaObject()->method(metaObject()->indexOfSignal("Changed()"));
            watch_ = connect(target_, meta->property(index).notifySignal(), this, changed);
        }
    }
    emit Changed();
}

}  // namespace selvano

#pragma once

#include <QDir>
#include <QQuickItem>
#include <QString>

#include <vector>

namespace selvano::test {

// The folder the view tests write their screenshots to.
inline QString ShotsDir() {
    const QString dir = QString::fromUtf8(SHOTS_DIR);
    QDir().mkpath(dir);
    return dir;
}

// Searches the visual tree: items a repeater made have no object parent.
inline QQuickItem* FindItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = FindItem(child, name)) return found;
    return nullptr;
}

// Every item of that name under root, in tree order.
inline void FindAll(QQuickItem* root, const QString& name, std::vector<QQuickItem*>& out) {
    if (!root) return;
    if (root->objectName() == name) out.push_back(root);
    for (QQuickItem* child : root->childItems()) FindAll(child, name, out);
}

}  // namespace selvano::test

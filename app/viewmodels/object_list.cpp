/*
 * Presents a vector of object pointers to views as a flat Qt list model. Each change of the vector
 * stands between the matching begin and end calls, without which attached views would lose track
 * of the rows. CountChanged comes after the end call, when Count already gives the new value.
 * Removing or replacing items deletes no object.
 */
#include "app/viewmodels/object_list.h"

#include <algorithm>

namespace selvano {

int ObjectList::rowCount(const QModelIndex& parent) const {
    // A valid parent is an item, and items have no children.
    return parent.isValid() ? 0 : Count();
}

QVariant ObjectList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count() || (role != ItemRole && role != Qt::DisplayRole)) return {};
    return QVariant::fromValue(At(index.row()));
}

QHash<int, QByteArray> ObjectList::roleNames() const {
    return {{ItemRole, "item"}, {Qt::DisplayRole, "modelData"}};
}

int ObjectList::IndexOf(const QObject* item) const {
    auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void ObjectList::Append(QObject* item) {
    beginInsertRows({}, Count(), Count());
    items_.push_back(item);
    endInsertRows();
    emit CountChanged();
}

void ObjectList::Append(std::vector<QObject*> items) {
    if (items.empty()) return;
    // Qt wants the last row inclusive: two items added to three take rows 3 to 4. An empty list
    // would give 3 to 2, hence the early return.
    beginInsertRows({}, Count(), Count() + static_cast<int>(items.size()) - 1);
    items_.insert(items_.end(), items.begin(), items.end());
    endInsertRows();
    emit CountChanged();
}

void ObjectList::RemoveAt(int i) {
    beginRemoveRows({}, i, i);
    items_.erase(items_.begin() + i);
    endRemoveRows();
    emit CountChanged();
}

void ObjectList::Clear() { Reset({}); }

void ObjectList::Reset(std::vector<QObject*> items) {
    const bool countChanged = items.size() != items_.size();
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
    if (countChanged) emit CountChanged();
}

}  // namespace selvano

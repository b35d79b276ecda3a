#pragma once

#include <QAbstractListModel>
#include <QObject>

#include <vector>

namespace selvano {

// A bindable collection of item view models: one role, "item" (also
// "modelData"), holding the object. The list does not own its items.
//
// UI thread only.
class ObjectList : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ Count NOTIFY CountChanged)

public:
    enum Roles { ItemRole = Qt::UserRole + 1 };

    explicit ObjectList(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }
    QObject* At(int i) const { return items_.at(static_cast<std::size_t>(i)); }
    Q_INVOKABLE QObject* get(int i) const { return i >= 0 && i < Count() ? At(i) : nullptr; }
    int IndexOf(const QObject* item) const;

    void Append(QObject* item);
    // Appends items at the end (one insertion).
    void Append(std::vector<QObject*> items);
    void RemoveAt(int i);
    void Clear();
    // Replaces the whole content (one reset).
    void Reset(std::vector<QObject*> items);

    const std::vector<QObject*>& Items() const { return items_; }

    // The items as T, in order.
    template <class T>
    std::vector<T*> As() const {
        std::vector<T*> out;
        out.reserve(items_.size());
        for (QObject* o : items_) out.push_back(static_cast<T*>(o));
        return out;
    }

signals:
    void CountChanged();

private:
    std::vector<QObject*> items_;
};

}  // namespace selvano

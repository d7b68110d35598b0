#pragma once

// A list model whose rows carry a unique key (a row id). A new list from a
// live query is applied as removals, moves, insertions and changes of the
// rows that differ, not as a reset, so delegates of unchanged rows (a row
// being dragged, an image being loaded) survive a re-emission.

#include <QAbstractListModel>
#include <QList>
#include <QSet>

namespace tavlo::library {

template <class Row> class KeyedListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    const QList<Row>& rows() const { return rows_; }
    /// The row with the key, or -1.
    int rowOfKey(qint64 key) const {
        for (int i = 0; i < rows_.size(); ++i)
            if (keyOf(rows_[i]) == key) return i;
        return -1;
    }

protected:
    virtual qint64 keyOf(const Row& row) const = 0;

    /// Makes the rows equal to `next` (whose keys must be unique); answers
    /// whether anything changed.
    bool applyRows(const QList<Row>& next) {
        bool changed = false;
        QSet<qint64> nextKeys;
        for (const Row& r : next)
            nextKeys.insert(keyOf(r));
        for (int i = int(rows_.size()) - 1; i >= 0; --i) {
            if (nextKeys.contains(keyOf(rows_[i]))) continue;
            beginRemoveRows({}, i, i);
            rows_.removeAt(i);
            endRemoveRows();
            changed = true;
        }
        for (int i = 0; i < next.size(); ++i) {
            const qint64 key = keyOf(next[i]);
            if (i >= rows_.size() || keyOf(rows_[i]) != key) {
                int from = -1;
                for (int s = i + 1; s < rows_.size(); ++s) {
                    if (keyOf(rows_[s]) == key) {
                        from = s;
                        break;
                    }
                }
                if (from >= 0) {
                    beginMoveRows({}, from, from, {}, i);
                    rows_.move(from, i);
                    endMoveRows();
                } else {
                    beginInsertRows({}, i, i);
                    rows_.insert(i, next[i]);
                    endInsertRows();
                }
                changed = true;
            }
            if (!(rows_[i] == next[i])) {
                rows_[i] = next[i];
                emit dataChanged(index(i), index(i));
                changed = true;
            }
        }
        return changed;
    }

    /// Every row's `roles` changed (something the rows are drawn from besides their own data).
    void allRowsChanged(const QList<int>& roles) {
        if (!rows_.isEmpty()) emit dataChanged(index(0), index(int(rows_.size()) - 1), roles);
    }

    QList<Row> rows_;
};

} // namespace tavlo::library

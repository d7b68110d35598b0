#pragma once

#include <QList>

#include <algorithm>
#include <optional>

namespace tavlo::library {

/// Moves the item at `oldIndex` to the insertion point `newIndex`, which is
/// counted in the list as it was before the item was taken out (what a
/// reorderable list reports): in a list of five, moving index 1 to 3 leaves
/// the item at index 2. A new index past the end puts the item last, a
/// negative one first. None when `oldIndex` is outside the list.
template <class T> std::optional<QList<T>> listMove(QList<T> list, int oldIndex, int newIndex) {
    if (oldIndex < 0 || oldIndex >= list.size()) return std::nullopt;
    T item = list.takeAt(oldIndex);
    qsizetype target = newIndex > oldIndex ? qsizetype(newIndex) - 1 : qsizetype(newIndex);
    target = std::clamp<qsizetype>(target, 0, list.size());
    list.insert(target, std::move(item));
    return list;
}

} // namespace tavlo::library

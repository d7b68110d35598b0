/*
 * Keeps all rows in one flat list and finds values by row number and column name.
 */
#include "result_set.h"

namespace tavlo::db {

ResultSet::ResultSet(QStringList columns) : columns_(std::move(columns)) {
    index_.reserve(columns_.size());
    // A repeated name keeps its last position.
    for (int i = 0; i < columns_.size(); ++i) index_.insert(columns_.at(i), i);
}

QVariant ResultSet::value(int row, const QString& name) const {
    const int c = indexOf(name);
    return c < 0 ? QVariant() : at(row, c);
}

void ResultSet::appendRow(QList<QVariant> row) {
    Q_ASSERT(row.size() == columnCount());
    values_.append(std::move(row));
}

} // namespace tavlo::db

#pragma once

#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariant>

namespace tavlo::db {

/// The rows of a query, values kept by column position; column names may
/// carry a table prefix ("v.title") when a query joins tables.
class ResultSet {
public:
    ResultSet() = default;
    explicit ResultSet(QStringList columns);

    const QStringList& columns() const { return columns_; }
    int columnCount() const { return int(columns_.size()); }
    int rowCount() const { return columnCount() ? int(values_.size() / columnCount()) : 0; }
    bool isEmpty() const { return rowCount() == 0; }

    /// Position of a column by name, or -1.
    int indexOf(const QString& name) const { return index_.value(name, -1); }
    const QVariant& at(int row, int column) const { return values_.at(qsizetype(row) * columnCount() + column); }
    /// Value of a named column in a row; a null QVariant when the column is missing.
    QVariant value(int row, const QString& name) const;

    void appendRow(QList<QVariant> row);
    void reserveRows(int n) { values_.reserve(qsizetype(n) * columnCount()); }
    QList<QVariant>& rawValues() { return values_; }

private:
    QStringList columns_;
    QHash<QString, int> index_;
    QList<QVariant> values_;
};

} // namespace tavlo::db

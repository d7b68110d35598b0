#pragma once

// ProfileListModel: every profile, ordered by sort_order (then by id, so that
// profiles of equal sort order keep the order in which they were made), as a
// list model fed by a live query on `profiles`. It is loading until the first
// answer and carries the error text of a failed run; a failed run keeps the
// rows of the last good one.

#include "core/db/live_query.h"
#include "core/db/records.h"

#include <QAbstractListModel>
#include <QColor>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace tavlo::profiles {

/// A profile's colour: alpha from bits 24 to 31, red 16 to 23, green 8 to 15, blue 0 to 7.
QColor colorFromArgb(qint64 argb);

class ProfileListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ProfileListModel is built by the application")
    /// True until the first answer of the query (good or failed).
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged FINAL)
    /// The text of the last failed run; empty after a good run.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, ColorRole, ArgbRole, EmojiRole, SortOrderRole };
    Q_ENUM(Role)

    explicit ProfileListModel(db::AppDatabase* database, QObject* parent = nullptr);
    ~ProfileListModel() override;

    bool loading() const { return loading_; }
    QString error() const { return error_; }
    int count() const { return int(rows_.size()); }
    /// Whether a good answer has arrived yet.
    bool hasValue() const { return hasValue_; }
    const QList<db::Profile>& profiles() const { return rows_; }
    std::optional<db::Profile> profileById(qint64 id) const;
    /// Row of the profile with that id, or -1.
    int rowOf(qint64 id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    /// The list has a new value (the first one, or one that differs).
    void profilesChanged();
    void loadingChanged();
    void errorChanged();
    void countChanged();

private:
    void take();
    void fail(const QString& message);
    void apply(const QList<db::Profile>& next);
    void setError(const QString& message);

    std::unique_ptr<db::LiveQuery<QList<db::Profile>>> query_;
    QList<db::Profile> rows_;
    bool hasValue_ = false;
    bool loading_ = true;
    QString error_;
};

} // namespace tavlo::profiles

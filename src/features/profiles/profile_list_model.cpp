/*
 * Turns the answers of a live query on the profiles table into row changes of a Qt list model. A
 * good answer goes through take, which clears the error, merges the rows with apply and then ends
 * loading; a failed run goes through fail, which records a message and leaves the rows alone.
 * apply compares held and new rows by id, so that views can keep their place when the order of the
 * staying profiles is unchanged. The reading methods all serve from rows_, which changes nowhere
 * but in apply.
 */
#include "profile_list_model.h"

#include <QSet>
#include <QtDebug>

namespace tavlo::profiles {

// The mask drops all bits above 31, so a sign-extended value gives the same colour: -1 and
// 0xFFFFFFFF both become opaque white.
QColor colorFromArgb(qint64 argb) {
    return QColor::fromRgba(QRgb(quint32(argb & 0xFFFFFFFF)));
}

ProfileListModel::ProfileListModel(db::AppDatabase* database, QObject* parent) : QAbstractListModel(parent) {
    query_ = std::make_unique<db::LiveQuery<QList<db::Profile>>>(
        database, QSet<QString>{QStringLiteral("profiles")},
        [](db::SqlConnection& c) { return c.select<db::Profile>(QStringLiteral("ORDER BY sort_order ASC, id ASC")); });
    connect(query_.get(), &db::LiveQueryBase::updated, this, &ProfileListModel::take);
    connect(query_.get(), &db::LiveQueryBase::failed, this, &ProfileListModel::fail);
}

ProfileListModel::~ProfileListModel() = default;

std::optional<db::Profile> ProfileListModel::profileById(qint64 id) const {
    const int row = rowOf(id);
    if (row < 0) return std::nullopt;
    return rows_.at(row);
}

int ProfileListModel::rowOf(qint64 id) const {
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_.at(i).id == id) return i;
    return -1;
}

int ProfileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ProfileListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const db::Profile& p = rows_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return p.name;
    case IdRole:
        return QVariant::fromValue(p.id);
    case ColorRole:
        return colorFromArgb(p.color);
    case ArgbRole:
        return QVariant::fromValue(p.color);
    case EmojiRole:
        return p.emoji;
    case SortOrderRole:
        return QVariant::fromValue(p.sortOrder);
    default:
        return {};
    }
}

QHash<int, QByteArray> ProfileListModel::roleNames() const {
    return {{IdRole, "profileId"}, {NameRole, "name"},   {ColorRole, "profileColor"},
            {ArgbRole, "argb"},    {EmojiRole, "emoji"}, {SortOrderRole, "sortOrder"}};
}

void ProfileListModel::take() {
    const auto& value = query_->value();
    if (!value) return;
    // The error is cleared before the rows change and loading ends after it, so a listener to
    // loadingChanged finds the rows in place.
    setError({});
    apply(*value);
    if (loading_) {
        loading_ = false;
        emit loadingChanged();
    }
}

void ProfileListModel::fail(const QString& message) {
    qWarning().noquote() << "[Profiles] reading the profile list failed:" << message;
    // An empty message is replaced, because an empty error_ stands for a good run.
    setError(message.isEmpty() ? QStringLiteral("error") : message);
    if (loading_) {
        loading_ = false;
        emit loadingChanged();
    }
}

void ProfileListModel::setError(const QString& message) {
    if (error_ == message) return;
    error_ = message;
    emit errorChanged();
}

// Moves the rows to `next` with removals, insertions and changes when the
// profiles that stay keep their order; otherwise the model is reset.
void ProfileListModel::apply(const QList<db::Profile>& next) {
    // A first answer without profiles equals the empty rows_; testing hasValue_ lets it through,
    // so that profilesChanged still reports it.
    if (hasValue_ && next == rows_) return;
    const int before = int(rows_.size());

    QSet<qint64> nextIds, oldIds;
    for (const auto& p : next)
        nextIds.insert(p.id);
    for (const auto& p : rows_)
        oldIds.insert(p.id);
    QList<qint64> keptOld, keptNext;
    for (const auto& p : rows_)
        if (nextIds.contains(p.id)) keptOld << p.id;
    for (const auto& p : next)
        if (oldIds.contains(p.id)) keptNext << p.id;

    // With rows 1, 2, 3 and next 1, 3, 4, both kept lists are 1, 3: row 2 is removed and 4
    // inserted. With next 3, 1 they are 1, 3 and 3, 1, which removals and insertions of other rows
    // cannot reconcile, so the model resets.
    if (keptOld != keptNext) {
        beginResetModel();
        rows_ = next;
        endResetModel();
    } else {
        // Runs from the end, so a removal does not shift the rows still to be visited.
        for (int i = int(rows_.size()) - 1; i >= 0; --i) {
            if (nextIds.contains(rows_.at(i).id)) continue;
            beginRemoveRows({}, i, i);
            rows_.removeAt(i);
            endRemoveRows();
        }
        // The rows left are the kept profiles in their order, a subsequence of
        // `next`: each position either matches or takes a new profile.
        for (int j = 0; j < next.size(); ++j) {
            if (j >= rows_.size() || rows_.at(j).id != next.at(j).id) {
                beginInsertRows({}, j, j);
                rows_.insert(j, next.at(j));
                endInsertRows();
            } else if (!(rows_.at(j) == next.at(j))) {
                rows_[j] = next.at(j);
                // No roles are named, so views read all of them again.
                emit dataChanged(index(j), index(j));
            }
        }
    }
    // Set before profilesChanged, whose listeners may ask hasValue.
    hasValue_ = true;
    emit profilesChanged();
    if (before != rows_.size()) emit countChanged();
}

} // namespace tavlo::profiles

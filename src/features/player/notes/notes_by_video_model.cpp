/*
 * Keeps one video's memos as a flat list model fed by a live query. A change of database or video
 * goes through rebind(), which drops the old query and rows and starts a new query if both inputs
 * are set. Each answer then arrives in take(), which replaces all rows and ends loading; a failure
 * only sets the error.
 */
#include "notes_by_video_model.h"

#include "notes_logic.h"

namespace tavlo::player {

std::unique_ptr<db::LiveQuery<QList<db::VideoNote>>> notesByVideoProvider(db::AppDatabase* database, qint64 videoId) {
    return std::make_unique<db::LiveQuery<QList<db::VideoNote>>>(
        database, QSet<QString>{QStringLiteral("video_notes")}, [videoId](db::SqlConnection& c) {
            // The ascending order is a contract: notes::activeNote() walks the list from its end
            // and relies on it.
            return c.select<db::VideoNote>(QStringLiteral("WHERE video_id = ? ORDER BY position_ms"), {videoId});
        });
}

NotesByVideoModel::NotesByVideoModel(QObject* parent) : QAbstractListModel(parent) {}

NotesByVideoModel::~NotesByVideoModel() = default;

void NotesByVideoModel::setDatabaseObject(QObject* database) {
    // An object of another type casts to null, which unbinds the model just as a null database
    // does.
    setDatabase(qobject_cast<db::AppDatabase*>(database));
}

void NotesByVideoModel::setDatabase(db::AppDatabase* database) {
    if (database_ == database) return;
    database_ = database;
    emit databaseChanged();
    rebind();
}

void NotesByVideoModel::setVideoId(qint64 id) {
    if (videoId_ == id) return;
    videoId_ = id;
    emit videoIdChanged();
    rebind();
}

void NotesByVideoModel::rebind() {
    // The old query goes first, and its connections with it, so it cannot deliver the previous
    // video's memos into the new list.
    query_.reset();
    const bool hadRows = !notes_.isEmpty();
    if (hadRows) {
        beginResetModel();
        notes_.clear();
        endResetModel();
    }
    const bool wasLoading = loading_;
    loading_ = database_ && videoId_ > 0;
    error_.clear();
    if (loading_) {
        query_ = notesByVideoProvider(database_, videoId_);
        connect(query_.get(), &db::LiveQueryBase::updated, this, &NotesByVideoModel::take);
        connect(query_.get(), &db::LiveQueryBase::failed, this, [this](const QString& message) {
            loading_ = false;
            // The rows of the last good run stay in the list, so users of notes() must check
            // error() too, as the telop does.
            error_ = message;
            emit stateChanged();
        });
    }
    // Signals wait until rows, flags and query are all in place, so a slot that reads the model
    // back sees the new binding.
    if (wasLoading != loading_ || hadRows) emit stateChanged();
    if (hadRows) emit notesChanged();
}

void NotesByVideoModel::take() {
    beginResetModel();
    // A query without a value gives an empty list. The full reset makes views rebuild their rows
    // even if the content is the same.
    notes_ = query_->value().value_or(QList<db::VideoNote>());
    endResetModel();
    loading_ = false;
    error_.clear();
    emit stateChanged();
    emit notesChanged();
}

int NotesByVideoModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children, so a valid parent must report 0.
    return parent.isValid() ? 0 : int(notes_.size());
}

QVariant NotesByVideoModel::data(const QModelIndex& index, int role) const {
    // checkIndex also rejects rows outside the list, which at() below would assert on.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const db::VideoNote& note = notes_.at(index.row());
    switch (role) {
    case NoteIdRole:
        return note.id;
    case PositionMsRole:
        return note.positionMs;
    case BodyRole:
        return note.body;
    case TimeTextRole:
        return notes::formatMs(note.positionMs);
    default:
        return {};
    }
}

QHash<int, QByteArray> NotesByVideoModel::roleNames() const {
    return {{NoteIdRole, "noteId"}, {PositionMsRole, "positionMs"}, {BodyRole, "body"}, {TimeTextRole, "timeText"}};
}

} // namespace tavlo::player

/*
 * Keeps one current memo in step with the playback position and the memo list, and runs the form
 * that edits that memo or adds a new one. Position, list and loading changes all end in
 * refreshCurrent(), which stands still while the form is open. openForm() copies the current memo
 * into the form, save() writes it through the database and closeForm() lets the lookup catch up.
 * Database work is asynchronous: its results come back with this object as context, and stored
 * changes then go to the push service.
 */
#include "notes_panel_controller.h"

#include "notes_logic.h"

#include "core/db/schema.h"
#include "features/sync/sync_push_service.h"

#include <QDebug>

namespace tavlo::player {

namespace {

void warn(const QString& what, const std::exception& e) {
    qWarning().noquote() << QStringLiteral("[Notes] %1 failed: %2").arg(what, QString::fromLocal8Bit(e.what()));
}

} // namespace

NotesPanelController::NotesPanelController(QObject* parent) : QObject(parent), notes_(new NotesByVideoModel(this)) {
    connect(notes_, &NotesByVideoModel::databaseChanged, this, &NotesPanelController::databaseChanged);
    connect(notes_, &NotesByVideoModel::videoIdChanged, this, &NotesPanelController::videoIdChanged);
    connect(notes_, &NotesByVideoModel::notesChanged, this, &NotesPanelController::refreshCurrent);
    connect(notes_, &NotesByVideoModel::stateChanged, this, &NotesPanelController::refreshCurrent);
}

NotesPanelController::~NotesPanelController() = default;

void NotesPanelController::setDatabaseObject(QObject* database) {
    notes_->setDatabaseObject(database);
}

QObject* NotesPanelController::syncPushObject() const {
    return push_.data();
}

void NotesPanelController::setSyncPushObject(QObject* push) {
    setSyncPush(qobject_cast<sync::SyncPushService*>(push));
}

void NotesPanelController::setSyncPush(sync::SyncPushService* push) {
    if (push_ == push) return;
    push_ = push;
    emit syncPushChanged();
}

void NotesPanelController::setVideoId(qint64 id) {
    notes_->setVideoId(id);
}

void NotesPanelController::setPositionMs(qint64 ms) {
    if (positionMs_ == ms) return;
    positionMs_ = ms;
    emit positionMsChanged();
    // Only the prefix of a new memo follows the position; a memo being edited keeps showing its
    // own time.
    if (formOpen_ && !editing_) emit formPrefixChanged();
    refreshCurrent();
}

void NotesPanelController::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    emit textChanged();
}

void NotesPanelController::refreshCurrent() {
    // Looked up only while the form is closed; nothing is current while loading.
    if (formOpen_) return;
    std::optional<db::VideoNote> next;
    if (!notes_->loading()) next = notes::findCurrentNote(notes_->notes(), positionMs_);
    // Only the id and the time decide what the entry button says, so a memo whose body alone
    // changed is replaced below without a signal. The replacement still matters: openForm() takes
    // the body from current_.
    const bool same = next.has_value() == current_.has_value() &&
                      (!next || (next->id == current_->id && next->positionMs == current_->positionMs));
    current_ = std::move(next);
    if (!same) emit entryChanged();
}

QString NotesPanelController::entryText() const {
    if (current_) return QStringLiteral("今の時刻(%1)の\nメモ変更").arg(notes::formatMs(current_->positionMs));
    return QStringLiteral("今の時刻(%1)に\nメモ追加").arg(notes::formatMs(positionMs_));
}

QString NotesPanelController::formPrefix() const {
    return notes::formatMs(editing_ ? editing_->positionMs : positionMs_) + QLatin1Char(' ');
}

void NotesPanelController::openForm() {
    if (formOpen_) return;
    // A copy, so the form keeps its memo even if the list changes or playback moves on. Without a
    // current memo it stays empty, which makes save() insert.
    editing_ = current_;
    setText(editing_ ? editing_->body : QString());
    formOpen_ = true;
    emit formChanged();
    emit formPrefixChanged();
}

void NotesPanelController::cancelForm() {
    setText(QString());
    closeForm();
}

void NotesPanelController::closeForm() {
    // Taken before the reset, so that closing a form that was not open sends no form signals.
    const bool changed = formOpen_ || editing_;
    formOpen_ = false;
    editing_.reset();
    if (changed) {
        emit formChanged();
        emit formPrefixChanged();
    }
    // Has to follow the clearing of formOpen_, as the lookup returns at once while the form is
    // open. The position may have moved far since the form was opened.
    refreshCurrent();
}

QFuture<void> NotesPanelController::save() {
    db::AppDatabase* db = database();
    const QString body = text_.trimmed();
    // A second call while a save is running returns a finished future and stores nothing, so a
    // double click cannot insert the memo twice.
    if (!formOpen_ || saving_ || body.isEmpty() || !db || videoId() <= 0) return QtFuture::makeReadyFuture();
    saving_ = true;
    const std::optional<qint64> editId = editing_ ? std::optional<qint64>(editing_->id) : std::nullopt;
    const qint64 videoId = this->videoId();
    // A form opened at 0:12 and saved at 0:20 stores 20,000 ms, the time its prefix shows by then.
    // Editing leaves the stored time alone.
    const qint64 position = positionMs_; // the time of the save
    QPointer<sync::SyncPushService> push = push_;
    return db
        ->run([=](db::SqlConnection& c) -> std::optional<db::VideoNote> {
            qint64 id = 0;
            if (editId) {
                db::VideoNotesCompanion change;
                change.body = body;
                // No row changed means that the memo has been deleted meanwhile; the empty result
                // keeps it from being pushed.
                if (c.update(change, QStringLiteral("id = ?"), {*editId}) == 0) return std::nullopt;
                id = *editId;
            } else {
                auto row = db::VideoNotesCompanion::insert(videoId, body);
                row.positionMs = position;
                id = c.insert(row);
            }
            // Read back so that the push gets the whole row as stored, not just the columns set
            // here.
            return c.selectOne<db::VideoNote>(QStringLiteral("WHERE id = ?"), {id});
        })
        .then(this,
              [this, push](const std::optional<db::VideoNote>& stored) {
                  saving_ = false;
                  if (stored && push) push->pushNoteUpsert(*stored);
                  setText(QString());
                  closeForm();
              })
        .onFailed(this, [this](const std::exception& e) {
            // Has to be cleared on this path too, or the guard in save() would turn down each
            // later attempt.
            saving_ = false;
            warn(QStringLiteral("saving a memo"), e);
        });
}

QFuture<void> NotesPanelController::deleteNote(qint64 noteId) {
    db::AppDatabase* db = database();
    if (!db) return QtFuture::makeReadyFuture();
    QPointer<sync::SyncPushService> push = push_;
    return db
        ->run([noteId](db::SqlConnection& c) -> std::optional<QString> {
            return c.transaction([noteId](db::SqlConnection& t) -> std::optional<QString> {
                // The cloud id is read before the row goes, in the same transaction, because the
                // push needs it after the delete.
                const auto row = t.selectOne<db::VideoNote>(QStringLiteral("WHERE id = ?"), {noteId});
                if (!row) return std::nullopt;
                t.deleteWhere(db::schema::videoNotes(), QStringLiteral("id = ?"), {noteId});
                // An empty string marks a memo without a cloud id: it is deleted here, and the
                // continuation below pushes nothing.
                return row->cloudNoteId.value_or(QString());
            });
        })
        .then(this,
              [push](const std::optional<QString>& cloudId) {
                  if (cloudId && !cloudId->isEmpty() && push) push->pushNoteDelete(*cloudId);
              })
        .onFailed(this, [](const std::exception& e) { warn(QStringLiteral("deleting a memo"), e); });
}

} // namespace tavlo::player

#pragma once

// NotesPanelController: what the time memo panel decides. The panel shows
// one video's memos, offers to add a memo at the playback position or to
// change the memo nearest to it, and deletes memos. Every stored change is
// handed to the sync push service, which is started and never waited for.
//
// A failed save or delete is logged and leaves the form as it was.

#include "notes_by_video_model.h"

#include "core/db/records.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlo::sync {
class SyncPushService;
}

namespace tavlo::player {

class NotesPanelController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* database READ databaseObject WRITE setDatabaseObject NOTIFY databaseChanged FINAL)
    /// The program's SyncPushService; none: nothing is handed on.
    Q_PROPERTY(QObject* syncPush READ syncPushObject WRITE setSyncPushObject NOTIFY syncPushChanged FINAL)
    Q_PROPERTY(qint64 videoId READ videoId WRITE setVideoId NOTIFY videoIdChanged FINAL)
    /// The playback position in whole seconds, in ms.
    Q_PROPERTY(qint64 positionMs READ positionMs WRITE setPositionMs NOTIFY positionMsChanged FINAL)
    Q_PROPERTY(tavlo::player::NotesByVideoModel* notes READ notes CONSTANT FINAL)

    Q_PROPERTY(bool formOpen READ formOpen NOTIFY formChanged FINAL)
    /// The form changes a memo (else it adds one).
    Q_PROPERTY(bool editing READ editing NOTIFY formChanged FINAL)
    /// The form's text buffer.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    /// A memo lies within 1.5 s of the position (looked up while the form is closed).
    Q_PROPERTY(bool hasCurrentNote READ hasCurrentNote NOTIFY entryChanged FINAL)
    /// The entry button's two lines.
    Q_PROPERTY(QString entryText READ entryText NOTIFY entryChanged FINAL)
    /// The time written before the form's text, with a space.
    Q_PROPERTY(QString formPrefix READ formPrefix NOTIFY formPrefixChanged FINAL)

public:
    explicit NotesPanelController(QObject* parent = nullptr);
    ~NotesPanelController() override;

    QObject* databaseObject() const { return notes_->databaseObject(); }
    void setDatabaseObject(QObject* database);
    db::AppDatabase* database() const { return notes_->database(); }
    QObject* syncPushObject() const;
    void setSyncPushObject(QObject* push);
    void setSyncPush(sync::SyncPushService* push);
    qint64 videoId() const { return notes_->videoId(); }
    void setVideoId(qint64 id);
    qint64 positionMs() const { return positionMs_; }
    void setPositionMs(qint64 ms);
    NotesByVideoModel* notes() const { return notes_; }

    bool formOpen() const { return formOpen_; }
    bool editing() const { return editing_.has_value(); }
    QString text() const { return text_; }
    void setText(const QString& text);
    bool hasCurrentNote() const { return current_.has_value(); }
    QString entryText() const;
    QString formPrefix() const;
    /// The memo the entry button would change, or none.
    const std::optional<db::VideoNote>& currentNote() const { return current_; }

    /// The entry button: the form for the current memo, or for a new one.
    Q_INVOKABLE void openForm();
    /// "やめる": empties the text and closes the form.
    Q_INVOKABLE void cancelForm();
    /// "追加" / "保存". A blank text stores nothing and leaves the form open.
    Q_INVOKABLE QFuture<void> save();
    /// The delete icon of a memo, without asking.
    Q_INVOKABLE QFuture<void> deleteNote(qint64 noteId);

signals:
    void databaseChanged();
    void syncPushChanged();
    void videoIdChanged();
    void positionMsChanged();
    void formChanged();
    void textChanged();
    void entryChanged();
    void formPrefixChanged();

private:
    void refreshCurrent();
    void closeForm();

    NotesByVideoModel* notes_;
    QPointer<sync::SyncPushService> push_;
    qint64 positionMs_ = 0;
    bool formOpen_ = false;
    std::optional<db::VideoNote> editing_;
    QString text_;
    std::optional<db::VideoNote> current_;
    bool saving_ = false;
};

} // namespace tavlo::player

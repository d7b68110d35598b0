#pragma once

// The memos of one video, ordered by position, as a live list: every write
// to video_notes through the typed layer (also one made by the cloud sync)
// delivers the list again.

#include "core/db/app_database.h"
#include "core/db/live_query.h"
#include "core/db/records.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tavlo::player {

/// The live query of one video's memos, ascending by position_ms.
std::unique_ptr<db::LiveQuery<QList<db::VideoNote>>> notesByVideoProvider(db::AppDatabase* database, qint64 videoId);

class NotesByVideoModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    /// The program's AppDatabase.
    Q_PROPERTY(QObject* database READ databaseObject WRITE setDatabaseObject NOTIFY databaseChanged FINAL)
    /// The video whose memos are listed; 0: none.
    Q_PROPERTY(qint64 videoId READ videoId WRITE setVideoId NOTIFY videoIdChanged FINAL)
    /// True until the query's first answer for this video.
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged FINAL)
    /// The latest run's error; empty after a good run.
    Q_PROPERTY(QString error READ error NOTIFY stateChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY notesChanged FINAL)

public:
    enum Role { NoteIdRole = Qt::UserRole + 1, PositionMsRole, BodyRole, TimeTextRole };
    Q_ENUM(Role)

    explicit NotesByVideoModel(QObject* parent = nullptr);
    ~NotesByVideoModel() override;

    QObject* databaseObject() const { return database_; }
    void setDatabaseObject(QObject* database);
    db::AppDatabase* database() const { return database_; }
    void setDatabase(db::AppDatabase* database);
    qint64 videoId() const { return videoId_; }
    void setVideoId(qint64 id);
    bool loading() const { return loading_; }
    QString error() const { return error_; }
    int count() const { return int(notes_.size()); }
    const QList<db::VideoNote>& notes() const { return notes_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void databaseChanged();
    void videoIdChanged();
    void stateChanged();
    /// The list was delivered again (it may be the same).
    void notesChanged();

private:
    void rebind();
    void take();

    QPointer<db::AppDatabase> database_;
    qint64 videoId_ = 0;
    std::unique_ptr<db::LiveQuery<QList<db::VideoNote>>> query_;
    QList<db::VideoNote> notes_;
    bool loading_ = false;
    QString error_;
};

} // namespace tavlo::player

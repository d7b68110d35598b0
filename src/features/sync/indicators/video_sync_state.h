#pragma once

// The per-video side of the sync indicators: videoSyncStateProvider (a
// video's cloud state, following its row in the database), the video row's
// sync button and the status dialog it opens.

#include "sync_presentation.h"
#include "sync_state.h"

#include "core/db/app_database.h"
#include "core/db/live_query.h"
#include "core/db/records.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace tavlo::sync {

/// One live single-row query per watched video, shared by every watcher of
/// that video and dropped with its last watcher.
class VideoSyncStateProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("VideoSyncStateProvider is built by the application")
public:
    explicit VideoSyncStateProvider(db::AppDatabase* db, QObject* parent = nullptr);
    ~VideoSyncStateProvider() override;

    /// The live query of the video's row (re-run whenever `videos` is
    /// written); counted until release() is called as often.
    db::LiveQuery<std::optional<db::Video>>* acquire(qint64 videoId);
    void release(qint64 videoId);
    /// How many videos are watched now.
    int watchedCount() const { return int(entries_.size()); }

    /// Why a video's file does not move (empty: nothing known), and
    /// whether the file itself cannot play.
    struct Trouble {
        QString reason;
        bool unplayable = false;
    };
    /// Where the troubles come from (the sync engine); none: no trouble.
    void setTroubleSource(std::function<Trouble(qint64 videoId)> source) {
        troubleSource_ = std::move(source);
        emit troublesChanged();
    }
    Trouble troubleOf(qint64 videoId) const { return troubleSource_ ? troubleSource_(videoId) : Trouble{}; }

signals:
    /// The troubles changed: watchers read them again.
    void troublesChanged();

private:
    struct Entry {
        db::LiveQuery<std::optional<db::Video>>* query = nullptr;
        int users = 0;
    };
    db::AppDatabase* db_;
    QHash<qint64, Entry> entries_;
    std::function<Trouble(qint64)> troubleSource_;
};

/// The video row's sync button: the watched state of the row's video and
/// its presentation.
class VideoSyncButtonController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::sync::VideoSyncStateProvider* provider READ provider WRITE setProvider NOTIFY providerChanged FINAL)
    /// The whole videos row, as the library's lists hand it out.
    Q_PROPERTY(QVariant video READ video WRITE setVideo NOTIFY videoChanged FINAL)
    /// The state as a number of SyncState (notSynced 0 ... metaOnly 3).
    Q_PROPERTY(int state READ stateValue NOTIFY presentationChanged FINAL)
    /// A ring spins over the plain button.
    Q_PROPERTY(bool syncing READ syncing NOTIFY presentationChanged FINAL)
    Q_PROPERTY(tavlo::sync::SyncPresentation presentation READ presentation NOTIFY presentationChanged FINAL)
public:
    explicit VideoSyncButtonController(QObject* parent = nullptr);
    ~VideoSyncButtonController() override;

    VideoSyncStateProvider* provider() const { return provider_; }
    void setProvider(VideoSyncStateProvider* provider);
    QVariant video() const { return video_; }
    void setVideo(const QVariant& video);

    SyncState state() const { return state_; }
    int stateValue() const { return int(state_); }
    bool syncing() const { return state_ == SyncState::syncing; }
    SyncPresentation presentation() const { return presentation_; }

signals:
    void providerChanged();
    void videoChanged();
    void presentationChanged();

private:
    void rewatch();
    void unwatch();
    void update();

    QPointer<VideoSyncStateProvider> provider_;
    QVariant video_;
    std::optional<qint64> watchedId_;
    db::LiveQuery<std::optional<db::Video>>* query_ = nullptr;
    QMetaObject::Connection connection_;
    QMetaObject::Connection troubleConnection_;
    SyncState state_ = SyncState::notSynced;
    SyncPresentation presentation_;
};

/// The status dialog of one video: opened with a state and a videos row; it
/// shows that state and does not follow later changes.
class VideoSyncStatusController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged FINAL)
    Q_PROPERTY(tavlo::sync::SyncPresentation presentation READ presentation NOTIFY shownChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY shownChanged FINAL)
    /// A screen with a play mark for a YouTube video, a film for any other.
    Q_PROPERTY(QString titleIcon READ titleIcon NOTIFY shownChanged FINAL)
    /// Not playable here, or the state is syncing.
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY shownChanged FINAL)
    Q_PROPERTY(QString playableIcon READ playableIcon NOTIFY shownChanged FINAL)
    Q_PROPERTY(QColor playableColor READ playableColor NOTIFY shownChanged FINAL)
    Q_PROPERTY(QString playableText READ playableText NOTIFY shownChanged FINAL)
    /// Where the dialog learns why a video is stuck; may stay unset.
    Q_PROPERTY(tavlo::sync::VideoSyncStateProvider* provider MEMBER provider_ NOTIFY providerChanged FINAL)
public:
    using QObject::QObject;

    /// `state` is a SyncState number; `video` a videos row.
    Q_INVOKABLE void show(const QVariant& video, int state);
    /// The state read from the row's `sync_state` text (a tapped row).
    Q_INVOKABLE void showForColumn(const QVariant& video, const QString& syncState);
    Q_INVOKABLE void close();

    void show(const db::Video& video, SyncState state);
    bool isOpen() const { return open_; }
    SyncState state() const { return state_; }
    SyncPresentation presentation() const { return presentation_; }
    QString title() const { return video_.title; }
    QString titleIcon() const;
    bool showsProgress() const;
    QString playableIcon() const;
    QColor playableColor() const;
    QString playableText() const;

    /// Why the shown video's file cannot play, once the file was looked at
    /// (empty: it looks whole, or there is no file here).
    QString fileProblem() const { return fileProblem_; }

signals:
    void providerChanged();
    void openChanged();
    void shownChanged();
    /// The dialog has closed.
    void closed();

private:
    bool open_ = false;
    QPointer<VideoSyncStateProvider> provider_;
    QString fileProblem_;
    /// Counts the videos shown, so a late look at an earlier one is dropped.
    quint64 shownCount_ = 0;
    db::Video video_;
    SyncState state_ = SyncState::notSynced;
    SyncPresentation presentation_;
};

} // namespace tavlo::sync

#pragma once

// The running position of a player in whole seconds, and the memo telop
// that follows it. Both notify once per second of playback at most, so what
// binds to them does not redraw on every position report.

#include "notes_by_video_model.h"

#include "features/player/controller/player_controller.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tavlo::player {

/// The player's position as whole seconds, in ms.
class WholeSecondPosition : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::player::PlayerController* player READ player WRITE setPlayer NOTIFY playerChanged FINAL)
    Q_PROPERTY(qint64 positionMs READ positionMs NOTIFY positionMsChanged FINAL)
public:
    explicit WholeSecondPosition(QObject* parent = nullptr);
    PlayerController* player() const { return player_; }
    void setPlayer(PlayerController* player);
    qint64 positionMs() const { return positionMs_; }

signals:
    void playerChanged();
    void positionMsChanged();

private:
    void follow();
    QPointer<PlayerController> player_;
    QMetaObject::Connection connection_;
    qint64 positionMs_ = 0;
};

/// What the telop shows: the memo passed last, for 5 s after its time.
class MemoTelopController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::player::PlayerController* player READ player WRITE setPlayer NOTIFY playerChanged FINAL)
    Q_PROPERTY(QObject* database READ databaseObject WRITE setDatabaseObject NOTIFY databaseChanged FINAL)
    /// "telop-<memo id>", or "telop-empty" when nothing shows.
    Q_PROPERTY(QString telopKey READ telopKey NOTIFY telopChanged FINAL)
    Q_PROPERTY(QString telopText READ telopText NOTIFY telopChanged FINAL)
    Q_PROPERTY(bool showing READ showing NOTIFY telopChanged FINAL)
public:
    explicit MemoTelopController(QObject* parent = nullptr);
    PlayerController* player() const { return position_.player(); }
    void setPlayer(PlayerController* player);
    QObject* databaseObject() const { return notes_->databaseObject(); }
    void setDatabaseObject(QObject* database) { notes_->setDatabaseObject(database); }
    QString telopKey() const;
    QString telopText() const { return text_; }
    bool showing() const { return noteId_ != 0; }
    /// How often the shown memo changed (for the benchmark).
    int changes() const { return changes_; }

signals:
    void playerChanged();
    void databaseChanged();
    void telopChanged();

private:
    void followVideo();
    void refresh();

    WholeSecondPosition position_;
    NotesByVideoModel* notes_;
    QMetaObject::Connection videoConnection_;
    qint64 noteId_ = 0;
    QString text_;
    int changes_ = 0;
};

} // namespace tavlo::player

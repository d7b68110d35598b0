#pragma once

// TapSyncSheetController: the tap-sync sheet's state. The user taps along
// with the video, which the controller has rewound and started; ten taps,
// or the confirm button after two, teach the metronome its tempo and start.
// The result face shows what was learnt; the close button drops the taps of
// an unfinished attempt and keeps a result already applied.

#include "features/player/controller/player_controller.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavlo::player {

class TapSyncSheetController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::player::PlayerController* controller READ controller WRITE setController NOTIFY controllerChanged FINAL)
    Q_PROPERTY(int tapCount READ tapCount NOTIFY tapsChanged FINAL)
    Q_PROPERTY(int target READ target CONSTANT FINAL)
    /// The recorded tap positions in ms (the controller's record).
    Q_PROPERTY(QVariantList taps READ taps NOTIFY tapsChanged FINAL)
    /// The controller has rewound and started the video for this sheet.
    Q_PROPERTY(bool started READ started NOTIFY startedChanged FINAL)
    /// "ここまでで決定" is offered (two taps or more, on the tapping face).
    Q_PROPERTY(bool canConfirm READ canConfirm NOTIFY tapsChanged FINAL)
    Q_PROPERTY(QString padText READ padText NOTIFY padTextChanged FINAL)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY resultChanged FINAL)
    /// "120 BPM".
    Q_PROPERTY(QString resultBpmText READ resultBpmText NOTIFY resultChanged FINAL)
    /// "開始 2.00 秒".
    Q_PROPERTY(QString resultStartText READ resultStartText NOTIFY resultChanged FINAL)

public:
    static constexpr int tapTarget = 10;

    explicit TapSyncSheetController(QObject* parent = nullptr);

    PlayerController* controller() const { return controller_; }
    void setController(PlayerController* controller);
    int tapCount() const { return tapCount_; }
    int target() const { return tapTarget; }
    QVariantList taps() const;
    bool started() const { return started_; }
    bool canConfirm() const { return !result_ && tapCount_ > 1; }
    QString padText() const;
    bool hasResult() const { return result_.has_value(); }
    QString resultBpmText() const;
    QString resultStartText() const;

    /// The left edge of a mark `markWidth` wide for `valueMs` on a track
    /// `width` wide: clamp(value / scale, 0, 1) x width - markWidth / 2, the
    /// scale being the duration, or 1 for a duration of 0.
    static double markLeft(double valueMs, double durationMs, double width, double markWidth);
    /// Minutes without leading zeros, a colon and two-digit seconds ("1:05").
    static QString clockText(qint64 ms);

    /// After the sheet's first frame: rewinds and plays; `started` once done.
    Q_INVOKABLE void begin();
    /// The pad went down: records the position; the tenth tap confirms.
    Q_INVOKABLE void tap();
    /// "ここまでで決定" (and the tenth tap).
    Q_INVOKABLE void confirm();
    /// "もう一度": the tapping face again, the video rewound and started.
    Q_INVOKABLE void again();
    /// "決定": closes; the learnt tempo is already applied and stored.
    Q_INVOKABLE void accept();
    /// The close button: drops the taps and closes.
    Q_INVOKABLE void close();

signals:
    void controllerChanged();
    void tapsChanged();
    void startedChanged();
    void padTextChanged();
    void resultChanged();
    /// The sheet should close.
    void closeRequested();

private:
    void setStarted(bool started);
    void setTapCount(int count);

    QPointer<PlayerController> controller_;
    int tapCount_ = 0;
    std::optional<TapSyncResult> result_;
    bool started_ = false;
    bool closed_ = false;
    quint64 attempt_ = 0; // a begin() answer of an earlier attempt is ignored
};

/// Where the tap track's marks stand and how its clock reads, for QML.
class TapTrack : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE double markLeft(double valueMs, double durationMs, double width, double markWidth) const {
        return TapSyncSheetController::markLeft(valueMs, durationMs, width, markWidth);
    }
    Q_INVOKABLE QString clockText(double ms) const { return TapSyncSheetController::clockText(qint64(ms)); }
};

} // namespace tavlo::player

#pragma once

// AbPickController: the one-button marking of an A-B range. The first press
// marks A ("ここから"), the second marks B ("ここまで"), pauses, and after a
// settling pause of 1.5 s plays from A; the third clears the range
// ("やめる"). The stage the button and the guide show is derived from the
// controller's abRange and the settling end alone, so marks set by voice or
// restored with the item move it the same way. The controller is the open
// player page's, read at each call; a null controller makes every call do
// nothing.
//
// The clock (ms, monotonic) is injectable for tests; the settling timer runs
// on the event loop.

#include "features/player/controller/player_controller.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace tavlo::player {

namespace abpickstage {
Q_NAMESPACE
QML_NAMED_ELEMENT(AbPickStage)
enum class AbPickStage { idle, pickingEnd, settling, active };
Q_ENUM_NS(AbPickStage)
} // namespace abpickstage
using abpickstage::AbPickStage;

/// The stage by the first rule that holds: settling while `now` is before the
/// settling end; idle with neither mark; active with B set; else pickingEnd.
AbPickStage abPickStageFor(const AbRange& range, std::optional<qint64> settlingEndMs, qint64 nowMs);

class AbPickController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::player::PlayerController* controller READ controller WRITE setController NOTIFY controllerChanged FINAL)
    Q_PROPERTY(tavlo::player::abpickstage::AbPickStage stage READ stage NOTIFY stageChanged FINAL)
    // What the pick button shows for the stage.
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY stageChanged FINAL)
    Q_PROPERTY(QString buttonIcon READ buttonIcon NOTIFY stageChanged FINAL)
    Q_PROPERTY(QColor buttonColor READ buttonColor NOTIFY stageChanged FINAL)
    // What the guide over the video shows: the two-step card (while B is
    // awaited or the settling pause runs, then with its second step done),
    // or the repeating badge.
    Q_PROPERTY(bool showsCard READ showsCard NOTIFY stageChanged FINAL)
    Q_PROPERTY(bool cardSettling READ cardSettling NOTIFY stageChanged FINAL)
    Q_PROPERTY(bool showsBadge READ showsBadge NOTIFY stageChanged FINAL)

public:
    static constexpr int settleMs = 1500;

    explicit AbPickController(QObject* parent = nullptr);

    /// Replaces the clock (tests); the stage is evaluated again.
    void setClock(std::function<qint64()> nowMs);

    PlayerController* controller() const { return controller_; }
    void setController(PlayerController* controller);
    AbPickStage stage() const { return stage_; }
    QString buttonLabel() const;
    QString buttonIcon() const;
    QColor buttonColor() const;
    bool showsCard() const { return stage_ == AbPickStage::pickingEnd || stage_ == AbPickStage::settling; }
    bool cardSettling() const { return stage_ == AbPickStage::settling; }
    bool showsBadge() const { return stage_ == AbPickStage::active; }
    std::optional<qint64> settlingEnd() const { return settlingEnd_; }
    bool isSettleTimerActive() const { return settleTimer_.isActive(); }

    Q_INVOKABLE void pickStart();
    Q_INVOKABLE void pickEnd();
    Q_INVOKABLE void cancel();
    /// The button's action for the current stage.
    Q_INVOKABLE void press();

signals:
    void controllerChanged();
    void stageChanged();

private:
    void setSettlingEnd(std::optional<qint64> end);
    void evaluate();
    void onSettled();

    QPointer<PlayerController> controller_;
    QMetaObject::Connection rangeConnection_;
    std::optional<qint64> settlingEnd_;
    AbPickStage stage_ = AbPickStage::idle;
    QTimer settleTimer_;
    std::function<qint64()> now_;
};

} // namespace tavlo::player

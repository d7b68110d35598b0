/*
 * Turns presses of one button into A and B marks on the player, and derives the button's stage
 * from those marks and a timed pause. Presses, range changes, a new controller and a new clock all
 * end in evaluate(), which alone writes stage_ and signals when it differs. The settling end and
 * the single-shot timer are started and stopped together; when the timer fires, the end is cleared
 * and the player seeks to A and then plays.
 */
#include "ab_pick_controller.h"

#include <QDebug>
#include <QElapsedTimer>

namespace tavlo::player {

AbPickStage abPickStageFor(const AbRange& range, std::optional<qint64> settlingEndMs, qint64 nowMs) {
    // Tested first because B is already set during the pause and would otherwise read as active.
    // With an end of 11500, 11499 is still settling and 11500 is not.
    if (settlingEndMs && nowMs < *settlingEndMs) return AbPickStage::settling;
    if (!range.hasA() && !range.hasB()) return AbPickStage::idle;
    if (range.hasB()) return AbPickStage::active;
    return AbPickStage::pickingEnd;
}

AbPickController::AbPickController(QObject* parent) : QObject(parent) {
    // Shared ownership keeps the timer alive inside the lambda, and in its copies, after the
    // constructor returns.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    now_ = [clock] { return clock->elapsed(); };
    settleTimer_.setSingleShot(true);
    settleTimer_.setInterval(settleMs);
    connect(&settleTimer_, &QTimer::timeout, this, &AbPickController::onSettled);
}

void AbPickController::setClock(std::function<qint64()> nowMs) {
    // A settling end already set is not converted to the new clock, so replace the clock before
    // pickEnd().
    now_ = std::move(nowMs);
    evaluate();
}

void AbPickController::setController(PlayerController* controller) {
    if (controller_ == controller) return;
    if (rangeConnection_) disconnect(rangeConnection_);
    controller_ = controller;
    if (controller) {
        rangeConnection_ = connect(controller, &PlayerController::abRangeChanged, this, &AbPickController::evaluate);
    }
    emit controllerChanged();
    // The new controller may already carry marks, and its signal reports only later changes.
    evaluate();
}

QString AbPickController::buttonLabel() const {
    switch (stage_) {
    case AbPickStage::idle:
        return QStringLiteral("ここから");
    case AbPickStage::pickingEnd:
        return QStringLiteral("ここまで");
    case AbPickStage::settling:
    case AbPickStage::active:
        return QStringLiteral("やめる");
    }
    return {};
}

QString AbPickController::buttonIcon() const {
    return stage_ == AbPickStage::idle || stage_ == AbPickStage::pickingEnd ? QStringLiteral("flag_rounded")
                                                                            : QStringLiteral("close_rounded");
}

QColor AbPickController::buttonColor() const {
    switch (stage_) {
    case AbPickStage::idle:
        return QColor(0xFF0288D1u);
    case AbPickStage::pickingEnd:
        return QColor(0xFF29B6F6u);
    case AbPickStage::settling:
    case AbPickStage::active:
        return QColor(0xFF616161u);
    }
    return {};
}

void AbPickController::pickStart() {
    settleTimer_.stop();
    setSettlingEnd(std::nullopt);
    if (controller_) controller_->markAbStart();
}

void AbPickController::pickEnd() {
    // The settling end is set first so that the new B mark never shows the
    // badge for a moment before the pause's celebration.
    setSettlingEnd(now_() + settleMs);
    settleTimer_.start();
    if (controller_) {
        controller_->markAbEndForSettling();
        controller_->pause();
    }
}

void AbPickController::cancel() {
    settleTimer_.stop();
    setSettlingEnd(std::nullopt);
    if (controller_) controller_->clearAb();
}

void AbPickController::press() {
    switch (stage_) {
    case AbPickStage::idle:
        pickStart();
        break;
    case AbPickStage::pickingEnd:
        pickEnd();
        break;
    case AbPickStage::settling:
    case AbPickStage::active:
        cancel();
        break;
    }
}

void AbPickController::onSettled() {
    // Cleared outright instead of waiting for the clock to pass it: a coarse QTimer may fire
    // slightly early, and the stage would then stay at settling.
    setSettlingEnd(std::nullopt);
    QPointer<PlayerController> c = controller_;
    if (!c || c->isDisposed()) return;
    const std::optional<qint64> a = c->abRange().a();
    if (!a) return;
    // Playing waits for the seek to finish, so it starts from A. The guarded pointer is tested
    // again because the controller may have gone meanwhile.
    c->seekTo(*a).then(this, [c] {
        if (c && !c->isDisposed()) c->play();
    });
}

void AbPickController::setSettlingEnd(std::optional<qint64> end) {
    settlingEnd_ = end;
    evaluate();
}

void AbPickController::evaluate() {
    // Without a controller the range counts as unmarked.
    const AbRange range = controller_ ? controller_->abRange() : AbRange();
    const AbPickStage next = abPickStageFor(range, settlingEnd_, now_());
    if (next == stage_) return;
    stage_ = next;
    emit stageChanged();
}

} // namespace tavlo::player

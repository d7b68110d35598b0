/*
 * Runs the tap-sync sheet from the first rewind to the result. begin() waits for the controller's
 * answer, tap() records positions there and mirrors the count, and confirm() turns them into a
 * result or asks the sheet to close. The controller holds the taps; this object holds the face
 * shown (result_), the ready flag and closed_, which is never cleared, so a closed instance stays
 * closed.
 */
#include "tap_sync_sheet_controller.h"

#include "metronome_looks.h"

#include <algorithm>

namespace tavlo::player {

TapSyncSheetController::TapSyncSheetController(QObject* parent) : QObject(parent) {}

void TapSyncSheetController::setController(PlayerController* controller) {
    if (controller_ == controller) return;
    controller_ = controller;
    emit controllerChanged();
}

QVariantList TapSyncSheetController::taps() const {
    return controller_ ? controller_->tapSyncRecord() : QVariantList();
}

QString TapSyncSheetController::padText() const {
    if (!started_) return QStringLiteral("準備中...");
    return QStringLiteral("タップ！  (%1 / %2)").arg(tapCount_).arg(tapTarget);
}

QString TapSyncSheetController::resultBpmText() const {
    return result_ ? QStringLiteral("%1 BPM").arg(result_->bpm) : QString();
}

QString TapSyncSheetController::resultStartText() const {
    return result_ ? QStringLiteral("開始 %1 秒").arg(MetronomeLooks::secondsText(result_->offsetMs)) : QString();
}

double TapSyncSheetController::markLeft(double valueMs, double durationMs, double width, double markWidth) {
    const double scale = durationMs > 0 ? durationMs : 1.0;
    // The mark's centre, not its edge, sits on the value: 30000 of 120000 ms on a 200 wide track
    // with a 4 wide mark gives 0.25 x 200 - 2 = 48. At value 0 the result is -2.
    return std::clamp(valueMs / scale, 0.0, 1.0) * width - markWidth / 2.0;
}

QString TapSyncSheetController::clockText(qint64 ms) {
    // Hours are not split off: 65000 ms reads "1:05" and 3600000 ms "60:00". Negative times read
    // "0:00".
    const qint64 s = std::max<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void TapSyncSheetController::setStarted(bool started) {
    if (started_ == started) return;
    started_ = started;
    emit startedChanged();
    emit padTextChanged();
}

void TapSyncSheetController::setTapCount(int count) {
    tapCount_ = count;
    emit tapsChanged();
    emit padTextChanged();
}

void TapSyncSheetController::begin() {
    if (!controller_ || closed_) return;
    const quint64 attempt = ++attempt_;
    // Passing this as context runs the continuation in this object's thread and drops it once the
    // object is destroyed. The captured number filters late answers: after again() starts attempt
    // 2, the answer to attempt 1 does nothing.
    controller_->beginTapSync().then(this, [this, attempt] {
        if (!closed_ && attempt == attempt_) setStarted(true);
    });
}

void TapSyncSheetController::tap() {
    if (!controller_ || closed_ || result_) return;
    setTapCount(controller_->recordTapSync());
    // The target tap confirms within the same call, so tapCount_ is already back at 0 when tap()
    // returns.
    if (tapCount_ >= tapTarget) confirm();
}

void TapSyncSheetController::confirm() {
    if (!controller_ || closed_ || result_) return;
    const QVariant result = controller_->finalizeTapSync();
    setTapCount(0);
    // No usable result ends the sheet rather than returning to the tapping face.
    if (!result.isValid() || result.isNull()) {
        closed_ = true;
        emit closeRequested();
        return;
    }
    result_ = result.value<TapSyncResult>();
    emit resultChanged();
    // canConfirm also depends on result_ but notifies through tapsChanged, so the signal is needed
    // again now that the result is set.
    emit tapsChanged();
}

void TapSyncSheetController::again() {
    if (closed_ || !result_) return;
    result_.reset();
    // The pad stays ready: the video is rewound and played again under it.
    setTapCount(0);
    emit resultChanged();
    begin();
}

void TapSyncSheetController::accept() {
    if (closed_) return;
    closed_ = true;
    emit closeRequested();
}

void TapSyncSheetController::close() {
    if (closed_) return;
    if (controller_) controller_->cancelTapSync();
    closed_ = true;
    emit closeRequested();
}

} // namespace tavlo::player

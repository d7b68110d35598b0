/*
 * Turns the engine's activity into the look of the indicator and passes ticks asked for by a tap
 * or an opening page back to the engine. A published activity goes through follow(), which
 * rebuilds the look and signals only when it differs. Both ways of asking for a tick end in
 * kickIgnoringErrors, so neither reports a failure to its caller. The engine is held by QPointer,
 * so one that has been destroyed reads as null.
 */
#include "sync_indicator.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

namespace tavlo::sync {

namespace {

const QColor kLightBlue(0xFF0288D1);
const QColor kOrange(0xFFF57C00);
const QColor kDoneBlue(0xFF4FC3F7);
const QColor kGrey(0xFF757575);

void kickIgnoringErrors(SyncEngine* engine) {
    if (!engine) return;
    try {
        // Two nets are needed: onFailed takes a failure that arrives through the future, the catch
        // one thrown by kick() itself.
        engine->kick().onFailed(engine, [] {});
    } catch (...) {
        // A failed kick changes nothing on screen; the next tick tries again.
    }
}

} // namespace

SyncIndicatorLook SyncIndicatorLook::visualFor(const SyncActivity& a) {
    SyncIndicatorLook look;
    look.tooltip = a.label() + QStringLiteral("\nタップで今すぐ同期");
    look.spinning = a.busy;
    // The order of the tests is the priority: with downloads 2 of 5 and uploads 1 of 3 the text is
    // "2/5", and the uploads stay unseen until no download is left.
    if (a.downloadTotal > 0) {
        look.color = kLightBlue;
        look.icon = QStringLiteral("cloud_download");
        look.shortText = QStringLiteral("%1/%2").arg(a.downloadIndex).arg(a.downloadTotal);
    } else if (a.uploadingTotal > 0) {
        look.color = kOrange;
        look.icon = QStringLiteral("cloud_upload");
        look.shortText = QStringLiteral("%1/%2").arg(a.uploadingIndex).arg(a.uploadingTotal);
    } else if (a.unreachable && !a.busy) {
        // Not "done": the service could not be reached, changes wait.
        look.color = kGrey;
        look.icon = QStringLiteral("cloud_off");
        const int waiting = a.pendingUploads + a.waitingChanges;
        // Two pending uploads and one waiting change give "3"; with nothing waiting the icon
        // stands alone.
        if (waiting > 0) look.shortText = QString::number(waiting);
    } else if (a.busy) {
        look.color = kLightBlue;
        look.icon = QStringLiteral("cloud_sync");
    } else if (a.processing > 0) {
        look.color = kOrange;
        look.icon = QStringLiteral("cloud_sync");
        look.shortText = QStringLiteral("変換中 %1").arg(a.processing);
    } else if (a.pendingUploads + a.waitingChanges < 1) {
        look.color = kDoneBlue;
        look.icon = QStringLiteral("cloud_done");
    } else {
        look.color = kGrey;
        look.icon = QStringLiteral("backup");
        look.shortText = QString::number(a.pendingUploads + a.waitingChanges);
    }
    return look;
}

SyncIndicatorController::SyncIndicatorController(QObject* parent) : QObject(parent) {}

// The old connection goes first, so a replaced engine can no longer change the look. The current
// activity is then read at once, because activityChanged only tells of later changes.
void SyncIndicatorController::setEngine(SyncEngine* engine) {
    if (engine_ == engine) return;
    disconnect(connection_);
    engine_ = engine;
    if (engine_)
        connection_ =
            connect(engine_, &SyncEngine::activityChanged, this, [this](const SyncActivity& activity) { follow(activity); });
    follow(engine_ ? engine_->activity() : SyncActivity{});
    emit engineChanged();
}

void SyncIndicatorController::follow(const SyncActivity& activity) {
    const SyncIndicatorLook next = SyncIndicatorLook::visualFor(activity);
    if (next == look_) return;
    look_ = next;
    emit lookChanged();
}

void SyncIndicatorController::tap() {
    kickIgnoringErrors(engine_);
}

void kickSyncOnOpen(QQuickWindow* window, SyncEngine* engine) {
    if (!engine) return;
    // The lambda may run after the engine is gone; the QPointer is then null and the kick does
    // nothing.
    QPointer<SyncEngine> target(engine);
    if (!window) {
        QTimer::singleShot(0, engine, [target] { kickIgnoringErrors(target); });
        return;
    }
    // frameSwapped comes from the render thread; the kick runs on the engine's.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, engine, [target] { kickIgnoringErrors(target); },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    // An idle window draws no frames, so one is requested; otherwise frameSwapped might not come
    // and the tick would wait.
    window->update();
}

void SyncOnOpen::setEngine(SyncEngine* engine) {
    if (engine_ == engine) return;
    engine_ = engine;
    emit engineChanged();
}

void SyncOnOpen::pageOpened(QQuickItem* page) {
    kickSyncOnOpen(page ? page->window() : nullptr, engine_);
}

} // namespace tavlo::sync

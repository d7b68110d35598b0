/*
 * Derives the badge's state on demand from a session notifier and an edit lock notifier, and turns
 * taps into signals or router calls. Nothing derived is cached: a change in either notifier is
 * forwarded as displayChanged, and readers then ask display(), label() and addressUnverified()
 * again.
 */
#include "account_badge_controller.h"

#include <algorithm>

namespace tavlo::auth {

AccountBadgeController::AccountBadgeController(QObject* parent) : QObject(parent) {}

void AccountBadgeController::setSession(AuthSessionNotifier* session) {
    if (session_ == session) return;
    // Drops all connections from the old notifier to this object; otherwise its later changes
    // would still raise displayChanged for a session no longer shown.
    if (session_) disconnect(session_, nullptr, this, nullptr);
    session_ = session;
    if (session_) connect(session_, &AuthSessionNotifier::stateChanged, this, &AccountBadgeController::displayChanged);
    emit partsChanged();
    emit displayChanged();
}

void AccountBadgeController::setEditLock(settings::EditLockNotifier* editLock) {
    if (editLock_ == editLock) return;
    if (editLock_) disconnect(editLock_, nullptr, this, nullptr);
    editLock_ = editLock;
    if (editLock_) connect(editLock_, &settings::EditLockNotifier::lockedChanged, this, &AccountBadgeController::displayChanged);
    emit partsChanged();
    emit displayChanged();
}

void AccountBadgeController::setRouter(QObject* router) {
    if (router_ == router) return;
    router_ = router;
    emit partsChanged();
}

AccountBadgeController::Display AccountBadgeController::display() const {
    // The session is tested before the lock, so a missing session gives Hidden even while the lock
    // is on.
    if (!session_ || !session_->hasSession()) return Display::Hidden;
    // Without a lock to read the badge stays closed, as with the lock on.
    if (!editLock_ || editLock_->locked()) return Display::Locked;
    return Display::Open;
}

QString AccountBadgeController::label() const {
    return session_ ? session_->displayLabel() : QString();
}

bool AccountBadgeController::addressUnverified() const {
    if (!session_) return false;
    const auto s = session_->state();
    return s && s->email && !s->email->isEmpty() && !s->emailVerified;
}

void AccountBadgeController::tap() {
    switch (display()) {
    case Display::Hidden:
        return;
    case Display::Locked:
        emit lockedInfoRequested();
        return;
    case Display::Open:
        emit panelRequested();
        return;
    }
}

qreal AccountBadgeController::panelRightInset(qreal overlayWidth, qreal badgeRight) {
    // In an overlay 1000 wide, a badge ending at 990 gives 10; one ending at 996 gives 4, which is
    // raised to 8.
    return std::clamp(overlayWidth - badgeRight, minEdgeDistance, maxEdgeDistance);
}

void AccountBadgeController::openDevices() {
    // Called by name through the meta-object system, so the router must expose push as an
    // invokable taking one QString.
    if (router_) QMetaObject::invokeMethod(router_, "push", Q_ARG(QString, QStringLiteral("/devices")));
}

void AccountBadgeController::openSettings() {
    if (router_) QMetaObject::invokeMethod(router_, "go", Q_ARG(QString, QStringLiteral("/settings")));
}

} // namespace tavlo::auth

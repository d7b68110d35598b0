/*
 * Turns the latest on/off wish into D-Bus calls, with at most one call in flight. keepAwake() only
 * records the wish in wanted_ while pending_ is set; the reply handlers then compare it with what
 * the desktop now holds and send the opposite call if the two differ. A failed Inhibit or a
 * missing session bus sets unavailable_, which is not cleared again, so later requests send
 * nothing.
 */
#include "screen_wake_lock.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QtDebug>

namespace tavlo::platform {

namespace {
const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
const QString path = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString interface = QStringLiteral("org.freedesktop.ScreenSaver");
} // namespace

DesktopScreenWakeLock::DesktopScreenWakeLock(QString applicationName, QString reason, QObject* parent)
    : ScreenWakeLock(parent), applicationName_(std::move(applicationName)), reason_(std::move(reason)) {}

DesktopScreenWakeLock::~DesktopScreenWakeLock() {
    if (cookie_ && !unavailable_) {
        // Fire and forget: the desktop drops the inhibition of a closed
        // connection anyway.
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("UnInhibit"));
        call << *cookie_;
        QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
    }
}

bool DesktopScreenWakeLock::available() {
    if (unavailable_) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        unavailable_ = true;
        qInfo().noquote() << "[ScreenWakeLock] no session bus; the display is not kept awake";
        return false;
    }
    return true;
}

void DesktopScreenWakeLock::keepAwake(bool on) {
    if (on == wanted_) return;
    // Recorded before the pending_ check, because the reply handlers read it. With true then false
    // before Inhibit is answered, the second call sends nothing; the answer stores the cookie,
    // sees wanted_ false and releases it.
    wanted_ = on;
    if (pending_ || !available()) return; // the answer in flight settles the rest
    if (on && !cookie_) inhibit();
    else if (!on && cookie_) uninhibit();
}

void DesktopScreenWakeLock::inhibit() {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Inhibit"));
    call << applicationName_ << reason_;
    pending_ = true;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        // The watcher is emitting this signal, so it may only be deleted once control is back in
        // the event loop.
        w->deleteLater();
        pending_ = false;
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            unavailable_ = true;
            qInfo().noquote() << "[ScreenWakeLock] the desktop has no screensaver service ("
                                     + reply.error().name() + "); the display is not kept awake";
        } else {
            cookie_ = reply.value();
            if (!wanted_) uninhibit();
        }
        // Emitted for each answer, even when a follow-up call has just been sent, so pending_ can
        // be true here.
        emit settled();
    });
}

void DesktopScreenWakeLock::uninhibit() {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("UnInhibit"));
    call << *cookie_;
    // Dropped before the answer, so a cookie is sent for release once and a failed release is not
    // retried.
    cookie_.reset();
    pending_ = true;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        pending_ = false;
        if (w->isError()) qInfo().noquote() << "[ScreenWakeLock] releasing failed: " + w->error().name();
        if (wanted_ && !unavailable_) inhibit();
        emit settled();
    });
}

} // namespace tavlo::platform

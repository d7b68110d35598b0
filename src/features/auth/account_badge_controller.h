#pragma once

// The account badge's decisions: what it shows for the session and the
// edit lock, what a tap opens, where the account panel goes, and where its
// two buttons lead. The badge and its panel draw these.

#include "features/auth/auth_session_notifier.h"
#include "features/settings/providers/edit_lock_notifier.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavlo::auth {

class AccountBadgeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::auth::AuthSessionNotifier* session READ session WRITE setSession NOTIFY partsChanged FINAL)
    Q_PROPERTY(tavlo::settings::EditLockNotifier* editLock READ editLock WRITE setEditLock NOTIFY partsChanged FINAL)
    /// The router: the panel's buttons push "/devices" and go to "/settings".
    Q_PROPERTY(QObject* router READ router WRITE setRouter NOTIFY partsChanged FINAL)
    Q_PROPERTY(tavlo::auth::AccountBadgeController::Display display READ display NOTIFY displayChanged FINAL)
    Q_PROPERTY(QString label READ label NOTIFY displayChanged FINAL)
    /// The panel's row "メールアドレスが未確認です": an address not yet verified.
    Q_PROPERTY(bool addressUnverified READ addressUnverified NOTIFY displayChanged FINAL)
public:
    /// Hidden: no session. Locked: the avatar only, a tap explains the lock.
    /// Open: the label box, a tap opens the panel.
    enum class Display { Hidden, Locked, Open };
    Q_ENUM(Display)

    static constexpr qreal panelGap = 6;
    static constexpr qreal minEdgeDistance = 8;
    static constexpr qreal maxEdgeDistance = 10000;

    explicit AccountBadgeController(QObject* parent = nullptr);

    AuthSessionNotifier* session() const { return session_; }
    void setSession(AuthSessionNotifier* session);
    settings::EditLockNotifier* editLock() const { return editLock_; }
    void setEditLock(settings::EditLockNotifier* editLock);
    QObject* router() const { return router_; }
    void setRouter(QObject* router);

    Display display() const;
    QString label() const;
    bool addressUnverified() const;

    /// A tap on the badge: the locked-info dialog while the lock is on,
    /// else the panel; nothing without a session.
    Q_INVOKABLE void tap();
    /// The panel's top for the badge's bottom edge (in the overlay's coordinates).
    static qreal panelTop(qreal badgeBottom) { return badgeBottom + panelGap; }
    /// The panel's distance from the overlay's right edge, for the badge's
    /// right edge: right-aligned with the badge, never closer than 8.
    static qreal panelRightInset(qreal overlayWidth, qreal badgeRight);
    Q_INVOKABLE qreal topOfPanel(qreal badgeBottom) const { return panelTop(badgeBottom); }
    Q_INVOKABLE qreal rightInsetOfPanel(qreal overlayWidth, qreal badgeRight) const {
        return panelRightInset(overlayWidth, badgeRight);
    }
    /// The panel's buttons.
    Q_INVOKABLE void openDevices();
    Q_INVOKABLE void openSettings();

signals:
    void partsChanged();
    void displayChanged();
    void lockedInfoRequested();
    void panelRequested();

private:
    QPointer<AuthSessionNotifier> session_;
    QPointer<settings::EditLockNotifier> editLock_;
    QPointer<QObject> router_;
};

} // namespace tavlo::auth

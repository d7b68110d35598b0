#pragma once

// ProfileSelectorController: what the profile selector page decides.
//
// - A tap on a card makes that profile active, stores its id under
//   active_profile_id and, once stored, goes to /library if the selector is
//   still the page shown.
// - A profile's delete badge shows while the edit lock is off and the
//   profile's playlists hold no entry (counts not read yet count as 0).
// - The add card shows while the edit lock is off, and also whenever there is
//   no profile at all, so that a locked program without profiles still
//   offers a way on.
// The cards model is the profile list with one more role, showsDeleteBadge,
// that follows the lock and the counts at once.

#include "profile_actions.h"

#include "features/settings/providers/settings_repository.h"

#include <QIdentityProxyModel>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tavlo {
class Router;
}
namespace tavlo::settings {
class EditLockNotifier;
}

namespace tavlo::profiles {

class ActiveProfile;
class ProfileListModel;
class ProfileVideoCounts;
class ProfileSelectorController;

/// The profile list as the selector's cards: the list's roles plus showsDeleteBadge.
class ProfileCardModel : public QIdentityProxyModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ProfileCardModel is built by the application")
public:
    enum { ShowsDeleteBadgeRole = Qt::UserRole + 100 };

    ProfileCardModel(ProfileSelectorController* controller, ProfileListModel* profiles, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    /// The badges' rule changed (lock or counts): every row's badge role.
    void badgesChanged();

private:
    ProfileSelectorController* controller_;
};

class ProfileSelectorController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ProfileSelectorController is built by the application")
    Q_PROPERTY(tavlo::profiles::ProfileActions* actions READ actions CONSTANT FINAL)
    Q_PROPERTY(tavlo::profiles::ProfileCardModel* cards READ cards CONSTANT FINAL)
    Q_PROPERTY(bool addCardVisible READ addCardVisible NOTIFY addCardVisibleChanged FINAL)
    /// Why the last tap changed nothing (the choice could not be stored);
    /// empty otherwise.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged FINAL)

public:
    ProfileSelectorController(ProfileListModel* profiles, ProfileVideoCounts* counts, settings::EditLockNotifier* editLock,
                              ActiveProfile* active, settings::SettingsRepository settings, ProfileActions* actions,
                              Router* router, QObject* parent = nullptr);
    ~ProfileSelectorController() override;

    ProfileActions* actions() const { return actions_; }
    ProfileCardModel* cards() const { return cards_; }

    bool addCardVisible() const;
    QString notice() const { return notice_; }
    bool showsDeleteBadge(qint64 profileId) const;

    /// A tap on a profile card.
    Q_INVOKABLE void select(qint64 profileId);
    /// A tap on a profile's delete badge: asks, then deletes. Does nothing
    /// for a profile whose badge does not show.
    Q_INVOKABLE void requestDelete(qint64 profileId);

signals:
    void addCardVisibleChanged();
    void noticeChanged();
    /// The selected id has been stored (or storing it failed).
    void selectionStored(qint64 profileId, bool ok);

private:
    void updateAddCard();
    bool editLocked() const;
    void setNotice(const QString& text);
    QString notice_;

    ProfileListModel* profiles_;
    ProfileVideoCounts* counts_;
    QPointer<settings::EditLockNotifier> editLock_;
    ActiveProfile* active_;
    settings::SettingsRepository settings_;
    ProfileActions* actions_;
    QPointer<Router> router_;
    ProfileCardModel* cards_;
    bool addCardVisible_ = false;
};

} // namespace tavlo::profiles

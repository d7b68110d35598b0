#pragma once

// ProfileSwitchController: the library's profile chip and its dialog. A tap
// on a profile makes it active at once, stores its id under
// active_profile_id and then asks the dialog to close. With the edit lock
// off, a profile whose playlists hold no video carries a delete badge and an
// add entry follows the profiles; the switch itself works whatever the lock.

#include "features/library/library_repository.h"
#include "features/settings/providers/settings_repository.h"

#include <QFuture>
#include <QIdentityProxyModel>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "features/profiles/active_profile.h"
#include "features/profiles/profile_actions.h"
#include "features/profiles/profile_list_model.h"
#include "features/profiles/profile_video_counts.h"
#include "features/settings/providers/edit_lock_notifier.h"

namespace tavlo::library {

class ProfileSwitchController;

/// The profile list as the dialog's entries: its roles plus isActive and showsDeleteBadge.
class ProfileSwitchEntries : public QIdentityProxyModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ProfileSwitchEntries belongs to its page")
public:
    enum { IsActiveRole = Qt::UserRole + 100, ShowsDeleteBadgeRole };

    explicit ProfileSwitchEntries(ProfileSwitchController* controller);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void rulesChanged();

private:
    ProfileSwitchController* controller_;
};

class ProfileSwitchController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// The chosen id is stored in this repository's database.
    Q_PROPERTY(tavlo::library::LibraryRepository* repository READ repository WRITE setRepository NOTIFY inputsChanged FINAL)
    Q_PROPERTY(tavlo::profiles::ProfileListModel* profiles READ profiles WRITE setProfiles NOTIFY inputsChanged FINAL)
    Q_PROPERTY(tavlo::profiles::ProfileVideoCounts* counts READ counts WRITE setCounts NOTIFY inputsChanged FINAL)
    Q_PROPERTY(tavlo::settings::EditLockNotifier* editLock READ editLock WRITE setEditLock NOTIFY inputsChanged FINAL)
    Q_PROPERTY(tavlo::profiles::ActiveProfile* activeProfile READ activeProfile WRITE setActiveProfile NOTIFY inputsChanged FINAL)
    Q_PROPERTY(tavlo::profiles::ProfileActions* actions READ actions WRITE setActions NOTIFY inputsChanged FINAL)
    Q_PROPERTY(tavlo::library::ProfileSwitchEntries* entries READ entries CONSTANT FINAL)
    /// The add entry shows (edit lock off).
    Q_PROPERTY(bool addEntryVisible READ addEntryVisible NOTIFY rulesChanged FINAL)

public:
    explicit ProfileSwitchController(QObject* parent = nullptr);
    ~ProfileSwitchController() override;

    profiles::ProfileListModel* profiles() const { return profiles_; }
    void setProfiles(profiles::ProfileListModel* profiles);
    profiles::ProfileVideoCounts* counts() const { return counts_; }
    void setCounts(profiles::ProfileVideoCounts* counts);
    settings::EditLockNotifier* editLock() const { return editLock_; }
    void setEditLock(settings::EditLockNotifier* lock);
    profiles::ActiveProfile* activeProfile() const { return active_; }
    void setActiveProfile(profiles::ActiveProfile* active);
    profiles::ProfileActions* actions() const { return actions_; }
    void setActions(profiles::ProfileActions* actions);
    LibraryRepository* repository() const { return repository_; }
    void setRepository(LibraryRepository* repository);

    ProfileSwitchEntries* entries() const { return entries_; }
    bool addEntryVisible() const;
    bool showsDeleteBadge(qint64 profileId) const;
    bool isActive(qint64 profileId) const;

    /// A tap on a profile; selectionStored follows once its id is stored.
    Q_INVOKABLE QFuture<void> select(qint64 profileId);
    /// A tap on a delete badge: asks, then deletes. Nothing when the badge does not show.
    Q_INVOKABLE QFuture<void> requestDelete(qint64 profileId);

signals:
    void inputsChanged();
    void rulesChanged();
    /// The chosen id is stored: the dialog closes when it is still open.
    void selectionStored(qint64 profileId);

private:
    bool locked() const;
    void reconnect();

    QPointer<profiles::ProfileListModel> profiles_;
    QPointer<profiles::ProfileVideoCounts> counts_;
    QPointer<settings::EditLockNotifier> editLock_;
    QPointer<profiles::ActiveProfile> active_;
    QPointer<profiles::ProfileActions> actions_;
    QPointer<LibraryRepository> repository_;
    QList<QMetaObject::Connection> connections_;
    ProfileSwitchEntries* entries_;
};

} // namespace tavlo::library

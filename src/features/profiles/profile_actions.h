#pragma once

// ProfileActions: creating and deleting profiles, shared by the profile
// selector and the library's profile switch.
//
// Creating: the name is trimmed; a blank name does nothing. The profile and
// its uncategorized playlist are inserted, and both rows are handed to the
// sync push service without waiting. Only one creation runs at a time: a
// request made while one is running is ignored, so a double tap on the
// create button makes one profile.
//
// Deleting (confirmAndDeleteProfile): asks for confirmation through the
// confirmation state below, which a dialog shows and answers; on yes the
// profile and its playlists are deleted, the active profile is cleared when
// it was the deleted one, and active_profile_id is emptied when it held that
// id. Nothing is pushed: the database queues the cloud deletions itself. The
// caller decides which profiles may be deleted (edit lock, entries).

#include "core/db/records.h"
#include "features/settings/providers/settings_repository.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace tavlo::db {
class AppDatabase;
}
namespace tavlo::sync {
class SyncPushService;
}

namespace tavlo::profiles {

class ActiveProfile;

class ProfileActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ProfileActions is built by the application")
    Q_PROPERTY(bool creating READ creating NOTIFY creatingChanged FINAL)
    /// A deletion waits for the user's answer.
    Q_PROPERTY(bool deleteConfirmationPending READ deleteConfirmationPending NOTIFY deleteConfirmationChanged FINAL)
    /// The name of the profile that the latest confirmation is about (kept
    /// after the answer, so a closing dialog keeps its title).
    Q_PROPERTY(QString deleteConfirmationName READ deleteConfirmationName NOTIFY deleteConfirmationChanged FINAL)

public:
    /// `push` may be null (nothing is pushed then).
    ProfileActions(db::AppDatabase* database, settings::SettingsRepository settings, ActiveProfile* active,
                   sync::SyncPushService* push, QObject* parent = nullptr);
    ~ProfileActions() override;

    bool creating() const { return creating_; }

    /// Starts creating a profile; answers false, doing nothing, for a blank
    /// name or while another creation runs. The end is told by
    /// profileCreated (also when the new row could not be read back) or
    /// creationFailed.
    bool createProfile(const QString& name, qint64 color, const QString& emoji);

    /// Asks for confirmation and, on yes, deletes the profile. Finishes when
    /// done or refused. A request made while another one waits for its
    /// answer refuses that one first.
    QFuture<void> confirmAndDeleteProfile(const db::Profile& profile);

    bool deleteConfirmationPending() const { return pending_.has_value(); }
    QString deleteConfirmationName() const { return confirmationName_; }
    /// The user's answer to the pending confirmation; anything but yes is no.
    /// Does nothing when nothing is pending.
    Q_INVOKABLE void answerDeleteConfirmation(bool yes);

signals:
    void creatingChanged();
    void profileCreated(qint64 profileId);
    void creationFailed(const QString& error);
    void deleteConfirmationChanged();
    void profileDeleted(qint64 profileId);

private:
    struct Pending {
        db::Profile profile;
        std::function<void(bool)> answer;
    };
    void setCreating(bool on);
    void finishCreation(qint64 profileId);
    void failCreation(const QString& step, const QString& error);
    void deleteNow(qint64 profileId, const std::function<void()>& done);

    db::AppDatabase* db_;
    settings::SettingsRepository settings_;
    ActiveProfile* active_;
    QPointer<sync::SyncPushService> push_;
    bool creating_ = false;
    std::optional<Pending> pending_;
    QString confirmationName_;
};

} // namespace tavlo::profiles

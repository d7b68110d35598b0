/*
 * Decides which profile entry is active, which ones may be deleted, and carries out a switch or a
 * delete request. The entries model passes the profile list through and asks the controller for
 * its two extra roles. Those answers come from the edit lock, the video counts and the active
 * profile, so a change in one of them emits rulesChanged, which the entries turn into dataChanged.
 * The two tap handlers are coroutines that wait for the store or the delete dialogue.
 */
#include "profile_switch_controller.h"

#include "features/library/future_task.h"
#include "features/library/library_repository.h"

#include "features/profiles/active_profile.h"
#include "features/profiles/profile_actions.h"
#include "features/profiles/profile_list_model.h"
#include "features/profiles/profile_video_counts.h"
#include "features/settings/providers/edit_lock_notifier.h"

namespace tavlo::library {

ProfileSwitchEntries::ProfileSwitchEntries(ProfileSwitchController* controller)
    : QIdentityProxyModel(controller), controller_(controller) {}

// Roles other than the two added here go straight to the source model. For these two, the row's
// profile id is read through the proxy and the controller works out the answer on each call, so
// nothing is cached.
QVariant ProfileSwitchEntries::data(const QModelIndex& index, int role) const {
    if (role != IsActiveRole && role != ShowsDeleteBadgeRole) return QIdentityProxyModel::data(index, role);
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const qint64 id = QIdentityProxyModel::data(index, profiles::ProfileListModel::IdRole).toLongLong();
    return role == IsActiveRole ? controller_->isActive(id) : controller_->showsDeleteBadge(id);
}

QHash<int, QByteArray> ProfileSwitchEntries::roleNames() const {
    auto names = QIdentityProxyModel::roleNames();
    names.insert(IsActiveRole, "isActive");
    names.insert(ShowsDeleteBadgeRole, "showsDeleteBadge");
    return names;
}

void ProfileSwitchEntries::rulesChanged() {
    const int rows = rowCount();
    // An empty list has no last row: index(-1, 0) would be invalid, so no signal is sent.
    if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, 0), {IsActiveRole, ShowsDeleteBadgeRole});
}

ProfileSwitchController::ProfileSwitchController(QObject* parent) : QObject(parent), entries_(new ProfileSwitchEntries(this)) {
    // The controller's signal has to reach the views as dataChanged, because the source model
    // knows nothing of the two added roles.
    connect(this, &ProfileSwitchController::rulesChanged, entries_, &ProfileSwitchEntries::rulesChanged);
}

ProfileSwitchController::~ProfileSwitchController() = default;

void ProfileSwitchController::setProfiles(profiles::ProfileListModel* profiles) {
    if (profiles_ == profiles) return;
    profiles_ = profiles;
    // The new source is in place before reconnect emits rulesChanged, so the refresh covers the
    // new rows.
    entries_->setSourceModel(profiles);
    reconnect();
}

void ProfileSwitchController::setCounts(profiles::ProfileVideoCounts* counts) {
    if (counts_ == counts) return;
    counts_ = counts;
    reconnect();
}

void ProfileSwitchController::setEditLock(settings::EditLockNotifier* lock) {
    if (editLock_ == lock) return;
    editLock_ = lock;
    reconnect();
}

void ProfileSwitchController::setActiveProfile(profiles::ActiveProfile* active) {
    if (active_ == active) return;
    active_ = active;
    reconnect();
}

void ProfileSwitchController::setActions(profiles::ProfileActions* actions) {
    if (actions_ == actions) return;
    actions_ = actions;
    emit inputsChanged();
}

void ProfileSwitchController::setRepository(LibraryRepository* repository) {
    if (repository_ == repository) return;
    repository_ = repository;
    emit inputsChanged();
}

// Drops and rebuilds the connections as a set, so replacing one input leaves no connection to the
// former object. The rules are announced as changed at the end because a new input can alter the
// answers without sending a signal of its own.
void ProfileSwitchController::reconnect() {
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    if (editLock_)
        connections_ << connect(editLock_, &settings::EditLockNotifier::lockedChanged, this,
                                &ProfileSwitchController::rulesChanged);
    if (counts_)
        connections_ << connect(counts_, &profiles::ProfileVideoCounts::countsChanged, this,
                                &ProfileSwitchController::rulesChanged);
    if (active_)
        connections_ << connect(active_, &profiles::ActiveProfile::idChanged, this, &ProfileSwitchController::rulesChanged);
    emit inputsChanged();
    emit rulesChanged();
}

bool ProfileSwitchController::locked() const {
    // Without a lock object the controller counts as locked, so neither the add entry nor a badge
    // shows.
    return !editLock_ || editLock_->locked();
}

bool ProfileSwitchController::addEntryVisible() const {
    return !locked();
}

bool ProfileSwitchController::showsDeleteBadge(qint64 profileId) const {
    // With the lock off, a profile with 0 counted videos gets the badge and one with 3 does not.
    return !locked() && (!counts_ || counts_->countFor(profileId) == 0);
}

bool ProfileSwitchController::isActive(qint64 profileId) const {
    // When no profile is chosen the id is an empty optional, which equals no number, so no entry
    // is marked.
    return active_ && active_->id() == profileId;
}

QFuture<void> ProfileSwitchController::select(qint64 profileId) {
    if (!active_) co_return;
    // Set before the store is awaited, so the mark moves at once through idChanged and
    // rulesChanged.
    active_->setId(profileId);
    if (repository_) {
        const settings::SettingsRepository settings(repository_->database());
        auto store = settings.setActiveProfileId(profileId);
        co_await store;
    }
    // Comes after the wait when there is a repository; without one it follows the switch directly.
    emit selectionStored(profileId);
}

QFuture<void> ProfileSwitchController::requestDelete(qint64 profileId) {
    // The badge rule is checked again at the tap, since the lock or the counts may have changed
    // after the badge was drawn.
    if (!showsDeleteBadge(profileId) || !actions_ || !profiles_) co_return;
    const auto profile = profiles_->profileById(profileId);
    // The profile may have left the list in the meantime; then nothing is asked.
    if (!profile) co_return;
    auto ask = actions_->confirmAndDeleteProfile(*profile);
    co_await ask;
}

} // namespace tavlo::library

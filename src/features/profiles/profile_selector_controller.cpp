/*
 * Joins the profile list, the entry counts and the edit lock into the decisions of the selector
 * page, and carries out its taps. Badges are not stored: a change of lock or counts makes the card
 * model announce the badge role for its rows, and data then asks the controller afresh. The add
 * card's state is cached, so that its signal is sent for real changes only. select switches the
 * active profile first, then stores the id, and afterwards either navigates or rolls back;
 * requestDelete checks the badge rule and hands the profile to ProfileActions.
 */
#include "profile_selector_controller.h"

#include "active_profile.h"
#include "profile_actions.h"
#include "profile_list_model.h"
#include "profile_video_counts.h"

#include "core/routing/router.h"
#include "features/settings/providers/edit_lock_notifier.h"

#include <QtDebug>

namespace tavlo::profiles {

namespace {
const QString selectorPath = QStringLiteral("/profiles");
const QString libraryPath = QStringLiteral("/library");
} // namespace

ProfileCardModel::ProfileCardModel(ProfileSelectorController* controller, ProfileListModel* profiles, QObject* parent)
    : QIdentityProxyModel(parent), controller_(controller) {
    setSourceModel(profiles);
}

QVariant ProfileCardModel::data(const QModelIndex& index, int role) const {
    if (role != ShowsDeleteBadgeRole) return QIdentityProxyModel::data(index, role);
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const qint64 id = QIdentityProxyModel::data(index, ProfileListModel::IdRole).toLongLong();
    return controller_->showsDeleteBadge(id);
}

QHash<int, QByteArray> ProfileCardModel::roleNames() const {
    // Starts from the source's names, so the list's own roles stay reachable from QML beside the
    // added one.
    auto names = QIdentityProxyModel::roleNames();
    names.insert(ShowsDeleteBadgeRole, "showsDeleteBadge");
    return names;
}

void ProfileCardModel::badgesChanged() {
    const int rows = rowCount();
    // Without rows the last index would be row -1, so nothing is announced.
    if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, 0), {ShowsDeleteBadgeRole});
}

ProfileSelectorController::ProfileSelectorController(ProfileListModel* profiles, ProfileVideoCounts* counts,
                                                     settings::EditLockNotifier* editLock, ActiveProfile* active,
                                                     settings::SettingsRepository settings, ProfileActions* actions,
                                                     Router* router, QObject* parent)
    : QObject(parent), profiles_(profiles), counts_(counts), editLock_(editLock), active_(active), settings_(settings),
      actions_(actions), router_(router) {
    cards_ = new ProfileCardModel(this, profiles_, this);
    connect(editLock_, &settings::EditLockNotifier::lockedChanged, this, [this] {
        cards_->badgesChanged();
        updateAddCard();
    });
    connect(counts_, &ProfileVideoCounts::countsChanged, cards_, &ProfileCardModel::badgesChanged);
    connect(profiles_, &ProfileListModel::countChanged, this, &ProfileSelectorController::updateAddCard);
    connect(profiles_, &ProfileListModel::loadingChanged, this, &ProfileSelectorController::updateAddCard);
    // When a failed run has already ended loading, a following empty answer changes neither the
    // count nor loading; this signal still comes and lets the add card appear.
    connect(profiles_, &ProfileListModel::profilesChanged, this, &ProfileSelectorController::updateAddCard);
    // Sets the starting value without a signal; updateAddCard compares later values with it.
    addCardVisible_ = addCardVisible();
}

ProfileSelectorController::~ProfileSelectorController() = default;

bool ProfileSelectorController::editLocked() const {
    // A lock object that is null or already destroyed counts as locked.
    return !editLock_ || editLock_->locked();
}

bool ProfileSelectorController::addCardVisible() const {
    if (!editLocked()) return true;
    // The count is also 0 before the list has been read, so hasValue keeps the add card from
    // showing too early.
    return profiles_->hasValue() && profiles_->count() == 0;
}

void ProfileSelectorController::updateAddCard() {
    const bool visible = addCardVisible();
    if (visible == addCardVisible_) return;
    addCardVisible_ = visible;
    emit addCardVisibleChanged();
}

bool ProfileSelectorController::showsDeleteBadge(qint64 profileId) const {
    return !editLocked() && counts_->countFor(profileId) == 0;
}

void ProfileSelectorController::setNotice(const QString& text) {
    if (text == notice_) return;
    notice_ = text;
    emit noticeChanged();
}

void ProfileSelectorController::select(qint64 profileId) {
    // Taken before the switch, so a failed write can restore it; it may be empty when no profile
    // was active.
    const std::optional<qint64> before = active_->id();
    setNotice(QString());
    active_->setId(profileId);
    settings_.setActiveProfileId(profileId)
        .then(this,
              [this, profileId] {
                  emit selectionStored(profileId, true);
                  // The path is read after the write, since the user may have left the selector in
                  // the meantime.
                  if (router_ && router_->path() == selectorPath) router_->go(libraryPath);
              })
        .onFailed(this, [this, profileId, before](const std::exception& e) {
            qWarning().noquote() << "[Profiles] storing the active profile failed:" << e.what();
            // Nothing changed: the choice is not kept, and the page says why.
            if (active_->id() == profileId) active_->setId(before);
            setNotice(QStringLiteral("保存先に書き込めないため、えらべませんでした"));
            emit selectionStored(profileId, false);
        });
}

void ProfileSelectorController::requestDelete(qint64 profileId) {
    // Tested again at the tap, because the badge rule can change after the card was drawn.
    if (!showsDeleteBadge(profileId)) return;
    const auto profile = profiles_->profileById(profileId);
    if (!profile) return;
    actions_->confirmAndDeleteProfile(*profile);
}

} // namespace tavlo::profiles

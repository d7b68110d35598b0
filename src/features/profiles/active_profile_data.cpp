/*
 * Holds a copy of one profile row for the getters to read. The signals of both sources lead to
 * recompute(), which derives the row afresh, compares it with the held copy and emits
 * profileChanged only on a difference.
 */
#include "active_profile_data.h"

#include "active_profile.h"
#include "profile_list_model.h"

namespace tavlo::profiles {

ActiveProfileData::ActiveProfileData(ActiveProfile* active, ProfileListModel* profiles, QObject* parent)
    : QObject(parent), active_(active), profiles_(profiles) {
    connect(active_, &ActiveProfile::idChanged, this, &ActiveProfileData::recompute);
    connect(profiles_, &ProfileListModel::profilesChanged, this, &ActiveProfileData::recompute);
    // The sources may already hold values, for which no signal would come.
    recompute();
}

std::optional<db::Profile> ActiveProfileData::derive(std::optional<qint64> activeId,
                                                     const std::optional<QList<db::Profile>>& list) {
    if (!activeId || !list || list->isEmpty()) return std::nullopt;
    for (const auto& p : *list)
        if (p.id == *activeId) return p;
    return list->first();
}

QColor ActiveProfileData::color() const {
    return profile_ ? colorFromArgb(profile_->color) : QColor();
}

void ActiveProfileData::recompute() {
    std::optional<QList<db::Profile>> list;
    if (profiles_->hasValue()) list = profiles_->profiles();
    auto next = derive(active_->id(), list);
    // Two nones count as equal; the rows are compared only once both are known to exist.
    if (next.has_value() == profile_.has_value() && (!next || *next == *profile_)) return;
    profile_ = std::move(next);
    emit profileChanged();
}

} // namespace tavlo::profiles

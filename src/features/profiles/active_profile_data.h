#pragma once

// ActiveProfileData: the profile row of the active profile, derived from the
// active id and the profile list and recomputed when either changes. None
// while no profile is active or the list has no value yet; the first profile
// of the list when no profile has the active id (for example right after a
// sync removed its row); none when the list is empty.

#include "core/db/records.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlo::profiles {

class ActiveProfile;
class ProfileListModel;

class ActiveProfileData : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ActiveProfileData is built by the application")
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY profileChanged FINAL)
    Q_PROPERTY(qint64 profileId READ profileId NOTIFY profileChanged FINAL)
    Q_PROPERTY(QString name READ name NOTIFY profileChanged FINAL)
    Q_PROPERTY(QColor color READ color NOTIFY profileChanged FINAL)
    Q_PROPERTY(QString emoji READ emoji NOTIFY profileChanged FINAL)

public:
    ActiveProfileData(ActiveProfile* active, ProfileListModel* profiles, QObject* parent = nullptr);

    /// The rule itself: `list` is none while the list has no value yet.
    static std::optional<db::Profile> derive(std::optional<qint64> activeId, const std::optional<QList<db::Profile>>& list);

    const std::optional<db::Profile>& profile() const { return profile_; }
    bool hasProfile() const { return profile_.has_value(); }
    /// -1 without a profile.
    qint64 profileId() const { return profile_ ? profile_->id : -1; }
    QString name() const { return profile_ ? profile_->name : QString(); }
    QColor color() const;
    QString emoji() const { return profile_ ? profile_->emoji : QString(); }

signals:
    void profileChanged();

private:
    void recompute();

    ActiveProfile* active_;
    ProfileListModel* profiles_;
    std::optional<db::Profile> profile_;
};

} // namespace tavlo::profiles

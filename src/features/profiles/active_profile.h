#pragma once

// ActiveProfile: the id of the profile that is practising now, or none. It
// starts as none at every program start. Whoever sets it on a user's choice
// also stores the id under active_profile_id (SettingsRepository).

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlo::profiles {

class ActiveProfile : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ActiveProfile is built by the application")
    /// The id as a number, or null when no profile is active.
    Q_PROPERTY(QVariant id READ idValue NOTIFY idChanged FINAL)
    Q_PROPERTY(bool isSet READ isSet NOTIFY idChanged FINAL)

public:
    explicit ActiveProfile(QObject* parent = nullptr) : QObject(parent) {}

    std::optional<qint64> id() const { return id_; }
    bool isSet() const { return id_.has_value(); }
    QVariant idValue() const { return id_ ? QVariant::fromValue(*id_) : QVariant(); }

    /// Emits idChanged only when the id really changes.
    void setId(std::optional<qint64> id) {
        if (id_ == id) return;
        id_ = id;
        emit idChanged();
    }
    void clear() { setId(std::nullopt); }

signals:
    void idChanged();

private:
    std::optional<qint64> id_;
};

} // namespace tavlo::profiles

#pragma once

// EditLockNotifier: the edit lock (true = locked), kept under edit_locked.
// It starts locked and reads the stored state in the background; a choice
// the user makes before that read has answered wins over the stored value.

#include "settings_repository.h"

#include <QFuture>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavlo::settings {

class EditLockNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("EditLockNotifier is built by the application")
    Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged FINAL)

public:
    /// Locked at once; the stored state is read without waiting.
    explicit EditLockNotifier(db::AppDatabase* database, QObject* parent = nullptr);

    bool locked() const { return locked_; }
    /// Finishes once the stored state has been read (or the read failed).
    QFuture<void> loaded() const { return loaded_; }

    /// setLocked with the opposite of the current state.
    Q_INVOKABLE QFuture<void> toggle();
    /// Sets the state at once, then stores "true"/"false"; finishes when stored.
    Q_INVOKABLE QFuture<void> setLocked(bool locked);

signals:
    void lockedChanged();

private:
    void apply(bool locked);

    SettingsRepository repository_;
    bool locked_ = true;
    bool userChose_ = false;
    QFuture<void> loaded_;
};

} // namespace tavlo::settings

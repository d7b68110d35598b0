/*
 * Holds the edit lock in memory and mirrors it to the database. The constructor starts the stored
 * read, while setLocked() changes the state first and writes afterwards. Both go through apply(),
 * which signals only real changes.
 */
#include "edit_lock_notifier.h"

#include "settings_keys.h"

#include "core/db/app_database.h"

#include <QtDebug>

namespace tavlo::settings {

EditLockNotifier::EditLockNotifier(db::AppDatabase* database, QObject* parent) : QObject(parent), repository_(database) {
    loaded_ = repository_.getEditLocked()
                  .then(this,
                        [this](bool stored) {
                            // The user's own choice, made while the read was on its
                            // way, is newer than what the table held.
                            if (!userChose_) apply(stored);
                        })
                  .onFailed(this, [](const std::exception& e) {
                      qWarning().noquote() << "[EditLock] load failed, staying locked:" << e.what();
                  });
}

QFuture<void> EditLockNotifier::toggle() {
    return setLocked(!locked_);
}

QFuture<void> EditLockNotifier::setLocked(bool locked) {
    // Set even when the state stays the same: choosing "locked" while already locked must still
    // keep a late stored "false" from unlocking.
    userChose_ = true;
    apply(locked);
    QFuture<void> stored = repository_.database()->setSetting(keys::editLocked, boolText(locked));
    // A failed write is logged, and the state chosen stays in memory.
    stored.onFailed(this, [](const std::exception& e) { qWarning().noquote() << "[EditLock] store failed:" << e.what(); });
    return stored;
}

void EditLockNotifier::apply(bool locked) {
    if (locked_ == locked) return;
    locked_ = locked;
    emit lockedChanged();
}

} // namespace tavlo::settings

/*
 * Keeps an in-memory copy of the settings table, fed by a live query. subscribe() installs the
 * query and routes its answers to take(), which swaps in the new map and picks the signals to
 * send. A failed read leaves the last good map in place and touches only the error.
 */
#include "all_settings.h"

#include <QtDebug>

namespace tavlo::settings {

AllSettings::AllSettings(db::AppDatabase* database, QObject* parent) : QObject(parent), db_(database) {
    subscribe();
}

AllSettings::~AllSettings() = default;

void AllSettings::subscribe() {
    // Replacing query_ destroys the previous query and its connections with it, so a refresh
    // cannot deliver answers twice.
    query_ = std::make_unique<db::LiveQuery<Map>>(db_, QSet<QString>{QStringLiteral("app_settings")}, [](db::SqlConnection& c) {
        Map map;
        for (const auto& row : c.select<db::AppSetting>())
            map.insert(row.key, row.value);
        return map;
    });
    connect(query_.get(), &db::LiveQueryBase::updated, this, &AllSettings::take);
    connect(query_.get(), &db::LiveQueryBase::failed, this, [this](const QString& error) {
        qWarning().noquote() << "[Settings] reading all settings failed:" << error;
        // An empty error_ means "no error", so a failure without a message needs a text.
        const QString shown = error.isEmpty() ? QStringLiteral("unknown error") : error;
        if (shown != error_) {
            error_ = shown;
            emit errorChanged();
        }
        emit updated();
    });
}

void AllSettings::refresh() {
    subscribe();
}

void AllSettings::take() {
    const auto& fresh = query_->value();
    if (!fresh) return;
    // The first answer counts as a change even when the table is empty and equals the initial map.
    const bool changed = !ready_ || *fresh != map_;
    map_ = *fresh;
    if (!error_.isEmpty()) {
        error_.clear();
        emit errorChanged();
    }
    if (!ready_) {
        ready_ = true;
        emit readyChanged();
    }
    if (changed) emit valuesChanged();
    emit updated();
}

std::optional<QString> AllSettings::value(const QString& key) const {
    const auto it = map_.constFind(key);
    if (it == map_.constEnd()) return std::nullopt;
    return *it;
}

QVariantMap AllSettings::values() const {
    QVariantMap out;
    for (auto it = map_.cbegin(); it != map_.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

} // namespace tavlo::settings

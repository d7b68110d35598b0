#include "live_query.h"

namespace tavlo::db {

LiveQueryBase::LiveQueryBase(AppDatabase* db, QSet<QString> tables, QObject* parent)
    : QObject(parent), db_(db), tables_(std::move(tables)) {
    connect(db_, &AppDatabase::tablesChanged, this, &LiveQueryBase::onTablesChanged);
}

void LiveQueryBase::onTablesChanged(const QSet<QString>& changed) {
    if (changed.intersects(tables_)) refresh();
}

void LiveQueryBase::refresh() {
    if (running_) {
        dirty_ = true;
        return;
    }
    running_ = true;
    dirty_ = false;
    starting_ = true;
    startRun();
    starting_ = false;
}

void LiveQueryBase::finished(bool ok, const QString& error) {
    if (starting_) {
        // The run was over before startRun() could attach to its future, so
        // the continuation ran right here (in the constructor, for the first
        // run). Announce it from the event loop instead, so that whoever
        // connects to updated() right after construction hears it.
        QMetaObject::invokeMethod(this, [this, ok, error] { finished(ok, error); }, Qt::QueuedConnection);
        return;
    }
    running_ = false;
    error_ = ok ? QString() : error;
    if (ok) {
        hasValue_ = true;
        emit updated();
    } else {
        emit failed(error);
    }
    if (dirty_) refresh();
}

} // namespace tavlo::db

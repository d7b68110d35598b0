#pragma once

// A query that runs again whenever a table it reads is marked changed. The
// value is delivered on the thread of the live query's owner (the UI
// thread). Marks that arrive while a run is on its way lead to one more run,
// not one per mark.

#include "app_database.h"

#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

namespace tavlo::db {

class LiveQueryBase : public QObject {
    Q_OBJECT
public:
    LiveQueryBase(AppDatabase* db, QSet<QString> tables, QObject* parent);

    const QSet<QString>& tables() const { return tables_; }
    bool hasValue() const { return hasValue_; }
    /// The last error of a run, empty after a good run.
    QString error() const { return error_; }
    /// Re-runs now (also done on every matching mark).
    void refresh();

signals:
    /// A run finished and the value was replaced.
    void updated();
    void failed(const QString& error);

protected:
    /// Starts one run; must call finished() on the owner's thread when done.
    virtual void startRun() = 0;
    void finished(bool ok, const QString& error = {});
    AppDatabase* db_;

private:
    void onTablesChanged(const QSet<QString>& changed);
    QSet<QString> tables_;
    bool starting_ = false; // inside startRun()
    bool running_ = false;
    bool dirty_ = false;
    bool hasValue_ = false;
    QString error_;
};

template <class T> class LiveQuery : public LiveQueryBase {
public:
    using Query = std::function<T(SqlConnection&)>;
    /// Runs the query at once and again on every mark of one of `tables`.
    LiveQuery(AppDatabase* db, QSet<QString> tables, Query query, QObject* parent = nullptr)
        : LiveQueryBase(db, std::move(tables), parent), query_(std::move(query)) {
        refresh();
    }
    /// The latest value; none until the first run has answered.
    const std::optional<T>& value() const { return value_; }

protected:
    void startRun() override {
        db_->run(query_)
            .then(this, [this](T v) {
                value_ = std::move(v);
                finished(true);
            })
            .onFailed(this, [this](const DbError& e) { finished(false, e.message()); });
    }

private:
    Query query_;
    std::optional<T> value_;
};

} // namespace tavlo::db

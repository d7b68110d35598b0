#pragma once

// AppDatabase: the program's one database, over stelvan.sqlite. Its single
// SQLite connection lives on a worker thread; every call is a job queued to
// that thread, run in the order of the calls, and answered through a QFuture.
// Attach continuations with a context object (future.then(this, ...)) to get
// the result on the UI thread. Writes through the typed layer announce the
// tables they changed with tablesChanged() on the UI thread, before the
// job's future finishes; live queries (live_query.h) follow those marks.

#include "core/async/settle_on_thread.h"
#include "connection.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

namespace tavlo::db {

class AppDatabase : public QObject {
    Q_OBJECT
public:
    static constexpr int schemaVersion = schema::version;
    static constexpr const char* fileName = "stelvan.sqlite";

    /// The application-support directory (on Linux the XDG data location).
    static QString applicationSupportDir();
    /// <application support>/stelvan.sqlite.
    static QString defaultFilePath();

    /// Nothing is opened until the first statement.
    explicit AppDatabase(QString filePath = defaultFilePath(), QObject* parent = nullptr);
    ~AppDatabase() override;

    QString filePath() const { return filePath_; }

    /// Runs body(SqlConnection&) on the worker, after the file is open and
    /// upgraded. Errors (DbError) fail the future.
    template <class F> auto run(F&& body) -> QFuture<std::invoke_result_t<F&, SqlConnection&>> {
        using R = std::invoke_result_t<F&, SqlConnection&>;
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        // Finished on the asking thread (see settle_on_thread.h); the
        // result is there as soon as the worker has it.
        QObject* home = thread() == QThread::currentThread() ? this : nullptr;
        post([promise, body = std::forward<F>(body)](SqlConnection* c, const std::exception_ptr& openError) mutable {
            if (openError) {
                promise->setException(openError);
            } else {
                try {
                    if constexpr (std::is_void_v<R>) {
                        body(*c);
                    } else {
                        promise->addResult(body(*c));
                    }
                } catch (...) {
                    promise->setException(std::current_exception());
                }
            }
        }, [promise, home] { async::finishOn(home, promise); });
        return future;
    }
    /// run() inside one transaction: all or nothing, marks announced at commit.
    template <class F> auto transaction(F&& body) {
        return run([body = std::forward<F>(body)](SqlConnection& c) mutable { return c.transaction(body); });
    }

    /// Completes once the file is open and at the current schema (or fails
    /// with the reason it cannot be used).
    QFuture<void> ensureOpen();

    // --- shared operations ---------------------------------------------
    QFuture<std::optional<QString>> getSetting(const QString& key);
    QFuture<void> setSetting(const QString& key, const QString& value);
    QFuture<std::optional<qint64>> getUncategorizedPlaylistId(std::optional<qint64> profileId = std::nullopt);
    QFuture<qint64> createProfile(const QString& name, qint64 color, const QString& emoji);
    QFuture<void> deleteProfile(qint64 id);
    QFuture<QSet<QString>> pendingDeletionKeys();
    QFuture<void> clearPendingDeletion(const QString& entityType, const QString& cloudId);
    /// Marks the synchronised tables changed after raw-SQL writes.
    void notifySyncTablesChanged();
    /// Marks tables changed by hand (for raw SQL that live queries read).
    void markChanged(const QStringList& tables, ChangeKind kind = ChangeKind::Unspecified);

    /// Finishes the queued work, then closes the connection. Waits at most
    /// `timeoutMs`; answers whether everything finished in time. The object
    /// is not used afterwards.
    bool close(int timeoutMs = 3000);
    bool isClosed() const { return closed_; }

signals:
    /// The tables whose live queries must re-run (marks already spread).
    void tablesChanged(const QSet<QString>& tables);

private:
    using Job = std::function<void(SqlConnection*, const std::exception_ptr&)>;
    void post(Job job, std::function<void()> finish);
    void announce(const TableMarks& marks);

    class Worker;
    QString filePath_;
    QThread thread_;
    Worker* worker_ = nullptr;
    bool closed_ = false;
};

/// Opens or upgrades a connection's file to the current schema in one
/// transaction (creation or upgrade steps plus the version stamp). A file
/// whose version is above the current one is left as it is. Throws DbError.
void migrate(SqlConnection& c);
/// The creation steps of a new file (run inside migrate's transaction).
void createSchema(SqlConnection& c);
/// The upgrade steps from `oldVersion` (run inside migrate's transaction).
void upgradeSchema(SqlConnection& c, int oldVersion);
int userVersion(SqlConnection& c);
/// The keys of pending_sync_deletions ("<entity type>:<cloud id>"), read on
/// the worker's own connection (for work already running there).
QSet<QString> readPendingDeletionKeys(SqlConnection& c);

/// Makes local-time conversions cheap for the rest of the process. With TZ
/// unset, every local date-time that Qt makes (two per row of a video list)
/// has the C library look at the system's zone file again, which costs more
/// than everything else in reading a row. When TZ is unset this points it at
/// that same file (":/etc/localtime"), so the zone is read once per run and a
/// change of the system zone is seen at the next start; a TZ set by the user
/// is kept. Changes the environment: call first thing in main(), before any
/// thread is started. Does nothing off Linux.
void pinLocalTimeZone();

/// Blocks the calling (test or tool) thread until the future finishes,
/// processing events meanwhile so that UI-thread deliveries happen.
template <class T> T await(QFuture<T> f);

} // namespace tavlo::db

#include <QCoreApplication>
#include <QEventLoop>

template <class T> T tavlo::db::await(QFuture<T> f) {
    while (!f.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    if constexpr (std::is_void_v<T>) {
        f.waitForFinished();
    } else {
        return f.result();
    }
}

/*
 * Runs database work on one worker thread that owns the SQLite connection, and brings change
 * notices and answers back. post() queues a job; the worker opens and upgrades the file if that
 * was not yet tried, runs the job, announces the table marks it left and only then finishes the
 * future. The named operations are short bodies handed to run() or transaction(). close() queues a
 * last job behind the earlier ones, so posted work still runs, while later calls fail at once.
 */
#include "app_database.h"

#include <QDir>
#include <QStandardPaths>
#include <QtDebug>

#include <sqlite3.h>

#include <ctime>

namespace tavlo::db {

// Used only on the database thread once the constructor has moved it there, which is why the
// connection needs no lock.
class AppDatabase::Worker : public QObject {
public:
    explicit Worker(QString path) : path_(std::move(path)) {}

    /// Opens the file and brings it to the current schema on first use; the
    /// outcome, good or bad, holds for the rest of the run.
    SqlConnection* connection(std::exception_ptr& error) {
        if (!attempted_) {
            // Set before the attempt, so a failed open is not tried again: later jobs get the same
            // stored error.
            attempted_ = true;
            try {
                QDir().mkpath(QFileInfo(path_).absolutePath());
                setTemporaryDirectory();
                conn_.open(path_);
                migrate(conn_);
                // Rows written while creating or upgrading the file are not reported as changes.
                conn_.discardMarks();
            } catch (const DbError& e) {
                // Needed when the open worked but migrate() threw.
                conn_.close();
                const QString msg = QStringLiteral("%1 cannot be used: %2").arg(QDir::toNativeSeparators(path_), e.message());
                qWarning().noquote() << "[AppDatabase]" << msg;
                openError_ = std::make_exception_ptr(DbError(msg));
            }
        }
        error = openError_;
        return openError_ ? nullptr : &conn_;
    }

    void closeConnection() { conn_.close(); }

private:
    static void setTemporaryDirectory() {
        // SQLite's process-wide directory for temporary files.
        static bool done = false;
        if (done) return;
        done = true;
        const QByteArray tmp = QDir::toNativeSeparators(QDir::tempPath()).toUtf8();
        // SQLite wants this string from its own allocator. The "%s" keeps a percent sign in the
        // path literal.
        sqlite3_temp_directory = sqlite3_mprintf("%s", tmp.constData());
    }

    QString path_;
    SqlConnection conn_;
    bool attempted_ = false;
    std::exception_ptr openError_;
};

void pinLocalTimeZone() {
#ifdef Q_OS_LINUX
    if (qEnvironmentVariableIsSet("TZ")) return;
    qputenv("TZ", ":/etc/localtime");
    // Makes the C library take up the new TZ value now.
    tzset();
#endif
}

QString AppDatabase::applicationSupportDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1String("/tavlo");
}

QString AppDatabase::defaultFilePath() { return applicationSupportDir() + QLatin1Char('/') + QLatin1String(fileName); }

AppDatabase::AppDatabase(QString filePath, QObject* parent) : QObject(parent), filePath_(std::move(filePath)) {
    worker_ = new Worker(filePath_);
    worker_->moveToThread(&thread_);
    // Qt still carries out deferred deletes for a thread that has just finished, so the worker
    // goes after its last job.
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.setObjectName(QStringLiteral("AppDatabase"));
    thread_.start();
}

AppDatabase::~AppDatabase() {
    close();
    // close() waits for a limited time only. This wait has no limit, because destroying a QThread
    // that still runs aborts the program.
    if (thread_.isRunning()) thread_.wait();
}

void AppDatabase::post(Job job, std::function<void()> finish) {
    if (closed_) {
        // With the worker gone, the job runs here on the caller's thread with a null connection
        // and an error, so its future still ends.
        job(nullptr, std::make_exception_ptr(DbError(QStringLiteral("database is closed"))));
        finish();
        return;
    }
    QMetaObject::invokeMethod(worker_, [this, job = std::move(job), finish = std::move(finish)] {
        std::exception_ptr error;
        SqlConnection* c = worker_->connection(error);
        job(c, error);
        if (c) {
            // Also reached when the body threw, so marks left by its earlier writes do not slip
            // into the next job's.
            const TableMarks marks = c->takeMarks();
            if (!marks.isEmpty()) announce(marks);
        }
        // Must follow announce(): for a caller on this object's thread both go through the same
        // event queue, so tablesChanged arrives before the future finishes.
        finish();
    }, Qt::QueuedConnection);
}

// Runs on the worker or, through markChanged(), on the caller's thread; the queued call emits the
// signal on this object's thread in both cases.
void AppDatabase::announce(const TableMarks& marks) {
    const QSet<QString> tables = propagateMarks(marks);
    QMetaObject::invokeMethod(this, [this, tables] { emit tablesChanged(tables); }, Qt::QueuedConnection);
}

QFuture<void> AppDatabase::ensureOpen() {
    // An empty body is enough, since the file is opened and upgraded before a body runs.
    return run([](SqlConnection&) {});
}

QFuture<std::optional<QString>> AppDatabase::getSetting(const QString& key) {
    return run([key](SqlConnection& c) -> std::optional<QString> {
        auto row = c.selectOne<AppSetting>(QStringLiteral("WHERE \"key\" = ?"), {key});
        if (!row) return std::nullopt;
        return row->value;
    });
}

QFuture<void> AppDatabase::setSetting(const QString& key, const QString& value) {
    return run([key, value](SqlConnection& c) { c.insertOrUpdate(AppSettingsCompanion::insert(key, value)); });
}

QFuture<std::optional<qint64>> AppDatabase::getUncategorizedPlaylistId(std::optional<qint64> profileId) {
    // Without a profile id the search covers the playlists of every profile.
    return run([profileId](SqlConnection& c) -> std::optional<qint64> {
        // Ordered by id so that "the first" uncategorized playlist is always the same one.
        const auto row = profileId
                             ? c.selectOne<Playlist>(QStringLiteral("WHERE is_uncategorized = 1 AND profile_id = ? ORDER BY id"), {*profileId})
                             : c.selectOne<Playlist>(QStringLiteral("WHERE is_uncategorized = 1 ORDER BY id"));
        if (!row) return std::nullopt;
        return row->id;
    });
}

QFuture<qint64> AppDatabase::createProfile(const QString& name, qint64 color, const QString& emoji) {
    // Both rows or neither: a profile without its uncategorized playlist would
    // have nowhere to put removed videos.
    return transaction([name, color, emoji](SqlConnection& c) {
        auto profile = ProfilesCompanion::insert(name, color);
        profile.emoji = emoji;
        const qint64 id = c.insert(profile);
        auto playlist = PlaylistsCompanion::insert(id, QStringLiteral("未分類"), qint64(0xffb0b0b0));
        playlist.sortOrder = qint64(0);
        playlist.isUncategorized = true;
        c.insert(playlist);
        return id;
    });
}

QFuture<void> AppDatabase::deleteProfile(qint64 id) {
    // The delete mark on profiles is enough for live queries on playlists, playlist_videos,
    // profile_settings, survey_responses and shares to re-run, because propagateMarks() follows
    // the dependencies.
    return transaction([id](SqlConnection& c) {
        c.deleteWhere(schema::playlists(), QStringLiteral("profile_id = ?"), {id});
        c.deleteWhere(schema::profiles(), QStringLiteral("id = ?"), {id});
    });
}

QFuture<QSet<QString>> AppDatabase::pendingDeletionKeys() {
    return run([](SqlConnection& c) { return readPendingDeletionKeys(c); });
}

// Takes the connection directly because code on the worker that waited for a queued job would wait
// for itself.
QSet<QString> readPendingDeletionKeys(SqlConnection& c) {
    QSet<QString> keys;
    const ResultSet rs = c.query(QStringLiteral("SELECT entity_type, cloud_id FROM pending_sync_deletions"));
    for (int r = 0; r < rs.rowCount(); ++r) keys.insert(rs.at(r, 0).toString() + QLatin1Char(':') + rs.at(r, 1).toString());
    return keys;
}

QFuture<void> AppDatabase::clearPendingDeletion(const QString& entityType, const QString& cloudId) {
    return run([entityType, cloudId](SqlConnection& c) {
        // execute() sets no table mark, so this delete is not announced.
        c.execute(QStringLiteral("DELETE FROM pending_sync_deletions WHERE entity_type = ? AND cloud_id = ?"), {entityType, cloudId});
    });
}

// Unspecified spreads as a delete does, so tables depending on the synchronised ones are announced
// too.
void AppDatabase::notifySyncTablesChanged() { markChanged(schema::syncTables(), ChangeKind::Unspecified); }

void AppDatabase::markChanged(const QStringList& tables, ChangeKind kind) {
    TableMarks marks;
    for (const auto& t : tables) marks.insert(t, kind);
    announce(marks);
}

bool AppDatabase::close(int timeoutMs) {
    // A repeated call does not wait; it only tells whether the thread has ended.
    if (closed_) return !thread_.isRunning();
    closed_ = true;
    QMetaObject::invokeMethod(worker_, [this] {
        worker_->closeConnection();
        thread_.quit();
    }, Qt::QueuedConnection);
    // False means the time ran out; the worker still goes on through its queue.
    return thread_.wait(QDeadlineTimer(timeoutMs));
}

} // namespace tavlo::db

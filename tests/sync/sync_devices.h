#pragma once

// Fresh devices of one family against one stand-in service process. Each
// Device has its own data folder with a real database (its seed profile
// "みんな" and that profile's "未分類" left as they are), a token store,
// the account session, and the library repository, push service, upload
// service and sync engine wired as the program's composition root wires
// them (the same cloud services object connects the engine's hooks). The
// engine's timer runs on a clock the test moves, so a tick happens only
// when the test asks for one, and then in the engine's own tick order.
//
// Needs TAVLO_FAKE_SERVICE_PATH; the service's address is set for the
// test's whole run by SyncWorld.

#include "app/account_cloud_services.h"
#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "features/auth/auth_repository.h"
#include "features/auth/auth_session_notifier.h"
#include "features/library/library_repository.h"
#include "features/sync/library_repair.h"
#include "features/sync/sync_engine.h"
#include "features/sync/sync_push_service.h"
#include "features/sync/upload_service.h"
#include "features/teacher/share_intake_repository.h"
#include "player_page/manual_timer_source.h"
#include "support/fake_service_process.h"
#include "support/map_token_store.h"
#include "sync_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace tavlo::testing {

/// Waits for `future` under load; false when it did not end in time.
template <class T> bool settle(const QFuture<T>& future, int ms = 60000) {
    return QTest::qWaitFor([&] { return future.isFinished(); }, ms);
}

class Device {
public:
    static constexpr const char* kPassword = "dance2024";

    explicit Device(QString name) : name_(std::move(name)) {
        database = std::make_unique<db::AppDatabase>(dir_.filePath(QStringLiteral("stelvan.sqlite")));
        db::await(database->ensureOpen());
        repository = std::make_unique<auth::AuthRepository>(database.get(), &tokens, [this] {
            if (session) session->handleSessionExpired();
        });
        session = std::make_unique<auth::AuthSessionNotifier>(repository.get());
        uploads = std::make_unique<sync::UploadService>(repository.get(), database.get(), dir_.path());
        push = std::make_unique<sync::SyncPushService>(database.get(), session.get());
        repair = std::make_unique<LibraryRepair>(database.get());
        cloud = std::make_unique<AccountCloudServices>(repair.get(), session.get());
        library = std::make_unique<library::LibraryRepository>(database.get(), push.get(), dir_.path());
        QDir().mkpath(library->mediaDir());
        engine = std::make_unique<sync::SyncEngine>(repository.get(), database.get(), uploads.get(), library->mediaDir(),
                                                    &timers);
        cloud->setSync({engine.get(), push.get(), library.get()});
        shares = std::make_unique<ShareIntakeRepository>(database.get());
        shares->setOnImported([p = push.get()](qint64 profileId) { p->pushImportedProfile(profileId); });
    }
    ~Device() {
        if (engine) (void)QTest::qWaitFor([&] { return !engine->isTicking(); }, 60000);
        if (library) settle(library->thumbnailQueueTail());
        shares.reset();
        engine.reset();
        cloud.reset();
        library.reset();
        repair.reset();
        push.reset();
        uploads.reset();
        session.reset();
        repository.reset();
        database->close();
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    QString name() const { return name_; }
    QString dataDir() const { return dir_.path(); }

    /// The program's cloud start: the library repair, the session's
    /// bootstrap (an anonymous device session on a fresh device), the hooks,
    /// and the engine's start with its first tick. True when the engine ran.
    bool start() {
        if (!settle(cloud->runLibraryRepair())) return false;
        if (!settle(cloud->bootstrapSession())) return false;
        cloud->connectSyncHooks();
        QFuture<bool> started = cloud->startSync();
        if (!settle(started)) return false;
        started_ = true;
        return !started.isCanceled() && started.result();
    }
    /// Registers a new e-mail account on the sign-in page's way.
    bool registerAccount(const QString& email) {
        auto f = session->registerWithEmail(email, QLatin1String(kPassword));
        return settle(f) && !f.result() && session->signedIn();
    }
    /// Signs in to an existing e-mail account on the sign-in page's way.
    bool signIn(const QString& email) {
        auto f = session->signInWithEmail(email, QLatin1String(kPassword));
        return settle(f) && !f.result() && session->signedIn();
    }
    QString userUid() const { return session->state() ? session->state()->userUid : QString(); }

    /// One periodic tick: the clock moves on by the engine's period, and the
    /// tick it starts runs to its end. False when none ran or it failed.
    bool tick() {
        if (!started_ || !engine->periodMs()) return false;
        const int before = engine->ticksRun();
        timers.advance(*engine->periodMs());
        if (engine->ticksRun() == before) return false;
        return QTest::qWaitFor([&] { return !engine->isTicking(); }, 120000);
    }
    /// Waits for the pushes the library's edits started (they are never
    /// awaited by their callers).
    bool settlePushes() {
        // A last empty turn in the push service's line ends after every
        // record queued before it.
        return settle(push->pushPlaylistVideoDelete(-1, -1));
    }

    // --- the library, as a user edits it ------------------------------------
    /// The id of the seed profile "みんな" (the first profile).
    qint64 seedProfileId() {
        return value(QStringLiteral("SELECT id FROM profiles ORDER BY sort_order, id LIMIT 1")).toLongLong();
    }
    qint64 playlistId(const QString& name) {
        return value(QStringLiteral("SELECT id FROM playlists WHERE name = ? ORDER BY id LIMIT 1"), {name}).toLongLong();
    }
    qint64 videoId(const QString& title) {
        return value(QStringLiteral("SELECT id FROM videos WHERE title = ? ORDER BY id LIMIT 1"), {title}).toLongLong();
    }
    qint64 createPlaylist(const QString& name) {
        auto f = library->createPlaylist(0xff3366cc, name, seedProfileId());
        return settle(f) ? f.result() : 0;
    }
    /// A file of `bytes` named `name` in the device's own folder outside the
    /// library (as a file picked from the user's disk).
    QString writeFile(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(dir_.filePath(QStringLiteral("picked")));
        const QString path = dir_.filePath(QStringLiteral("picked/") + name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
        f.write(bytes);
        return path;
    }
    /// Takes files in into the playlist as the file dialog's choice does.
    bool addFiles(qint64 playlistId, const QStringList& paths) {
        auto f = library->addLocalFiles(playlistId, paths);
        return settle(f) && f.result().failedCount == 0;
    }

    /// Takes in a teacher's share by its code, as the share page does;
    /// answers the new profile's id (0 when it failed).
    qint64 importShare(const QString& code) {
        bool finished = false;
        IntakeResult result;
        shares->intake(code, std::nullopt, [&](const IntakeResult& r) {
            result = r;
            finished = true;
        });
        if (!QTest::qWaitFor([&] { return finished; }, 60000) || !result.ok) return 0;
        return result.profileId.value_or(0);
    }

    // --- what the device shows ------------------------------------------------
    /// Every profile's playlists with their videos, in display order: one
    /// line "profile/playlist/title" per membership and "profile/playlist/"
    /// for an empty playlist.
    QStringList libraryLines() {
        return rows(QStringLiteral(
            "SELECT pr.name || '/' || pl.name || '/' || COALESCE(v.title, '') FROM profiles pr "
            "JOIN playlists pl ON pl.profile_id = pr.id "
            "LEFT JOIN playlist_videos pv ON pv.playlist_id = pl.id LEFT JOIN videos v ON v.id = pv.video_id "
            "ORDER BY pr.sort_order, pr.id, pl.is_uncategorized DESC, pl.sort_order, pl.id, pv.sort_order, v.id"));
    }

    // --- plain SQL beside the code under test --------------------------------
    void exec(const QString& sql, const QVariantList& params = {}) { sqlExec(*database, sql, params); }
    QVariant value(const QString& sql, const QVariantList& params = {}) { return sqlValue(*database, sql, params); }
    qint64 count(const QString& sql, const QVariantList& params = {}) { return value(sql, params).toLongLong(); }
    QStringList rows(const QString& sql, const QVariantList& params = {}) { return sqlRows(*database, sql, params); }

private:
    QString name_;
    QTemporaryDir dir_;
    bool started_ = false;

public:
    std::unique_ptr<db::AppDatabase> database;
    MapTokenStore tokens;
    std::unique_ptr<auth::AuthRepository> repository;
    std::unique_ptr<auth::AuthSessionNotifier> session;
    std::unique_ptr<sync::UploadService> uploads;
    std::unique_ptr<sync::SyncPushService> push;
    std::unique_ptr<LibraryRepair> repair;
    std::unique_ptr<AccountCloudServices> cloud;
    std::unique_ptr<library::LibraryRepository> library;
    pagetest::ManualTimerSource timers;
    std::unique_ptr<sync::SyncEngine> engine;
    std::unique_ptr<ShareIntakeRepository> shares;
};

/// The stand-in service and the address every device of the test uses.
class SyncWorld {
public:
    bool start() {
        if (!fake.start()) return false;
        qputenv(config::serviceUrlVariable, fake.baseUrl().toUtf8());
        return true;
    }
    ~SyncWorld() { qunsetenv(config::serviceUrlVariable); }

    /// The cloud library the service keeps for the account.
    QJsonObject cloudLibrary(const QString& userUid) {
        return fake.state().value(QStringLiteral("libraries")).toObject().value(userUid).toObject();
    }
    /// The names of the account's cloud records of one kind ("profiles",
    /// "playlists"), sorted; deleted records are gone from the service.
    QStringList cloudNames(const QString& userUid, const QString& kind) {
        QStringList names;
        const QJsonObject records = cloudLibrary(userUid).value(kind).toObject();
        for (auto it = records.constBegin(); it != records.constEnd(); ++it)
            names << it.value().toObject().value(QStringLiteral("name")).toString();
        names.sort();
        return names;
    }

    FakeServiceProcess fake;
};

} // namespace tavlo::testing

/*
 * Gives the library tests a throwaway database and a written record of what reaches the push
 * service. The helpers of TestLibraryDb write and read rows directly, past the repository, so a
 * test can set up gaps or ties in the order and check the stored result on its own.
 * RecordingPushService notes a push in its list before handing it on to its base class, so the
 * list shows the order of the calls. It holds a pointer to the database and must go before it.
 * ThumbnailLog hooks the process-wide Qt message handler, so only one may live at a time.
 */
#pragma once

// Shared pieces of the library tests: a push service that records the calls
// it gets (no session ever exists, so the real one does nothing), and a
// fresh database with helpers to fill it.

#include "core/db/app_database.h"
#include "core/db/records.h"
#include "features/auth/auth_session_notifier.h"
#include "features/sync/sync_push_service.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace tavlo::test {

using db::await;

/// Records every push as one line of text.
class RecordingPushService : public sync::SyncPushService {
public:
    explicit RecordingPushService(db::AppDatabase* db) : SyncPushService(db, &noSession_) {}
    QStringList calls;

    QFuture<void> pushPlaylistUpsert(db::Playlist p) override {
        calls << QStringLiteral("playlistUpsert %1 sort=%2").arg(p.id).arg(p.sortOrder);
        return SyncPushService::pushPlaylistUpsert(p);
    }
    // The recorded id is the cloud id, where the other lines carry local row ids, so a test must
    // give the playlist a cloud id to recognise it.
    QFuture<void> pushPlaylistDelete(QString cloudId) override {
        calls << QStringLiteral("playlistDelete %1").arg(cloudId);
        return SyncPushService::pushPlaylistDelete(cloudId);
    }
    QFuture<void> pushPlaylistVideoUpsert(qint64 playlistId, qint64 videoId, qint64 sortOrder) override {
        calls << QStringLiteral("membershipUpsert %1/%2 sort=%3").arg(playlistId).arg(videoId).arg(sortOrder);
        return SyncPushService::pushPlaylistVideoUpsert(playlistId, videoId, sortOrder);
    }
    QFuture<void> pushPlaylistVideoDelete(qint64 playlistId, qint64 videoId) override {
        calls << QStringLiteral("membershipDelete %1/%2").arg(playlistId).arg(videoId);
        return SyncPushService::pushPlaylistVideoDelete(playlistId, videoId);
    }
    // Records both the title inside the row and the title passed beside it, so a test can see
    // whether the row was read after the rename. The two-argument arg fills both in one pass, so a
    // title containing a marker such as %3 stays as it is.
    QFuture<void> pushVideoRename(db::Video v, QString title) override {
        calls << QStringLiteral("videoRename %1 row=%2 title=%3").arg(v.id).arg(v.title, title);
        return SyncPushService::pushVideoRename(v, title);
    }

private:
    auth::AuthSessionNotifier noSession_;
};

/// A database in a temporary folder, which also serves as the
/// application-support folder.
struct TestLibraryDb {
    // Declared before db because members are built in this order: the database path needs the
    // folder. Destruction runs the other way, so the database goes before its folder is removed.
    QTemporaryDir dir;
    std::unique_ptr<db::AppDatabase> db;

    TestLibraryDb() : db(std::make_unique<db::AppDatabase>(dir.path() + QStringLiteral("/stelvan.sqlite"))) {
        await(db->ensureOpen());
        // Tests build their own profiles: drop the seeded one, so that "the
        // first uncategorized playlist" is the first a test makes.
        exec(QStringLiteral("DELETE FROM playlists"));
        exec(QStringLiteral("DELETE FROM profiles"));
    }
    ~TestLibraryDb() { db->close(); }

    // Only names the folder. A test that puts files there itself has to create the subfolders
    // first.
    QString supportDir() const { return dir.path() + QStringLiteral("/support"); }

    // Blocks until the job has finished, so the lambdas below may capture locals by reference.
    template <class F> auto run(F&& f) { return await(db->run(std::forward<F>(f))); }
    void exec(const QString& sql, const QVariantList& params = {}) {
        run([&](db::SqlConnection& c) { c.execute(sql, params); });
    }

    /// A profile with its uncategorized playlist; answers the profile id.
    qint64 addProfile(const QString& name = QStringLiteral("P")) {
        return await(db->createProfile(name, 0xff112233, QStringLiteral("🎵")));
    }
    // Dereferences the answer unchecked: the profile must have an uncategorized playlist, which a
    // profile inserted as a bare row lacks.
    qint64 uncategorizedOf(qint64 profileId) { return *await(db->getUncategorizedPlaylistId(profileId)); }
    qint64 addPlaylist(qint64 profileId, const QString& name, qint64 sortOrder = 0) {
        return run([&](db::SqlConnection& c) {
            auto p = db::PlaylistsCompanion::insert(profileId, name, 0xff00ff00);
            p.sortOrder = sortOrder;
            return c.insert(p);
        });
    }
    // Also inserts the video_states row, which tests that update the rotation or count the states
    // rely on. Without a path, file_path stays null.
    qint64 addVideo(const QString& title, const std::optional<QString>& filePath = std::nullopt) {
        return run([&](db::SqlConnection& c) {
            auto v = db::VideosCompanion::insert(title, QStringLiteral("local"));
            v.filePath = filePath;
            const qint64 id = c.insert(v);
            auto s = db::VideoStatesCompanion::insert();
            s.videoId = id;
            c.insert(s);
            return id;
        });
    }
    void addMember(qint64 playlistId, qint64 videoId, qint64 sortOrder) {
        run([&](db::SqlConnection& c) {
            auto m = db::PlaylistVideosCompanion::insert(playlistId, videoId);
            m.sortOrder = sortOrder;
            c.insert(m);
        });
    }
    /// The playlist's video ids in display order.
    QList<qint64> members(qint64 playlistId) {
        return run([&](db::SqlConnection& c) {
            QList<qint64> ids;
            for (const auto& m :
                 c.select<db::PlaylistVideo>(QStringLiteral("WHERE playlist_id = ? ORDER BY sort_order, video_id"), {playlistId}))
                ids << m.videoId;
            return ids;
        });
    }
    // Sorts exactly as members does, so position i in both lists is the same row.
    QList<qint64> memberOrders(qint64 playlistId) {
        return run([&](db::SqlConnection& c) {
            QList<qint64> orders;
            for (const auto& m :
                 c.select<db::PlaylistVideo>(QStringLiteral("WHERE playlist_id = ? ORDER BY sort_order, video_id"), {playlistId}))
                orders << m.sortOrder;
            return orders;
        });
    }
    std::optional<db::Video> video(qint64 id) {
        return run([&](db::SqlConnection& c) { return c.selectOne<db::Video>(QStringLiteral("WHERE id = ?"), {id}); });
    }
    // Table and condition are pasted into the SQL text, while values go through params. The
    // default condition "1" is true for each row and so counts the whole table.
    qint64 count(const QString& table, const QString& where = QStringLiteral("1"), const QVariantList& params = {}) {
        return run([&](db::SqlConnection& c) {
            return c.query(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, where), params).at(0, 0).toLongLong();
        });
    }
};

// A failed check returns from this helper only; the calling test is marked as failed but runs on.
inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

// An unreadable file and an empty one both give an empty array, so a caller that needs content
// must check for it.
inline QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

/// Keeps the "[Thumbnail] ..." lines logged while it lives.
class ThumbnailLog {
public:
    ThumbnailLog() {
        // Set before the handler is installed, so that no line logged from then on is missed.
        current_ = this;
        previous_ = qInstallMessageHandler(&ThumbnailLog::handler);
    }
    ~ThumbnailLog() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    QStringList lines;
    QStringList matching(const QString& prefix) const {
        QStringList out;
        for (const auto& l : lines)
            if (l.startsWith(prefix)) out << l;
        return out;
    }

private:
    // Passes each message on to the earlier handler, so collecting lines hides nothing from the
    // test output.
    static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
        if (current_ && msg.startsWith(QLatin1String("[Thumbnail]"))) current_->lines << msg;
        if (previous_) previous_(type, ctx, msg);
    }
    static inline ThumbnailLog* current_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
};

} // namespace tavlo::test

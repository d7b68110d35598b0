// The deletion triggers that queue cloud deletions in pending_sync_deletions,
// in a new file and in files upgraded from versions 11 and 13, and the
// after-insert triggers that take a re-created row's queued deletion out.

#include "db_test_support.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace tavlo::db;
using namespace dbtest;

namespace {

// The kinds tell how the file came to its schema: made new, or upgraded from version 11 or 13. The
// same expectations apply to all three, so the upgrade steps must give triggers that behave like
// those of a new file.
enum class FileKind { New, Upgraded, UpgradedFrom13 };

/// A file of the given kind with no rows in the tables the triggers watch.
std::unique_ptr<AppDatabase> openEmpty(const QTemporaryDir& tmp, FileKind kind) {
    // The file lies in the caller's folder, so the caller has to declare its QTemporaryDir before
    // the returned database, which is then destroyed first.
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    if (kind == FileKind::Upgraded) makeFixture(path, 11);
    if (kind == FileKind::UpgradedFrom13) makeFixture(path, 13);
    // Construction does not open the file yet. The statement below does, and that is when an old
    // fixture is upgraded.
    auto db = std::make_unique<AppDatabase>(path);
    await(db->run([](SqlConnection& c) {
        // The queue has to be emptied last, because the deletions before it fire the triggers and
        // may fill it. The seeded profile and playlist go as well; later inserts may still name
        // profile 1, since foreign keys are not enforced.
        c.executeScript(QStringLiteral("DELETE FROM playlist_videos; DELETE FROM video_states; DELETE FROM videos; "
                                       "DELETE FROM playlists; DELETE FROM video_notes; DELETE FROM profiles; "
                                       "DELETE FROM pending_sync_deletions;"));
    }));
    return db;
}

QList<QVariantList> queue(AppDatabase& db) {
    return await(db.run([](SqlConnection& c) {
        // The rows are copied into plain lists inside the callback and sorted by type and cloud
        // id, so the result can be compared directly.
        QList<QVariantList> out;
        const ResultSet rs = c.query(QStringLiteral("SELECT entity_type, cloud_id, deleted_at FROM pending_sync_deletions ORDER BY 1, 2"));
        for (int r = 0; r < rs.rowCount(); ++r) out << QVariantList{rs.at(r, 0), rs.at(r, 1), rs.at(r, 2)};
        return out;
    }));
}

QSet<QString> queuedKeys(AppDatabase& db) {
    QSet<QString> keys;
    // A key is the type, a colon and the cloud id. A membership's cloud id has a colon of its own,
    // as in "membership:pl-1:v-1". The set drops times and order, so tests that care about the
    // time use queue() instead.
    for (const auto& r : queue(db)) keys << r[0].toString() + QLatin1Char(':') + r[1].toString();
    return keys;
}

void addKindColumn() {
    // The kind travels as an int because a test data column needs a type known to Qt's meta-type
    // system; the tests cast it back to FileKind.
    QTest::addColumn<int>("fileKind");
}

// The callback runs once per kind, and its name argument goes into the row names. The names stay
// distinct, and a failure tells which sort of file it came from.
template <class F> void forEachKind(F&& addRows) {
    addRows(FileKind::New, "new");
    addRows(FileKind::Upgraded, "upgraded");
    addRows(FileKind::UpgradedFrom13, "upgraded from 13");
}

} // namespace

class TestDbTriggers : public QObject {
    Q_OBJECT

private slots:
    void deletedRowQueuesItsCloudId_data();
    void deletedRowQueuesItsCloudId();
    void samePairQueuedTwiceKeepsTheFirstTime_data();
    void samePairQueuedTwiceKeepsTheFirstTime();
    void deletedMembershipQueuesBothCloudIds_data();
    void deletedMembershipQueuesBothCloudIds();
    void recreatedRowTakesItsDeletionOut_data();
    void recreatedRowTakesItsDeletionOut();
    void upgradeFrom13DropsDeletionsOfRowsPutBack();
};

void TestDbTriggers::deletedRowQueuesItsCloudId_data() {
    addKindColumn();
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("insertSql"); // one parameter: the cloud id
    QTest::addColumn<QVariant>("cloudId");
    QTest::addColumn<QString>("queued"); // empty: nothing queued
    // The type is the text expected in entity_type, which is not the table's name: a row of
    // video_notes is queued as "note".
    struct Entity {
        const char* table;
        const char* type;
        const char* insert;
    };
    const Entity entities[] = {
        {"videos", "video", "INSERT INTO videos (title, kind, cloud_video_id) VALUES ('v', 'local', ?)"},
        {"profiles", "profile", "INSERT INTO profiles (name, color, cloud_profile_id) VALUES ('p', 1, ?)"},
        {"playlists", "playlist", "INSERT INTO playlists (profile_id, name, color, cloud_playlist_id) VALUES (1, 'p', 1, ?)"},
        {"video_notes", "note", "INSERT INTO video_notes (video_id, body, cloud_note_id) VALUES (1, 'n', ?)"},
    };
    // Three kinds of file, four tables and three sorts of cloud id give 36 rows.
    forEachKind([&](FileKind kind, const char* name) {
        for (const auto& e : entities) {
            // A default QVariant is bound as NULL, while the next row binds an empty string. Both
            // mean that the row never reached the cloud, so neither may queue a deletion.
            QTest::addRow("%s: %s without cloud id", name, e.table) << int(kind) << e.table << e.insert << QVariant() << "";
            QTest::addRow("%s: %s with empty cloud id", name, e.table) << int(kind) << e.table << e.insert << QVariant("") << "";
            QTest::addRow("%s: %s with cloud id", name, e.table)
                << int(kind) << e.table << e.insert << QVariant("c-1") << QStringLiteral("%1:c-1").arg(QLatin1String(e.type));
        }
    });
}

void TestDbTriggers::deletedRowQueuesItsCloudId() {
    QFETCH(int, fileKind);
    QFETCH(QString, table);
    QFETCH(QString, insertSql);
    QFETCH(QVariant, cloudId);
    QFETCH(QString, queued);
    QTemporaryDir tmp;
    auto db = openEmpty(tmp, FileKind(fileKind));
    // The stored time has whole seconds only. A deletion at 12:00:05.7 is stamped 12:00:05, which
    // would lie before a start time of 12:00:05.6; one second of slack makes it pass.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const qint64 removed = await(db->run([&](SqlConnection& c) {
        c.execute(insertSql, {cloudId});
        // The new row's id is read before the deletion runs, and only that row is removed.
        return c.deleteWhere(*schema::table(table), QStringLiteral("id = ?"), {c.lastInsertRowId()});
    }));
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    // The deletion has to succeed and report one row in every case, whether or not the trigger
    // queued anything.
    QCOMPARE(removed, 1);
    const auto rows = queue(*db);
    if (queued.isEmpty()) {
        QCOMPARE(rows, QList<QVariantList>());
        return;
    }
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0].toString() + QLatin1Char(':') + rows[0][1].toString(), queued);
    // The current UTC time as SQLite's datetime('now') text.
    const QString at = rows[0][2].toString();
    // The form is checked before parsing, so a "T" between date and time or a fraction of a second
    // is reported as such.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(at).hasMatch(), qPrintable(at));
    QDateTime stamp = QDateTime::fromString(at, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // fromString reads the text as local time. Setting the time spec keeps the digits and declares
    // them UTC; otherwise the stamp would be nine hours off in Tokyo.
    stamp.setTimeSpec(Qt::UTC);
    QVERIFY2(stamp >= before && stamp <= after, qPrintable(at));
}

void TestDbTriggers::samePairQueuedTwiceKeepsTheFirstTime_data() {
    addKindColumn();
    forEachKind([](FileKind kind, const char* name) { QTest::newRow(name) << int(kind); });
}

void TestDbTriggers::samePairQueuedTwiceKeepsTheFirstTime() {
    QFETCH(int, fileKind);
    QTemporaryDir tmp;
    auto db = openEmpty(tmp, FileKind(fileKind));
    const QString error = failureOf(db->run([](SqlConnection& c) {
        auto v = VideosCompanion::insert(QStringLiteral("v"), QStringLiteral("local"));
        v.cloudVideoId = OptText(QStringLiteral("same"));
        // Two rows with one cloud id (as a file of an older program may hold):
        // the second deletion of the pair succeeds and queues nothing new.
        const qint64 first = c.insert(v);
        // Both rows have to exist before the first deletion. An insert made afterwards would take
        // the queued deletion with the same cloud id out again.
        c.insert(v);
        c.deleteWhere(schema::videos(), QStringLiteral("id = ?"), {first});
        // The old time marks the first entry. If the second deletion replaced it, the current time
        // would appear instead.
        c.execute(QStringLiteral("UPDATE pending_sync_deletions SET deleted_at = '2020-01-02 03:04:05'"));
        // The check throws because a QCOMPARE here would leave only the lambda. The error comes
        // out through failureOf() and fails the test below.
        if (c.deleteWhere(schema::videos(), QStringLiteral("cloud_video_id = 'same'")) != 1) throw DbError(QStringLiteral("not deleted"));
    }));
    QVERIFY2(error.isNull(), qPrintable(error));
    // One entry remains, and it still carries the time of the first deletion.
    QCOMPARE(queue(*db), (QList<QVariantList>{{QStringLiteral("video"), QStringLiteral("same"), QStringLiteral("2020-01-02 03:04:05")}}));
}

void TestDbTriggers::deletedMembershipQueuesBothCloudIds_data() {
    addKindColumn();
    QTest::addColumn<QVariant>("playlistCloudId");
    QTest::addColumn<QVariant>("videoCloudId");
    QTest::addColumn<QString>("goneFirst"); // "playlist" or "video": that row is deleted before the membership
    // The value is empty when both rows are still there as the membership is deleted.
    QTest::addColumn<QSet<QString>>("queued");
    const QVariant none;
    forEachKind([&](FileKind kind, const char* name) {
        const int k = int(kind);
        QTest::addRow("%s: both cloud ids", name) << k << QVariant("pl-1") << QVariant("v-1") << "" << QSet<QString>{"membership:pl-1:v-1"};
        // A membership is known in the cloud only by both ids together, so if either is NULL or
        // empty nothing is queued.
        QTest::addRow("%s: video without cloud id", name) << k << QVariant("pl-1") << none << "" << QSet<QString>{};
        QTest::addRow("%s: video with empty cloud id", name) << k << QVariant("pl-1") << QVariant("") << "" << QSet<QString>{};
        QTest::addRow("%s: playlist without cloud id", name) << k << none << QVariant("v-1") << "" << QSet<QString>{};
        QTest::addRow("%s: playlist with empty cloud id", name) << k << QVariant("") << QVariant("v-1") << "" << QSet<QString>{};
        // The video's own deletion is queued when its row goes. The membership deleted afterwards
        // adds nothing, since the cloud id it needs is no longer in the videos table.
        QTest::addRow("%s: video row already gone", name)
            << k << QVariant("pl-1") << QVariant("v-1") << "video" << QSet<QString>{"video:v-1"};
        QTest::addRow("%s: playlist row already gone", name)
            << k << QVariant("pl-1") << QVariant("v-1") << "playlist" << QSet<QString>{"playlist:pl-1"};
    });
}

void TestDbTriggers::deletedMembershipQueuesBothCloudIds() {
    QFETCH(int, fileKind);
    QFETCH(QVariant, playlistCloudId);
    QFETCH(QVariant, videoCloudId);
    QFETCH(QString, goneFirst);
    QFETCH(QSet<QString>, queued);
    QTemporaryDir tmp;
    auto db = openEmpty(tmp, FileKind(fileKind));
    await(db->run([&](SqlConnection& c) {
        // Fixed local ids let the statements below name the rows directly. Profile 1 does not
        // exist here.
        c.execute(QStringLiteral("INSERT INTO playlists (id, profile_id, name, color, cloud_playlist_id) VALUES (5, 1, 'p', 1, ?)"),
                  {playlistCloudId});
        c.execute(QStringLiteral("INSERT INTO videos (id, title, kind, cloud_video_id) VALUES (6, 'v', 'local', ?)"), {videoCloudId});
        // A second membership of the same playlist, whose video has a different cloud id.
        c.execute(QStringLiteral("INSERT INTO videos (id, title, kind, cloud_video_id) VALUES (7, 'w', 'local', 'v-2')"));
        c.insert(PlaylistVideosCompanion::insert(5, 6));
        c.insert(PlaylistVideosCompanion::insert(5, 7));
        // The membership outlives the row it refers to, so the deletion below still finds it and
        // fires the trigger.
        if (goneFirst == QLatin1String("video")) c.deleteWhere(schema::videos(), QStringLiteral("id = 6"));
        if (goneFirst == QLatin1String("playlist")) c.deleteWhere(schema::playlists(), QStringLiteral("id = 5"));
        // Only the membership of video 6 is deleted. If the trigger picked its rows by playlist
        // alone, "membership:pl-1:v-2" would appear in the queue as well.
        c.deleteWhere(schema::playlistVideos(), QStringLiteral("video_id = 6"));
    }));
    QCOMPARE(queuedKeys(*db), queued);
}

void TestDbTriggers::recreatedRowTakesItsDeletionOut_data() {
    addKindColumn();
    QTest::addColumn<QStringList>("steps"); // run in one go; ids: playlist 5 "pl-1", videos 6 "v-1" and 7 "v-2"
    QTest::addColumn<QSet<QString>>("queued");
    const QString unlink = QStringLiteral("DELETE FROM playlist_videos WHERE playlist_id = 5 AND video_id = 6");
    // The membership comes back with another sort_order, which must not matter: the two cloud ids
    // alone identify it.
    const QString link = QStringLiteral("INSERT INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (5, 6, 3)");
    forEachKind([&](FileKind kind, const char* name) {
        const int k = int(kind);
        QTest::addRow("%s: membership removed and put back", name) << k << QStringList{unlink, link} << QSet<QString>{};
        QTest::addRow("%s: membership removed only", name) << k << QStringList{unlink} << QSet<QString>{"membership:pl-1:v-1"};
        // Linking video 7 can only take "membership:pl-1:v-2" out, so the queued deletion for
        // video 6 has to stay.
        QTest::addRow("%s: another video put in", name)
            << k << QStringList{unlink, "INSERT INTO playlist_videos (playlist_id, video_id) VALUES (5, 7)"}
            << QSet<QString>{"membership:pl-1:v-1"};
        // The first step queues pl-1:v-1, the third queues pl-2:v-1, and the last takes pl-1:v-1
        // out again. What remains is the visit to the other playlist, which is over.
        QTest::addRow("%s: moved to another playlist and back", name)
            << k
            << QStringList{unlink, "INSERT INTO playlist_videos (playlist_id, video_id) VALUES (8, 6)",
                           "DELETE FROM playlist_videos WHERE playlist_id = 8", link}
            << QSet<QString>{"membership:pl-2:v-1"};
        // The deletion is queued while playlist 9 still has "pl-3". When the membership returns,
        // the playlist has no cloud id, so no key can be formed and the entry stays.
        QTest::addRow("%s: put back into a playlist without cloud id", name)
            << k
            << QStringList{"DELETE FROM playlist_videos WHERE playlist_id = 9", "UPDATE playlists SET cloud_playlist_id = NULL WHERE id = 9",
                           "INSERT INTO playlist_videos (playlist_id, video_id) VALUES (9, 6)"}
            << QSet<QString>{"membership:pl-3:v-1"};
        // The new note gets a different local id, so the queued deletion has to be matched by
        // cloud id.
        QTest::addRow("%s: note re-created by a snapshot", name)
            << k
            << QStringList{"DELETE FROM video_notes WHERE id = 4",
                           "INSERT INTO video_notes (video_id, body, cloud_note_id) VALUES (6, 'again', 'n-1')"}
            << QSet<QString>{};
        // Playlist 8 has no memberships at this point, so the first step deletes nothing. The
        // second queues "playlist:pl-2", and the insert takes it out.
        QTest::addRow("%s: playlist re-created", name)
            << k
            << QStringList{"DELETE FROM playlist_videos WHERE playlist_id = 8", "DELETE FROM playlists WHERE id = 8",
                           "INSERT INTO playlists (profile_id, name, color, cloud_playlist_id) VALUES (1, 'again', 1, 'pl-2')"}
            << QSet<QString>{};
        // Two entries of different types wait at the same time, and each insert removes the one of
        // its own type.
        QTest::addRow("%s: video and profile re-created", name)
            << k
            << QStringList{"DELETE FROM videos WHERE id = 7", "DELETE FROM profiles WHERE id = 1",
                           "INSERT INTO videos (title, kind, cloud_video_id) VALUES ('w', 'local', 'v-2')",
                           "INSERT INTO profiles (name, color, cloud_profile_id) VALUES ('p', 1, 'pr-1')"}
            << QSet<QString>{};
        // An empty cloud id matches nothing, even though the new row resembles the deleted one in
        // every other way.
        QTest::addRow("%s: a row without cloud id takes nothing out", name)
            << k << QStringList{"DELETE FROM videos WHERE id = 7", "INSERT INTO videos (title, kind, cloud_video_id) VALUES ('w', 'local', '')"}
            << QSet<QString>{"video:v-2"};
    });
}

void TestDbTriggers::recreatedRowTakesItsDeletionOut() {
    QFETCH(int, fileKind);
    QFETCH(QStringList, steps);
    QFETCH(QSet<QString>, queued);
    QTemporaryDir tmp;
    auto db = openEmpty(tmp, FileKind(fileKind));
    const QString error = failureOf(db->run([&](SqlConnection& c) {
        // The rows are added after openEmpty() has cleared the queue, and inserting queues
        // nothing, so what is found later comes from the steps alone.
        c.executeScript(QStringLiteral(
            "INSERT INTO profiles (id, name, color, cloud_profile_id) VALUES (1, 'p', 1, 'pr-1');"
            "INSERT INTO playlists (id, profile_id, name, color, cloud_playlist_id) VALUES (5, 1, 'a', 1, 'pl-1'), "
            "(8, 1, 'b', 1, 'pl-2'), (9, 1, 'c', 1, 'pl-3');"
            "INSERT INTO videos (id, title, kind, cloud_video_id) VALUES (6, 'v', 'local', 'v-1'), (7, 'w', 'local', 'v-2');"
            "INSERT INTO video_notes (id, video_id, body, cloud_note_id) VALUES (4, 6, 'n', 'n-1');"
            "INSERT INTO playlist_videos (playlist_id, video_id) VALUES (5, 6), (9, 6);"));
        // Each edit commits on its own, as the library's do.
        for (const QString& sql : steps)
            c.transaction([&](SqlConnection& t) { t.execute(sql); });
    }));
    // A step that fails is reported here with its own message, before the queue is compared.
    QVERIFY2(error.isNull(), qPrintable(error));
    QCOMPARE(queuedKeys(*db), queued);
}

void TestDbTriggers::upgradeFrom13DropsDeletionsOfRowsPutBack() {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    // A version-13 file in which a membership and a note were removed and put
    // back, and another membership removed for good.
    makeFixture(path, 13,
                {QStringLiteral("INSERT INTO playlists (id, profile_id, name, color, cloud_playlist_id) VALUES (505, 1, 'a', 1, 'pl-1');"
                                "INSERT INTO videos (id, title, kind, cloud_video_id) VALUES (506, 'v', 'local', 'v-1'), "
                                "(507, 'w', 'local', 'v-2');"
                                "INSERT INTO playlist_videos (playlist_id, video_id) VALUES (505, 506);"
                                "INSERT INTO video_notes (video_id, body, cloud_note_id) VALUES (506, 'n', 'n-1');"
                                "INSERT INTO pending_sync_deletions (entity_type, cloud_id) VALUES "
                                "('membership', 'pl-1:v-1'), ('membership', 'pl-1:v-2'), ('note', 'n-1'), ('video', 'v-9');")});
    AppDatabase db(path);
    // Opening runs the upgrade from 13, and no further statement is needed for the queue to be
    // tidied.
    await(db.ensureOpen());
    // The membership pl-1:v-1 and the note n-1 have living rows, so their deletions are dropped.
    // The playlist and video of pl-1:v-2 exist, but no membership joins them, and no video has
    // v-9, so those two stay.
    QCOMPARE(queuedKeys(db), (QSet<QString>{"membership:pl-1:v-2", "video:v-9"}));
    QCOMPARE(await(db.run([](SqlConnection& c) { return userVersion(c); })), schema::version);
    // The upgraded file has the triggers too.
    await(db.run([](SqlConnection& c) {
        // Linking playlist 505 to video 507 re-creates pl-1:v-2, and the after-insert trigger has
        // to take that deletion out.
        c.execute(QStringLiteral("INSERT INTO playlist_videos (playlist_id, video_id) VALUES (505, 507)"));
    }));
    // The deletion of v-9 has nothing to do with the new membership and stays queued.
    QCOMPARE(queuedKeys(db), (QSet<QString>{"video:v-9"}));
}

QTEST_GUILESS_MAIN(TestDbTriggers)
#include "tst_db_triggers.moc"

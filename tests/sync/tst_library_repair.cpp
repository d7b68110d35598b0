/*
 * Runs a one-time repair of the library against a temporary database file and checks the rows it
 * leaves behind. Each test seeds profiles, playlists or videos with plain SQL, awaits runOnce(),
 * then reads the tables back through the same AppDatabase. Rows of one name are folded into the
 * lowest id, what hangs on them moves along, and a stored flag stops later runs. A failed run must
 * leave the tables and the flag as they were, so that the next one can start afresh. Expected log
 * messages have to be registered before the run that prints them.
 */
#include "features/sync/library_repair.h"

#include "support/log_capture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tavlo;
using db::AppDatabase;
using db::SqlConnection;
using tavlo::testing::LogCapture;

namespace {
// Reads cell (0, 0) without checking for an empty result, so the query must yield a row. COUNT(*)
// does so even for no match; a plain column select needs its row to exist.
qint64 count(AppDatabase& db, const QString& sql, const QVariantList& params = {}) {
    return db::await(db.run([sql, params](SqlConnection& c) { return c.query(sql, params).at(0, 0).toLongLong(); }));
}
/// Every row of `table`, as text, in rowid order.
QStringList dumpTable(AppDatabase& db, const QString& table) {
    // The table name is joined into the SQL because an identifier cannot be a bound parameter.
    return db::await(db.run([table](SqlConnection& c) {
        const db::ResultSet rs = c.query("SELECT * FROM " + table + " ORDER BY rowid");
        QStringList out;
        for (int r = 0; r < rs.rowCount(); ++r) {
            // Each line starts with the table's name, so equal rows of two tables stay distinct in
            // a combined list.
            QStringList cells{table};
            for (int col = 0; col < rs.columnCount(); ++col)
                cells << rs.at(r, col).toString();
            out << cells.join('|');
        }
        return out;
    }));
}
void exec(AppDatabase& db, const QString& sql, const QVariantList& params = {}) {
    db::await(db.run([sql, params](SqlConnection& c) { c.execute(sql, params); }));
}
} // namespace

// Every test function opens its own file in its own temporary folder, so none depends on what
// another left behind.
class TestLibraryRepair : public QObject {
    Q_OBJECT
private slots:
    void mergesProfilesPlaylistsAndRequeues() {
        QTemporaryDir dir;
        AppDatabase db(dir.filePath("stelvan.sqlite"));
        // Seed: profile 1 "みんな" with uncategorized playlist 1. Profiles 4 and 9
        // share the name; "みんな " (trailing blank) and "ミンナ" do not.
        exec(db, "INSERT INTO profiles (id, name, color) VALUES (4, 'みんな', 1), (9, 'みんな', 2), (10, 'みんな ', 3), (11, "
                 "'Mina', 4), (12, 'mina', 5)");
        // Playlist 23 hangs on profile 10, whose name ends in a blank. That profile is not merged,
        // so 23 must stay apart from the two others of its name.
        exec(db, "INSERT INTO playlists (id, profile_id, name, color, is_uncategorized) VALUES "
                 "(20, 4, '未分類', 0, 1), (21, 9, 'ダンス', 0, 0), (22, 1, 'ダンス', 0, 0), (23, 10, 'ダンス', 0, 0)");
        // Only video 1 meets all the conditions for a new upload: it is local, has a file and is
        // meta_only. Video 2 lacks the path, 3 is not local and 4 is already synced.
        exec(db, "INSERT INTO videos (id, title, kind, file_path, sync_state) VALUES "
                 "(1, 'a', 'local', '/m/a.mp4', 'meta_only'), (2, 'b', 'local', NULL, 'meta_only'), "
                 "(3, 'c', 'youtube_embed', NULL, 'meta_only'), (4, 'd', 'local', '/m/d.mp4', 'synced')");
        // video 1 in both "ダンス" playlists that meet under profile 1; the kept
        // (lowest id, 21) one's order wins
        exec(db, "INSERT INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (22, 1, 5), (21, 1, 9), (21, 4, 2), "
                 "(20, 4, 0)");
        exec(db, "INSERT INTO profile_settings (profile_id, key, value) VALUES (1, 'k', 'kept'), (4, 'k', 'dup'), (4, 'only', "
                 "'moved')");

        // The counts are profiles 4 and 9, playlists 20 and 22, and video 1. QTest also fails the
        // test if a message announced this way does not come.
        QTest::ignoreMessage(QtInfoMsg, "[LibraryRepair] merged 2 profiles / 2 playlists / requeued 1 uploads");
        // The temporary repair object lives until the end of the full expression, hence until
        // await() has returned.
        db::await(LibraryRepair(&db).runOnce());

        QCOMPARE(count(db, "SELECT COUNT(*) FROM profiles WHERE id IN (4, 9)"), 0);
        QCOMPARE(count(db, "SELECT COUNT(*) FROM profiles WHERE id IN (1, 10, 11, 12)"), 4);
        // 20 (uncategorized, now of profile 1) joins playlist 1; 21 and 22 are
        // both "ダンス" of profile 1 now, and 21 (lower id) keeps
        QCOMPARE(count(db, "SELECT COUNT(*) FROM playlists WHERE id IN (20, 22)"), 0);
        QCOMPARE(count(db, "SELECT profile_id FROM playlists WHERE id = 21"), 1);
        QCOMPARE(count(db, "SELECT COUNT(*) FROM playlists WHERE id = 23"), 1); // other profile, same name
        QCOMPARE(count(db, "SELECT sort_order FROM playlist_videos WHERE playlist_id = 21 AND video_id = 1"), 9);
        // Video 1 from playlist 22 meets the row 21 already has and is dropped, which leaves
        // videos 1 and 4.
        QCOMPARE(count(db, "SELECT COUNT(*) FROM playlist_videos WHERE playlist_id = 21"), 2);
        QCOMPARE(count(db, "SELECT COUNT(*) FROM playlist_videos WHERE playlist_id = 1 AND video_id = 4"), 1);
        QCOMPARE(count(db, "SELECT COUNT(*) FROM playlist_videos WHERE playlist_id IN (20, 22)"), 0);
        // settings: the kept value wins, a key only the duplicate had moves over
        QCOMPARE(db::await(db.run([](SqlConnection& c) {
                     return c.query("SELECT value FROM profile_settings WHERE profile_id = 1 AND key = 'k'").at(0, 0).toString();
                 })),
                 QString("kept"));
        QCOMPARE(count(db, "SELECT COUNT(*) FROM profile_settings WHERE profile_id = 1 AND key = 'only'"), 1);
        QCOMPARE(count(db, "SELECT COUNT(*) FROM profile_settings WHERE profile_id = 4"), 0);
        // only the local video with a file is requeued
        QCOMPARE(count(db, "SELECT COUNT(*) FROM videos WHERE sync_state = 'pending'"), 1);
        QCOMPARE(count(db, "SELECT COUNT(*) FROM videos WHERE id = 1 AND sync_state = 'pending'"), 1);
        QCOMPARE(db::await(db.getSetting(LibraryRepair::doneKey)), std::optional<QString>("true"));

        // A second run changes nothing, even with new duplicates.
        exec(db, "INSERT INTO profiles (id, name, color) VALUES (30, 'Mina', 1)");
        db::await(LibraryRepair(&db).runOnce());
        // Profile 30 has the same name as 11 and would have been merged into it, had the stored
        // flag not ended the run early.
        QCOMPARE(count(db, "SELECT COUNT(*) FROM profiles WHERE id = 30"), 1);
    }

    void nothingToMergeStillStoresTheFlag() {
        QTemporaryDir dir;
        AppDatabase db(dir.filePath("stelvan.sqlite"));
        // Must exist before the run, since it can only hold lines logged after it was set up.
        LogCapture log;
        db::await(LibraryRepair(&db).runOnce());
        QCOMPARE(db::await(db.getSetting(LibraryRepair::doneKey)), std::optional<QString>("true"));
        QCOMPARE(count(db, "SELECT COUNT(*) FROM profiles"), 1);
        // With nothing merged or requeued, the summary line is left out altogether.
        QCOMPARE(log.linesStartingWith("[LibraryRepair]"), QStringList{});
    }

    void activeProfileFollowsItsKeptProfile_data() {
        QTest::addColumn<QString>("active");   // stored before the repair
        QTest::addColumn<QString>("expected"); // stored after it
        QTest::newRow("a merged profile") << "9"
                                          << "1";
        QTest::newRow("the kept profile") << "1"
                                          << "1";
        QTest::newRow("another profile") << "10"
                                         << "10";
        QTest::newRow("none") << ""
                              << "";
    }
    // The seed is the same for every row, so the merges and the log line are too; only the stored
    // active profile differs.
    void activeProfileFollowsItsKeptProfile() {
        QFETCH(QString, active);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        AppDatabase db(dir.filePath("stelvan.sqlite"));
        exec(db, "INSERT INTO profiles (id, name, color) VALUES (4, 'みんな', 1), (9, 'みんな', 2), (10, 'Ken', 3)");
        db::await(db.setSetting(LibraryRepair::activeProfileKey, active));
        LibraryRepair repair(&db);
        QList<LibraryRepair::ProfileMerges> seen;
        // Set before runOnce(), as the hook fires during it. The list is captured by reference and
        // outlives the awaited run.
        repair.setOnProfilesMerged([&seen](const LibraryRepair::ProfileMerges& m) { seen.append(m); });
        QTest::ignoreMessage(QtInfoMsg, "[LibraryRepair] merged 2 profiles / 0 playlists / requeued 0 uploads");
        db::await(repair.runOnce());
        QCOMPARE(db::await(db.getSetting(LibraryRepair::activeProfileKey)), std::optional<QString>(expected));
        // The hook is told once, after the commit, so a profile held in memory follows too.
        QCOMPARE(seen, (QList<LibraryRepair::ProfileMerges>{{{4, 1}, {9, 1}}}));
    }

    void failureLeavesTheFileAsItWas() {
        QTemporaryDir dir;
        AppDatabase db(dir.filePath("stelvan.sqlite"));
        exec(db, "INSERT INTO profiles (id, name, color) VALUES (4, 'みんな', 1), (5, 'Ken', 1), (6, 'Ken', 1)");
        // Both playlists belong to profiles that are to be merged away, so a half-finished run
        // would show in their profile_id.
        exec(db, "INSERT INTO playlists (id, profile_id, name, color) VALUES (20, 4, 'a', 0), (21, 6, 'b', 0)");
        exec(db, "INSERT INTO profile_settings (profile_id, key, value) VALUES (4, 'only', 'x')");
        exec(db, "INSERT INTO videos (id, title, kind, file_path, sync_state) VALUES (1, 'a', 'local', '/m/a.mp4', 'meta_only')");
        db::await(db.setSetting(LibraryRepair::activeProfileKey, "4"));
        // The second profile deletion is refused, after the first merge went through.
        exec(db, "CREATE TRIGGER no_delete BEFORE DELETE ON profiles WHEN old.id = 6 BEGIN SELECT RAISE(ABORT, 'refused'); END");
        // The settings table holds the flag and the active profile, and the deletion queue would
        // show deletions that outlived the rollback.
        const QString tables[] = {"profiles", "playlists",    "profile_settings",
                                  "videos",   "app_settings", "pending_sync_deletions"};
        auto snapshot = [&] {
            QStringList all;
            for (const QString& t : tables)
                all << dumpTable(db, t);
            return all;
        };
        // Taken after the trigger is created, just before the run, so any difference comes from
        // the repair.
        const QStringList before = snapshot();
        LibraryRepair repair(&db);
        bool hookCalled = false;
        repair.setOnProfilesMerged([&hookCalled](const LibraryRepair::ProfileMerges&) { hookCalled = true; });
        // The pattern is anchored only at its start, so more text may follow the word "refused".
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[LibraryRepair\\] failed: refused"));
        db::await(repair.runOnce()); // never fails
        QCOMPARE(snapshot(), before);
        // Without the flag the repair stays due.
        QCOMPARE(db::await(db.getSetting(LibraryRepair::doneKey)), std::nullopt);
        QVERIFY(!hookCalled);
        // Once the cause is gone the next start repairs from the same library.
        exec(db, "DROP TRIGGER no_delete");
        // Profile 4 goes into 1 and 6 into 5. Playlists 20 and 21 change profile but meet no
        // namesake, so none counts as merged.
        QTest::ignoreMessage(QtInfoMsg, "[LibraryRepair] merged 2 profiles / 0 playlists / requeued 1 uploads");
        db::await(repair.runOnce());
        QCOMPARE(db::await(db.getSetting(LibraryRepair::activeProfileKey)), std::optional<QString>("1"));
        QCOMPARE(count(db, "SELECT profile_id FROM playlists WHERE id = 21"), 5);
    }
};

QTEST_GUILESS_MAIN(TestLibraryRepair)
#include "tst_library_repair.moc"

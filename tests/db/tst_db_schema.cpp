// Opening the database file: a new file's schema and seed rows, files that
// must not be touched, files of the current or a newer version, and the
// constraints that the stored schema enforces.

#include "db_test_support.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

using namespace tavlo::db;
using namespace dbtest;

// Qt Test builds one object and runs the private slots in declaration order. Tests that touch a
// database file make their own QTemporaryDir, so none depends on what another left behind.
class TestDbSchema : public QObject {
    Q_OBJECT

private slots:
    void newFileHoldsTheCurrentSchema();
    void newFileHoldsTheSeedRows();
    void reopeningChangesNothing();
    void nothingIsOpenedBeforeTheFirstStatement();
    void defaultFileLivesInTheApplicationSupportDir();
    void localTimeZoneIsPinnedOnlyWhenUnset();

    // Qt Test calls a slot ending in _data first, then runs the slot of the same name without the
    // suffix once per row it added. The names must match exactly.
    void booleanColumnsRejectOtherValues_data();
    void booleanColumnsRejectOtherValues();
    void autoIncrementIdsAreNotReused_data();
    void autoIncrementIdsAreNotReused();
    void foreignKeysAreNotEnforced();

    void unusableFileIsLeftUntouched_data();
    void unusableFileIsLeftUntouched();
    void currentOrNewerVersionIsOpenedAsItIs_data();
    void currentOrNewerVersionIsOpenedAsItIs();

    void closedDatabaseRefusesStatements();
};

void TestDbSchema::newFileHoldsTheCurrentSchema() {
    QTemporaryDir tmp;
    // The folder is made when missing.
    const QString path = tmp.filePath(QStringLiteral("support/tavlo/stelvan.sqlite"));
    makeNewFile(path);

    RawDb db(path);
    QCOMPARE(db.userVersion(), schema::version);

    // SQLite creates sqlite_sequence itself once a table uses AUTOINCREMENT, so it is added by
    // hand to the tables the schema declares.
    QStringList expectedNames{QStringLiteral("sqlite_sequence")};
    for (const auto& [table, columns] : expectedTables()) expectedNames << table;
    // The lists are compared position by position, so sqlite_sequence, which was put in front, has
    // to move to its sorted place.
    expectedNames.sort();
    // No legacy pending_deletions, no my_shared_videos.
    QCOMPARE(tableNames(db), expectedNames);

    // Tables are compared one at a time so that a failure names the table and prints both column
    // lists.
    for (const auto& [table, columns] : expectedTables()) {
        const QStringList actual = describeTable(db, table);
        QVERIFY2(actual == columns, qPrintable(QStringLiteral("%1:\n  got      %2\n  expected %3")
                                                   .arg(table, actual.join(QLatin1String(", ")), columns.join(QLatin1String(", ")))));
    }
    QCOMPARE(foreignKeys(db), expectedForeignKeys());
    QCOMPARE(explicitIndexes(db), expectedIndexes());
    QCOMPARE(triggers(db), expectedTriggers());
    // The UNIQUE constraints: a share's token, a waiting change's account and key.
    const auto unique = db.rows(QStringLiteral("SELECT m.name, i.name FROM sqlite_master m, pragma_index_list(m.name) l, "
                                               "pragma_index_info(l.name) i WHERE m.type = 'table' AND l.origin = 'u'"));
    // Origin 'u' marks an index that a UNIQUE constraint made, unlike 'c' for CREATE INDEX and
    // 'pk' for a primary key. The query gives one row per indexed column, so the two-column
    // constraint of pending_sync_changes appears twice.
    QCOMPARE(unique, (QList<QVariantList>{{QStringLiteral("shares"), QStringLiteral("token")},
                                          {QStringLiteral("pending_sync_changes"), QStringLiteral("user_uid")},
                                          {QStringLiteral("pending_sync_changes"), QStringLiteral("record_key")}}));
}

void TestDbSchema::newFileHoldsTheSeedRows() {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    // The clock is read on both sides of the creation, because the exact created_at of the seed
    // row cannot be known in advance.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    makeNewFile(path);
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    RawDb db(path);
    const auto profiles = db.rows(QStringLiteral("SELECT id, name, color, emoji, sort_order, cloud_profile_id, updated_at_iso, "
                                                 "last_modified_by, deleted_at, typeof(created_at), created_at FROM profiles"));
    QCOMPARE(profiles.size(), 1);
    // Only the first ten columns have fixed values; the eleventh, created_at, is checked by range
    // below. An empty {} stands for SQL NULL. The color is compared as qint64 because 0xff6c63ff
    // is 4285293567, which does not fit a signed 32-bit integer.
    QCOMPARE(profiles[0].mid(0, 10), (QVariantList{qint64(1), QStringLiteral("みんな"), qint64(0xff6c63ff), QStringLiteral("🎵"),
                                                   qint64(0), {}, {}, {}, {}, QStringLiteral("integer")}));
    // One second of slack on each side allows for rounding to whole seconds.
    QVERIFY(profiles[0][10].toLongLong() >= before - 1 && profiles[0][10].toLongLong() <= after + 1);

    const auto playlists = db.rows(QStringLiteral("SELECT id, profile_id, name, color, sort_order, is_uncategorized, loop_checked, "
                                                  "cloud_playlist_id, typeof(created_at), typeof(updated_at) FROM playlists"));
    // Uncategorized is the only playlist in a new file, and it belongs to the seeded profile 1.
    // The timestamps are checked by storage type only.
    QCOMPARE(playlists, (QList<QVariantList>{{qint64(1), qint64(1), QStringLiteral("未分類"), qint64(0xffb0b0b0), qint64(0), qint64(1),
                                              qint64(0), {}, QStringLiteral("integer"), QStringLiteral("integer")}}));

    // Every value is stored as text, numbers and booleans included, so "0" and "false" are
    // compared as strings.
    const QList<QVariantList> settings{
        {QStringLiteral("ruby_mode"), QStringLiteral("kanjiWithRuby")},
        {QStringLiteral("rest_seconds"), QStringLiteral("0")},
        {QStringLiteral("daily_goal_seconds"), QStringLiteral("1800")},
        {QStringLiteral("congrats_message"), QStringLiteral("お疲れさま！\n今日も頑張ってるね！")},
        {QStringLiteral("stopwatch_pause_minutes"), QStringLiteral("5")},
        {QStringLiteral("voice_enabled"), QStringLiteral("false")},
        {QStringLiteral("voice_wake_word"), QStringLiteral("タブロ")},
        {QStringLiteral("voice_wake_required"), QStringLiteral("true")},
        {QStringLiteral("edit_locked"), QStringLiteral("true")},
        {QStringLiteral("resume_enabled"), QStringLiteral("true")},
        {QStringLiteral("auto_hide_mode"), QStringLiteral("minimize")},
        {QStringLiteral("auto_hide_seconds"), QStringLiteral("3")},
        {QStringLiteral("display_mode"), QStringLiteral("child")},
        {QStringLiteral("recording_countdown_seconds"), QStringLiteral("5")},
        {QStringLiteral("recording_pip_layout"), QStringLiteral("sideBySide")},
    };
    // Ordering by rowid gives the order of insertion, so this checks the order and the number of
    // rows as well as their contents. A setting added to the seed has to be added at the same
    // place in the list above.
    QCOMPARE(db.rows(QStringLiteral("SELECT key, value FROM app_settings ORDER BY rowid")), settings);

    // The table name doubles as the failure message, which tells which table was not empty.
    for (const char* empty : {"videos", "playlist_videos", "video_states", "bookmarks", "practice_days", "video_notes",
                              "profile_settings", "survey_responses", "shares", "recording_chunks", "pending_sync_deletions"})
        QVERIFY2(db.count(QLatin1String(empty)) == 0, empty);
}

void TestDbSchema::reopeningChangesNothing() {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    makeNewFile(path);
    const QStringList schema = schemaDump(path);
    // This call finds the file already there. If the seed step ran again, the profiles count below
    // could become 2 instead of 1.
    makeNewFile(path);
    QCOMPARE(schemaDump(path), schema);
    RawDb db(path);
    QCOMPARE(db.count(QStringLiteral("profiles")), 1);
    QCOMPARE(db.count(QStringLiteral("playlists")), 1);
    QCOMPARE(db.count(QStringLiteral("app_settings")), 15);
}

void TestDbSchema::nothingIsOpenedBeforeTheFirstStatement() {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    AppDatabase db(path);
    // The wait runs the event loop and gives other threads 50 ms, so an opening started by the
    // constructor would have time to create the file and be caught.
    QTest::qWait(50);
    QVERIFY(!QFile::exists(path));
    // This first statement has to create the file, its schema and its seed rows before it can
    // answer, so it already returns the seeded value.
    QCOMPARE(await(db.getSetting(QStringLiteral("display_mode"))), std::optional<QString>(QStringLiteral("child")));
    QVERIFY(QFile::exists(path));
}

void TestDbSchema::defaultFileLivesInTheApplicationSupportDir() {
    // GenericDataLocation carries no organization or application name, so the tavlo folder in the
    // expected paths comes from the program and does not depend on how the test executable is
    // called.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QCOMPARE(AppDatabase::applicationSupportDir(), data + QStringLiteral("/tavlo"));
    QCOMPARE(AppDatabase::defaultFilePath(), data + QStringLiteral("/tavlo/stelvan.sqlite"));
}

void TestDbSchema::localTimeZoneIsPinnedOnlyWhenUnset() {
    const QByteArray saved = qgetenv("TZ");
    // qgetenv returns an empty array both for an unset and for an empty variable, so whether TZ
    // was set has to be remembered separately.
    const bool wasSet = qEnvironmentVariableIsSet("TZ");
    // The guard is in place before TZ is touched. A failing QCOMPARE returns from the function at
    // once, and without the guard later tests would run in the wrong zone.
    auto restore = qScopeGuard([&] {
        if (wasSet) qputenv("TZ", saved);
        else qunsetenv("TZ");
        // The C library keeps the zone it has read, so tzset() makes it look at the restored
        // variable.
        tzset();
    });
    qunsetenv("TZ");
    tzset();
    // A fixed instant is used for both readings, so a daylight saving change during the run cannot
    // alter the offset.
    const int offset = QDateTime::fromSecsSinceEpoch(1700000000).offsetFromUtc();
    pinLocalTimeZone();
    // The leading colon is the form of TZ that lets the C library read the zone from the named
    // file.
    QCOMPARE(qgetenv("TZ"), QByteArray(":/etc/localtime"));
    // The same zone as before.
    QCOMPARE(QDateTime::fromSecsSinceEpoch(1700000000).offsetFromUtc(), offset);
    // A zone the user has chosen has to survive the call unchanged.
    qputenv("TZ", "Asia/Tokyo");
    pinLocalTimeZone();
    QCOMPARE(qgetenv("TZ"), QByteArray("Asia/Tokyo"));
}

void TestDbSchema::booleanColumnsRejectOtherValues_data() {
    QTest::addColumn<int>("fromVersion"); // 0: a new file
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("insertSql");
    // The inserts all use 100 as the key value, so the test can address the row in the same way
    // whatever the table. They leave the boolean column out, so its default has to pass the guard
    // too.
    const QString video = QStringLiteral("INSERT INTO videos (id, title, kind) VALUES (100, 't', 'local')");
    // No video 100 is inserted for this state; the row is accepted because foreign keys are not
    // enforced.
    const QString state = QStringLiteral("INSERT INTO video_states (video_id) VALUES (100)");
    const QString playlist = QStringLiteral("INSERT INTO playlists (id, profile_id, name, color) VALUES (100, 1, 'p', 0)");
    QTest::newRow("new: videos.is_favorite") << 0 << "videos" << "is_favorite" << video;
    QTest::newRow("new: playlists.is_uncategorized") << 0 << "playlists" << "is_uncategorized" << playlist;
    QTest::newRow("new: playlists.loop_checked") << 0 << "playlists" << "loop_checked" << playlist;
    QTest::newRow("new: video_states.mirrored") << 0 << "video_states" << "mirrored" << state;
    QTest::newRow("new: video_states.metronome_enabled") << 0 << "video_states" << "metronome_enabled" << state;
    QTest::newRow("new: practice_days.goal_reached")
        << 0 << "practice_days" << "goal_reached" << QStringLiteral("INSERT INTO practice_days (date) VALUES (100)");
    // Columns that upgrade steps add carry the same guard.
    QTest::newRow("from 1: videos.is_favorite") << 1 << "videos" << "is_favorite" << video;
    QTest::newRow("from 1: video_states.metronome_enabled") << 1 << "video_states" << "metronome_enabled" << state;
}

void TestDbSchema::booleanColumnsRejectOtherValues() {
    QFETCH(int, fromVersion);
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(QString, insertSql);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    // With version 0 no file exists and the first statement creates one. Otherwise a file of the
    // old version is put there, and the first statement upgrades it.
    if (fromVersion) makeFixture(path, fromVersion);
    AppDatabase db(path);
    await(db.run([&](SqlConnection& c) { c.execute(insertSql); }));
    // The key column has a different name in some tables: video_id for video_states, date for
    // practice_days and id for the rest.
    const QString key = table == QLatin1String("video_states") ? QStringLiteral("video_id")
                        : table == QLatin1String("practice_days") ? QStringLiteral("date")
                                                                 : QStringLiteral("id");
    // Table and column names cannot be bound as parameters, so they are put into the text, while
    // the value under test is bound. The lambda returns the error text, or a null string when the
    // update succeeded.
    auto set = [&](int v) {
        return failureOf(db.run([&, v](SqlConnection& c) {
            c.execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = 100").arg(table, column, key), {v});
        }));
    };
    // The two values lie on either side of the allowed 0 and 1. A guard that tested only an upper
    // limit would let -1 through.
    for (int bad : {2, -1}) {
        const QString error = set(bad);
        QVERIFY2(error.contains(QLatin1String("CHECK constraint failed")), qPrintable(error));
    }
    QVERIFY(set(1).isNull());
    // The value is read back to show that the accepted update really reached the row.
    const auto stored = await(db.run([&](SqlConnection& c) {
        return c.query(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = 100").arg(column, table, key)).at(0, 0);
    }));
    QCOMPARE(stored.toLongLong(), 1);
}

void TestDbSchema::autoIncrementIdsAreNotReused_data() {
    // The inserts name no id, so SQLite has to choose it. Parent ids such as video 1 need not
    // exist, because foreign keys are not enforced.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("insertSql");
    QTest::newRow("profiles") << "profiles" << "INSERT INTO profiles (name, color) VALUES ('p', 1)";
    QTest::newRow("playlists") << "playlists" << "INSERT INTO playlists (profile_id, name, color) VALUES (1, 'p', 1)";
    QTest::newRow("videos") << "videos" << "INSERT INTO videos (title, kind) VALUES ('v', 'local')";
    QTest::newRow("bookmarks") << "bookmarks" << "INSERT INTO bookmarks (title, url) VALUES ('b', 'u')";
    QTest::newRow("video_notes") << "video_notes" << "INSERT INTO video_notes (video_id, body) VALUES (1, 'n')";
    QTest::newRow("survey_responses") << "survey_responses" << "INSERT INTO survey_responses (profile_id, answer) VALUES (1, 'a')";
    // The token is UNIQUE, so the second run of this insert works only because the test deletes
    // the first row in between.
    QTest::newRow("shares") << "shares" << "INSERT INTO shares (profile_id, token) VALUES (1, 'tok')";
    QTest::newRow("recording_chunks")
        << "recording_chunks" << "INSERT INTO recording_chunks (video_id, video_start_ms, file_path) VALUES (1, 0, '/r.mp4')";
}

void TestDbSchema::autoIncrementIdsAreNotReused() {
    QFETCH(QString, table);
    QFETCH(QString, insertSql);
    QTemporaryDir tmp;
    AppDatabase db(tmp.filePath(QStringLiteral("stelvan.sqlite")));
    // The deleted row has the highest id in its table, which is the case where a plain INTEGER
    // PRIMARY KEY would hand the same id out again. With AUTOINCREMENT, an empty videos table
    // gives 1 and then 2, while profiles, with its seeded row, gives 2 and then 3.
    const auto ids = await(db.run([&](SqlConnection& c) {
        c.execute(insertSql);
        const qint64 first = c.lastInsertRowId();
        c.execute(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(table), {first});
        c.execute(insertSql);
        return std::pair{first, c.lastInsertRowId()};
    }));
    QVERIFY2(ids.second > ids.first, qPrintable(QStringLiteral("%1 then %2").arg(ids.first).arg(ids.second)));
}

void TestDbSchema::foreignKeysAreNotEnforced() {
    QTemporaryDir tmp;
    AppDatabase db(tmp.filePath(QStringLiteral("stelvan.sqlite")));
    const auto left = await(db.run([](SqlConnection& c) {
        // The foreign_keys setting belongs to a connection and is not stored in the file, so it is
        // read on the program's own connection.
        const qint64 enforced = c.query(QStringLiteral("PRAGMA foreign_keys")).at(0, 0).toLongLong();
        const qint64 v = c.insert(VideosCompanion::insert(QStringLiteral("v"), QStringLiteral("local")));
        c.insert(PlaylistVideosCompanion::insert(1, v));
        auto state = VideoStatesCompanion::insert();
        state.videoId = v;
        c.insert(state);
        // A membership of a playlist that does not exist is accepted too.
        c.insert(PlaylistVideosCompanion::insert(999, v));
        // Deleting the video must neither fail nor cascade: both memberships and the state that
        // refer to it stay behind. Code that deletes a video therefore has to remove its dependent
        // rows itself.
        c.deleteWhere(schema::videos(), QStringLiteral("id = ?"), {v});
        return std::tuple{enforced, c.select<PlaylistVideo>().size(), c.select<VideoState>().size()};
    }));
    QCOMPARE(std::get<0>(left), 0);
    // The two memberships are those of playlist 1 and of the nonexistent playlist 999. A cascade
    // would have left none.
    QCOMPARE(std::get<1>(left), 2);
    QCOMPARE(std::get<2>(left), 1);
}

namespace {
/// A real database of several pages, made by the program and filled raw.
QByteArray sizeableDatabase(const QString& dir) {
    // The helper uses a name of its own because the caller puts the file under test in the same
    // folder.
    const QString path = dir + QStringLiteral("/source.sqlite");
    makeNewFile(path);
    {
        // The inner block closes the raw connection before the file's bytes are read below.
        RawDb db(path);
        // The recursive query counts from 1 to 2000 and inserts one video for each number. The
        // long paths make the table spread over many pages.
        db.script(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                                 "INSERT INTO videos (title, kind, file_path) SELECT 'video ' || i, 'local', "
                                 "'/media/some/long/folder/name/video_' || i || '.mp4' FROM n"));
    }
    const QByteArray bytes = fileBytes(path);
    // The source is removed so that the caller's folder listing holds only the file under test.
    QFile::remove(path);
    return bytes;
}
} // namespace

void TestDbSchema::unusableFileIsLeftUntouched_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("text file") << "text";
    QTest::newRow("random bytes") << "random";
    QTest::newRow("foreign header") << "header";
    QTest::newRow("damaged page") << "damaged";
    QTest::newRow("truncated database") << "truncated";
}

void TestDbSchema::unusableFileIsLeftUntouched() {
    QFETCH(QString, kind);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    QByteArray bytes;
    if (kind == QLatin1String("text")) {
        bytes = QByteArrayLiteral("These are my notes, not a database.\n").repeated(200);
    } else if (kind == QLatin1String("random")) {
        // The fixed seed produces the same bytes in every run, so a failure can be repeated.
        QRandomGenerator gen(42);
        bytes.resize(16384);
        // fillRange counts 32-bit values, not bytes: 16384 bytes are 4096 values.
        gen.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    } else {
        bytes = sizeableDatabase(tmp.path());
        // The SQLite header stores the page size at offset 16 as two bytes, high byte first. The
        // bytes 0x10 and 0x00 give 4096.
        const int pageSize = (quint8(bytes[16]) << 8) | quint8(bytes[17]);
        const int pages = int(bytes.size() / pageSize);
        // With more than 20 pages the middle of the file is well away from page 1, which holds the
        // header and the root of the schema table.
        QVERIFY(pages > 20);
        if (kind == QLatin1String("header")) {
            // The replacement is 16 bytes long, like the signature it overwrites, so everything
            // behind it keeps its offset and only the signature is wrong.
            bytes.replace(0, 16, QByteArrayLiteral("NotSQLite form 3"));
        } else if (kind == QLatin1String("damaged")) {
            // The header stays intact, so the file still looks like a database at first. The
            // damage shows only when the pages themselves are examined.
            const int page = pages / 2;
            bytes.replace(qsizetype(page) * pageSize, pageSize, QByteArray(pageSize, '\x5a'));
        } else {
            // The cut falls on a page border, so no page is partial, but the header still records
            // the full number of pages.
            bytes.truncate(qsizetype(pages / 2) * pageSize);
        }
    }
    writeFile(path, bytes);
    // The listing is taken before the opening and includes hidden entries, so a journal, a backup
    // or a temporary file left behind would show up as a difference.
    const QStringList entries = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    {
        AppDatabase db(path);
        // The expected warning has to be registered before the opening that prints it, and the
        // test fails if it never comes. The path is escaped because its dots would otherwise match
        // any character.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[AppDatabase\\] ") +
                                                              QRegularExpression::escape(path) + QStringLiteral(" cannot be used: ")));
        const QString error = failureOf(db.ensureOpen());
        QVERIFY2(!error.isNull(), "opening an unusable file succeeded");
        QVERIFY2(error.contains(path), qPrintable(error));
        // Every later statement fails as well.
        QVERIFY(!failureOf(db.getSetting(QStringLiteral("ruby_mode"))).isNull());
        QVERIFY(!failureOf(db.run([](SqlConnection& c) { c.execute(QStringLiteral("CREATE TABLE x (a)")); })).isNull());
        QCOMPARE(fileBytes(path), bytes);
    }
    // The bytes are compared again after the AppDatabase is destroyed, because closing must not
    // write to the file either.
    QCOMPARE(fileBytes(path), bytes);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
}

void TestDbSchema::currentOrNewerVersionIsOpenedAsItIs_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("changes");
    // Each file differs from what the steps would make, so any step that ran shows.
    QTest::newRow("16 without a trigger") << 16 << QStringList{"DROP TRIGGER videos_after_delete"};
    QTest::newRow("17") << 17 << QStringList{"DROP INDEX idx_videos_sync_state"};
    QTest::newRow("99 with a table of its own")
        << 99 << QStringList{"CREATE TABLE future_things (id INTEGER PRIMARY KEY)", "DROP TABLE recording_chunks"};
}

void TestDbSchema::currentOrNewerVersionIsOpenedAsItIs() {
    QFETCH(int, version);
    QFETCH(QStringList, changes);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    makeNewFile(path);
    {
        RawDb raw(path);
        // The changes are made on a raw connection, which is closed before the program opens the
        // file.
        for (const auto& sql : changes) raw.script(sql);
        raw.script(QStringLiteral("PRAGMA user_version = %1").arg(version));
    }
    // The dump is taken after the changes, so it describes the altered file and not the schema of
    // a new one.
    const QStringList schema = schemaDump(path);

    AppDatabase db(path);
    QCOMPARE(await(db.getSetting(QStringLiteral("rest_seconds"))), std::optional<QString>(QStringLiteral("0")));
    // A file that is accepted is also writable: the new value is looked up in the file below.
    await(db.setSetting(QStringLiteral("rest_seconds"), QStringLiteral("10")));
    // The database is closed first, so the checks below read what is in the file and not the state
    // of an open connection.
    db.close();

    // A dropped trigger, index or table must still be absent, and the additional table still
    // present.
    QCOMPARE(schemaDump(path), schema);
    RawDb raw(path);
    QCOMPARE(raw.userVersion(), version);
    QCOMPARE(raw.scalar(QStringLiteral("SELECT value FROM app_settings WHERE key = 'rest_seconds'")).toString(), QStringLiteral("10"));
}

void TestDbSchema::closedDatabaseRefusesStatements() {
    QTemporaryDir tmp;
    AppDatabase db(tmp.filePath(QStringLiteral("stelvan.sqlite")));
    // A first statement makes sure that the file is open, so close() has a real connection to end.
    await(db.setSetting(QStringLiteral("k"), QStringLiteral("v")));
    QVERIFY(db.close());
    QVERIFY(db.isClosed());
    // Closing twice is allowed and reports success again.
    QVERIFY(db.close());
    // The key was stored above, so the failure can only come from the closed state. The exact text
    // is part of what is checked.
    QCOMPARE(failureOf(db.getSetting(QStringLiteral("k"))), QStringLiteral("database is closed"));
}

// The main function has a QCoreApplication but no display. The .moc file has to be included after
// it because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestDbSchema)
#include "tst_db_schema.moc"

// Upgrading files written by older versions of the program, from fixtures
// built here as each version left its files.

#include "db_test_support.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace tavlo::db;
using namespace dbtest;

namespace {

/// What an upgraded file must hold: the columns of a new file, in any order,
/// except that two columns added by upgrade steps allow NULL.
QStringList upgradedColumns(const QString& table, const QStringList& columns) {
    // Works on a copy, so the caller's list keeps the column order of a new file.
    QStringList out = columns;
    // replace() needs a valid index, so the searched text must match the entry of the new file's
    // column list to the letter. Changing the wording of that column in the schema means changing
    // it here too.
    if (table == QLatin1String("playlists")) out.replace(out.indexOf("profile_id INTEGER NOT NULL"), "profile_id INTEGER");
    if (table == QLatin1String("videos"))
        out.replace(out.indexOf("sync_state TEXT NOT NULL DEFAULT 'pending'"), "sync_state TEXT DEFAULT 'pending'");
    // ALTER TABLE ADD COLUMN puts a column at the end, so an upgraded table can hold the right
    // columns in another order. The caller sorts the actual columns as well before comparing.
    out.sort();
    return out;
}

// Takes its list by value and sorts that copy, which lets callers pass temporaries as well as
// lists they still need unsorted.
QStringList sorted(QStringList l) {
    l.sort();
    return l;
}

/// Opens the file through the program and answers the error, or a null string.
QString openThroughProgram(const QString& path) {
    // The database object is local, so it is gone before the caller reads the file through another
    // connection.
    AppDatabase db(path);
    return failureOf(db.ensureOpen());
}

// Selects whole records instead of using COUNT(*), so a column the record type cannot read makes
// the caller fail even where the number of rows would be right.
template <class Record> int typedRowCount(AppDatabase& db) {
    return int(await(db.run([](SqlConnection& c) { return c.select<Record>(); })).size());
}

} // namespace

// Qt Test runs a slot once for each row its _data partner adds, and slots without a partner run
// once. Each test builds its file in a temporary directory of its own, so the tests share no state
// and can run in any order or alone.
class TestDbMigrations : public QObject {
    Q_OBJECT

private slots:
    void upgradedFileHoldsTheCurrentSchema_data();
    void upgradedFileHoldsTheCurrentSchema();
    void failedUpgradeLeavesTheFileAsItWas_data();
    void failedUpgradeLeavesTheFileAsItWas();
    void version12OnlyGainsRotation_data();
    void version12OnlyGainsRotation();
    void legacyDeletionQueueIsCopied_data();
    void legacyDeletionQueueIsCopied();
    void version9SharedVideosAreFolded();
    void version15KeepsItsRowsAndGainsTheSettingTimes();
    void version4GainsTheFirstProfile();
    void nullSyncStateReadsAsPending();
    void nullInAnotherRequiredColumnFailsTheRead();
};

void TestDbMigrations::upgradedFileHoldsTheCurrentSchema_data() {
    QTest::addColumn<int>("version");
    // One row for each starting version, named "from 1" to "from 12". Version 15 has a test of its
    // own below, which starts from a new file instead of a fixture.
    for (int v = 1; v <= 12; ++v) QTest::addRow("from %d", v) << v;
}

void TestDbMigrations::upgradedFileHoldsTheCurrentSchema() {
    QFETCH(int, version);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    // The fixture must be complete before AppDatabase sees the path, because opening the file is
    // what upgrades it.
    makeFixture(path, version);

    {
        // The inner scope ends the program's use of the file before RawDb inspects it further
        // down. The upgrade happens on the first run() below.
        AppDatabase db(path);
        // Every record type reads from the upgraded file.
        QCOMPARE(typedRowCount<Profile>(db), 1);
        QCOMPARE(typedRowCount<Playlist>(db), 2);
        QCOMPARE(typedRowCount<Video>(db), 2);
        QCOMPARE(typedRowCount<PlaylistVideo>(db), 2);
        QCOMPARE(typedRowCount<VideoState>(db), 1);
        // A count of 0 still proves something: selecting from a table that the upgrade had not
        // created would fail instead of answering an empty list.
        QCOMPARE(typedRowCount<Bookmark>(db), 0);
        QCOMPARE(typedRowCount<PracticeDay>(db), 1);
        QCOMPARE(typedRowCount<AppSetting>(db), 1);
        QCOMPARE(typedRowCount<VideoNote>(db), 0);
        QCOMPARE(typedRowCount<ProfileSetting>(db), 0);
        QCOMPARE(typedRowCount<SurveyResponse>(db), 0);
        QCOMPARE(typedRowCount<Share>(db), 0);

        const auto video = await(db.run([](SqlConnection& c) { return c.selectOne<Video>(QStringLiteral("WHERE id = 7")); }));
        // QVERIFY leaves the test function on failure, so the dereferences below are reached with
        // a record present.
        QVERIFY(video);
        QCOMPARE(video->title, QStringLiteral("Seven"));
        QCOMPARE(video->filePath, OptText(QStringLiteral("/media/seven.mp4")));
        QCOMPARE(video->durationMs, OptInt(61000));
        // Values the old file never had must read as an empty optional, which is not the same as
        // an empty string.
        QCOMPARE(video->contentHash, OptText());
        QCOMPARE(video->isFavorite, false);
        // Compared as seconds since the epoch, so the time zone of the machine running the test
        // has no influence.
        QCOMPARE(video->createdAt.toSecsSinceEpoch(), 1700000300);
        QCOMPARE(video->cloudVideoId, OptText());
        // The fixture row has no sync state of its own, so this is the default of the column.
        QCOMPARE(video->syncState, QStringLiteral("pending"));

        const auto state = await(db.run([](SqlConnection& c) { return c.selectOne<VideoState>(); }));
        QVERIFY(state);
        QCOMPARE(state->videoId, 7);
        QCOMPARE(state->mirrored, true);
        // Also a column default: the rotation column is declared NOT NULL DEFAULT 0, and existing
        // rows take the 0 when it is added.
        QCOMPARE(state->rotation, 0);
        QCOMPARE(state->lastSpeed, 0.75);
        QCOMPARE(state->lastPositionMs, 1234);
        QCOMPARE(state->abStartMs, OptInt(1000));
        QCOMPARE(state->abEndMs, OptInt(2000));
        QCOMPARE(state->metronomeEnabled, false);
        QCOMPARE(state->metronomeBpm, 120);
        QCOMPARE(state->metronomeOffsetMs, 0);

        const auto profile = await(db.run([](SqlConnection& c) { return c.selectOne<Profile>(); }));
        // The dereference relies on the count of exactly one Profile checked at the top of this
        // block.
        QCOMPARE(profile->name, QStringLiteral("みんな"));
        // 0xff6c63ff is 4285293567, which is above the largest signed 32-bit number. Kept in 32
        // bits it would come back as -9673729, hence the 64-bit comparison.
        QCOMPARE(profile->color, qint64(0xff6c63ff));
        QCOMPARE(profile->emoji, QStringLiteral("🎵"));
        const auto playlists = await(db.run([](SqlConnection& c) { return c.select<Playlist>(QStringLiteral("ORDER BY id")); }));
        // Playlists from files older than the profile_id column must have been given to the one
        // profile as well, so no playlist may be left without an owner.
        for (const auto& p : playlists) QCOMPARE(p.profileId, profile->id);
        // The upgrade makes no uncategorized playlist of its own and keeps the flags.
        QCOMPARE(playlists[0].isUncategorized, true);
        QCOMPARE(playlists[1].isUncategorized, false);
        // Upgrades seed no settings.
        QCOMPARE(await(db.getSetting(QStringLiteral("ruby_mode"))), std::optional<QString>(QStringLiteral("english")));
        // A new file is seeded with a display_mode, so an empty answer here shows that the seeding
        // did not run on an upgraded file.
        QCOMPARE(await(db.getSetting(QStringLiteral("display_mode"))), std::optional<QString>());
    }

    RawDb db(path);
    QCOMPARE(db.userVersion(), schema::version);
    // These two are missing from expectedTables(). SQLite itself creates sqlite_sequence for
    // AUTOINCREMENT tables, and pending_deletions is the legacy queue, which upgraded files keep.
    QStringList names{QStringLiteral("sqlite_sequence"), QStringLiteral("pending_deletions")};
    for (const auto& [table, columns] : expectedTables()) names << table;
    // Comparing the complete list catches both a table the upgrade failed to create and an old one
    // it left behind.
    QCOMPARE(tableNames(db), sorted(names));
    for (const auto& [table, columns] : expectedTables()) {
        const QStringList actual = sorted(describeTable(db, table));
        const QStringList expected = upgradedColumns(table, columns);
        // QCOMPARE on two lists reports the first difference only. Printing both lists in full
        // shows at once which column is missing or declared differently.
        QVERIFY2(actual == expected, qPrintable(QStringLiteral("%1:\n  got      %2\n  expected %3")
                                                    .arg(table, actual.join(QLatin1String(", ")), expected.join(QLatin1String(", ")))));
    }
    QCOMPARE(describeTable(db, QStringLiteral("pending_deletions")), expectedPendingDeletionsColumns());
    QCOMPARE(foreignKeys(db), expectedForeignKeys());
    QCOMPARE(explicitIndexes(db), expectedIndexes());
    QCOMPARE(triggers(db), expectedTriggers());

    // A second open runs nothing more.
    const QStringList schema = schemaDump(path);
    // Repeating a step that adds a column would fail with a duplicate column error, so a null
    // error together with an equal schema shows that the stamped version stops the steps from
    // running again.
    QVERIFY(openThroughProgram(path).isNull());
    QCOMPARE(schemaDump(path), schema);
}

// Each row damages a fixture by adding, ahead of time, a column that a later upgrade step adds
// itself. That step then stops with "duplicate column name" in the middle of the upgrade.
void TestDbMigrations::failedUpgradeLeavesTheFileAsItWas_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("damage");
    QTest::newRow("2 whose videos already have is_favorite")
        << 2 << "ALTER TABLE videos ADD COLUMN is_favorite INTEGER NOT NULL DEFAULT 0";
    QTest::newRow("4 whose playlists already have profile_id") << 4 << "ALTER TABLE playlists ADD COLUMN profile_id INTEGER";
    QTest::newRow("6 whose video_states already have metronome_bpm")
        << 6 << "ALTER TABLE video_states ADD COLUMN metronome_bpm INTEGER NOT NULL DEFAULT 100";
}

void TestDbMigrations::failedUpgradeLeavesTheFileAsItWas() {
    QFETCH(int, version);
    QFETCH(QString, damage);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    makeFixture(path, version, {damage});
    // Taken after the damage is applied but before the program first opens the file, so it is the
    // exact state that a failed upgrade has to restore.
    const QByteArray bytes = fileBytes(path);
    const QStringList schema = schemaDump(path);

    // The second round shows that the first failure left nothing behind that changes the outcome:
    // the same step fails again with the file still unchanged.
    for (int attempt = 0; attempt < 2; ++attempt) {
        AppDatabase db(path);
        // Has to be set before the call that logs the warning. It covers one message, so it is
        // repeated in each round, and the test fails if the warning does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be used: duplicate column name")));
        const QString error = failureOf(db.ensureOpen());
        // The message must name the file as well as the reason, since a user with a broken
        // database needs to know which file is meant.
        QVERIFY2(error.contains(path) && error.contains(QLatin1String("duplicate column name")), qPrintable(error));
        // The database stays unusable for the rest of the run.
        QCOMPARE(failureOf(db.getSetting(QStringLiteral("ruby_mode"))), error);
        // A plain read, a typed read and a write are each compared with the first error text, so a
        // later call may neither succeed nor answer with a different, less useful error.
        QCOMPARE(failureOf(db.run([](SqlConnection& c) { return c.select<Video>(); })), error);
        QCOMPARE(failureOf(db.createProfile(QStringLiteral("x"), 1, QStringLiteral("x"))), error);
        // Closed before the file is compared, so that nothing the connection still holds or cleans
        // up at closing can blur the result.
        db.close();

        // Earlier steps that had run are undone and the version is not stamped.
        QCOMPARE(schemaDump(path), schema);
        QCOMPARE(RawDb(path).userVersion(), version);
        // Stricter than the schema dump: it also covers the rows and the file header, where SQLite
        // counts committed changes. An upgrade that was committed and then reversed by hand would
        // fail here.
        QCOMPARE(fileBytes(path), bytes);
        // The listing includes hidden files, so a leftover journal such as stelvan.sqlite-journal
        // would show up as a second entry.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("stelvan.sqlite")});
    }
}

// A version 12 file may or may not have the rotation column already, and the upgrade has to handle
// both without a duplicate column error.
void TestDbMigrations::version12OnlyGainsRotation_data() {
    QTest::addColumn<bool>("hasRotation");
    QTest::newRow("without rotation") << false;
    QTest::newRow("with rotation already") << true;
}

void TestDbMigrations::version12OnlyGainsRotation() {
    QFETCH(bool, hasRotation);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    // Adds a second state row beside the one in the fixture, with a speed of 1.5, so that the row
    // comparison covers more than defaults.
    QStringList extra{QStringLiteral("INSERT INTO videos (id, title, kind) VALUES (9, 'Nine', 'local')"),
                      QStringLiteral("INSERT INTO video_states (video_id, last_speed) VALUES (9, 1.5)")};
    // The value 3 differs from the column default, so a step that dropped and added the column
    // again would be noticed by its 0.
    if (hasRotation) extra << QStringLiteral("ALTER TABLE video_states ADD COLUMN rotation INTEGER NOT NULL DEFAULT 0")
                           << QStringLiteral("UPDATE video_states SET rotation = 3 WHERE video_id = 9");
    makeFixture(path, 12, extra);
    // Drops the line of the video_states table from a dump. The space at the end of the prefix
    // keeps tables whose names merely begin the same way.
    auto withoutVideoStates = [](QStringList dump) {
        dump.erase(std::remove_if(dump.begin(), dump.end(), [](const QString& l) { return l.startsWith("table video_states "); }),
                   dump.end());
        return dump;
    };
    // The queue of waiting change records and the times of setting changes
    // come with later versions.
    auto withoutQueue = [](QStringList dump) {
        // Matches anywhere in the line, so indexes or triggers that mention one of the two tables
        // go along with the tables themselves.
        dump.erase(std::remove_if(dump.begin(), dump.end(),
                                  [](const QString& l) {
                                      return l.contains("pending_sync_changes") || l.contains("video_setting_times");
                                  }),
                   dump.end());
        return dump;
    };
    // This dump is compared without passing through withoutQueue(), as a version 12 file has
    // neither of those tables yet.
    const QStringList before = schemaDump(path);
    QStringList stateColumns;
    QList<QVariantList> rowsBefore;
    {
        // Read in a scope of its own, so the raw connection is closed before the program opens and
        // upgrades the file.
        RawDb raw(path);
        stateColumns = describeTable(raw, QStringLiteral("video_states"));
        rowsBefore = raw.rows(QStringLiteral("SELECT * FROM video_states ORDER BY video_id"));
    }

    QVERIFY(openThroughProgram(path).isNull());

    RawDb raw(path);
    QCOMPARE(raw.userVersion(), schema::version);
    QCOMPARE(describeTable(raw, QStringLiteral("pending_sync_changes")).size(), 6);
    // Besides the rotation and the queue of waiting change records, the file
    // gains the after-insert triggers of the deletion queue (and nothing else).
    QStringList triggers;
    // Collects the new triggers as complete dump lines, so that withoutNewTriggers() can remove
    // exactly these and leave any other trigger in the comparison.
    for (const QString& l : withoutQueue(schemaDump(path)))
        if (l.startsWith(QLatin1String("trigger ")) && l.contains(QLatin1String("_after_insert "))) triggers << l;
    // The number is fixed here because the lines are removed from the dump afterwards. Without
    // this check a sixth trigger would vanish from the comparison unnoticed.
    QCOMPARE(triggers.size(), 5);
    auto withoutNewTriggers = [&triggers](QStringList dump) {
        for (const QString& t : triggers) dump.removeAll(t);
        return dump;
    };
    if (hasRotation) {
        // With the column already there, the remaining schema must equal the old dump in full, and
        // the rows must match too, including the rotation of 3.
        QCOMPARE(withoutNewTriggers(withoutQueue(schemaDump(path))), before);
        QCOMPARE(raw.rows(QStringLiteral("SELECT * FROM video_states ORDER BY video_id")), rowsBefore);
    } else {
        // The definition of video_states changes in this case, so its line is left out on both
        // sides and its columns are checked separately below.
        QCOMPARE(withoutVideoStates(withoutNewTriggers(withoutQueue(schemaDump(path)))), withoutVideoStates(before));
        QCOMPARE(describeTable(raw, QStringLiteral("video_states")),
                 stateColumns + QStringList{QStringLiteral("rotation INTEGER NOT NULL DEFAULT 0")});
        QList<QVariantList> expected = rowsBefore;
        // The new column comes last in SELECT *, so each old row is expected with a 0 appended and
        // otherwise unchanged.
        for (auto& r : expected) r << qint64(0);
        QCOMPARE(raw.rows(QStringLiteral("SELECT * FROM video_states ORDER BY video_id")), expected);
    }
}

// Both fixtures must already have the pending_deletions table, because the extra statements insert
// into it.
void TestDbMigrations::legacyDeletionQueueIsCopied_data() {
    QTest::addColumn<int>("version");
    QTest::newRow("from 10") << 10;
    QTest::newRow("from 11") << 11;
}

void TestDbMigrations::legacyDeletionQueueIsCopied() {
    QFETCH(int, version);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    // One queue row has a usable cloud id, one an empty string and one NULL. Video 7 gets a cloud
    // id so that deleting it later has something to queue.
    makeFixture(path, version,
                {QStringLiteral("INSERT INTO pending_deletions (cloud_video_id, deleted_at) VALUES ('abc', '2024-05-01 13:45:00'), "
                                "('', '2024-05-02 08:00:00'), (NULL, '2024-05-03 09:00:00')"),
                 QStringLiteral("UPDATE videos SET cloud_video_id = 'c7' WHERE id = 7")});

    {
        AppDatabase db(path);
        // This one call first upgrades the file and then deletes the video, which fires the
        // videos_after_delete trigger in the form the upgrade gave it.
        await(db.run([](SqlConnection& c) { c.deleteWhere(schema::videos(), QStringLiteral("id = 7")); }));
    }

    RawDb raw(path);
    // Listed in the order of deleted_at, like the query below. The rows with an empty and a NULL
    // id belong here too, since the upgrade copies from this table without tidying it.
    const QList<QVariantList> legacy{{QStringLiteral("abc"), QStringLiteral("2024-05-01 13:45:00")},
                                     {QStringLiteral(""), QStringLiteral("2024-05-02 08:00:00")},
                                     {QVariant(), QStringLiteral("2024-05-03 09:00:00")}};
    // The legacy table stays as it was; the deleted video went to the new queue only.
    QCOMPARE(raw.rows(QStringLiteral("SELECT cloud_video_id, deleted_at FROM pending_deletions ORDER BY deleted_at")), legacy);
    const auto queued = raw.rows(QStringLiteral("SELECT entity_type, cloud_id, deleted_at FROM pending_sync_deletions ORDER BY cloud_id"));
    // Three legacy rows and one deletion give two entries: 'abc' is copied and 'c7' comes from the
    // trigger, while the empty and NULL ids are skipped because they name no cloud video.
    QCOMPARE(queued.size(), 2);
    QCOMPARE(queued[0], (QVariantList{QStringLiteral("video"), QStringLiteral("abc"), QStringLiteral("2024-05-01 13:45:00")}));
    // The third column is left out because the deletion time is set while the test runs and cannot
    // be known beforehand.
    QCOMPARE(queued[1].mid(0, 2), (QVariantList{QStringLiteral("video"), QStringLiteral("c7")}));
    QCOMPARE(triggers(raw), expectedTriggers());
    const QString trigger = raw.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'videos_after_delete'")).toString();
    // The name pending_sync_deletions does not contain the text "pending_deletions(", so the
    // second condition can tell an insert into the legacy table from one into the new queue.
    QVERIFY2(trigger.contains(QLatin1String("pending_sync_deletions")) && !trigger.contains(QLatin1String("pending_deletions(")),
             qPrintable(trigger));
}

void TestDbMigrations::version15KeepsItsRowsAndGainsTheSettingTimes() {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    // A file as version 15 left it: the program's file without the table of
    // setting times, with a video, its settings and a waiting change.
    makeNewFile(path);
    {
        RawDb raw(path);
        // Takes a current file back to the older state by removing the table that the upgrade is
        // expected to create again.
        raw.script(QStringLiteral("DROP TABLE video_setting_times"));
        raw.script(QStringLiteral("INSERT INTO videos (id, title, kind, cloud_video_id) VALUES (9, 'Nine', 'local', 'c9')"));
        raw.script(QStringLiteral("INSERT INTO video_states (video_id, mirrored, rotation, updated_at_iso) "
                                  "VALUES (9, 1, 2, '2026-03-01T09:15:02.125Z')"));
        raw.script(QStringLiteral("INSERT INTO pending_sync_changes (user_uid, record_key, record) VALUES ('u', 'k', '{}')"));
        // Without the older stamp the program would take the file for a current one and not run
        // the step that creates the dropped table.
        raw.script(QStringLiteral("PRAGMA user_version = 15"));
    }
    // The unnamed RawDb is gone at the end of this statement, so no second connection is open
    // during the upgrade.
    const QList<QVariantList> before = RawDb(path).rows(QStringLiteral("SELECT * FROM video_states"));
    QVERIFY(openThroughProgram(path).isNull());

    RawDb raw(path);
    QCOMPARE(raw.userVersion(), schema::version);
    // SELECT * compares the columns along with the values, so a column added to video_states by
    // the upgrade would also be noticed.
    QCOMPARE(raw.rows(QStringLiteral("SELECT * FROM video_states")), before);
    QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM pending_sync_changes")).toLongLong(), qint64(1));
    // No time is made up for a change the file does not know of.
    QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM video_setting_times")).toLongLong(), qint64(0));
    // PK1 and PK2 are the places in a combined primary key, so a video has at most one time for
    // each setting.
    QCOMPARE(describeTable(raw, QStringLiteral("video_setting_times")),
             (QStringList{"video_id INTEGER NOT NULL PK1", "setting TEXT NOT NULL PK2", "changed_at TEXT NOT NULL"}));
    QCOMPARE(foreignKeys(raw), expectedForeignKeys());
}

void TestDbMigrations::version9SharedVideosAreFolded() {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    // Only video 7 gets a shared row. Video 8 stays without one and shows what the folding must
    // leave alone.
    makeFixture(path, 9,
                {QStringLiteral("INSERT INTO my_shared_videos (video_id, cloud_video_id, sync_state, updated_at) "
                                "VALUES (7, 'c7', 'synced', '2024-05-01 10:00:00')")});
    AppDatabase db(path);
    const auto videos = await(db.run([](SqlConnection& c) { return c.select<Video>(QStringLiteral("ORDER BY id")); }));
    QCOMPARE(videos.size(), 2);
    QCOMPARE(videos[0].cloudVideoId, OptText(QStringLiteral("c7")));
    QCOMPARE(videos[0].syncState, QStringLiteral("synced"));
    // The time is carried over as the text it was, without being rewritten into another date
    // format.
    QCOMPARE(videos[0].updatedAtIso, OptText(QStringLiteral("2024-05-01 10:00:00")));
    QCOMPARE(videos[0].title, QStringLiteral("Seven"));
    // Video 8 had no shared row, so its cloud id and time stay empty and its state is the default.
    QCOMPARE(videos[1].cloudVideoId, OptText());
    QCOMPARE(videos[1].syncState, QStringLiteral("pending"));
    QCOMPARE(videos[1].updatedAtIso, OptText());
    db.close();
    RawDb raw(path);
    // Once its values are in videos, the old table has to be gone, so that there is one place left
    // to read them from.
    QVERIFY(!tableNames(raw).contains(QStringLiteral("my_shared_videos")));
}

void TestDbMigrations::version4GainsTheFirstProfile() {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    // Adds a playlist with loop_checked set and a note, so the upgrade has values other than the
    // defaults to preserve.
    makeFixture(path, 4,
                {QStringLiteral("INSERT INTO playlists (id, name, color, loop_checked) VALUES (3, 'Warm-up', 5, 1)"),
                 QStringLiteral("INSERT INTO video_notes (video_id, position_ms, body) VALUES (7, 500, 'left foot')")});
    QVERIFY(openThroughProgram(path).isNull());
    RawDb raw(path);
    QCOMPARE(raw.rows(QStringLiteral("SELECT id, name, color, emoji, sort_order FROM profiles")),
             (QList<QVariantList>{{qint64(1), QStringLiteral("みんな"), qint64(0xff6c63ff), QStringLiteral("🎵"), qint64(0)}}));
    // The three playlists end up with profile 1 and keep their ids. "Warm-up" keeps its
    // loop_checked of 1, and "未分類" is still the uncategorized one.
    QCOMPARE(raw.rows(QStringLiteral("SELECT id, profile_id, name, is_uncategorized, loop_checked FROM playlists ORDER BY id")),
             (QList<QVariantList>{{qint64(1), qint64(1), QStringLiteral("未分類"), qint64(1), qint64(0)},
                                  {qint64(2), qint64(1), QStringLiteral("Dance"), qint64(0), qint64(0)},
                                  {qint64(3), qint64(1), QStringLiteral("Warm-up"), qint64(0), qint64(1)}}));
    // The empty braces stand for NULL: a note from before cloud ids existed must not be given one.
    QCOMPARE(raw.rows(QStringLiteral("SELECT video_id, position_ms, body, cloud_note_id FROM video_notes")),
             (QList<QVariantList>{{qint64(7), qint64(500), QStringLiteral("left foot"), {}}}));
}

void TestDbMigrations::nullSyncStateReadsAsPending() {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    // Starts from an older fixture on purpose, as a new file declares sync_state NOT NULL and
    // would refuse the update below.
    makeFixture(path, 9);
    AppDatabase db(path);
    const auto read = await(db.run([](SqlConnection& c) {
        // The upgraded column allows NULL; raw writes can leave one there.
        c.execute(QStringLiteral("UPDATE videos SET sync_state = NULL WHERE id = 8"));
        // Covers both ways of reading, the list and the single record, since both have to turn the
        // NULL into "pending".
        return std::pair{c.select<Video>(QStringLiteral("ORDER BY id")), c.selectOne<Video>(QStringLiteral("WHERE id = 8"))};
    }));
    QCOMPARE(read.first.size(), 2);
    QCOMPARE(read.first[1].syncState, QStringLiteral("pending"));
    QCOMPARE(read.second->syncState, QStringLiteral("pending"));
    // Reading wrote nothing back.
    db.close();
    // Asks the file directly, past the record type, to see that the replacement happens in memory
    // and the column still holds NULL.
    QVERIFY(RawDb(path).scalar(QStringLiteral("SELECT sync_state FROM videos WHERE id = 8")).isNull());
}

void TestDbMigrations::nullInAnotherRequiredColumnFailsTheRead() {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    makeFixture(path, 4);
    AppDatabase db(path);
    // Leaves profile_id out. The upgraded column allows NULL, so the insert itself succeeds and
    // the problem appears when the row is read.
    await(db.run([](SqlConnection& c) { c.execute(QStringLiteral("INSERT INTO playlists (name, color) VALUES ('orphan', 1)")); }));
    // The fixture's two valid playlists do not rescue the read: one NULL in a required column
    // fails the entire select, and the error names that column. Contrast this with sync_state
    // above, where NULL has an agreed meaning.
    const QString error = failureOf(db.run([](SqlConnection& c) { return c.select<Playlist>(); }));
    QVERIFY2(error.contains(QLatin1String("profile_id")), qPrintable(error));
}

// Runs with a core application and no GUI, so no display is needed. The moc file has to be
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDbMigrations)
#include "tst_db_migrations.moc"

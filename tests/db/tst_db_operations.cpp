// The shared operations of AppDatabase: settings, uncategorized playlists,
// creating and deleting profiles, and the queue of cloud deletions.

#include "db_test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavlo::db;
using namespace dbtest;

namespace {
// Copies the values out inside the job, so that nothing of the ResultSet is used after the job has
// ended. The SQL text is captured by value and does not depend on the caller's string.
QList<QVariantList> rows(AppDatabase& db, const QString& sql) {
    return await(db.run([sql](SqlConnection& c) {
        const ResultSet rs = c.query(sql);
        QList<QVariantList> out;
        for (int r = 0; r < rs.rowCount(); ++r) {
            QVariantList row;
            for (int col = 0; col < rs.columnCount(); ++col) row << rs.at(r, col);
            out << row;
        }
        return out;
    }));
}

// COUNT(*) without grouping gives one row even for an empty table, so both at(0) calls are valid.
// The table name is pasted into the SQL, so it must be a plain identifier.
qint64 count(AppDatabase& db, const QString& table) {
    return rows(db, QStringLiteral("SELECT COUNT(*) FROM ") + table).at(0).at(0).toLongLong();
}

// Runs a script, so callers can pass several statements separated by semicolons in one string, and
// an empty addition does no harm.
void exec(AppDatabase& db, const QString& sql) {
    await(db.run([sql](SqlConnection& c) { c.executeScript(sql); }));
}
} // namespace

// Qt Test calls init() and cleanup() around each test and each data row, so a row never sees what
// an earlier one wrote. Expected ids such as 2 for a new profile depend on that.
class TestDbOperations : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void getSettingReadsWhatSetSettingStored_data();
    void getSettingReadsWhatSetSettingStored();
    void setSettingKeepsOneRowPerKey();

    void uncategorizedPlaylistId_data();
    void uncategorizedPlaylistId();
    void uncategorizedPlaylistIdIsTheFirstById();

    void createProfileAddsItsUncategorizedPlaylist();
    void createProfileIsAllOrNothing();

    void deleteProfileQueuesCloudDeletionsAndLeavesTheRest();
    void deleteProfileOfUnknownIdChangesNothing();
    void deleteProfileIsAllOrNothing();

    void pendingDeletionKeysAndClearing();

private:
    // Declared before db_, so if both are destroyed with the object, the database goes first and
    // its directory after it.
    std::unique_ptr<QTemporaryDir> tmp_;
    std::unique_ptr<AppDatabase> db_;
};

void TestDbOperations::init() {
    tmp_ = std::make_unique<QTemporaryDir>();
    // The path does not exist yet, so the first use creates a new file with its seed rows. The
    // tests count on profile 1, its uncategorized playlist 1 and the seeded settings.
    db_ = std::make_unique<AppDatabase>(tmp_->filePath(QStringLiteral("stelvan.sqlite")));
}

void TestDbOperations::cleanup() {
    // The order matters: the database has to let go of its file before the directory holding it is
    // removed.
    db_.reset();
    tmp_.reset();
}

// The expected value is an optional so that a key never set and a key set to an empty string
// remain two different answers.
void TestDbOperations::getSettingReadsWhatSetSettingStored_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<std::optional<QString>>("expected");
    QTest::newRow("never set") << "no_such_key" << QStringList{} << std::optional<QString>();
    QTest::newRow("seeded") << "display_mode" << QStringList{} << std::optional<QString>("child");
    QTest::newRow("seeded, then changed") << "display_mode" << QStringList{"adult"} << std::optional<QString>("adult");
    QTest::newRow("set twice") << "k" << QStringList{"first", "second"} << std::optional<QString>("second");
    QTest::newRow("empty value") << "k" << QStringList{""} << std::optional<QString>("");
    // Quotes, a comment mark, leading spaces and a line break would end or alter a statement if
    // the value were pasted into SQL, or show any trimming.
    QTest::newRow("text kept unchanged") << "k" << QStringList{"  'quoted'; -- ✓\nline"}
                                         << std::optional<QString>("  'quoted'; -- ✓\nline");
}

void TestDbOperations::getSettingReadsWhatSetSettingStored() {
    QFETCH(QString, key);
    QFETCH(QStringList, writes);
    QFETCH(std::optional<QString>, expected);
    // An empty list writes nothing, so the first two rows read the file just as it was seeded.
    for (const auto& value : writes) await(db_->setSetting(key, value));
    QCOMPARE(await(db_->getSetting(key)), expected);
    // A key that was never set has no row whose type could be checked.
    if (expected) {
        // Stored as text, never NULL, also when empty.
        const auto stored = rows(*db_, QStringLiteral("SELECT typeof(value), value FROM app_settings WHERE key = '%1'").arg(key));
        QCOMPARE(stored, (QList<QVariantList>{{QStringLiteral("text"), *expected}}));
    }
}

void TestDbOperations::setSettingKeepsOneRowPerKey() {
    // Counted first because a new file already has seeded settings, and the test should not depend
    // on how many.
    const qint64 before = count(*db_, QStringLiteral("app_settings"));
    await(db_->setSetting(QStringLiteral("rest_seconds"), QStringLiteral("5")));
    await(db_->setSetting(QStringLiteral("rest_seconds"), QStringLiteral("10")));
    await(db_->setSetting(QStringLiteral("new_key"), QStringLiteral("a")));
    await(db_->setSetting(QStringLiteral("new_key"), QStringLiteral("b")));
    // Four writes add one row: rest_seconds is among the seeded keys, so both its writes replace
    // the value, and the second write to new_key replaces the first.
    QCOMPARE(count(*db_, QStringLiteral("app_settings")), before + 1);
    // Sorted by key, new_key comes before rest_seconds, hence "b" ahead of "10".
    QCOMPARE(rows(*db_, QStringLiteral("SELECT value FROM app_settings WHERE key IN ('rest_seconds', 'new_key') ORDER BY key")),
             (QList<QVariantList>{{QStringLiteral("b")}, {QStringLiteral("10")}}));
}

void TestDbOperations::uncategorizedPlaylistId_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<std::optional<qint64>>("profileId");
    QTest::addColumn<std::optional<qint64>>("expected");
    // Inserted with plain SQL instead of createProfile(), so this profile starts without an
    // uncategorized playlist.
    const QString secondProfile = QStringLiteral("INSERT INTO profiles (id, name, color) VALUES (2, 'b', 1);");
    // An empty profile id means that the search is not limited to one profile.
    QTest::newRow("any profile") << "" << std::optional<qint64>() << std::optional<qint64>(1);
    QTest::newRow("the seed profile") << "" << std::optional<qint64>(1) << std::optional<qint64>(1);
    // The answer must be empty here. Falling back to playlist 1 would hand out a playlist that
    // belongs to another profile.
    QTest::newRow("profile without one, others have one") << secondProfile << std::optional<qint64>(2) << std::optional<qint64>();
    QTest::newRow("profile with its own")
        << secondProfile + "INSERT INTO playlists (id, profile_id, name, color, is_uncategorized) VALUES (9, 2, 'u', 1, 1);"
        << std::optional<qint64>(2) << std::optional<qint64>(9);
    QTest::newRow("unknown profile") << "" << std::optional<qint64>(42) << std::optional<qint64>();
    // Clears the flag on the seeded playlist as well, so no candidate remains and the answer is
    // empty instead of any plain playlist.
    QTest::newRow("only plain playlists left")
        << "UPDATE playlists SET is_uncategorized = 0;" << std::optional<qint64>() << std::optional<qint64>();
}

void TestDbOperations::uncategorizedPlaylistId() {
    QFETCH(QString, setup);
    QFETCH(std::optional<qint64>, profileId);
    QFETCH(std::optional<qint64>, expected);
    // A plain playlist of the seed profile is never the answer.
    exec(*db_, QStringLiteral("INSERT INTO playlists (id, profile_id, name, color) VALUES (5, 1, 'plain', 1);") + setup);
    QCOMPARE(await(db_->getUncategorizedPlaylistId(profileId)), expected);
}

void TestDbOperations::uncategorizedPlaylistIdIsTheFirstById() {
    // SQLite may hand back unordered rows in any order; make it use the reverse one.
    exec(*db_, QStringLiteral("INSERT INTO playlists (id, profile_id, name, color, is_uncategorized) VALUES (20, 1, 'u2', 1, 1), "
                              "(30, 1, 'u3', 1, 1); PRAGMA reverse_unordered_selects = ON;"));
    QCOMPARE(rows(*db_, QStringLiteral("SELECT id FROM playlists WHERE is_uncategorized = 1 LIMIT 1")).at(0).at(0), QVariant(qint64(30)));
    // With rows 1, 20 and 30 all flagged, the answer 1 can only come from an explicit order by id,
    // both without a profile and with one.
    QCOMPARE(await(db_->getUncategorizedPlaylistId()), std::optional<qint64>(1));
    QCOMPARE(await(db_->getUncategorizedPlaylistId(1)), std::optional<qint64>(1));
}

void TestDbOperations::createProfileAddsItsUncategorizedPlaylist() {
    // Attached before the file is first used, so the single announcement expected below also means
    // that creating and seeding the file announces nothing.
    QSignalSpy changed(db_.get(), &AppDatabase::tablesChanged);
    const qint64 id = await(db_->createProfile(QStringLiteral("ゆい"), 0xffff8800, QStringLiteral("🐰")));
    // The seeded profile has id 1, so the next one is 2.
    QCOMPARE(id, 2);
    // The empty braces stand for NULL: a new profile has no cloud id until something assigns one.
    // The color is above the signed 32-bit range and has to survive as a 64-bit number.
    QCOMPARE(rows(*db_, QStringLiteral("SELECT name, color, emoji, sort_order, cloud_profile_id FROM profiles WHERE id = %1").arg(id)),
             (QList<QVariantList>{{QStringLiteral("ゆい"), qint64(0xffff8800), QStringLiteral("🐰"), qint64(0), {}}}));
    QCOMPARE(rows(*db_, QStringLiteral("SELECT name, color, sort_order, is_uncategorized, loop_checked, cloud_playlist_id "
                                       "FROM playlists WHERE profile_id = %1")
                            .arg(id)),
             (QList<QVariantList>{{QStringLiteral("未分類"), qint64(0xffb0b0b0), qint64(0), qint64(1), qint64(0), {}}}));
    // Playlist 1 belongs to the seeded profile. Asking for the new profile must lead to its own
    // playlist and not to that one.
    QCOMPARE(await(db_->getUncategorizedPlaylistId(id)), std::optional<qint64>(2));
    // One announcement, naming both tables.
    QCOMPARE(changed.size(), 1);
    // The first index picks the emission, the second its argument, the set of table names. The
    // check asks for two members and leaves room for others.
    const auto tables = changed.at(0).at(0).value<QSet<QString>>();
    QVERIFY(tables.contains(QStringLiteral("profiles")) && tables.contains(QStringLiteral("playlists")));
}

void TestDbOperations::createProfileIsAllOrNothing() {
    // Makes the playlist insert fail on demand. If the two inserts did not share a transaction,
    // the new profile would remain without its playlist.
    exec(*db_, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON playlists BEGIN SELECT RAISE(ABORT, 'no playlists today'); END"));
    QSignalSpy changed(db_.get(), &AppDatabase::tablesChanged);
    const QString error = failureOf(db_->createProfile(QStringLiteral("x"), 1, QStringLiteral("x")));
    QVERIFY2(error.contains(QLatin1String("no playlists today")), qPrintable(error));
    // Just the seeded profile is left, so the insert of the new one was rolled back.
    QCOMPARE(count(*db_, QStringLiteral("profiles")), 1);
    // An expected count of zero would also hold while an announcement was still on its way, so the
    // database gets to finish first.
    settle(*db_);
    QCOMPARE(changed.size(), 0);
}

void TestDbOperations::deleteProfileQueuesCloudDeletionsAndLeavesTheRest() {
    // Profile 2 gets two playlists with cloud ids and a row in several dependent tables. Playlist
    // 12 also has a cloud id but belongs to profile 1, which makes it the control that must
    // survive.
    exec(*db_, QStringLiteral(
                   "INSERT INTO profiles (id, name, color, cloud_profile_id) VALUES (2, 'b', 1, 'cp');"
                   "INSERT INTO playlists (id, profile_id, name, color, cloud_playlist_id) VALUES (10, 2, 'x', 1, 'ca'), "
                   "(11, 2, 'y', 1, 'cb'), (12, 1, 'other', 1, 'cc');"
                   "INSERT INTO videos (id, title, kind, cloud_video_id) VALUES (7, 'v', 'local', 'cv');"
                   "INSERT INTO playlist_videos (playlist_id, video_id) VALUES (10, 7), (11, 7);"
                   "INSERT INTO profile_settings (profile_id, key, value) VALUES (2, 'k', 'v');"
                   "INSERT INTO survey_responses (profile_id, answer) VALUES (2, 'yes');"
                   "INSERT INTO shares (profile_id, token) VALUES (2, 't');"
                   "INSERT INTO practice_days (date, total_seconds, profile_id) VALUES (1700006400, 60, 2);"));
    // Created after the setup, so the announcements of those inserts are not counted.
    QSignalSpy changed(db_.get(), &AppDatabase::tablesChanged);
    await(db_->deleteProfile(2));

    // A key is the entity type, a colon and the cloud id. The ids 'cc' and 'cv' are absent,
    // because playlist 12 and the video are not deleted with the profile.
    QCOMPARE(await(db_->pendingDeletionKeys()), (QSet<QString>{"profile:cp", "playlist:ca", "playlist:cb"}));
    QCOMPARE(rows(*db_, QStringLiteral("SELECT id FROM profiles")), (QList<QVariantList>{{qint64(1)}}));
    // Playlist 1 is the seeded one and 12 the control; 10 and 11 are gone.
    QCOMPARE(rows(*db_, QStringLiteral("SELECT id FROM playlists ORDER BY id")), (QList<QVariantList>{{qint64(1)}, {qint64(12)}}));
    // Foreign keys are not enforced: dependent rows stay.
    QCOMPARE(count(*db_, QStringLiteral("playlist_videos")), 2);
    QCOMPARE(count(*db_, QStringLiteral("profile_settings")), 1);
    QCOMPARE(count(*db_, QStringLiteral("survey_responses")), 1);
    QCOMPARE(count(*db_, QStringLiteral("shares")), 1);
    QCOMPARE(count(*db_, QStringLiteral("practice_days")), 1);
    // Both deletes announced together once the transaction ended.
    QCOMPARE(changed.size(), 1);
    const auto tables = changed.at(0).at(0).value<QSet<QString>>();
    // The set also names playlist_videos and survey_responses, although the counts above show
    // their rows still in place. A listener must therefore not take a named table for one that has
    // lost rows.
    QVERIFY(tables.contains(QStringLiteral("profiles")) && tables.contains(QStringLiteral("playlists")) &&
            tables.contains(QStringLiteral("playlist_videos")) && tables.contains(QStringLiteral("survey_responses")));
}

void TestDbOperations::deleteProfileOfUnknownIdChangesNothing() {
    const QString path = tmp_->filePath(QStringLiteral("stelvan.sqlite"));
    // schemaDump() reads the file by its path, so the program has to create it first.
    await(db_->ensureOpen());
    const QStringList schema = schemaDump(path);
    QSignalSpy changed(db_.get(), &AppDatabase::tablesChanged);
    await(db_->deleteProfile(42));
    settle(*db_);
    // A delete that matches no row must stay silent, so listeners do not reload for nothing.
    QCOMPARE(changed.size(), 0);
    QCOMPARE(count(*db_, QStringLiteral("profiles")), 1);
    QCOMPARE(count(*db_, QStringLiteral("playlists")), 1);
    QCOMPARE(schemaDump(path), schema);
}

void TestDbOperations::deleteProfileIsAllOrNothing() {
    // The cloud id gives the playlist's deletion something to queue, and the trigger then refuses
    // the deletion of the profile. Both deletes and the queue entry have to be undone together.
    exec(*db_, QStringLiteral("UPDATE playlists SET cloud_playlist_id = 'ca';"
                              "CREATE TRIGGER refuse BEFORE DELETE ON profiles BEGIN SELECT RAISE(ABORT, 'keep profiles'); END"));
    QSignalSpy changed(db_.get(), &AppDatabase::tablesChanged);
    const QString error = failureOf(db_->deleteProfile(1));
    QVERIFY2(error.contains(QLatin1String("keep profiles")), qPrintable(error));
    QCOMPARE(count(*db_, QStringLiteral("playlists")), 1);
    // A leftover "playlist:ca" would tell the cloud to delete a playlist that still exists here.
    QCOMPARE(await(db_->pendingDeletionKeys()), QSet<QString>());
    settle(*db_);
    QCOMPARE(changed.size(), 0);
}

void TestDbOperations::pendingDeletionKeysAndClearing() {
    QCOMPARE(await(db_->pendingDeletionKeys()), QSet<QString>());
    // Clearing what is not queued is no error.
    await(db_->clearPendingDeletion(QStringLiteral("video"), QStringLiteral("nothing")));

    // The same cloud id under two types, an id that contains a colon and one with a quote (doubled
    // for SQL) are the cases in which building or matching keys could go wrong.
    exec(*db_, QStringLiteral("INSERT INTO pending_sync_deletions (entity_type, cloud_id) VALUES ('video', 'x'), ('note', 'x'), "
                              "('membership', 'pl:v'), ('profile', 'p''q')"));
    // The id is not escaped, so "membership:pl:v" has two colons. Code that takes a key apart has
    // to split at the first one.
    QCOMPARE(await(db_->pendingDeletionKeys()), (QSet<QString>{"video:x", "note:x", "membership:pl:v", "profile:p'q"}));

    QSignalSpy changed(db_.get(), &AppDatabase::tablesChanged);
    // Both type and id have to match, so "note:x" stays although it has the same id.
    await(db_->clearPendingDeletion(QStringLiteral("video"), QStringLiteral("x")));
    await(db_->clearPendingDeletion(QStringLiteral("profile"), QStringLiteral("p'q")));
    // "pl" is just the beginning of the queued id "pl:v". Clearing compares the id as a whole, so
    // this removes nothing.
    await(db_->clearPendingDeletion(QStringLiteral("membership"), QStringLiteral("pl")));
    QCOMPARE(await(db_->pendingDeletionKeys()), (QSet<QString>{"note:x", "membership:pl:v"}));
    settle(*db_);
    // Clearing the queue is bookkeeping for the sync and announces no table change, even though
    // two rows were removed.
    QCOMPARE(changed.size(), 0);
}

// These tests need no GUI either. The moc include below has to name this source file, so renaming
// the file means changing that line too.
QTEST_GUILESS_MAIN(TestDbOperations)
#include "tst_db_operations.moc"

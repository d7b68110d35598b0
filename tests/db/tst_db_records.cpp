// Row records and companions: how values travel between fields and columns,
// absent against present-with-none, text and JSON forms, equality and hash,
// and the insert check.

#include "db_test_support.h"

#include "core/db/record_json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <concepts>
#include <ctime>

using namespace tavlo::db;
using namespace dbtest;

using Write = std::function<void(SqlConnection&)>;
// Qt Test keeps table cells in QVariant, so a type of our own needs this declaration before
// addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(Write)
Q_DECLARE_METATYPE(VideoStatesCompanion)
Q_DECLARE_METATYPE(VideoState)

// Records of different types never compare equal: they do not compare at all.
static_assert(!std::equality_comparable_with<AppSetting, ProfileSetting>);
static_assert(!std::equality_comparable_with<Profile, Playlist>);

namespace {

// Renders each column as "name=value" in iteration order, so a list comparison also checks the
// order of the columns. A null value becomes the bare word NULL, while an empty text leaves
// nothing after the equals sign.
QStringList describe(const ColumnValues& columns) {
    QStringList out;
    for (const auto& [name, value] : columns)
        out << name + QLatin1Char('=') + (value.isNull() ? QStringLiteral("NULL") : value.toString());
    return out;
}

/// 2025-04-01 00:05:07 UTC, which is 09:05:07 in Tokyo.
constexpr qint64 kStamp = 1743465907;

} // namespace

// Qt Test calls a _data slot once and then runs its test once per row, with init and cleanup
// around each run. Every row therefore starts on a fresh database and may use fixed ids such as 1
// or 17. While a _data slot runs no database is open, so the tables carry companions, lambdas or
// raw SQL for the test body to apply later.
class TestDbRecords : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void absentDiffersFromPresentNone_data();
    void absentDiffersFromPresentNone();
    void toColumnsHoldsExactlyThePresentFields_data();
    void toColumnsHoldsExactlyThePresentFields();
    void insertWithoutRequiredColumnWritesNothing_data();
    void insertWithoutRequiredColumnWritesNothing();

    void booleansReadAnythingButZeroAsTrue_data();
    void booleansReadAnythingButZeroAsTrue();
    void dateTimesAreWholeSecondsReadAsLocalTime();
    void prefixedColumnsOfAJoin();
    void typedSelectReadsWhatAResultSetHolds_data();
    void typedSelectReadsWhatAResultSetHolds();
    void aFailedReadLeavesTheConnectionUsable_data();
    void aFailedReadLeavesTheConnectionUsable();

    void textForm();
    void textFormOfDoubles_data();
    void textFormOfDoubles();
    void jsonForm();
    void equalityAndHash_data();
    void equalityAndHash();
    void copyWithChangesOnlyTheFavouriteFlag();

private:
    // Declared before db_, so that even without cleanup the database is destroyed first and its
    // directory after it.
    std::unique_ptr<QTemporaryDir> tmp_;
    std::unique_ptr<AppDatabase> db_;
};

// Runs once, before any test. The expected texts with local times hold only in this zone.
void TestDbRecords::initTestCase() {
    // A zone away from UTC, so that local time shows in every read.
    qputenv("TZ", "Asia/Tokyo");
    // Makes the C library read TZ again; setting the variable alone need not change a zone that is
    // already loaded.
    tzset();
    // Tokyo is 32400 seconds ahead of UTC. If the zone did not take effect, this fails and Qt Test
    // runs none of the tests, instead of letting the date-time ones fail with misleading
    // differences.
    QCOMPARE(QDateTime::fromSecsSinceEpoch(0).offsetFromUtc(), 9 * 3600);
}

// The directory must exist before the database, whose file is placed inside it.
void TestDbRecords::init() {
    tmp_ = std::make_unique<QTemporaryDir>();
    db_ = std::make_unique<AppDatabase>(tmp_->filePath(QStringLiteral("stelvan.sqlite")));
}

// The order matters: the QTemporaryDir destructor deletes the directory with its contents, so the
// database has to be gone by then.
void TestDbRecords::cleanup() {
    db_.reset();
    tmp_.reset();
}

// Three companions cover the cases for ab_start_ms: present with none, absent (only metronome_bpm
// is set) and present with a value. Each goes through update, upsert and insert, and the expected
// list shows all three columns, so an unwanted write to a neighbouring column shows as well.
void TestDbRecords::absentDiffersFromPresentNone_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<VideoStatesCompanion>("companion");
    QTest::addColumn<QVariantList>("expected"); // ab_start_ms, metronome_bpm, last_speed
    // An existing row holds ab_start_ms 5000, metronome_bpm 90, last_speed 0.5.
    VideoStatesCompanion none;
    // Assigning nullopt makes the field present with none. A field that is never assigned stays
    // absent, as abStartMs does in the next companion.
    none.abStartMs = std::nullopt;
    VideoStatesCompanion bpm;
    bpm.metronomeBpm = qint64(100);
    VideoStatesCompanion mark;
    mark.abStartMs = OptInt(7000);
    // The empty braces are a default QVariant, which is what a NULL column has to compare equal
    // to. The 90 and 0.5 are the seeded values that the update must not touch.
    QTest::newRow("update: present none writes NULL") << "update" << none << QVariantList{{}, qint64(90), 0.5};
    QTest::newRow("update: absent leaves the column") << "update" << bpm << QVariantList{qint64(5000), qint64(100), 0.5};
    QTest::newRow("update: present value") << "update" << mark << QVariantList{qint64(7000), qint64(90), 0.5};
    QTest::newRow("upsert of the existing row: present none writes NULL")
        << "upsert" << none << QVariantList{{}, qint64(90), 0.5};
    QTest::newRow("upsert of the existing row: absent leaves the column")
        << "upsert" << bpm << QVariantList{qint64(5000), qint64(100), 0.5};
    // With no field set besides the key, the table's own defaults show: NULL, 120 and 1.0. The two
    // insert rows below differ from this at most in ab_start_ms.
    QTest::newRow("insert: absent takes the defaults")
        << "insert" << VideoStatesCompanion::insert() << QVariantList{{}, qint64(120), 1.0};
    QTest::newRow("insert: present none") << "insert" << none << QVariantList{{}, qint64(120), 1.0};
    QTest::newRow("insert: present value") << "insert" << mark << QVariantList{qint64(7000), qint64(120), 1.0};
}

// Seeds row 1, applies the operation and reads the three columns back with plain SQL, so that
// record mapping plays no part in the result.
void TestDbRecords::absentDiffersFromPresentNone() {
    QFETCH(QString, operation);
    QFETCH(VideoStatesCompanion, companion);
    QFETCH(QVariantList, expected);
    const auto row = await(db_->run([&](SqlConnection& c) {
        c.execute(QStringLiteral(
            "INSERT INTO video_states (video_id, ab_start_ms, metronome_bpm, last_speed) VALUES (1, 5000, 90, 0.5)"));
        qint64 id = 1;
        if (operation == QLatin1String("update")) {
            // A QCOMPARE here would expand to a bare return, which does not compile in a lambda
            // that returns a value. Throwing reports the wrong row count instead.
            if (c.update(companion, QStringLiteral("video_id = 1")) != 1) throw DbError(QStringLiteral("row not updated"));
        } else {
            // The upsert addresses the existing row; the insert a new one.
            VideoStatesCompanion keyed = companion;
            // Id 1 makes the upsert meet the seeded row. The plain insert needs id 2, because 1 is
            // already taken.
            id = operation == QLatin1String("upsert") ? 1 : 2;
            keyed.videoId = id;
            operation == QLatin1String("upsert") ? c.insertOrUpdate(keyed) : c.insert(keyed);
        }
        const ResultSet rs =
            c.query(QStringLiteral("SELECT ab_start_ms, metronome_bpm, last_speed FROM video_states WHERE video_id = ?"), {id});
        // The values leave the lambda as a list, so the comparison can be made in the test
        // function itself.
        return QVariantList{rs.at(0, 0), rs.at(0, 1), rs.at(0, 2)};
    }));
    QCOMPARE(row, expected);
}

// Needs no database: toColumns works on the companion alone, and the rows already hold the
// described lists.
void TestDbRecords::toColumnsHoldsExactlyThePresentFields_data() {
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("video insert form")
        << describe(VideosCompanion::insert(QStringLiteral("Title"), QStringLiteral("local")).toColumns())
        << QStringList{"title=Title", "kind=local"};
    // The assignments below are deliberately out of order, with is_favorite first. The expected
    // list still ends with is_favorite, so the order comes from the fields and not from the
    // assignments.
    auto v = VideosCompanion::insert(QStringLiteral("T"), QStringLiteral("youtube_embed"));
    v.isFavorite = true;       // set first, listed in field order
    v.filePath = std::nullopt; // present with none
    v.durationMs = OptInt(61000);
    QTest::newRow("video with present none and values in field order")
        << describe(v.toColumns())
        << QStringList{"title=T", "kind=youtube_embed", "file_path=NULL", "duration_ms=61000", "is_favorite=1"};
    // sort_order is never set and so is missing from the expected list, although the rowid set
    // after the two keys is there.
    auto pv = PlaylistVideosCompanion::insert(3, 17);
    pv.rowid = qint64(5);
    QTest::newRow("membership with rowid") << describe(pv.toColumns()) << QStringList{"playlist_id=3", "video_id=17", "rowid=5"};
    PracticeDaysCompanion day;
    day.goalReached = false;
    // 999 ms past the second: the expected value is still 1743465907, so the fraction is cut off
    // and not rounded up to 1743465908.
    day.date = QDateTime::fromMSecsSinceEpoch(kStamp * 1000 + 999);
    QTest::newRow("practice day, date-time as whole seconds")
        << describe(day.toColumns()) << QStringList{QStringLiteral("date=%1").arg(kStamp), "goal_reached=0"};
    QTest::newRow("empty general form") << describe(VideoStatesCompanion().toColumns()) << QStringList{};
    // QString() is a null string, the case most easily mistaken for NULL. It must come out as
    // "value=".
    auto setting = AppSettingsCompanion::insert(QStringLiteral("k"), QString());
    QTest::newRow("empty text is a value, not NULL") << describe(setting.toColumns()) << QStringList{"key=k", "value="};
}

void TestDbRecords::toColumnsHoldsExactlyThePresentFields() {
    QFETCH(QStringList, columns);
    QFETCH(QStringList, expected);
    QCOMPARE(columns, expected);
}

// Each row holds an insert as a lambda, to be run later against the open database, and the
// table.column name that the error has to mention. Each failing row leaves out one required column
// and sets the others, so the error can name only that one.
void TestDbRecords::insertWithoutRequiredColumnWritesNothing_data() {
    QTest::addColumn<Write>("insert");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("missing"); // empty: the insert succeeds
    QTest::newRow("video without kind") << Write([](SqlConnection& c) {
        VideosCompanion v;
        v.title = QStringLiteral("t");
        c.insert(v);
    }) << "videos"
                                        << "videos.kind";
    // An optional column is filled too, which shows that extra values do not make up for a missing
    // required one.
    QTest::newRow("video without title") << Write([](SqlConnection& c) {
        VideosCompanion v;
        v.kind = QStringLiteral("local");
        v.cloudVideoId = OptText(QStringLiteral("c"));
        c.insert(v);
    }) << "videos"
                                         << "videos.title";
    QTest::newRow("profile without color") << Write([](SqlConnection& c) {
        ProfilesCompanion p;
        p.name = QStringLiteral("n");
        c.insert(p);
    }) << "profiles"
                                           << "profiles.color";
    QTest::newRow("playlist without profile") << Write([](SqlConnection& c) {
        PlaylistsCompanion p;
        p.name = QStringLiteral("n");
        p.color = qint64(1);
        c.insert(p);
    }) << "playlists"
                                              << "playlists.profile_id";
    QTest::newRow("membership without video") << Write([](SqlConnection& c) {
        PlaylistVideosCompanion m;
        m.playlistId = qint64(1);
        c.insert(m);
    }) << "playlist_videos"
                                              << "playlist_videos.video_id";
    // The required columns are checked for insertOrUpdate as they are for insert, even though an
    // upsert might find an existing row.
    QTest::newRow("setting without value, as upsert") << Write([](SqlConnection& c) {
        AppSettingsCompanion s;
        s.key = QStringLiteral("ruby_mode");
        c.insertOrUpdate(s);
    }) << "app_settings"
                                                      << "app_settings.value";
    QTest::newRow("note without body") << Write([](SqlConnection& c) {
        VideoNotesCompanion n;
        n.videoId = qint64(1);
        c.insert(n);
    }) << "video_notes"
                                       << "video_notes.body";
    QTest::newRow("profile setting without key") << Write([](SqlConnection& c) {
        ProfileSettingsCompanion s;
        s.profileId = qint64(1);
        s.value = QStringLiteral("v");
        c.insert(s);
    }) << "profile_settings"
                                                 << "profile_settings.key";
    QTest::newRow("survey answer without answer") << Write([](SqlConnection& c) {
        SurveyResponsesCompanion s;
        s.profileId = qint64(1);
        c.insert(s);
    }) << "survey_responses"
                                                  << "survey_responses.answer";
    QTest::newRow("practice day without date") << Write([](SqlConnection& c) {
        PracticeDaysCompanion d;
        d.totalSeconds = qint64(60);
        c.insert(d);
    }) << "practice_days"
                                               << "practice_days.date";
    // The counterpart to the failures: no column is required here, so the empty name in the last
    // cell sends the test down its success branch.
    QTest::newRow("video state needs no field")
        << Write([](SqlConnection& c) { c.insert(VideoStatesCompanion::insert()); }) << "video_states"
        << "";
}

// Compares the row count before and after the insert. A rejected insert must name the column,
// leave the count as it was and emit no tablesChanged; an accepted one must add exactly one row.
void TestDbRecords::insertWithoutRequiredColumnWritesNothing() {
    QFETCH(Write, insert);
    QFETCH(QString, table);
    QFETCH(QString, missing);
    // The table name is appended to the SQL because SQLite cannot bind an identifier as a
    // parameter. The names come from the data rows above.
    auto count = [&] {
        return await(db_->run(
            [&](SqlConnection& c) { return c.query(QStringLiteral("SELECT COUNT(*) FROM ") + table).at(0, 0).toLongLong(); }));
    };
    const qint64 before = count();
    // Attached before the insert starts, so that an emission caused by it is counted.
    QSignalSpy changed(db_.get(), &AppDatabase::tablesChanged);
    const QString error = failureOf(db_->run(insert));
    settle(*db_);
    if (missing.isEmpty()) {
        // A null string, as opposed to a message, stands for an insert that did not fail.
        QVERIFY2(error.isNull(), qPrintable(error));
        QCOMPARE(count(), before + 1);
        return;
    }
    QVERIFY2(error.contains(missing), qPrintable(error));
    QCOMPARE(count(), before);
    QCOMPARE(changed.size(), 0);
}

// Besides 0 and 1, the values 2 and -1 tell a test against zero from a comparison with 1 or a
// check for positive numbers.
void TestDbRecords::booleansReadAnythingButZeroAsTrue_data() {
    QTest::addColumn<qint64>("stored");
    QTest::addColumn<bool>("read");
    QTest::newRow("0") << qint64(0) << false;
    QTest::newRow("1") << qint64(1) << true;
    QTest::newRow("2") << qint64(2) << true;
    QTest::newRow("-1") << qint64(-1) << true;
}

// Puts the same raw integer into the boolean columns of four tables and reads each one through its
// record type.
void TestDbRecords::booleansReadAnythingButZeroAsTrue() {
    QFETCH(qint64, stored);
    QFETCH(bool, read);
    const auto records = await(db_->run([stored](SqlConnection& c) {
        // Only with the guard switched off can such a value get into the file.
        c.execute(QStringLiteral("PRAGMA ignore_check_constraints = ON"));
        c.execute(QStringLiteral("INSERT INTO videos (id, title, kind, is_favorite) VALUES (1, 't', 'local', ?)"), {stored});
        c.execute(QStringLiteral("INSERT INTO video_states (video_id, mirrored, metronome_enabled) VALUES (1, ?, ?)"),
                  {stored, stored});
        // A new database already contains playlists, so they are changed in place. Without a WHERE
        // clause every row gets the value, and it does not matter which one selectOne returns.
        c.execute(QStringLiteral("UPDATE playlists SET is_uncategorized = ?, loop_checked = ?"), {stored, stored});
        c.execute(QStringLiteral("INSERT INTO practice_days (date, goal_reached) VALUES (1, ?)"), {stored});
        c.execute(QStringLiteral("PRAGMA ignore_check_constraints = OFF"));
        // Each selectOne yields an optional; the asterisks unwrap it and rely on the rows written
        // above.
        return std::tuple{*c.selectOne<Video>(), *c.selectOne<VideoState>(), *c.selectOne<Playlist>(),
                          *c.selectOne<PracticeDay>()};
    }));
    const auto& [video, state, playlist, day] = records;
    QCOMPARE(video.isFavorite, read);
    QCOMPARE(state.mirrored, read);
    QCOMPARE(state.metronomeEnabled, read);
    QCOMPARE(playlist.isUncategorized, read);
    QCOMPARE(playlist.loopChecked, read);
    QCOMPARE(day.goalReached, read);
}

// Writes one instant in two ways, as local time with 999 ms and as UTC with 500 ms. Both must be
// stored as the same whole second and come back as local time.
void TestDbRecords::dateTimesAreWholeSecondsReadAsLocalTime() {
    const QDateTime written(QDate(2025, 4, 1), QTime(12, 0, 0, 999)); // local (Tokyo) time
    // Noon in Tokyo is 03:00 UTC, which gives 1743476400. Building it from UTC keeps the expected
    // number independent of the local-time conversion under test.
    const qint64 seconds = QDateTime(QDate(2025, 4, 1), QTime(3, 0, 0), Qt::UTC).toSecsSinceEpoch();
    const auto read = await(db_->run([&](SqlConnection& c) {
        auto p = ProfilesCompanion::insert(QStringLiteral("p"), 1);
        p.createdAt = written;
        const qint64 id = c.insert(p);
        // A UTC date-time is stored as its instant too.
        auto d = PracticeDaysCompanion();
        d.date = QDateTime(QDate(2025, 4, 1), QTime(3, 0, 0, 500), Qt::UTC);
        c.insert(d);
        // Reads the bare integer, past the record mapping. Otherwise an error made both in writing
        // and in reading could cancel itself out.
        const qint64 stored = c.query(QStringLiteral("SELECT created_at FROM profiles WHERE id = ?"), {id}).at(0, 0).toLongLong();
        // The id returned by the insert selects the new profile, whatever other profiles the
        // database holds.
        return std::tuple{stored, *c.selectOne<Profile>(QStringLiteral("WHERE id = ?"), {id}), *c.selectOne<PracticeDay>()};
    }));
    const auto& [stored, profile, day] = read;
    QCOMPARE(stored, seconds);
    QCOMPARE(profile.createdAt, QDateTime(QDate(2025, 4, 1), QTime(12, 0, 0)));
    // QDateTime equality compares instants, so the check above would pass for a UTC value too. The
    // time spec needs a check of its own.
    QCOMPARE(profile.createdAt.timeSpec(), Qt::LocalTime);
    QCOMPARE(profile.createdAt.time().msec(), 0);
    QCOMPARE(day.date.toSecsSinceEpoch(), seconds);
    QCOMPARE(day.date.timeSpec(), Qt::LocalTime);
    // The JSON form counts milliseconds while the column counts seconds, hence the factor of 1000.
    QCOMPARE(profile.toJson().value(QStringLiteral("createdAt")).toInteger(), seconds * 1000);
    QVERIFY2(profile.toString().contains(QLatin1String("createdAt: 2025-04-01 12:00:00.000,")), qPrintable(profile.toString()));
}

// Selects both tables of a join with each column renamed to "alias.column", then maps one row
// twice, once per prefix. The records must equal those read from each table alone.
void TestDbRecords::prefixedColumnsOfAJoin() {
    const auto rows = await(db_->run([](SqlConnection& c) {
        auto v = VideosCompanion::insert(QStringLiteral("Joined"), QStringLiteral("local"));
        v.id = qint64(17);
        c.insert(v);
        auto pv = PlaylistVideosCompanion::insert(1, 17);
        pv.sortOrder = qint64(4);
        c.insert(pv);
        QStringList columns;
        // arg replaces both occurrences of %1, so the column id becomes v."id" AS "v.id". Taking
        // the names from the schema keeps the list complete when a column is added.
        for (const auto& col : schema::videos().columns)
            columns << QStringLiteral("v.\"%1\" AS \"v.%1\"").arg(col.name);
        for (const auto& col : schema::playlistVideos().columns)
            columns << QStringLiteral("pv.\"%1\" AS \"pv.%1\"").arg(col.name);
        const ResultSet rs = c.query(QStringLiteral("SELECT %1 FROM playlist_videos pv JOIN videos v ON v.id = pv.video_id "
                                                    "WHERE pv.playlist_id = 1")
                                         .arg(columns.join(QLatin1String(", "))));
        // The pair holds the mapped videos and one flag for both comparisons, which are made here
        // because they need the connection.
        return std::pair{mapRows<Video>(rs, u"v"), Video::map(rs, 0, u"v") == c.selectOne<Video>().value() &&
                                                       PlaylistVideo::map(rs, 0, u"pv") == c.selectOne<PlaylistVideo>().value()};
    }));
    QCOMPARE(rows.first.size(), 1);
    QCOMPARE(rows.first[0].id, 17);
    QCOMPARE(rows.first[0].title, QStringLiteral("Joined"));
    QVERIFY(rows.second);
}

// Each row fills the videos table with values that could be read differently by the two paths
// compared in the test: mixed storage types, short texts that repeat or nearly match, repeating
// times, and long or non-ASCII texts.
void TestDbRecords::typedSelectReadsWhatAResultSetHolds_data() {
    QTest::addColumn<QString>("rows"); // raw SQL that fills videos
    QTest::newRow("values stored as other types")
        << "INSERT INTO videos (title, kind, duration_ms, is_favorite, created_at, content_hash) VALUES "
           "(12, 'local', '61000', '1', '1700000000', 42), ('t', 'local', 1.5, 1, 1700000000.7, x'00ff'), "
           "('t', 'local', 'abc', 0, 0, 3.25)";
    // Generates 300 rows. Some sync_state values differ only in the last letter: i = 6 gives
    // 'pending' and i = 4 gives 'pendinG', so a comparison by length or first letters would mix
    // them up. youtube_id alternates between NULL, empty and short texts, while cloud_video_id is
    // different in every row.
    QTest::newRow("short texts repeating in a column")
        << "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
           "INSERT INTO videos (title, kind, sync_state, youtube_id, cloud_video_id) "
           "SELECT 'v' || (i % 7), CASE i % 3 WHEN 0 THEN 'local' ELSE 'youtube_embed' END, "
           "CASE i % 6 WHEN 0 THEN 'pending' WHEN 1 THEN 'synced' WHEN 2 THEN 'syncing' WHEN 3 THEN 'meta_only' "
           "WHEN 4 THEN 'pendinG' ELSE 'synceD' END, "
           "CASE WHEN i % 5 = 0 THEN NULL WHEN i % 5 = 1 THEN '' ELSE 'y' || (i % 11) END, 'c' || i FROM n";
    // Seconds that repeat, within a row and across rows, and seconds 64 apart.
    QTest::newRow("date-times repeating and 64 seconds apart")
        << "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
           "INSERT INTO videos (title, kind, created_at, updated_at) SELECT 't', 'local', "
           "1700000000 + (i % 5) * 64 - (i % 2) * 1800000000, "
           "CASE i % 3 WHEN 0 THEN 1700000000 + (i % 5) * 64 - (i % 2) * 1800000000 ELSE 1700000000 + i * 64 END FROM n";
    // The paths are padded to 40 digits and take only two values, and the titles start with
    // multi-byte characters, so byte length and character count differ.
    QTest::newRow("long and non-ASCII texts")
        << "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
           "INSERT INTO videos (title, kind, file_path) SELECT '練習動画 ' || (i % 3), 'local', "
           "'/home/someone/.local/share/tavlo/media/' || printf('%040d', i % 2) || '.mp4' FROM n";
}

// Reads the same rows with the typed select and by mapping a generic result set; both must give
// equal records.
void TestDbRecords::typedSelectReadsWhatAResultSetHolds() {
    QFETCH(QString, rows);
    const auto lists = await(db_->run([&](SqlConnection& c) {
        // Lets in values that the table's checks would refuse. It is not switched back, since this
        // database is dropped after the row.
        c.execute(QStringLiteral("PRAGMA ignore_check_constraints = ON"));
        c.executeScript(rows);
        // Twice: the second run reserves from the first one's size.
        const QList<Video> typed = c.select<Video>(QStringLiteral("ORDER BY id"));
        const QList<Video> again = c.select<Video>(QStringLiteral("ORDER BY id"));
        // A shorter result for the same type, read after the longer ones, must not carry over any
        // of their rows.
        const QList<Video> fewer = c.select<Video>(QStringLiteral("WHERE id < 3 ORDER BY id"));
        return std::tuple{typed, again, fewer, mapRows<Video>(c.query(QStringLiteral("SELECT * FROM videos ORDER BY id")))};
    }));
    const auto& [typed, again, fewer, fromResultSet] = lists;
    // At least three rows are needed for the shorter select to be a real subset, and an empty
    // table would make the loop below check nothing.
    QVERIFY(typed.size() >= 3);
    // Must come before the loop, which uses one index for both lists. A failure returns here, so
    // the index stays in range.
    QCOMPARE(typed.size(), fromResultSet.size());
    for (qsizetype i = 0; i < typed.size(); ++i)
        QVERIFY2(typed[i] == fromResultSet[i],
                 qPrintable(typed[i].toString() + QLatin1String("\n") + fromResultSet[i].toString()));
    QCOMPARE(again, typed);
    // In the freshly filled table the ids start at 1, so "id < 3" selects the first two records.
    QCOMPARE(fewer, typed.mid(0, 2));
}

// The two rows fail at different stages: one while a fetched row is turned into a record, the
// other inside SQLite while it evaluates the condition.
void TestDbRecords::aFailedReadLeavesTheConnectionUsable_data() {
    QTest::addColumn<QString>("setup"); // raw SQL run first
    QTest::addColumn<QString>("rest");  // the failing read's WHERE
    QTest::addColumn<QString>("error"); // part of the error's text
    QTest::addColumn<QString>("mend");  // raw SQL after which the same read succeeds
    // A temporary table shadows the real one and allows the NULL.
    QTest::newRow("row that cannot be mapped")
        << "CREATE TEMP TABLE playlists AS SELECT * FROM main.playlists; "
           "INSERT INTO temp.playlists (id, profile_id, name, color, sort_order, is_uncategorized, loop_checked, "
           "created_at, updated_at) VALUES (90, NULL, 'x', 0, 0, 0, 0, 0, 0)"
        << "WHERE id >= 0"
        << "playlists.profile_id is NULL"
        << "DELETE FROM temp.playlists WHERE id = 90";
    // abs() of the smallest 64-bit integer has no result, and SQLite raises an error. The number
    // is written as a subtraction because SQLite would read 9223372036854775808 as a
    // floating-point literal. After the mend the condition is "id >= 0".
    QTest::newRow("error while stepping")
        << "CREATE TEMP TABLE limits (v INTEGER); INSERT INTO limits VALUES (-9223372036854775807 - 1)"
        << "WHERE id >= abs((SELECT v FROM limits))"
        << "integer overflow"
        << "UPDATE limits SET v = 0";
}

// The error reaches the caller, and the same statement runs again afterwards.
void TestDbRecords::aFailedReadLeavesTheConnectionUsable() {
    QFETCH(QString, setup);
    QFETCH(QString, rest);
    QFETCH(QString, error);
    QFETCH(QString, mend);
    const auto result = await(db_->run([&](SqlConnection& c) {
        c.executeScript(setup);
        QStringList errors;
        // The second attempt must fail with the same error, which shows that the first left
        // nothing behind that changes the outcome.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                c.select<Playlist>(rest);
                // Reached only if the read did not throw. The empty entry keeps one element per
                // attempt and fails the text check below.
                errors << QString();
            } catch (const DbError& e) {
                errors << QString::fromUtf8(e.what());
            }
        }
        c.executeScript(mend);
        // Uses the very same condition text as the failed attempts; only the data has changed in
        // between.
        const QList<Playlist> rows = c.select<Playlist>(rest);
        return std::pair{errors, rows.size()};
    }));
    QCOMPARE(result.first.size(), 2);
    for (const QString& e : result.first)
        QVERIFY2(e.contains(error), qPrintable(e));
    QVERIFY(result.second >= 1); // the seeded uncategorized playlist
}

// Pins the exact wording for three record types: fields in order, null for none, and doubles with
// a decimal point.
void TestDbRecords::textForm() {
    const auto records = await(db_->run([](SqlConnection& c) {
        // The title contains a comma on purpose. The expected text shows it unquoted, so this form
        // is for reading and cannot be split back into fields. The second time is one second
        // later, so swapped dates would show as 09:05:07 against 09:05:08.
        c.execute(QStringLiteral("INSERT INTO videos (id, title, kind, youtube_id, is_favorite, created_at, updated_at) "
                                 "VALUES (1, 'Left, right', 'youtube_embed', 'abc', 1, ?, ?)"),
                  {kStamp, kStamp + 1});
        c.execute(QStringLiteral("INSERT INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (3, 17, 0)"));
        c.execute(QStringLiteral("INSERT INTO video_states (video_id, default_speed) VALUES (1, 0.75)"));
        return std::tuple{*c.selectOne<Video>(), *c.selectOne<PlaylistVideo>(), *c.selectOne<VideoState>()};
    }));
    const auto& [video, membership, state] = records;
    QCOMPARE(membership.toString(), QStringLiteral("PlaylistVideo(playlistId: 3, videoId: 17, sortOrder: 0)"));
    QCOMPARE(state.toString(),
             QStringLiteral("VideoState(videoId: 1, mirrored: false, rotation: 0, lastSpeed: 1.0, lastPositionMs: 0, "
                            "abStartMs: null, abEndMs: null, metronomeEnabled: false, metronomeBpm: 120, "
                            "metronomeOffsetMs: 0, defaultSpeed: 0.75, updatedAtIso: null, lastModifiedBy: null)"));
    QCOMPARE(video.toString(),
             QStringLiteral(
                 "Video(id: 1, title: Left, right, kind: youtube_embed, filePath: null, youtubeId: abc, thumbnailPath: null, "
                 "durationMs: null, contentHash: null, isFavorite: true, createdAt: 2025-04-01 09:05:07.000, "
                 "updatedAt: 2025-04-01 09:05:08.000, cloudVideoId: null, syncState: pending, updatedAtIso: null, "
                 "lastModifiedBy: null, favoriteUpdatedAt: null, titleUpdatedAt: null)"));
}

// Whole numbers keep one decimal, as in 100.0. The sum 0.1 + 0.2 needs 17 significant digits to be
// told apart from 0.3, so rounding to fewer digits would show.
void TestDbRecords::textFormOfDoubles_data() {
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("text");
    QTest::newRow("1.0") << 1.0 << "1.0";
    QTest::newRow("0.75") << 0.75 << "0.75";
    QTest::newRow("100.0") << 100.0 << "100.0";
    QTest::newRow("1.1") << 1.1 << "1.1";
    QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("-0.5") << -0.5 << "-0.5";
}

void TestDbRecords::textFormOfDoubles() {
    QFETCH(double, speed);
    QFETCH(QString, text);
    const auto state = await(db_->run([speed](SqlConnection& c) {
        auto s = VideoStatesCompanion::insert();
        s.lastSpeed = speed;
        c.insert(s);
        return *c.selectOne<VideoState>();
    }));
    // QCOMPARE allows a small tolerance for doubles; the last digits are pinned by the text check
    // below.
    QCOMPARE(state.lastSpeed, speed);
    const QString form = state.toString();
    // The separators on both sides make the whole number match, so 1.1 would not be accepted
    // inside 1.10000001.
    QVERIFY2(form.contains(QLatin1String(", lastSpeed: ") + text + QLatin1String(", ")), qPrintable(form));
}

// Checks the JSON object member by member, then the JSON text, which must also keep the field
// order that an object cannot express.
void TestDbRecords::jsonForm() {
    const auto records = await(db_->run([](SqlConnection& c) {
        c.execute(
            QStringLiteral(
                "INSERT INTO videos (id, title, kind, duration_ms, created_at, updated_at) VALUES (1, 't', 'local', 5, ?, ?)"),
            {kStamp, kStamp});
        c.execute(QStringLiteral("INSERT INTO video_states (video_id, last_speed, ab_end_ms) VALUES (1, 0.75, 900)"));
        return std::pair{*c.selectOne<Video>(), *c.selectOne<VideoState>()};
    }));
    const QJsonObject video = records.first.toJson();
    // QJsonObject returns its keys sorted, hence the alphabetical list. It also shows that fields
    // with none are still members.
    QCOMPARE(video.keys(), QStringList({"cloudVideoId", "contentHash", "createdAt", "durationMs", "favoriteUpdatedAt", "filePath",
                                        "id", "isFavorite", "kind", "lastModifiedBy", "syncState", "thumbnailPath", "title",
                                        "titleUpdatedAt", "updatedAt", "updatedAtIso", "youtubeId"}));
    // A missing member would be undefined, for which isNull is false, so this proves an explicit
    // null.
    QVERIFY(video.value(QStringLiteral("filePath")).isNull());
    QCOMPARE(video.value(QStringLiteral("id")).toInteger(), 1);
    QCOMPARE(video.value(QStringLiteral("durationMs")).toInteger(), 5);
    QCOMPARE(video.value(QStringLiteral("title")), QJsonValue(QStringLiteral("t")));
    QCOMPARE(video.value(QStringLiteral("isFavorite")), QJsonValue(false));
    QCOMPARE(video.value(QStringLiteral("createdAt")).toInteger(), kStamp * 1000);
    QCOMPARE(video.value(QStringLiteral("updatedAt")).toInteger(), kStamp * 1000);

    // The text form lists the members in field order, with the same values.
    const QByteArray text = tavlo::db::toJsonText(records.first);
    // Only the raw text can show the order of the members; parsing it, as below, loses that order
    // again.
    QVERIFY2(text.startsWith(R"({"id":1,"title":"t","kind":"local","filePath":null,"youtubeId":null,"thumbnailPath":null,)"
                             R"("durationMs":5,"contentHash":null,"isFavorite":false,"createdAt":)"),
             text.constData());
    QJsonParseError error{};
    QCOMPARE(QJsonDocument::fromJson(text, &error).object(), video);
    QCOMPARE(error.error, QJsonParseError::NoError);

    const QJsonObject state = records.second.toJson();
    // One member for each of the 13 fields, including those that hold none.
    QCOMPARE(state.size(), 13);
    QCOMPARE(state.value(QStringLiteral("lastSpeed")), QJsonValue(0.75));
    QCOMPARE(state.value(QStringLiteral("abEndMs")).toInteger(), 900);
    QVERIFY(state.value(QStringLiteral("abStartMs")).isNull());
    QCOMPARE(state.value(QStringLiteral("mirrored")), QJsonValue(false));
}

// Every row starts from one base record and differs from it in at most one field, so a wrong
// result points to that field.
void TestDbRecords::equalityAndHash_data() {
    QTest::addColumn<VideoState>("a");
    QTest::addColumn<VideoState>("b");
    QTest::addColumn<bool>("equal");
    // The braces set the plain number and flag members to zero; without them the comparisons could
    // read indeterminate values.
    VideoState base{};
    base.videoId = 1;
    base.lastSpeed = 1.0;
    base.metronomeBpm = 120;
    // Works on a copy, so the base stays the same for the rows that follow.
    auto with = [&](auto change) {
        VideoState s = base;
        change(s);
        return s;
    };
    QTest::newRow("same values") << base << with([](VideoState& s) { s.lastSpeed = 2.0 / 2.0; }) << true;
    QTest::newRow("both none") << with([](VideoState& s) { s.abStartMs = std::nullopt; }) << base << true;
    // The two zeros compare equal but have different bits, so a hash over the raw bytes would
    // break the rule that equal records hash alike.
    QTest::newRow("zero and negative zero") << with([](VideoState& s) { s.defaultSpeed = 0.0; })
                                            << with([](VideoState& s) { s.defaultSpeed = -0.0; }) << true;
    QTest::newRow("different speed") << base << with([](VideoState& s) { s.lastSpeed = 0.75; }) << false;
    QTest::newRow("none against 0") << base << with([](VideoState& s) { s.abStartMs = qint64(0); }) << false;
    // An optional that holds a null string still holds a value and must differ from an empty
    // optional.
    QTest::newRow("none against empty text") << base << with([](VideoState& s) { s.updatedAtIso = QString(); }) << false;
    QTest::newRow("different last field") << base << with([](VideoState& s) { s.lastModifiedBy = QStringLiteral("x"); }) << false;
    // NaN differs from itself, so even a record compared with its own copy is unequal.
    const VideoState nan = with([](VideoState& s) { s.lastSpeed = std::nan(""); });
    QTest::newRow("NaN is never equal") << nan << nan << false;
}

// Checks equality in both directions, then the hash. Equal records must have equal hashes.
// Different hashes for unequal records are no general guarantee, only an expectation for these few
// rows. NaN is left out, because two identical copies may well hash alike.
void TestDbRecords::equalityAndHash() {
    QFETCH(VideoState, a);
    QFETCH(VideoState, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
    if (equal)
        QCOMPARE(qHash(a), qHash(b));
    else if (!std::isnan(a.lastSpeed))
        QVERIFY(qHash(a) != qHash(b));
}

// Fills all 17 columns with different values, so a field that copyWith drops or swaps with another
// cannot go unnoticed.
void TestDbRecords::copyWithChangesOnlyTheFavouriteFlag() {
    const auto pair = await(db_->run([](SqlConnection& c) {
        c.execute(QStringLiteral(
            "INSERT INTO videos (id, title, kind, file_path, youtube_id, thumbnail_path, duration_ms, content_hash, is_favorite, "
            "created_at, updated_at, cloud_video_id, sync_state, updated_at_iso, last_modified_by, favorite_updated_at, "
            "title_updated_at) VALUES (4, 't', 'local', '/f', 'y', '/t.jpg', 9, 'h', 0, 100, 200, 'c', 'synced', 'i', 'm', 'fa', "
            "'ta')"));
        // The row is read twice to get a second record, against which the result of switching the
        // flag there and back is compared.
        return std::pair{*c.selectOne<Video>(), *c.selectOne<Video>()};
    }));
    const Video& original = pair.first;
    const Video changed = original.copyWith(true);
    QCOMPARE(changed.isFavorite, true);
    QCOMPARE(original.isFavorite, false);
    QVERIFY(!(changed == original));
    QVERIFY(changed.copyWith(false) == pair.second);
    QJsonObject a = original.toJson(), b = changed.toJson();
    a.remove(QStringLiteral("isFavorite"));
    b.remove(QStringLiteral("isFavorite"));
    // Of the 17 members only isFavorite was removed, which leaves 16. The count makes sure the
    // comparison below covers all the others.
    QCOMPARE(a.size(), 16);
    QCOMPARE(b, a);
    QCOMPARE(changed.createdAt, original.createdAt);
    // The JSON form carries only the instant, so a copy that turned local time into UTC would pass
    // the comparison above.
    QCOMPARE(changed.createdAt.timeSpec(), original.createdAt.timeSpec());
}

// Supplies main with a QCoreApplication and no GUI. The moc include after it is needed because a
// class with Q_OBJECT is defined in a source file here.
QTEST_GUILESS_MAIN(TestDbRecords)
#include "tst_db_records.moc"

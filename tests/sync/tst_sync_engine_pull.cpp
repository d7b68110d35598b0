// The sync engine's snapshot pull against the fake service, over a real
// database file: the conditional request, the replies that apply nothing,
// a snapshot that fails halfway (rolled back whole, pulled again), and one
// snapshot of every record kind whose result is compared, as a dump of the
// touched tables, with a committed expected dump.

#include "core/config/service_config.h"
#include "features/auth/auth_repository.h"
#include "features/sync/sync_engine.h"
#include "support/fake_service_process.h"
#include "support/log_capture.h"
#include "support/map_token_store.h"
#include "sync_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace tavlo;
using tavlo::testing::FakeServiceProcess;
using tavlo::testing::json;
using tavlo::testing::LogCapture;
using tavlo::testing::SyncDb;

namespace {

// Shared by the faults and the request counts, so both speak of the same endpoint.
const QString kSnapshotPath = QStringLiteral("/api/sync/snapshot");
// The tests use this purely as a text to be remembered: the engine must send back exactly what it
// received.
const QString kLastModified = QStringLiteral("Wed, 16 Dec 2026 06:00:00 GMT");

/// `sqlite3 .dump` of `tables` in a copy of `file`, after the columns that
/// hold the moment of the run were made plain, the test's folder in paths
/// written "<dir>", and each practice day's local midnight moved to the UTC
/// midnight of the same calendar day (so the dump is the same in any zone).
QString normalisedDump(const QString& file, const QString& copyPath, const QString& dir, const QStringList& tables) {
    // QFile::copy() does not overwrite, and a test may take several dumps under the same name, so
    // the earlier copy goes first. Working on a copy also keeps the updates below out of the
    // database under test.
    QFile::remove(copyPath);
    if (!QFile::copy(file, copyPath)) return QStringLiteral("<copy failed>");
    QProcess sqlite;
    // Needs the sqlite3 command-line tool on the search path. A failure of this or another step
    // comes back as a marker text in place of the dump, so the comparison with the expected file
    // shows the reason.
    sqlite.start(QStringLiteral("sqlite3"), {copyPath});
    if (!sqlite.waitForStarted(10000)) return QStringLiteral("<sqlite3 did not start>");
    // A missing updated_at_iso stays NULL, so the dump still tells whether the merge set one. For
    // practice days, date() finds the local calendar day and strftime() reads that day as UTC. In
    // a zone nine hours ahead, a day stored as 15:00 UTC of the day before becomes 00:00 UTC of
    // the day itself.
    sqlite.write("UPDATE profiles SET created_at = 0;\n"
                 "UPDATE playlists SET created_at = 0, updated_at = 0;\n"
                 "UPDATE videos SET created_at = 0, updated_at = 0;\n"
                 "UPDATE videos SET updated_at_iso = 'NOW' WHERE updated_at_iso IS NOT NULL;\n"
                 "UPDATE video_notes SET created_at = 0;\n"
                 "UPDATE practice_days SET date = CAST(strftime('%s', date(date, 'unixepoch', 'localtime')) AS INTEGER);\n"
                 "UPDATE pending_sync_deletions SET deleted_at = 'T';\n");
    sqlite.write(QStringLiteral("UPDATE videos SET file_path = replace(file_path, '%1', '<dir>');\n").arg(dir).toUtf8());
    sqlite.write((QStringLiteral(".dump ") + tables.join(QLatin1Char(' ')) + QLatin1Char('\n')).toUtf8());
    // Marks the end of the input, on which sqlite3 exits. Without it the tool would keep waiting
    // for more and the 30 s below would run out.
    sqlite.closeWriteChannel();
    if (!sqlite.waitForFinished(30000)) return QStringLiteral("<sqlite3 did not finish>");
    // Error output is appended, so a failed statement shows up as a difference in the dump instead
    // of passing unnoticed.
    return QString::fromUtf8(sqlite.readAllStandardOutput()) + QString::fromUtf8(sqlite.readAllStandardError());
}

// A file that cannot be opened reads as empty text. For the fixture the isObject() check catches
// that, and for the expected dump the final comparison does.
QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// Calls pullSnapshot() directly, without ticks, timers or uploads, so each request and each change
// in the tables comes from one pull. A test sets the snapshot on the service, pulls, and then
// reads the engine's memory of it (the text, the version, the failure count) and the tables.
// Whole-table dumps taken before and after show that a pull changed nothing. The service process
// is shared and reset in init(), while the database, session and engine are new for each test.
class TestSyncEnginePull : public QObject {
    Q_OBJECT

    FakeServiceProcess fake_;
    std::unique_ptr<SyncDb> d_;
    testing::MapTokenStore tokens_;
    std::unique_ptr<auth::AuthRepository> auth_;
    std::unique_ptr<sync::SyncEngine> engine_;
    // The time the engine sees, in milliseconds. It moves just when a test adds to it, which makes
    // the waits after failed pulls exact.
    qint64 clockMs_ = 0;

    // Sets the body and the "last modified" text together, since the service needs both to decide
    // between a full reply and a 304.
    void setSnapshot(const QJsonObject& snapshot, const QString& lastModified = kLastModified) {
        QVERIFY(fake_.setState({{"snapshot", snapshot}, {"snapshotLastModified", lastModified}}));
    }
    // A failed pull does not throw: tests find it in failedApplies(), snapshotApplied() and the
    // log.
    void pull() { db::await(engine_->pullSnapshot()); }
    QList<QJsonObject> snapshotRequests() { return fake_.requestsTo(kSnapshotPath); }
    QString dump() {
        return normalisedDump(d_->filePath(), d_->dir() + "/copy.sqlite", d_->dir(),
                              {"profiles", "playlists", "playlist_videos", "videos", "video_states", "video_notes",
                               "profile_settings", "practice_days", "pending_sync_deletions"});
    }

private slots:
    void initTestCase() { QVERIFY(fake_.start()); }
    // Signs in before the request log is cleared, so the counts below concern pulls alone. The
    // clock is replaced before the first pull, so no moment of the real clock gets mixed into the
    // retry times.
    void init() {
        qputenv(config::serviceUrlVariable, fake_.baseUrl().toUtf8());
        QVERIFY(fake_.clearFaults());
        QVERIFY(fake_.setState({{"snapshot", QJsonObject()}, {"snapshotLastModified", ""}}));
        d_ = std::make_unique<SyncDb>();
        tokens_ = testing::MapTokenStore();
        auth_ = std::make_unique<auth::AuthRepository>(&d_->db(), &tokens_, [] {});
        QVERIFY(db::await(auth_->bootstrap()).has_value()); // an anonymous device session
        QDir(d_->dir()).mkpath("media");
        engine_ = std::make_unique<sync::SyncEngine>(auth_.get(), &d_->db(), d_->dir() + "/media");
        clockMs_ = 1'000'000;
        engine_->setClock([this] { return clockMs_; });
        QVERIFY(fake_.clearRequests());
    }
    // The engine holds pointers to the session and the database, and the session one to the
    // database, hence this order.
    void cleanup() {
        engine_.reset();
        auth_.reset();
        d_.reset();
        qunsetenv(config::serviceUrlVariable);
    }

    // With no service to sign in to there is no session. A pull must then end at once, without a
    // request and without staying marked as pulling.
    void withoutSessionNothingIsAsked() {
        testing::MapTokenStore none;
        qputenv(config::serviceUrlVariable, "http://127.0.0.1:1");
        auth::AuthRepository signedOut(&d_->db(), &none, [] {});
        QVERIFY(!db::await(signedOut.bootstrap())); // no service: no session
        sync::SyncEngine engine(&signedOut, &d_->db(), {});
        db::await(engine.pullSnapshot());
        QVERIFY(!engine.isPulling());
        QVERIFY(snapshotRequests().isEmpty());
    }

    // The first pull has no remembered text and must ask without a condition, and applying the
    // snapshot stores the text for the second. Between the two the emoji is changed locally as a
    // marker: if the 304 led to the old snapshot being applied again, the service's emoji could
    // replace it.
    void conditionalPull() {
        setSnapshot(json(R"({"profiles":[{"id":"P1","name":"みんな","emoji":"🐱","updatedAt":"2026-12-01T00:00:00.000Z"}]})"));
        QVERIFY(!engine_->snapshotApplied());
        pull();
        QVERIFY(engine_->snapshotApplied());
        QVERIFY(!engine_->isPulling());
        QCOMPARE(engine_->lastModified(), std::optional<QString>(kLastModified));
        QCOMPARE(d_->value("SELECT emoji FROM profiles WHERE cloud_profile_id = 'P1'").toString(), QStringLiteral("🐱"));
        auto requests = snapshotRequests();
        QCOMPARE(requests.size(), 1);
        QVERIFY(!requests[0]["headers"].toObject().contains("if-modified-since"));
        QVERIFY(requests[0]["headers"].toObject()["authorization"].toString().startsWith("Bearer "));

        // The next pull asks with the remembered text; the 304 applies nothing.
        d_->exec("UPDATE profiles SET emoji = '🐶'");
        pull();
        requests = snapshotRequests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[1]["headers"].toObject()["if-modified-since"].toString(), kLastModified);
        QCOMPARE(d_->value("SELECT emoji FROM profiles").toString(), QStringLiteral("🐶"));
    }

    // Two kinds of reply are told apart. A 304, an error status or no reply at all leaves the
    // failure count at 0, so the next pull is not held back. A successful reply with an unusable
    // body raises it to 1.
    void repliesThatApplyNothing_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("logLine"); // empty: none
        // A 2xx that is no JSON object counts as a failed application: the
        // next pulls wait as after one.
        QTest::addColumn<int>("failedApplies");
        const QString notAnObject = QStringLiteral("[SyncEngine] snapshot is not a JSON object: nothing applied");
        QTest::newRow("304 before any snapshot") << QJsonObject{{"path", kSnapshotPath}, {"status", 304}, {"body", ""}} << ""
                                                 << 0;
        QTest::newRow("server error") << QJsonObject{{"path", kSnapshotPath}, {"status", 500}, {"body", "{}"}}
                                      << "[SyncEngine] snapshot failed: 500" << 0;
        // A dropped connection has no HTTP status, so the log shows 0.
        QTest::newRow("no answer") << QJsonObject{{"path", kSnapshotPath}, {"drop", true}} << "[SyncEngine] snapshot failed: 0"
                                   << 0;
        // This reply also carries a "last modified" text. It must not be remembered, or the next
        // pull could be answered with a 304 for content that was not applied.
        QTest::newRow("a list, not an object") << QJsonObject{{"path", kSnapshotPath},
                                                              {"body", "[{\"profiles\":[]}]"},
                                                              {"headers", QJsonObject{{"last-modified", kLastModified}}}}
                                               << notAnObject << 1;
        QTest::newRow("not JSON") << QJsonObject{{"path", kSnapshotPath}, {"body", "<html>"}} << notAnObject << 1;
    }
    void repliesThatApplyNothing() {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, logLine);
        QFETCH(int, failedApplies);
        // The service itself holds a valid snapshot without videos while the database has one
        // known as V1. The fault answers in its place, and the unchanged dump shows that nothing
        // was merged.
        setSnapshot(json(R"({"videos":[]})"));
        d_->exec("INSERT INTO videos (title, kind, cloud_video_id) VALUES ('a', 'local', 'V1')");
        QVERIFY(fake_.addFault(fault));
        const QString before = dump();
        LogCapture log;
        pull();
        QVERIFY(!engine_->snapshotApplied());
        QVERIFY(!engine_->isPulling());
        QCOMPARE(engine_->lastModified(), std::nullopt);
        QCOMPARE(engine_->failedApplies(), failedApplies);
        QCOMPARE(dump(), before);
        // Compares the full list of the engine's log lines, so an extra line fails too. The early
        // 304 must log nothing.
        QCOMPARE(log.linesStartingWith("[SyncEngine]"), logLine.isEmpty() ? QStringList{} : QStringList{logLine});
    }

    // The profile, the video and the playlist are valid, but "metronomeBpm" holds a text. The
    // equal dumps prove that records merged before the error are undone with it. The rest follows
    // the retry waits and then a repaired snapshot.
    void failedSnapshotIsRolledBackAndPulledAgain() {
        // Valid records first, a wrong type halfway (in the states).
        d_->exec("INSERT INTO videos (id, title, kind, cloud_video_id) VALUES (5, 'mine', 'local', 'V-old')");
        const QJsonObject bad =
            json(R"({"profiles":[{"id":"P1","name":"みんな","emoji":"🐱","updatedAt":"2026-12-01T00:00:00.000Z"}],
            "videos":[{"id":"V1","title":"new"}],
            "playlists":[{"id":"L1","profileId":"P1","name":"ダンス"}],
            "videoStates":[{"videoId":"V1","metronomeBpm":"fast"}],
            "practiceDays":[{"date":"2026-12-1","totalSeconds":60}]})");
        setSnapshot(bad);
        // An offered version is just a candidate. It becomes lastVersion() when a snapshot has
        // been applied, so 7 is not kept after the failure and 8 is kept after the success.
        engine_->offerVersion(7);
        const QString before = dump();
        LogCapture log;
        pull();
        QCOMPARE(dump(), before);
        const QStringList lines = log.linesStartingWith("[SyncEngine] pullSnapshot error: ");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains("metronomeBpm"), qPrintable(lines[0]));
        QVERIFY(!engine_->snapshotApplied());
        QCOMPARE(engine_->lastModified(), std::nullopt);
        QCOMPARE(engine_->lastVersion(), std::nullopt);
        QCOMPARE(engine_->failedApplies(), 1);
        QVERIFY(!engine_->isPulling());

        // The next tick pulls again (not answered with a 304: the text of the
        // failed snapshot was not kept)...
        QVERIFY(engine_->retryPullDue());
        clockMs_ += 8000;
        pull();
        QCOMPARE(snapshotRequests().size(), 2);
        QVERIFY(!snapshotRequests()[1]["headers"].toObject().contains("if-modified-since"));
        QCOMPARE(engine_->failedApplies(), 2);
        // ...then at most once a minute while it keeps failing.
        QVERIFY(!engine_->retryPullDue());
        clockMs_ += 30'000;
        pull();
        QCOMPARE(snapshotRequests().size(), 2);
        clockMs_ += 30'000;
        QVERIFY(engine_->retryPullDue());
        pull();
        QCOMPARE(snapshotRequests().size(), 3);
        QCOMPARE(dump(), before);

        // Mended on the service: applied whole, the version and text kept.
        QJsonObject good = bad;
        good["videoStates"] =
            QJsonArray{QJsonObject{{"videoId", "V1"}, {"metronomeBpm", 90}, {"updatedAt", "2026-12-01T00:00:00.000Z"}}};
        setSnapshot(good);
        clockMs_ += 60'000;
        engine_->offerVersion(8);
        pull();
        QVERIFY(engine_->snapshotApplied());
        QCOMPARE(engine_->failedApplies(), 0);
        QVERIFY(!engine_->retryPullDue());
        QCOMPARE(engine_->lastVersion(), std::optional<qint64>(8));
        QCOMPARE(engine_->lastModified(), std::optional<QString>(kLastModified));
        QCOMPARE(d_->rows("SELECT v.cloud_video_id, s.metronome_bpm FROM videos v JOIN video_states s ON s.video_id = v.id"),
                 QStringList{"V1|90"});
        // The applied snapshot lists V1 but not V-old. The local row survives under its own id,
        // loses the cloud id (rows() prints NULL as ∅) and is pending again.
        QCOMPARE(d_->rows("SELECT id, cloud_video_id, sync_state FROM videos WHERE id = 5"), QStringList{"5|∅|pending"});
    }

    // The plain DELETE is enough to queue the deletion, so the database does this itself for a row
    // with a cloud id. The key joins kind and cloud id, here "video:V1", and it keeps the merge
    // from bringing the video back while the service still lists it.
    void pendingDeletionKeysAreThoseOfTheMerge() {
        d_->exec("INSERT INTO videos (title, kind, cloud_video_id) VALUES ('a', 'local', 'V1')");
        d_->exec("DELETE FROM videos");
        setSnapshot(json(R"({"videos":[{"id":"V1","title":"a"}]})"));
        pull();
        QCOMPARE(engine_->pendingDeletionKeys(), QSet<QString>{"video:V1"});
        QCOMPARE(d_->count("SELECT COUNT(*) FROM videos"), 0);
    }

    // Removing a file cannot be rolled back, so it has to wait until the transaction has
    // committed. In the first snapshot the deletion of V1 is followed by a playlist entry with a
    // number as its id, which fails the whole application.
    void cloudDeletionRemovesTheMediaFileAfterCommit() {
        const QString file = d_->dir() + "/media/lesson.mp4";
        {
            // The inner block closes the file before the engine has to delete it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        d_->exec("INSERT INTO videos (title, kind, file_path, cloud_video_id) VALUES ('a', 'local', ?, 'V1')", {file});
        // A snapshot that fails after the deletion keeps the file...
        setSnapshot(json(R"({"deletions":{"videos":["V1"],"playlistVideos":[{"playlistId":5}]}})"));
        pull();
        QCOMPARE(engine_->failedApplies(), 1);
        QVERIFY(QFile::exists(file));
        // ...one that commits removes it.
        setSnapshot(json(R"({"deletions":{"videos":["V1"]}})"));
        // No clock change is needed: after a single failure the next pull is allowed at once.
        pull();
        QVERIFY(engine_->snapshotApplied());
        QVERIFY(!QFile::exists(file));
    }

    // Merges one snapshot into a library prepared so that its records meet different local
    // situations, then compares nine tables as text. Ids are given explicitly where later rows
    // refer to them, which also keeps the dump stable.
    void snapshotOfEveryKind() {
        // The device's library before the pull: the seeded profile and its
        // uncategorized playlist, a copied lesson the cloud knows by its
        // hash, a video deleted here whose deletion is not sent yet, an
        // upload the service no longer has, an old note and a practice day.
        const QString media = d_->dir() + "/media/";
        // This row has a content hash but no cloud id, so the hash is what the merge can recognise
        // it by. Its saved speed and position, added next, show in the dump what becomes of local
        // state.
        d_->exec("INSERT INTO videos (id, title, kind, file_path, content_hash) VALUES (1, 'lesson', 'local', ?, 'hash-lesson')",
                 {media + "lesson.mp4"});
        d_->exec("INSERT INTO video_states (video_id, last_speed, last_position_ms) VALUES (1, 0.5, 9000)");
        d_->exec("INSERT INTO videos (id, title, kind, cloud_video_id) VALUES (2, 'ここで消した', 'local', 'vid-gone-here')");
        // Deleting the row leaves its cloud id in the deletion queue, so the pull meets a video
        // that the service may still list but this device has removed.
        d_->exec("DELETE FROM videos WHERE id = 2");
        d_->exec("INSERT INTO videos (id, title, kind, file_path, cloud_video_id, sync_state) "
                 "VALUES (3, 'old upload', 'local', ?, 'vid-vanished', 'synced')",
                 {media + "old.mp4"});
        d_->exec("INSERT INTO video_notes (video_id, body, cloud_note_id) VALUES (1, '古いメモ', 'note-old')");
        // Practice days are stored as the local midnight in seconds. The number therefore depends
        // on the zone, which normalisedDump() evens out.
        d_->exec("INSERT INTO practice_days (date, total_seconds, goal_reached) VALUES (?, 600, 1)",
                 {QDateTime(QDate(2026, 12, 2), QTime(0, 0)).toSecsSinceEpoch()});
        const QString fixture = QStringLiteral(TAVLO_SYNC_TEST_DATA "/snapshot_every_kind.json");
        const QJsonDocument snapshot = QJsonDocument::fromJson(readFile(fixture).toUtf8());
        QVERIFY(snapshot.isObject());
        setSnapshot(snapshot.object());
        pull();
        QVERIFY(engine_->snapshotApplied());
        QCOMPARE(engine_->failedApplies(), 0);

        const QString expectedPath = QStringLiteral(TAVLO_SYNC_TEST_DATA "/snapshot_every_kind.dump");
        const QString actual = dump();
        // With this variable set, the current result becomes the expected file and the comparison
        // below passes by construction. Use it after an intended change to the merge, and read the
        // difference in the committed dump before keeping it.
        if (qEnvironmentVariableIsSet("TAVLO_WRITE_EXPECTED")) {
            QFile out(expectedPath);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(actual.toUtf8());
        }
        const QString expected = readFile(expectedPath);
        if (actual != expected) {
            // On a mismatch the whole dump is saved beside the database and printed without
            // quoting, so its line breaks stay readable. QCOMPARE alone would shorten such a long
            // text.
            QFile out(d_->dir() + "/actual.dump");
            if (out.open(QIODevice::WriteOnly)) out.write(actual.toUtf8());
            qWarning().noquote() << "actual dump:\n" + actual;
        }
        QCOMPARE(actual, expected);
    }
};

// A console application is enough: the pull needs an event loop for its replies but no windows.
QTEST_GUILESS_MAIN(TestSyncEnginePull)
#include "tst_sync_engine_pull.moc"

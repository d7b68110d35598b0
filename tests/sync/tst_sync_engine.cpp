// The sync engine's ticks against the fake service, over a real database
// file, on a clock the test moves: the 8 s / 45 s scheduling, skipped and
// forced ticks, the deletion flush, uploads and the metadata-only push,
// downloads, the tidying of the uncategorized playlist, thumbnails, and the
// activity published at the end of every tick.

#include "core/config/service_config.h"
#include "features/auth/auth_repository.h"
#include "features/sync/sync_engine.h"
#include "features/sync/upload_service.h"
#include "player_page/manual_timer_source.h"
#include "support/fake_service_process.h"
#include "support/log_capture.h"
#include "support/map_token_store.h"
#include "sync_test_support.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace tavlo;
using sync::SyncEngine;
using tavlo::testing::FakeServiceProcess;
using tavlo::testing::LogCapture;
using tavlo::testing::SyncDb;

// Drives the engine through start(), kick() and a hand-moved clock, then checks what reached the
// fake service, what the database holds and what activity was published. One service process
// serves the whole run, so init() resets its faults, state and request log, while the database,
// session, upload service and engine are built anew for each test. A test usually seeds rows or
// faults first and then calls start(), whose first tick already flushes, uploads, pulls and
// tidies. Ticks after that come from the timer source or from kick(). Requests take real time
// although the schedule does not, so a started tick has to be waited for before its results are
// read.
class TestSyncEngine : public QObject {
    Q_OBJECT

    FakeServiceProcess fake_;
    std::unique_ptr<SyncDb> d_;
    testing::MapTokenStore tokens_;
    std::unique_ptr<auth::AuthRepository> auth_;
    std::unique_ptr<sync::UploadService> uploads_;
    // Holds the schedule still until a test moves it. It outlives the engines, which receive its
    // address, and is not rebuilt in init().
    pagetest::ManualTimerSource timers_;
    std::unique_ptr<SyncEngine> engine_;

    // Blocks until the future ends and hands back its result. An exception carried by the future
    // is thrown again here, which aFailedTickStillEndsAndTheTimerGoesOn() relies on.
    template <class T> T wait(QFuture<T> f) { return db::await(std::move(f)); }
    /// Moves the clock by `ms` and waits for a tick it started to end.
    void advance(qint64 ms) {
        // ticksRun() grows when a tick begins and a due timer fires inside timers_.advance(), so
        // comparing the two counts tells at once whether this step started a tick. If it did not,
        // there is nothing to wait for. If it did, the retrying check keeps the event loop running
        // so that the tick's requests and database work can finish.
        const int before = engine_->ticksRun();
        timers_.advance(ms);
        if (engine_->ticksRun() != before) QTRY_VERIFY_WITH_TIMEOUT(!engine_->isTicking(), 30000);
    }
    void setVersion(qint64 v) { QVERIFY(fake_.setState({{"syncVersion", v}})); }
    QJsonArray changes() { return fake_.state().value("changes").toArray(); }
    // The defaults describe a local video the cloud does not know yet: no cloud id and state
    // "pending", which makes it a candidate for upload. Tests that need a video the cloud already
    // has pass an id and "synced".
    qint64 insertVideo(const QString& title, const QVariant& path, const QVariant& cloudId = {},
                       const QString& state = QStringLiteral("pending")) {
        return d_->insertVideo(title, path, cloudId, state);
    }
    QString writeFile(const QString& name, const QByteArray& bytes) { return d_->writeFile(name, bytes); }
    // The engine gets plain pointers to the session, database, upload service and timers, so those
    // must exist before this call and outlive the engine. Downloads land in the "media" folder
    // passed here.
    void makeEngine() {
        engine_ = std::make_unique<SyncEngine>(auth_.get(), &d_->db(), uploads_.get(), d_->dir() + "/media", &timers_);
    }

private slots:
    void initTestCase() { QVERIFY(fake_.start()); }
    // The order matters. The service address and the cleared faults come before bootstrap(), which
    // has to reach the service to get a session. A fault set without "times" stays active, so one
    // left by an earlier test could otherwise break the sign-in.
    void init() {
        qputenv(config::serviceUrlVariable, fake_.baseUrl().toUtf8());
        QVERIFY(fake_.clearFaults());
        QVERIFY(fake_.setState(
            {{"snapshot", QJsonObject()}, {"snapshotLastModified", ""}, {"syncVersion", 1}, {"changes", QJsonArray()}}));
        d_ = std::make_unique<SyncDb>();
        tokens_ = testing::MapTokenStore();
        auth_ = std::make_unique<auth::AuthRepository>(&d_->db(), &tokens_, [] {});
        QVERIFY(db::await(auth_->bootstrap()).has_value()); // an anonymous device session
        QDir(d_->dir()).mkpath("media");
        uploads_ = std::make_unique<sync::UploadService>(auth_.get(), &d_->db(), d_->dir());
        makeEngine();
        // Signing in has already sent requests. Clearing the log last lets the tests compare
        // request counts from zero.
        QVERIFY(fake_.clearRequests());
    }
    // Tears down in the reverse order of init(): the engine points at the upload service, session
    // and database, the upload service at the session and database, and the session at the
    // database.
    void cleanup() {
        engine_.reset();
        uploads_.reset();
        auth_.reset();
        d_.reset();
        qunsetenv(config::serviceUrlVariable);
    }

    // Uses a session of its own with an empty token store and an address where no service answers,
    // so bootstrap() yields nothing. start() must then refuse without setting a period or leaving
    // a timer behind. The timer source is shared with engine_, which has not been started here, so
    // a pending count of 0 is exact.
    void withoutSessionStartAnswersFalse() {
        testing::MapTokenStore none;
        qputenv(config::serviceUrlVariable, "http://127.0.0.1:1");
        auth::AuthRepository signedOut(&d_->db(), &none, [] {});
        QVERIFY(!db::await(signedOut.bootstrap()));
        SyncEngine engine(&signedOut, &d_->db(), nullptr, {}, &timers_);
        QVERIFY(!wait(engine.start()));
        QVERIFY(!engine.periodMs());
        QCOMPARE(timers_.pending(), 0);
    }

    // Walks the schedule through both of its changes. Five idle ticks keep the 8 s period, the
    // sixth stretches it to 45 s, and a new version on the service brings back 8 s and an idle
    // count of 0.
    void idleTicksSlowDownAndAChangeSpeedsUp() {
        QVERIFY(wait(engine_->start()));
        QCOMPARE(engine_->periodMs(), std::optional<int>(8000));
        QCOMPARE(engine_->idleTickCount(), 0); // the first check of a run is a change
        // One snapshot request belongs to the first tick. The idle ticks that follow add none,
        // which is why the test ends with a count of 2: this one and the one caused by version 2.
        QCOMPARE(fake_.requestsTo("/api/sync/snapshot").size(), 1);
        for (int i = 1; i <= 5; ++i) {
            advance(8000);
            QCOMPARE(engine_->idleTickCount(), i);
            QCOMPARE(engine_->periodMs(), std::optional<int>(8000));
        }
        advance(8000);
        QCOMPARE(engine_->idleTickCount(), 6);
        QCOMPARE(engine_->periodMs(), std::optional<int>(45000));
        // 45 s apart now: nothing at 8 s.
        const int ticks = engine_->ticksRun();
        // 44 s into the 45 s period no tick may have run. The version then changes, and the
        // remaining second brings the due tick, which finds version 2.
        advance(44000);
        QCOMPARE(engine_->ticksRun(), ticks);
        setVersion(2);
        advance(1000);
        QCOMPARE(engine_->ticksRun(), ticks + 1);
        QCOMPARE(engine_->idleTickCount(), 0);
        QCOMPARE(engine_->periodMs(), std::optional<int>(8000));
        QCOMPARE(fake_.requestsTo("/api/sync/snapshot").size(), 2);
    }

    // A kick runs a tick at once in both cases but treats the timer differently. While the period
    // is 8 s the running timer is kept, so kicking cannot push the next tick back. While it is 45
    // s the timer is replaced, so the engine is quick again after the kick.
    void kickKeepsTheActiveTimerAndReplacesTheIdleOne() {
        QVERIFY(wait(engine_->start()));
        advance(5000);
        wait(engine_->kick());
        const int ticks = engine_->ticksRun();
        // 5 s passed before the kick, so 3 s more complete the 8 s begun by start(). A timer
        // restarted by the kick would still have 5 s to go and the count would not move.
        advance(3000); // the 8 s cadence of start() goes on
        QCOMPARE(engine_->ticksRun(), ticks + 1);
        for (int i = 0; i < 6; ++i)
            advance(8000);
        QCOMPARE(engine_->periodMs(), std::optional<int>(45000));
        // The idle count stood at 1 after the kick and 2 after the next tick, so the fourth pass
        // of the loop reached 6 and set 45 s. The last two passes and these 10 s bring the slow
        // timer to 26 s, with 19 s left. A tick 8 s after the kick can therefore not come from it.
        advance(10000);
        wait(engine_->kick());
        QCOMPARE(engine_->periodMs(), std::optional<int>(8000));
        QCOMPARE(engine_->idleTickCount(), 1); // reset, then this tick found nothing
        const int afterKick = engine_->ticksRun();
        advance(8000); // a fresh 8 s timer from the kick
        QCOMPARE(engine_->ticksRun(), afterKick + 1);
    }

    // Covers a timer that falls due while a tick is in flight: it must not start a second tick,
    // publish activity or touch the idle count. The delay of 1500 ms is real time and holds back
    // the version reply, while the manual clock jumps 8 s in between.
    void aTickDueDuringAnotherChangesNothing() {
        QVERIFY(wait(engine_->start()));
        // A slow forced tick.
        QVERIFY(
            fake_.addFault({{"path", "/api/sync/version"}, {"headDelayMs", 1500}, {"times", 1}, {"body", "{\"version\":1}"}}));
        QList<sync::SyncActivity> seen;
        connect(engine_.get(), &SyncEngine::activityChanged, this, [&](const sync::SyncActivity& a) { seen << a; });
        QFuture<void> running = engine_->kick();
        QVERIFY(engine_->isTicking());
        // Read after the kick has begun, so these values already include its tick and its first
        // published activity. A later difference could come just from the timer.
        const int ticks = engine_->ticksRun();
        const int published = int(seen.size());
        const int idle = engine_->idleTickCount();
        timers_.advance(8000); // falls due while the kick's tick runs
        QCOMPARE(engine_->ticksRun(), ticks);
        QCOMPARE(int(seen.size()), published);
        QCOMPARE(engine_->idleTickCount(), idle);
        wait(running);
        QVERIFY(!seen.last().busy);
        // One version request from start() and one from the kick. The skipped tick sent none.
        QCOMPARE(fake_.requestsTo("/api/sync/version").size(), 2);
    }

    // "changed" says whether the engine must treat the reply as a change. A reply from which no
    // version can be read counts as one, so the engine pulls rather than risk missing something.
    // The text "1" counts as the same version as the number 1 applied before.
    void versionReplies_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("changed");
        QTest::newRow("unreachable") << QJsonObject{{"path", "/api/sync/version"}, {"drop", true}} << true;
        QTest::newRow("server error") << QJsonObject{{"path", "/api/sync/version"}, {"status", 500}, {"body", "{}"}} << true;
        QTest::newRow("no version") << QJsonObject{{"path", "/api/sync/version"}, {"body", "{}"}} << true;
        QTest::newRow("not an object") << QJsonObject{{"path", "/api/sync/version"}, {"body", "[1]"}} << true;
        QTest::newRow("a text version") << QJsonObject{{"path", "/api/sync/version"}, {"body", "{\"version\":\"1\"}"}} << false;
        QTest::newRow("same version") << QJsonObject{{"path", "/api/sync/version"}, {"body", "{\"version\":1}"}} << false;
    }
    // The faults carry no "times", so the same reply meets three ticks in a row. With a change the
    // idle count stays 0 and the snapshot requests grow to 2, 3 and 4. Without one the idle count
    // goes 1, 2, 3 and the single request of start() remains. Three idle ticks are below the six
    // needed to slow down, so the period is 8 s either way.
    void versionReplies() {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, changed);
        QVERIFY(wait(engine_->start())); // version 1 seen and applied
        QVERIFY(fake_.addFault(fault));
        for (int i = 1; i <= 3; ++i) {
            advance(8000);
            QCOMPARE(engine_->idleTickCount(), changed ? 0 : i);
            QCOMPARE(fake_.requestsTo("/api/sync/snapshot").size(), changed ? 1 + i : 1);
        }
        QCOMPARE(engine_->periodMs(), std::optional<int>(8000));
    }

    // Queues 151 deletions: 150 videos and one membership whose id cannot be split. The first tick
    // sends 100 requests and leaves 51 rows. The second sends the other 50 and drops the
    // membership, so the total is 150 requests and an empty queue.
    void deletionsGoAHundredATime() {
        wait(d_->db().run([](db::SqlConnection& c) {
            for (int i = 0; i < 150; ++i)
                c.execute(QStringLiteral(
                              "INSERT INTO pending_sync_deletions (entity_type, cloud_id, deleted_at) VALUES ('video', ?, ?)"),
                          {QStringLiteral("v%1").arg(i, 3, 10, QLatin1Char('0')),
                           QStringLiteral("2026-12-16 08:00:%1").arg(i % 60, 2, 10, QLatin1Char('0'))});
            c.execute(
                QStringLiteral("INSERT INTO pending_sync_deletions (entity_type, cloud_id) VALUES ('membership', 'nocolon')"));
        }));
        QVERIFY(wait(engine_->start()));
        // Exactly 100 also shows that the malformed membership was not in the first batch, since
        // it costs no request and would have left 99.
        QCOMPARE(fake_.requestsTo("/api/sync/changes").size(), 100);
        QCOMPARE(d_->count("SELECT COUNT(*) FROM pending_sync_deletions"), 51);
        const QJsonObject first = changes().at(0).toObject();
        QCOMPARE(first.value("type").toString(), QStringLiteral("video.delete"));
        QCOMPARE(first.value("deviceUid").toString(), auth_->session()->deviceUid);
        // A video deletion is complete with its type and id, so no payload is sent. Membership
        // deletions do carry one, as membershipIds() shows. The stored time has a space and no
        // zone, and the change must send it with the UTC mark "Z".
        QVERIFY(!first.contains("payload"));
        QVERIFY(first.value("updatedAt").toString().endsWith('Z'));
        advance(8000);
        QCOMPARE(fake_.requestsTo("/api/sync/changes").size(), 150);
        QCOMPARE(d_->count("SELECT COUNT(*) FROM pending_sync_deletions"), 0); // the bad membership went without a request
    }

    // The fault answers just one request with 500, so of the two deletions one is refused and the
    // other accepted. Two requests show that the flush goes on after the refusal, and the one
    // remaining row shows that a deletion leaves the queue after the service took it.
    void aRefusedDeletionStaysQueued() {
        d_->exec("INSERT INTO pending_sync_deletions (entity_type, cloud_id) VALUES ('note', 'n1'), ('profile', 'p1')");
        QVERIFY(fake_.addFault({{"path", "/api/sync/changes"}, {"status", 500}, {"times", 1}, {"body", "{}"}}));
        QVERIFY(wait(engine_->start()));
        QCOMPARE(fake_.requestsTo("/api/sync/changes").size(), 2);
        QCOMPARE(d_->rows("SELECT entity_type FROM pending_sync_deletions").size(), 1);
    }

    // A membership id joins a playlist id and a video id with a colon. The split is at the first
    // colon, so "a:b:c" gives "a" and "b:c". An empty half on either side or no colon at all gives
    // no record.
    void membershipIds_data() {
        QTest::addColumn<QString>("cloudId");
        QTest::addColumn<QString>("playlistId"); // empty: no record
        QTest::addColumn<QString>("videoId");
        QTest::newRow("a:b:c") << "a:b:c"
                               << "a"
                               << "b:c";
        QTest::newRow(":b") << ":b"
                            << ""
                            << "";
        QTest::newRow("a:") << "a:"
                            << ""
                            << "";
        QTest::newRow("ab") << "ab"
                            << ""
                            << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    // Calls the static deletionChange() directly, without a tick or a request. The whole id is
    // sent as "id", and its two halves go into the payload.
    void membershipIds() {
        QFETCH(QString, cloudId);
        QFETCH(QString, playlistId);
        QFETCH(QString, videoId);
        const auto change = SyncEngine::deletionChange("membership", cloudId);
        QCOMPARE(change.has_value(), !playlistId.isEmpty());
        // Rows that expect no record end here, so the checks below, including the one for the
        // unknown kind "tag", run for "a:b:c".
        if (!change) return;
        QCOMPARE(change->value("type").toString(), QStringLiteral("playlist_video.delete"));
        QCOMPARE(change->value("id").toString(), cloudId);
        QCOMPARE(change->value("payload").toObject().value("playlistId").toString(), playlistId);
        QCOMPARE(change->value("payload").toObject().value("videoId").toString(), videoId);
        QVERIFY(!SyncEngine::deletionChange("tag", "x"));
    }

    // With the setting stored as the text "false" the engine sends a description of each video
    // instead of its file: the rows end as "meta_only" and no upload is signed, although the file
    // exists and both rows were "pending".
    void fileSyncOffPushesMetadataOnly() {
        d_->exec("INSERT INTO app_settings (key, value) VALUES ('video_file_sync', 'false')");
        const QString path = writeFile("a.mp4", QByteArray(4096, 'a'));
        const qint64 a = insertVideo("a", path);
        const qint64 b = insertVideo("b", path, QString()); // the empty text counts as no cloud id
        QVERIFY(wait(engine_->start()));
        QCOMPARE(d_->rows("SELECT sync_state FROM videos ORDER BY id"), QStringList({"meta_only", "meta_only"}));
        QCOMPARE(changes().size(), 2);
        QCOMPARE(changes().at(0).toObject().value("type").toString(), QStringLiteral("video.meta_upsert"));
        // The id in the pushed change must be the one saved in the row. If they differed, later
        // changes to this video would name a record the service does not know.
        QCOMPARE(changes().at(0).toObject().value("id").toString(),
                 d_->value("SELECT cloud_video_id FROM videos WHERE id = ?", {a}).toString());
        QVERIFY(d_->value("SELECT cloud_video_id FROM videos WHERE id = ?", {b}).toString().size() == 36);
        QVERIFY(fake_.requestsTo("/api/uploads/sign").isEmpty());
    }

    // Three pending videos take three different ways through one tick. "gone" has no file and
    // sends nothing, "refused" uses up the single 500 on signing, and "one" uploads. That makes
    // two sign requests, and the failure in the middle does not keep the last video from its turn.
    void uploadsOnceEachAndGoOnAfterAFailure() {
        const QString path = writeFile("one.mp4", testing::tinyMp4(64 * 1024));
        // A missing file is not sent and takes no place; a refused sign is a
        // failure the run goes on after.
        const qint64 gone = insertVideo("gone", d_->dir() + "/src/missing.mp4");
        const qint64 refused = insertVideo("refused", writeFile("two.mp4", testing::tinyMp4(2000, 'r')));
        const qint64 one = insertVideo("one", path); // in both lists
        QVERIFY(fake_.addFault({{"path", "/api/uploads/sign"}, {"status", 500}, {"body", "{}"}, {"times", 1}}));
        LogCapture log;
        QList<sync::SyncActivity> seen;
        connect(engine_.get(), &SyncEngine::activityChanged, this, [&](const sync::SyncActivity& a) { seen << a; });
        QVERIFY(wait(engine_->start()));
        QCOMPARE(fake_.requestsTo("/api/uploads/sign").size(), 2);
        QCOMPARE(d_->value("SELECT sync_state FROM videos WHERE id = ?", {one}).toString(), QStringLiteral("syncing"));
        // A refused upload leaves the row "pending", so it remains a candidate for a later tick.
        // The same holds for the missing file.
        QCOMPARE(d_->value("SELECT sync_state FROM videos WHERE id = ?", {refused}).toString(), QStringLiteral("pending"));
        QCOMPARE(d_->value("SELECT sync_state FROM videos WHERE id = ?", {gone}).toString(), QStringLiteral("pending"));
        QVERIFY(log.lines().contains("[SyncEngine] auto-upload 2 videos"));
        QVERIFY(log.lines().contains(QStringLiteral("[SyncEngine] upload skipped for %1: ファイルが見つかりません").arg(gone)));
        // The published index counts from 1, and the total leaves out the video without a file.
        // "refused" is 1 of 2 even though it fails, so "one" has to appear as 2 of 2 while the
        // engine is busy.
        bool sawSecond = false;
        for (const auto& a : seen)
            sawSecond |= a.busy && a.uploadingIndex == 2 && a.uploadingTotal == 2;
        QVERIFY(sawSecond);
        const sync::SyncActivity end = engine_->activity();
        QVERIFY(!end.busy);
        QCOMPARE(end.uploadingIndex, 0);
        // The one video being processed is "one", now "syncing". The two pending uploads are
        // "gone" and "refused", so the missing file still counts here although it took no place in
        // the upload run.
        QCOMPARE(end.processing, 1);
        QCOMPARE(end.pendingUploads, 2);
        QVERIFY(end.lastSyncedAt.has_value());
    }

    // Checks the three things tidying does to the uncategorized playlist U: a video that is also
    // in another playlist leaves it, a video in no playlist joins it, and shared places are
    // numbered afresh. Before a snapshot has been applied in this run, the same call must change
    // nothing.
    void tidyingWaitsForAnAppliedSnapshot() {
        if (!wait(d_->db().getUncategorizedPlaylistId())) wait(d_->db().createProfile("p", 0xff00ff00, "🎵"));
        // Dereferencing is sound because the line before created a profile, and with it such a
        // playlist, if there was none.
        const qint64 u = *wait(d_->db().getUncategorizedPlaylistId());
        const qint64 profile = d_->value("SELECT profile_id FROM playlists WHERE id = ?", {u}).toLongLong();
        d_->exec("INSERT INTO playlists (profile_id, name, color) VALUES (?, 'other', 0)", {profile});
        const qint64 other = d_->value("SELECT id FROM playlists WHERE name = 'other'").toLongLong();
        // Video ids: 1 and 2 in U at the same place, 2 also in "other", 3 in none.
        for (int i = 1; i <= 3; ++i)
            insertVideo(QStringLiteral("v%1").arg(i), QVariant(), QStringLiteral("c%1").arg(i), "synced");
        d_->exec("INSERT INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (?, 1, 5), (?, 4, 5), (?, 2, 0)",
                 {u, u, other});
        d_->exec(
            "INSERT INTO videos (id, title, kind, cloud_video_id, sync_state) VALUES (4, 'v4', 'youtube_embed', 'c4', 'synced')");
        d_->exec("INSERT INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (?, 2, 9)", {u});
        wait(engine_->assignOrphansToUncategorized());
        QVERIFY(!engine_->snapshotApplied());
        QCOMPARE(d_->count("SELECT COUNT(*) FROM playlist_videos WHERE playlist_id = ?", {u}), 3); // untouched
        LogCapture log;
        // U holds 1 and 4 at place 5 and 2 at place 9. Video 2 leaves because "other" has it, 3
        // joins behind the rest, and the tie at 5 triggers the numbering: 1, 4, 3 get 0, 1, 2.
        QVERIFY(wait(engine_->start())); // the first snapshot of the run
        QVERIFY(engine_->snapshotApplied());
        QCOMPARE(d_->rows("SELECT video_id, sort_order FROM playlist_videos WHERE playlist_id = ? ORDER BY sort_order", {u}),
                 QStringList({"1|0", "4|1", "3|2"}));
        QVERIFY(log.lines().contains(QStringLiteral("[SyncEngine] renumbered 3 items in playlist %1").arg(u)));

        // Places with gaps and none shared stay as they are.
        d_->exec("UPDATE playlist_videos SET sort_order = sort_order * 4 + 1 WHERE playlist_id = ?", {u});
        LogCapture again;
        // The places 0, 1, 2 were turned into 1, 5, 9. Without a tie the playlist is not
        // rewritten, so the gaps survive and no renumbering is logged.
        wait(engine_->assignOrphansToUncategorized());
        QCOMPARE(d_->rows("SELECT video_id, sort_order FROM playlist_videos WHERE playlist_id = ? ORDER BY sort_order", {u}),
                 QStringList({"1|1", "4|5", "3|9"}));
        QVERIFY(again.linesStartingWith(QStringLiteral("[SyncEngine] renumbered")).isEmpty());
    }

    // A membership whose playlist is gone must not count as being in a playlist. If it did, "in
    // lesson" and "in their U" would not look like orphans, and "also in U" would be taken out of
    // U because of its leftover row for the lesson playlist.
    void videosOfAProfileDeletedHereJoinTheUncategorizedPlaylist() {
        // A profile deleted on this device takes its playlists; their
        // memberships stay behind. The videos must still show somewhere.
        if (!wait(d_->db().getUncategorizedPlaylistId())) wait(d_->db().createProfile("p", 0xff00ff00, "🎵"));
        const qint64 u = *wait(d_->db().getUncategorizedPlaylistId());
        const qint64 member = wait(d_->db().createProfile("メンバー", 0xff3366cc, "🐱"));
        d_->exec("INSERT INTO playlists (profile_id, name, color) VALUES (?, 'lesson', 0)", {member});
        const qint64 lesson = d_->value("SELECT id FROM playlists WHERE name = 'lesson'").toLongLong();
        // createProfile() gave the member an uncategorized playlist too. Its id has to be read
        // before deleteProfile() removes it.
        const qint64 theirs = d_->value("SELECT id FROM playlists WHERE profile_id = ? AND is_uncategorized = 1", {member}).toLongLong();
        const qint64 inLesson = insertVideo("in lesson", QVariant(), "c1", "synced");
        const qint64 alsoInU = insertVideo("also in U", QVariant(), "c2", "synced");
        const qint64 inTheirU = insertVideo("in their U", QVariant(), "c3", "synced");
        d_->exec("INSERT INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (?, ?, 0), (?, ?, 1), (?, ?, 0), (?, ?, 0)",
                 {lesson, inLesson, lesson, alsoInU, u, alsoInU, theirs, inTheirU});
        wait(d_->db().deleteProfile(member));
        QVERIFY(wait(engine_->start())); // the first snapshot of the run, then the tidying
        QVERIFY(engine_->snapshotApplied());
        QCOMPARE(d_->rows("SELECT v.title FROM playlist_videos pv JOIN videos v ON v.id = pv.video_id "
                          "WHERE pv.playlist_id = ? ORDER BY v.title",
                          {u}),
                 QStringList({"also in U", "in lesson", "in their U"}));
    }

    // Follows the order of thumbnail sources and the limit of eight jobs a tick. A video with a
    // cloud id is asked for at the cloud first and falls back to a local job when that fails. A
    // file that can get no thumbnail, or a job still queued, must not use up one of the eight
    // places.
    void thumbnailsFallBackAndNeverStarve() {
        const QString video = writeFile("clip.mp4", QByteArray(100, 'v'));
        // The upper-case extension checks that audio files are recognised whatever the case of
        // their name.
        const QString audio = writeFile("song.MP3", QByteArray(100, 'a'));
        // Nine videos without thumbnails: an audio file without a cloud id
        // first, which can get none, then one whose cloud fetch fails.
        insertVideo("song", audio);
        const qint64 failing = insertVideo("clip", video, QStringLiteral("nothumb"), "synced");
        for (int i = 0; i < 8; ++i)
            insertVideo(QStringLiteral("x%1").arg(i), video);
        QVERIFY(fake_.addFault({{"path", "/api/videos/nothumb/thumb"}, {"status", 404}, {"body", "{}"}}));
        // Uploads are refused here, so no video gains a cloud id (and a cloud thumbnail).
        QVERIFY(fake_.addFault({{"path", "/api/uploads/sign"}, {"status", 500}, {"body", "{}"}}));
        QList<qint64> jobs;
        QSet<qint64> queued;
        // These two callbacks play the local thumbnail maker: one records what the engine asks
        // for, the other answers whether a job is still waiting. No picture is ever stored, so the
        // same videos still lack a thumbnail at the next tick.
        engine_->onThumbnailMissing = [&](qint64 id, const QString&) {
            jobs << id;
            queued << id;
        };
        engine_->hasThumbnailJob = [&](qint64 id) { return queued.contains(id); };
        QVERIFY(wait(engine_->start()));
        QCOMPARE(fake_.requestsTo("/api/videos/nothumb/thumb").size(), 1);
        QCOMPARE(jobs.size(), 8); // the failing one and seven others; never the audio file
        QCOMPARE(jobs.first(), failing);
        QVERIFY(engine_->failedThumbnailIds().contains("nothumb"));
        // Next tick: the cloud is not asked again; the jobs still queued give way.
        jobs.clear();
        // Eight of the nine candidates are still queued, so the one left over gets its job now. If
        // queued jobs took places, the same eight would block it at each tick.
        advance(8000);
        QCOMPARE(fake_.requestsTo("/api/videos/nothumb/thumb").size(), 1);
        QCOMPARE(jobs.size(), 1); // the eighth plain video
        queued.clear();
        jobs.clear();
        // With the queue emptied, the nine videos are candidates again and the limit of eight
        // applies once more. The second request for "nothumb" shows that a forced tick drops the
        // remembered failure, which the timer's tick did not.
        wait(engine_->kick()); // forgets the failure
        QCOMPARE(fake_.requestsTo("/api/videos/nothumb/thumb").size(), 2);
        QCOMPARE(jobs.size(), 8);
        QVERIFY(!jobs.contains(1));
    }

    // Dropping the deletion table makes the next tick throw. The kick's caller must get the
    // exception, yet the tick has to close as a good one does: no longer ticking, not busy, a new
    // time published, the failure logged and the timer still running.
    void aFailedTickStillEndsAndTheTimerGoesOn() {
        QVERIFY(wait(engine_->start()));
        const QDateTime before = *engine_->activity().lastSyncedAt;
        d_->exec("DROP TABLE pending_sync_deletions");
        LogCapture log;
        // lastSyncedAt is read from the real clock, not from the manual timers. Without the pause
        // both times could fall in the same millisecond and the strict comparison below would
        // fail.
        QTest::qWait(5); // a later local time
        bool failed = false;
        try {
            wait(engine_->kick());
        } catch (const std::exception&) {
            failed = true;
        }
        QVERIFY(failed);
        QVERIFY(!engine_->isTicking());
        QVERIFY(*engine_->activity().lastSyncedAt > before);
        QVERIFY(!engine_->activity().busy);
        bool logged = false;
        for (const QString& l : log.lines())
            logged |= l.startsWith("[SyncEngine] tick failed: ");
        QVERIFY(logged);
        const int ticks = engine_->ticksRun();
        // The table is still missing, so this tick fails as well. It shows that the schedule of
        // start() outlived the failed kick and that a failure with no caller waiting for it ends
        // cleanly too.
        timers_.advance(8000);
        QCOMPARE(engine_->ticksRun(), ticks + 1);
        QTRY_VERIFY(!engine_->isTicking());
    }

    // Takes files both ways: three local videos go up in the first tick, then a row that has a
    // cloud id but no file brings one back down in the next.
    void threeVideosUploadAndACloudOnlyOneArrives() {
        QList<QByteArray> bytes;
        for (int i = 0; i < 3; ++i) {
            // The files differ in length and fill byte, so the final comparison would notice if
            // the bytes of another video arrived.
            bytes << testing::tinyMp4(200 * 1024 + i, char('a' + i));
            insertVideo(QStringLiteral("v%1").arg(i), writeFile(QStringLiteral("v%1.mp4").arg(i), bytes.last()));
        }
        QVERIFY(wait(engine_->start()));
        QCOMPARE(d_->rows("SELECT sync_state FROM videos"), QStringList({"syncing", "syncing", "syncing"}));
        QCOMPARE(fake_.requestsTo("/api/uploads/sign").size(), 3);
        // The ids exist only after the first tick, which saved one in each row. Each upload must
        // be completed exactly once under its own id.
        const QStringList ids = d_->rows("SELECT cloud_video_id FROM videos ORDER BY id");
        for (const QString& id : ids)
            QCOMPARE(fake_.requestsTo("/api/uploads/" + id + "/complete").size(), 1);
        // The first one, as another device of the account knows it.
        insertVideo("cloud", QVariant(), ids.first(), "synced");
        advance(8000);
        // A download is named "cloud_" plus the cloud id, inside the media folder given to the
        // engine in makeEngine().
        QFile arrived(d_->dir() + "/media/cloud_" + ids.first() + ".mp4");
        QVERIFY(arrived.open(QIODevice::ReadOnly));
        QVERIFY(arrived.readAll() == bytes.first());
    }
};

// Runs with an event loop but no GUI, which futures, timers and network replies need. The moc
// include after it is required because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestSyncEngine)
#include "tst_sync_engine.moc"

// A device whose service fails or cannot be reached, against the fake
// service over a real database file, with the engine and the push service
// wired as the application wires them and ticks on a clock the test moves:
// edits made meanwhile wait and go out at the next tick, oldest first, the
// newest of one record winning; a refused bulk push is sent again (a 413
// splits it); the indicator says the service cannot be reached; a changed
// version is fetched whole; another account starts from nothing.

#include "core/config/service_config.h"
#include "features/auth/auth_repository.h"
#include "features/library/library_repository.h"
#include "features/practice_timer/player_state_feed.h"
#include "features/practice_timer/practice_timer_controller.h"
#include "features/profiles/active_profile.h"
#include "features/sync/sync_engine.h"
#include "features/sync/sync_push_service.h"
#include "features/sync/upload_service.h"
#include "manual_practice_clock.h"
#include "player_page/manual_timer_source.h"
#include "support/fake_service_process.h"
#include "support/log_capture.h"
#include "support/map_token_store.h"
#include "sync_devices.h"
#include "sync_test_support.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <QtTest>

using namespace tavlo;
using sync::SyncEngine;
using sync::SyncPushService;
using tavlo::testing::FakeServiceProcess;
using tavlo::testing::LogCapture;
using tavlo::testing::SyncDb;

namespace {
// Upper bound in milliseconds for the QTRY polls below. A poll ends as soon as its condition
// holds, so a generous value costs time only when a test fails.
constexpr int kWaitMs = 30000;
const char* kNowhere = "http://127.0.0.1:1"; // nothing listens there
using tavlo::testing::Device;

} // namespace

// One fake service lives for the whole run, while the device (database, tokens, session, engine,
// push service, library) is built anew by init() before each test function and each data row. The
// objects hold raw pointers to those declared before them, so the order of declaration is also the
// order of construction, and cleanup() goes the other way.
class TestSyncOffline : public QObject {
    Q_OBJECT

    FakeServiceProcess fake_;
    std::unique_ptr<SyncDb> d_;
    testing::MapTokenStore tokens_;
    std::unique_ptr<auth::AuthRepository> auth_;
    std::unique_ptr<sync::UploadService> uploads_;
    pagetest::ManualTimerSource timers_;
    std::unique_ptr<SyncEngine> engine_;
    std::unique_ptr<SyncPushService> push_;
    std::unique_ptr<library::LibraryRepository> library_;

    // Waits for the future and hands back its result, so a test reads as a plain sequence of
    // steps. It covers only the work the future stands for. What is pushed afterwards in the
    // background has to be polled for.
    template <class T> T wait(QFuture<T> f) { return db::await(std::move(f)); }
    // Runs one round of the engine and returns when its future is done. This class never advances
    // timers_, so a test knows how many rounds lie between two of its checks.
    void tick() { wait(engine_->kick()); }
    // Sets the variable of the whole process while the session and engine already exist. The tests
    // therefore rely on the address being looked up when a request is made, and a switch here
    // reaches all devices of a test at once. The fake service keeps running, so its state can
    // still be inspected.
    void goOffline() { qputenv(config::serviceUrlVariable, kNowhere); }
    void goOnline() { qputenv(config::serviceUrlVariable, fake_.baseUrl().toUtf8()); }

    // Needs a session, as the result is dereferenced without a check. After adoptSession() it
    // names the adopted account, and cloud() follows it.
    QString userUid() const { return auth_->session()->userUid; }
    /// The account's library in the service.
    QJsonObject cloud() { return fake_.state().value("libraries").toObject().value(userUid()).toObject(); }
    // Each missing level gives an empty JSON object, so an unknown video yields an empty string,
    // just like a video without a title. Comparing with a title that is not empty tells them
    // apart.
    QString cloudTitle(const QString& videoCloudId) {
        return cloud().value("videos").toObject().value(videoCloudId).toObject().value("title").toString();
    }
    // Counts the queued records of all accounts in this database, since the query does not filter
    // by user_uid.
    qint64 waiting() { return d_->count("SELECT COUNT(*) FROM pending_sync_changes"); }
    /// Every record of every change request, in order.
    QList<QJsonObject> postedRecords() {
        QList<QJsonObject> out;
        // Requests the service refused are in the list as well, so a record sent again appears
        // once for each attempt. Tests that look at the order clear the request log first.
        for (const QJsonObject& r : fake_.requestsTo("/api/sync/changes"))
            for (const QJsonValue& v :
                 QJsonDocument::fromJson(r.value("body").toString().toUtf8()).object().value("changes").toArray())
                out << v.toObject();
        return out;
    }
    QString writeFile(const QString& name, const QByteArray& bytes) { return d_->writeFile(name, bytes); }
    qint64 uncategorized() { return d_->count("SELECT id FROM playlists WHERE is_uncategorized = 1"); }
    /// A local video announced to the service (and its file uploaded) by the ticks.
    qint64 announcedVideo(const QString& title) {
        // The title is mixed into the bytes, so videos with different titles also differ in
        // content.
        const QString path = writeFile(title + ".mp4", testing::tinyMp4Of(QByteArray(4096, 'v') + title.toUtf8()));
        const auto added = wait(library_->addLocalFiles(uncategorized(), {path}));
        // QVERIFY cannot be used here, because it leaves with a plain return and this function has
        // a value to give back.
        if (added.addedCount != 1) qFatal("the video was not added");
        // count() returns the number in the first column of the first row, whatever the query
        // selects. It serves here, and in other places below, to read an id.
        const qint64 id = d_->count("SELECT MAX(id) FROM videos");
        // Written straight to the table and not through renameVideo(), so no rename is pushed or
        // queued. The ticks below announce the video with this title already in place.
        d_->exec("UPDATE videos SET title = ? WHERE id = ?", {title, id});
        tick();
        // A service that gave the upload an id of its own has the announced
        // one deleted at the next tick: nothing of it waits afterwards.
        tick();
        return id;
    }
    // Empty while the video has no id in the cloud. An upload can replace the id during a tick, so
    // read it after the ticks and not before.
    QString cloudIdOf(qint64 videoId) { return d_->value("SELECT cloud_video_id FROM videos WHERE id = ?", {videoId}).toString(); }

private slots:
    void initTestCase() { QVERIFY(fake_.start()); }
    void init() {
        // The address has to be set before bootstrap() below, which signs in at the service.
        goOnline();
        // A failed check leaves a test before it reaches its own clearFaults(). Without this line
        // its fault would meet the sign-in of the next test.
        QVERIFY(fake_.clearFaults());
        // Emptying the libraries drops the accounts of earlier tests, and version and
        // Last-Modified go back to a common starting point, so no test depends on the one before
        // it.
        QVERIFY(fake_.setState({{"snapshot", QJsonObject()},
                                {"snapshotLastModified", ""},
                                {"syncVersion", 1},
                                {"changes", QJsonArray()},
                                {"libraries", QJsonObject()}}));
        d_ = std::make_unique<SyncDb>(); // a fresh device: its seed profile and "未分類" stay
        // Assigned in place, so the address handed to the repository below stays valid. With the
        // old tokens kept, bootstrap() could take up the session of the previous test.
        tokens_ = testing::MapTokenStore();
        auth_ = std::make_unique<auth::AuthRepository>(&d_->db(), &tokens_, [] {});
        QVERIFY(wait(auth_->bootstrap()).has_value()); // an anonymous device session
        QDir(d_->dir()).mkpath("media");
        uploads_ = std::make_unique<sync::UploadService>(auth_.get(), &d_->db(), d_->dir());
        engine_ = std::make_unique<SyncEngine>(auth_.get(), &d_->db(), uploads_.get(), d_->dir() + "/media", &timers_);
        push_ = std::make_unique<SyncPushService>(&d_->db(), auth_.get());
        library_ = std::make_unique<library::LibraryRepository>(&d_->db(), push_.get(), d_->dir() + "/support");
        // Wired by the application's own code, so the engine runs with every
        // hook the program gives it (sending a video's records again under
        // the id an upload got from the service among them).
        AccountCloudServices hooks(nullptr, nullptr);
        // The objects have to be handed over first, as connectSyncHooks() takes no arguments and
        // works with what setSync() stored.
        hooks.setSync({engine_.get(), push_.get(), library_.get()});
        hooks.connectSyncHooks();
        QVERIFY(wait(engine_->start()));
        // Forgets the requests made by signing in and starting, so tests that count or read
        // requests see only those they cause.
        QVERIFY(fake_.clearRequests());
    }
    // Users go before what they point to: the library before the push service, the engine before
    // uploads and session, and the database last of the objects. Resetting d_ earlier would leave
    // the others with a dangling pointer.
    void cleanup() {
        library_.reset();
        push_.reset();
        engine_.reset();
        uploads_.reset();
        auth_.reset();
        d_.reset();
        qunsetenv(config::serviceUrlVariable);
    }

    // --- single records ------------------------------------------------------------

    void aRenameThatDidNotGetThroughGoesAtTheNextTick_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("503") << "503";
        QTest::newRow("closed connection") << "drop";
        QTest::newRow("service stopped") << "stopped";
    }
    void aRenameThatDidNotGetThroughGoesAtTheNextTick() {
        QFETCH(QString, failure);
        const qint64 video = announcedVideo("Basics");
        const QString cloudId = cloudIdOf(video);
        QCOMPARE(cloudTitle(cloudId), QString("Basics"));
        QCOMPARE(waiting(), 0);

        // Neither fault has a number of times, so it lasts until clearFaults(). It has to fail
        // both the push made at the rename and the one made by the tick after it.
        if (failure == "503")
            QVERIFY(fake_.addFault({{"method", "POST"}, {"path", "/api/sync/changes"}, {"status", 503}}));
        else if (failure == "drop")
            QVERIFY(fake_.addFault({{"method", "POST"}, {"path", "/api/sync/changes"}, {"drop", true}}));
        else
            goOffline();
        wait(library_->renameVideo(video, "Turns"));
        // Polled because the record is queued only once the push has failed, which can be after
        // the future of the rename has finished.
        QTRY_COMPARE_WITH_TIMEOUT(waiting(), 1, kWaitMs);
        // A tick while it still fails keeps it.
        tick();
        QCOMPARE(waiting(), 1);
        goOnline();
        // Asked before the next tick: the old title shows that neither failed attempt changed
        // anything in the service.
        QCOMPARE(cloudTitle(cloudId), QString("Basics"));

        QVERIFY(fake_.clearFaults());
        tick();
        QCOMPARE(cloudTitle(cloudId), QString("Turns"));
        QCOMPARE(waiting(), 0);
        // The stamp the device stored is the one the service holds.
        QCOMPARE(cloud().value("videos").toObject().value(cloudId).toObject().value("titleUpdatedAt").toString(),
                 d_->value("SELECT title_updated_at FROM videos WHERE id = ?", {video}).toString());
    }

    void waitingRecordsKeepTheNewestOfEachAndGoOldestFirst() {
        const qint64 video = announcedVideo("Basics");
        const QString cloudId = cloudIdOf(video);
        goOffline();
        wait(library_->renameVideo(video, "One"));
        QTRY_COMPARE_WITH_TIMEOUT(waiting(), 1, kWaitMs);
        const qint64 profile = d_->count("SELECT id FROM profiles");
        const qint64 playlist = wait(library_->createPlaylist(0xffff0000, "Spins", profile));
        QTRY_COMPARE_WITH_TIMEOUT(waiting(), 2, kWaitMs);
        // By seq the queue holds the rename to One, then that rename and the playlist, then the
        // playlist and the rename to Two. The count is 2 both before and after this replacement,
        // so the poll looks at the key in the second row instead. value(1) is an empty string
        // while there is no such row.
        wait(library_->renameVideo(video, "Two"));
        // The second rename replaced the first and now waits behind the playlist.
        QTRY_VERIFY_WITH_TIMEOUT(d_->rows("SELECT record_key FROM pending_sync_changes ORDER BY seq").value(1).startsWith(
                                     "video.rename|"),
                                 kWaitMs);
        QCOMPARE(waiting(), 2);
        tick(); // still offline
        QCOMPARE(waiting(), 2);

        goOnline();
        QVERIFY(fake_.clearRequests());
        tick();
        QCOMPARE(waiting(), 0);
        QList<QJsonObject> sent = postedRecords();
        QVERIFY(!sent.isEmpty());
        const QString playlistCloudId =
            d_->value("SELECT cloud_playlist_id FROM playlists WHERE id = ?", {playlist}).toString();
        QStringList order;
        for (const QJsonObject& r : sent)
            order << r.value("type").toString() + " " + r.value("id").toString();
        // Only the first two are compared, so whatever else the tick sends after them does not
        // matter. With fewer than two records the comparison fails and leaves the test, so
        // sent.at(1) below is not reached out of range.
        QCOMPARE(order.mid(0, 2), (QStringList{"playlist.upsert " + playlistCloudId, "video.rename " + cloudId}));
        QCOMPARE(sent.at(1).value("payload").toObject().value("title").toString(), QString("Two"));
        QCOMPARE(sent.at(1).value("deviceUid").toString(), auth_->session()->deviceUid);
        QCOMPARE(cloudTitle(cloudId), QString("Two"));
        QCOMPARE(cloud().value("playlists").toObject().value(playlistCloudId).toObject().value("name").toString(),
                 QString("Spins"));
    }

    // A record that can never be accepted must not block those behind it. It is queued under a key
    // of its own, so the rename does not replace it and two rows wait. One tick then has to empty
    // the queue by dropping the first with a log line and delivering the second.
    void aRecordTheServiceNamesMalformedIsDroppedWithALogLine() {
        const qint64 video = announcedVideo("Basics");
        goOffline();
        // A record the service cannot read, queued before a good one.
        d_->exec("INSERT INTO pending_sync_changes (user_uid, record_key, record) VALUES (?, 'bad|', ?)",
                 {userUid(), R"({"type":"video.rename","id":"","updatedAt":"2026-01-01T00:00:00.000Z"})"});
        wait(library_->renameVideo(video, "Turns"));
        QTRY_COMPARE_WITH_TIMEOUT(waiting(), 2, kWaitMs);
        goOnline();
        LogCapture log;
        tick();
        QCOMPARE(log.linesStartingWith("[SyncEngine] change dropped as malformed: video.rename").size(), 1);
        QCOMPARE(waiting(), 0);
        QCOMPARE(cloudTitle(cloudIdOf(video)), QString("Turns"));
    }

    // --- the pending-metadata push -----------------------------------------------------

    void aRefusedPendingPushReachesTheServiceWithItsMemberships_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("ticksUntilThere"); // after the tick that met the failure
        QTest::newRow("500") << "500" << 1;
        QTest::newRow("closed connection") << "drop" << 1;
        // No further tick is needed, as the refused request is split and sent again within the
        // same tick. In the two rows above the whole request fails, and its records go with the
        // next tick.
        QTest::newRow("413 over a size") << "413" << 0;
    }
    void aRefusedPendingPushReachesTheServiceWithItsMemberships() {
        QFETCH(QString, failure);
        QFETCH(int, ticksUntilThere);
        const qint64 profile = d_->count("SELECT id FROM profiles");
        const qint64 playlist = wait(library_->createPlaylist(0xffff0000, "Spins", profile));
        // The playlist has to be known to the service before the fault is set. Otherwise its own
        // push could use up the fault, and the push of the video and its membership would go
        // through untouched.
        QTRY_COMPARE_WITH_TIMEOUT(d_->count("SELECT COUNT(*) FROM playlists WHERE cloud_playlist_id IS NOT NULL AND id = ?",
                                            {playlist}),
                                  1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(cloud().value("playlists").toObject().contains(
                                     d_->value("SELECT cloud_playlist_id FROM playlists WHERE id = ?", {playlist}).toString()),
                                 kWaitMs);
        const QString path = writeFile("spin.mp4", testing::tinyMp4Of(QByteArray(8192, 's')));
        QCOMPARE(wait(library_->addLocalFiles(playlist, {path})).addedCount, 1);
        const qint64 video = d_->count("SELECT MAX(id) FROM videos");
        // Its metadata and membership are announced by the next tick's pending push.
        QVERIFY(cloudIdOf(video).isEmpty());
        {
            if (failure == "500")
                QVERIFY(fake_.addFault({{"method", "POST"}, {"path", "/api/sync/changes"}, {"status", 500}, {"times", 1}}));
            else if (failure == "drop")
                // Twice: the network layer sends a POST again once when a
                // kept-open connection closes under it.
                QVERIFY(fake_.addFault({{"method", "POST"}, {"path", "/api/sync/changes"}, {"drop", true}, {"times", 2}}));
            else
                // More than one record in a request is too large for this service.
                QVERIFY(fake_.call("POST", "/__admin/faults/over-size", {{"path", "/api/sync/changes"}, {"maxBodyBytes", 500}})
                            .first == 200);
        }
        QVERIFY(fake_.clearRequests());
        tick();
        for (int i = 0; i < ticksUntilThere; ++i)
            tick();
        // The upload may have given the video the service's own id meanwhile:
        // what the device holds now is what the service must know.
        const QString videoCloudId = cloudIdOf(video);
        const QString playlistCloudId =
            d_->value("SELECT cloud_playlist_id FROM playlists WHERE id = ?", {playlist}).toString();
        QVERIFY(!videoCloudId.isEmpty());
        // The service keys a membership by both cloud ids joined with a colon, playlist first. If
        // the upload changed the id of the video and the membership stayed under the old one, this
        // lookup would find nothing and the comparisons below would fail.
        const QJsonObject membership =
            cloud().value("playlistVideos").toObject().value(playlistCloudId + ":" + videoCloudId).toObject();
        QCOMPARE(membership.value("playlistId").toString(), playlistCloudId);
        QCOMPARE(membership.value("videoId").toString(), videoCloudId);
        QCOMPARE(cloud().value("videos").toObject().value(videoCloudId).toObject().value("title").toString(), QString("spin"));
        QCOMPARE(waiting(), 0);
        if (failure == "413") {
            // Split down to requests the service takes.
            bool refused = false;
            // The log also holds refused requests, so a body of more than 500 bytes shows that the
            // records were first sent together. Without this check the test would pass even if
            // nothing had ever needed splitting.
            for (const QJsonObject& r : fake_.requestsTo("/api/sync/changes")) {
                refused = refused || r.value("bodyBytes").toInteger() > 500;
            }
            QVERIFY2(refused, "a request over the size was refused first");
        }
        QVERIFY(fake_.clearFaults());
    }

    void anInitialPushTooLargeForTheServiceGoesInHalves() {
        // A fresh device whose whole library is more than the service takes at once.
        QVERIFY(fake_.call("POST", "/__admin/faults/over-size", {{"path", "/api/sync/changes"}, {"maxBodyBytes", 500}}).first ==
                200);
        // The limit is already in place here, because start() makes the initial push. The engine
        // of the fixture is not ticked in this test, so the requests looked at below come from
        // this device.
        Device c("C");
        QVERIFY(c.start());
        const QString uid = c.userUid();
        // The mark is kept per account and has to be set although the first request was refused,
        // since the halves did arrive.
        QCOMPARE(c.value("SELECT value FROM app_settings WHERE key = ?", {QStringLiteral("sync.initial_pushed.") + uid}).toString(),
                 QString("true"));
        const QJsonObject library = fake_.state().value("libraries").toObject().value(uid).toObject();
        auto names = [&](const char* kind) {
            QStringList out;
            for (const QJsonValue& v : library.value(kind).toObject())
                out << v.toObject().value("name").toString();
            return out;
        };
        // Whole lists are compared, so a seed row lost in the splitting fails the test, and so
        // does one stored twice under different ids.
        QCOMPARE(names("profiles"), QStringList{"みんな"});
        QCOMPARE(names("playlists"), QStringList{"未分類"});
        bool split = false;
        for (const QJsonObject& r : fake_.requestsTo("/api/sync/changes"))
            split = split || r.value("bodyBytes").toInteger() > 500;
        QVERIFY2(split, "the whole push was refused first");
        QVERIFY(fake_.clearFaults());
    }

    // --- the indicator --------------------------------------------------------------------

    void theIndicatorSaysTheServiceCannotBeReached() {
        const qint64 video = announcedVideo("Basics");
        QVERIFY(!engine_->activity().unreachable);
        goOffline();
        wait(library_->renameVideo(video, "Turns"));
        QTRY_COMPARE_WITH_TIMEOUT(waiting(), 1, kWaitMs);
        // The activity is read after a complete tick, here and again once online, so it reflects a
        // round that met the state of the service just set.
        tick();
        QVERIFY(engine_->activity().unreachable);
        QCOMPARE(engine_->activity().waitingChanges, 1);
        // The number in the label is waitingChanges, here the one rename that is still queued.
        QCOMPARE(engine_->activity().label(), QString("サーバーに接続できません（未送信 1件）"));
        goOnline();
        tick();
        QVERIFY(!engine_->activity().unreachable);
        QCOMPARE(engine_->activity().waitingChanges, 0);
        // Only the absence of the connection message is checked, which leaves open what else the
        // label says once the service answers.
        QVERIFY2(!engine_->activity().label().contains("接続"), qPrintable(engine_->activity().label()));
    }

    // --- what the pull remembers ----------------------------------------------------------

    void aNewVersionIsFetchedWholeWithinTheSameSecond() {
        // The service's Last-Modified counts whole seconds: two changes in one.
        const QString second = "Thu, 17 Dec 2026 10:00:00 GMT";
        const QJsonObject first = testing::json(R"({"videos":[{"id":"va","title":"A","status":"ready"}]})");
        const QJsonObject both =
            testing::json(R"({"videos":[{"id":"va","title":"A","status":"ready"},{"id":"vb","title":"B","status":"ready"}]})");
        // The account's data is the service's shared snapshot (no edits of its own).
        QVERIFY(fake_.setState(
            {{"snapshot", first}, {"snapshotLastModified", second}, {"syncVersion", 5}, {"libraries", QJsonObject()}}));
        tick();
        QCOMPARE(d_->rows("SELECT title FROM videos WHERE cloud_video_id IN ('va', 'vb') ORDER BY title"), QStringList{"A"});
        // Last-Modified is not given and so stays at the same second, while the version goes from
        // 5 to 6. A conditional request would be answered as unchanged and video B would be
        // missed, so the new version has to make the engine ask without a condition.
        QVERIFY(fake_.setState({{"snapshot", both}, {"syncVersion", 6}}));
        QVERIFY(fake_.clearRequests());
        tick();
        const QList<QJsonObject> pulls = fake_.requestsTo("/api/sync/snapshot");
        QCOMPARE(pulls.size(), 1);
        QVERIFY(!pulls.first().value("headers").toObject().contains("if-modified-since"));
        QCOMPARE(d_->rows("SELECT title FROM videos WHERE cloud_video_id IN ('va', 'vb') ORDER BY title"),
                 (QStringList{"A", "B"}));
        // A check that fails asks conditionally, as before.
        QVERIFY(fake_.addFault({{"method", "GET"}, {"path", "/api/sync/version"}, {"status", 500}, {"times", 1}}));
        QVERIFY(fake_.clearRequests());
        tick();
        const QList<QJsonObject> again = fake_.requestsTo("/api/sync/snapshot");
        QCOMPARE(again.size(), 1);
        // With no version to compare, the engine falls back on the date it kept from the last
        // pull.
        QCOMPARE(again.first().value("headers").toObject().value("if-modified-since").toString(), second);
    }

    void anotherAccountStartsFromNothing() {
        const QString second = "Thu, 17 Dec 2026 10:00:00 GMT";
        QVERIFY(fake_.setState({{"snapshot", testing::json(R"({"videos":[{"id":"va","title":"A","status":"ready"}]})")},
                                {"snapshotLastModified", second},
                                {"syncVersion", 5},
                                {"libraries", QJsonObject()}}));
        tick();
        QCOMPARE(d_->count("SELECT COUNT(*) FROM videos WHERE cloud_video_id = 'va'"), 1);
        // Makes sure there is a remembered date to forget. Without one, the missing header checked
        // below would prove nothing.
        QVERIFY(engine_->lastModified().has_value());

        // Another account on this device (another data folder made it).
        SyncDb other;
        // A token store of its own makes bootstrap() create a second account. With tokens_ it
        // could find the session of the first.
        testing::MapTokenStore otherTokens;
        auth::AuthRepository otherAuth(&other.db(), &otherTokens, [] {});
        QVERIFY(wait(otherAuth.bootstrap()).has_value());
        QVERIFY(otherAuth.session()->userUid != userUid());
        // That account was pushed before: this device sends it nothing first.
        d_->exec("INSERT INTO app_settings (key, value) VALUES (?, 'true')",
                 {QStringLiteral("sync.initial_pushed.") + otherAuth.session()->userUid});
        // Its data: same version number, same second.
        QVERIFY(fake_.setState({{"snapshot", testing::json(R"({"videos":[{"id":"vb","title":"B","status":"ready"}]})")}}));
        // The engine stays the same object across the switch and has seen version 5 and this very
        // second for the first account. Had it kept them, the data of the second account would
        // look unchanged and vb would not arrive.
        wait(auth_->adoptSession(*otherAuth.session()));
        QVERIFY(fake_.clearRequests());
        tick();
        const QList<QJsonObject> pulls = fake_.requestsTo("/api/sync/snapshot");
        QCOMPARE(pulls.size(), 1);
        QVERIFY(!pulls.first().value("headers").toObject().contains("if-modified-since"));
        QCOMPARE(d_->count("SELECT COUNT(*) FROM videos WHERE cloud_video_id = 'vb'"), 1);
        QVERIFY(engine_->snapshotApplied());
    }

    // --- two devices of one account -------------------------------------------------------

private:
    /// Device A makes the account and announces a video; device B signs in
    /// to it and pulls. Both have ticked once they return.
    bool twoDevices(Device& a, Device& b, qint64* videoOnA) {
        // A random address gives each call a new account. It also goes into the bytes of the file,
        // so two accounts do not upload the same content.
        const QString email = QUuid::createUuid().toString(QUuid::WithoutBraces) + "@tavlo.test";
        if (!a.start() || !a.registerAccount(email)) return false;
        const QString path = a.writeFile("lesson.mp4", testing::tinyMp4Of(QByteArray(4096, 'l') + email.toUtf8()));
        if (!a.addFiles(a.count("SELECT id FROM playlists WHERE is_uncategorized = 1"), {path})) return false;
        *videoOnA = a.videoId("lesson");
        // The pushes of A have to be finished and its upload ticked before B signs in, or the
        // first pull of B could miss the video.
        if (!a.settlePushes() || !a.tick()) return false;
        // Signing in comes before the setting below, because the key contains the uid of the
        // account and B has to be in the shared one by then.
        if (!b.start() || !b.signIn(email)) return false;
        // The second device adopts the account's library: it sends none of
        // its own seed rows first (whether it does is another matter).
        b.exec("INSERT INTO app_settings (key, value) VALUES (?, 'true')",
               {QStringLiteral("sync.initial_pushed.") + b.userUid()});
        return b.tick();
    }
    // Looks the video up by its cloud id, since the local row ids of two devices need not agree.
    // Gives an empty string when the device does not have the video.
    static QString titleOf(Device& d, const QString& cloudId) {
        return d.value("SELECT title FROM videos WHERE cloud_video_id = ?", {cloudId}).toString();
    }
    static qint64 waitingOn(Device& d) { return d.count("SELECT COUNT(*) FROM pending_sync_changes"); }

private slots:
    void editsMadeWhileTheServiceFailedReachTheOtherDevice_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("503") << "503";
        QTest::newRow("service stopped") << "stopped";
    }
    void editsMadeWhileTheServiceFailedReachTheOtherDevice() {
        QFETCH(QString, failure);
        Device a("A"), b("B");
        qint64 video = 0;
        QVERIFY(twoDevices(a, b, &video));
        const QString cloudId = a.value("SELECT cloud_video_id FROM videos WHERE id = ?", {video}).toString();
        QCOMPARE(titleOf(b, cloudId), QString("lesson"));

        if (failure == "503")
            QVERIFY(fake_.addFault({{"method", "POST"}, {"path", "/api/sync/changes"}, {"status", 503}}));
        else
            goOffline();
        wait(a.library->renameVideo(video, "Turns"));
        QTRY_COMPARE_WITH_TIMEOUT(waitingOn(a), qint64(1), kWaitMs);
        QVERIFY(a.tick());
        goOnline();
        QVERIFY(fake_.clearFaults());
        // B ticks while the edit is still only on A and has to keep the old title. This shows that
        // the failed attempts of A did not reach the service, so the new title seen later comes
        // from the tick of A below.
        QVERIFY(b.tick());
        QCOMPARE(titleOf(b, cloudId), QString("lesson"));
        // The service answers again: within two ticks of each.
        QVERIFY(a.tick());
        // The order matters: A has to send its rename before B pulls, or B would need one more
        // tick.
        QVERIFY(b.tick());
        QCOMPARE(titleOf(b, cloudId), QString("Turns"));
        QCOMPARE(titleOf(a, cloudId), QString("Turns"));
    }

    void theOfflineDeviceRenamingLastWinsOnBoth() {
        Device a("A"), b("B");
        qint64 video = 0;
        QVERIFY(twoDevices(a, b, &video));
        const QString cloudId = a.value("SELECT cloud_video_id FROM videos WHERE id = ?", {video}).toString();
        // The repository of B needs the local id of B, which is found through the cloud id both
        // devices share.
        const qint64 onB = b.count("SELECT id FROM videos WHERE cloud_video_id = ?", {cloudId});
        // B renames while A is online; then A, offline, renames later.
        wait(b.library->renameVideo(onB, "From B"));
        // The rename of B has to be in the service before A goes offline and makes its own. Only
        // then is A certain to meet an older title in the cloud when it comes back.
        QVERIFY(b.settlePushes());
        QCOMPARE(waitingOn(b), qint64(0));
        QCOMPARE(cloud(b).value("videos").toObject().value(cloudId).toObject().value("title").toString(), QString("From B"));
        goOffline();
        wait(a.library->renameVideo(video, "From A"));
        QTRY_COMPARE_WITH_TIMEOUT(waitingOn(a), qint64(1), kWaitMs);
        QVERIFY(a.tick()); // offline: it waits, and A's pull learns nothing
        QCOMPARE(titleOf(a, cloudId), QString("From A"));
        goOnline();
        // In this tick A sends its waiting rename and for the first time can meet the title from
        // B. The later edit has to win, B then fetches it, and the third tick shows that A does
        // not fall back to the older title.
        QVERIFY(a.tick());
        QVERIFY(b.tick());
        QVERIFY(a.tick());
        QCOMPARE(titleOf(a, cloudId), QString("From A"));
        QCOMPARE(titleOf(b, cloudId), QString("From A"));
        QCOMPARE(cloud(a).value("videos").toObject().value(cloudId).toObject().value("title").toString(), QString("From A"));
    }

    void aMembershipRefusedAsTooLargeReachesTheOtherDevice() {
        Device a("A"), b("B");
        qint64 first = 0;
        QVERIFY(twoDevices(a, b, &first));
        // The playlist is pushed before the limit is set, so what is left for the limited tick is
        // the new video and its place in the playlist.
        const qint64 spins = a.createPlaylist("Spins");
        QVERIFY(a.settlePushes());
        QCOMPARE(waitingOn(a), qint64(0));
        QVERIFY(a.addFiles(spins, {a.writeFile("spin.mp4", testing::tinyMp4Of(QByteArray(8192, 's')))}));
        // Only single records are small enough for the service now.
        QVERIFY(fake_.call("POST", "/__admin/faults/over-size", {{"path", "/api/sync/changes"}, {"maxBodyBytes", 500}}).first ==
                200);
        QVERIFY(a.tick());
        QVERIFY(fake_.clearFaults());
        QVERIFY(b.tick());
        // Joined by the name of the playlist, as local ids differ between devices. If the split
        // had lost the membership, B could hold both the video and the playlist and this list
        // would still be empty.
        const QStringList onB = b.rows("SELECT v.title FROM playlist_videos pv JOIN playlists p ON p.id = pv.playlist_id "
                                         "JOIN videos v ON v.id = pv.video_id WHERE p.name = 'Spins'");
        QCOMPARE(onB, QStringList{"spin"});
    }

    void practiceOnTwoDevicesOneAfterTheOtherAddsUp() {
        Device a("A"), b("B");
        qint64 video = 0;
        QVERIFY(twoDevices(a, b, &video));
        const QDateTime start = QDateTime::currentDateTime();
        struct Timer {
            // The controller gets pointers to the clock, player and profile, so they are declared
            // before it and outlive it. For the same reason a Timer must not be copied or moved.
            practicetest::ManualPracticeClock clock;
            practice::PlayerStateFeed player;
            profiles::ActiveProfile active;
            std::unique_ptr<practice::PracticeTimerController> timer;
            Timer(Device& device, const QDateTime& at) : clock(at) {
                // Stored and awaited before the controller is created, so the value is there when
                // the controller loads.
                db::await(device.database->setSetting("stopwatch_pause_minutes", "0"));
                active.setId(device.seedProfileId());
                practice::PracticeTimerController::Deps deps;
                deps.database = device.database.get();
                deps.clock = &clock;
                deps.player = &player;
                deps.activeProfile = &active;
                deps.syncPush = device.push.get();
                timer = std::make_unique<practice::PracticeTimerController>(deps);
            }
            // Play and pause are reported around a jump of the manual clock, so the practice has
            // exactly the given length and takes no real time.
            void practise(int seconds) {
                emit player.stateChanged(player::PlayerState().copyWith({.isPlaying = true}));
                clock.advanceSeconds(seconds);
                emit player.stateChanged(player::PlayerState().copyWith({.isPlaying = false}));
            }
        };
        // Midday keeps both practices within one local day.
        const QDateTime noon(start.date(), QTime(12, 0), Qt::LocalTime);
        // A practises from 12:00:00 to 12:02:34 and B from 12:10:00 to 12:11:28, so the two do not
        // overlap and the one on B is clearly the later.
        Timer onA(a, noon), onB(b, noon.addSecs(600));
        QTRY_VERIFY_WITH_TIMEOUT(onA.timer->isLoaded() && onB.timer->isLoaded(), kWaitMs);
        // Attached only after loading, so that no playback is reported to a timer that does not
        // yet have its stored totals.
        onA.timer->attachPlayer();
        onB.timer->attachPlayer();
        auto total = [](Device& d) { return d.count("SELECT total_seconds FROM practice_days"); };

        onA.practise(154);
        QTRY_COMPARE_WITH_TIMEOUT(total(a), qint64(154), kWaitMs);
        QVERIFY(a.settlePushes());
        QCOMPARE(waitingOn(a), qint64(0));
        QVERIFY(a.tick());
        // B has to fetch the 154 seconds before it practises. Only then does its own count go on
        // from them: 154 + 88 = 242.
        QVERIFY(b.tick());
        QCOMPARE(total(b), qint64(154));
        onB.practise(88);
        QTRY_COMPARE_WITH_TIMEOUT(total(b), qint64(242), kWaitMs);
        // The stored row and the figure the timer shows are checked separately, as the timer has
        // to take in the pulled seconds too.
        QTRY_COMPARE_WITH_TIMEOUT(onB.timer->todaySeconds(), qint64(242), kWaitMs);
        QVERIFY(b.settlePushes());
        QCOMPARE(waitingOn(b), qint64(0));
        QVERIFY(b.tick());
        QVERIFY(a.tick());
        QCOMPARE(total(a), qint64(242));
        QCOMPARE(total(b), qint64(242));
        const QJsonObject days = cloud(a).value("practiceDays").toObject();
        // Both devices have to write to the same record of the day. Two records of 154 and 88
        // seconds would mean the practice was kept apart and not added up.
        QCOMPARE(days.size(), 1);
        QCOMPARE(days.begin().value().toObject().value("totalSeconds").toInteger(), qint64(242));
    }

private:
    // Reads the account of the given device. The overload without an argument reads the account of
    // the fixture, which is not the one devices A and B share.
    QJsonObject cloud(Device& d) {
        return fake_.state().value("libraries").toObject().value(d.userUid()).toObject();
    }
};

// Runs on a QCoreApplication, so no display is needed, yet there is an event loop for the network
// replies and the polls.
QTEST_GUILESS_MAIN(TestSyncOffline)
#include "tst_sync_offline.moc"

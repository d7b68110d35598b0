// File sync against the fake service when files and links are not as they
// should be: files that cannot play are not sent, failing uploads and
// downloads wait their turn behind the others, large bodies on slow links
// arrive, a download that stopped goes on from its part file, empty or
// short downloads leave no file, and the service's own video id at an
// upload takes the video's records with it.

#include "core/config/service_config.h"
#include "features/auth/auth_repository.h"
#include "features/sync/file_probe.h"
#include "features/sync/sync_engine.h"
#include "features/sync/sync_push_service.h"
#include "features/sync/upload_service.h"
#include "player_page/manual_timer_source.h"
#include "support/fake_service_process.h"
#include "support/log_capture.h"
#include "support/map_token_store.h"
#include "sync_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

using namespace tavlo;
using sync::SyncEngine;
using tavlo::testing::FakeServiceProcess;
using tavlo::testing::patterned;
using tavlo::testing::LogCapture;
using tavlo::testing::SyncDb;
using tavlo::testing::tinyMp4;

class TestSyncFiles : public QObject {
    Q_OBJECT

    FakeServiceProcess fake_;
    std::unique_ptr<SyncDb> d_;
    testing::MapTokenStore tokens_;
    std::unique_ptr<auth::AuthRepository> auth_;
    std::unique_ptr<sync::UploadService> uploads_;
    std::unique_ptr<sync::SyncPushService> push_;
    pagetest::ManualTimerSource timers_;
    std::unique_ptr<SyncEngine> engine_;
    QString userUid_;

    template <class T> T wait(QFuture<T> f) { return db::await(std::move(f)); }
    void advance(qint64 ms) {
        const int before = engine_->ticksRun();
        timers_.advance(ms);
        if (engine_->ticksRun() != before) QTRY_VERIFY_WITH_TIMEOUT(!engine_->isTicking(), 60000);
    }
    qint64 insertVideo(const QString& title, const QVariant& path, const QVariant& cloudId = {},
                       const QString& state = QStringLiteral("pending")) {
        return d_->insertVideo(title, path, cloudId, state);
    }
    QString writeFile(const QString& name, const QByteArray& bytes) { return d_->writeFile(name, bytes); }
    QString mediaFile(const QString& id) const { return d_->dir() + "/media/cloud_" + id + ".mp4"; }
    QByteArray readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    /// Cloud videos of the account with their files stored (or, for a
    /// null file, a record whose file the service lacks).
    void seedCloudVideos(const QList<std::pair<QString, std::optional<QByteArray>>>& videos) {
        QJsonArray records;
        for (const auto& [id, file] : videos) {
            records.append(QJsonObject{{"id", id}, {"title", id}, {"status", "ready"}, {"file", "videos/" + id}});
            if (file) QVERIFY(fake_.putBlob("videos/" + id, *file));
        }
        QJsonObject libraries = fake_.state().value("libraries").toObject();
        QJsonObject library = libraries.value(userUid_).toObject();
        library.insert("videos", records);
        libraries.insert(userUid_, library);
        QVERIFY(fake_.setState({{"libraries", libraries}}));
    }
    int requestsFor(const QString& path) { return int(fake_.requestsTo(path).size()); }

private slots:
    void initTestCase() { QVERIFY(fake_.start()); }
    void init() {
        qputenv(config::serviceUrlVariable, fake_.baseUrl().toUtf8());
        QVERIFY(fake_.clearFaults());
        QVERIFY(fake_.setBehaviour(
            {{"ownVideoIds", false}, {"wholeSecondDates", false}, {"byteRanges", false}, {"throttleBytesPerSecond", 0}}));
        QVERIFY(fake_.setState(
            {{"snapshot", QJsonObject()}, {"snapshotLastModified", ""}, {"syncVersion", 1}, {"changes", QJsonArray()}}));
        d_ = std::make_unique<SyncDb>();
        tokens_ = testing::MapTokenStore();
        auth_ = std::make_unique<auth::AuthRepository>(&d_->db(), &tokens_, [] {});
        const std::optional<auth::AuthSession> session = db::await(auth_->bootstrap());
        QVERIFY(session);
        userUid_ = session->userUid;
        QDir(d_->dir()).mkpath("media");
        uploads_ = std::make_unique<sync::UploadService>(auth_.get(), &d_->db(), d_->dir());
        push_ = std::make_unique<sync::SyncPushService>(&d_->db(), auth_.get());
        engine_ = std::make_unique<SyncEngine>(auth_.get(), &d_->db(), uploads_.get(), d_->dir() + "/media", &timers_);
        push_->setChangeSink(engine_.get());
        engine_->pushPendingMetadata = [this] { return push_->pushPendingMetadata(); };
        engine_->pushVideoUnderNewId = [this](qint64 id) { return push_->pushVideoUnderNewId(id); };
        QVERIFY(fake_.clearRequests());
    }
    void cleanup() {
        engine_.reset();
        push_.reset();
        uploads_.reset();
        auth_.reset();
        d_.reset();
        qunsetenv(config::serviceUrlVariable);
    }

    void filesThatCannotPlayAreNamed_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QByteArray whole = tinyMp4(4096);
        QTest::newRow("whole mp4") << whole << QString();
        QTest::newRow("zero bytes") << QByteArray() << QStringLiteral("ファイルが空です（0 バイト）");
        QTest::newRow("truncated mp4") << whole.left(2000) << QStringLiteral("ファイルが途中で切れています");
        QTest::newRow("mp4 without its movie box")
            << QByteArray(whole).replace(20, 4, "free") << QStringLiteral("ファイルが途中で切れています");
        // An older QuickTime file: no file type box, the movie box first.
        const QByteArray quickTime = whole.mid(16);
        QTest::newRow("QuickTime without a file type box") << quickTime << QString();
        QTest::newRow("QuickTime cut short") << quickTime.left(1000) << QStringLiteral("ファイルが途中で切れています");
        QByteArray m2ts(192 * 4, '\0');
        for (int i = 0; i < 4; ++i)
            m2ts[i * 192 + 4] = 0x47;
        QTest::newRow("transport stream with time stamps") << m2ts << QString();
        QTest::newRow("a text file") << QByteArray("not a video at all\n").repeated(50)
                                     << QStringLiteral("動画や音声のファイルではありません");
        QTest::newRow("random bytes") << patterned(5000) << QStringLiteral("動画や音声のファイルではありません");
        // EBML header (4 bytes of content), then a segment announced 1000 bytes long.
        QByteArray announced = QByteArray::fromHex("1a45dfa3") + char(0x84) + QByteArray("webm") +
                               QByteArray::fromHex("18538067") + QByteArray::fromHex("43e8");
        QTest::newRow("matroska cut short") << announced + QByteArray(500, 'm') << QStringLiteral("ファイルが途中で切れています");
        QTest::newRow("matroska whole") << announced + QByteArray(1000, 'm') << QString();
    }
    void filesThatCannotPlayAreNamed() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QCOMPARE(sync::unplayableReason(writeFile("f.mp4", bytes)), reason);
    }

    // Twenty-five videos that cannot be sent (empty, cut short, not video,
    // refused by the service) and two good ones: the good ones go at the
    // first tick, and the bad ones do not take the places of the next.
    void badVideosNeverHoldBackGoodOnes() {
        for (int i = 0; i < 10; ++i)
            insertVideo(QStringLiteral("empty%1").arg(i), writeFile(QStringLiteral("e%1.mp4").arg(i), {}));
        for (int i = 0; i < 10; ++i)
            insertVideo(QStringLiteral("junk%1").arg(i), writeFile(QStringLiteral("j%1.mp4").arg(i), patterned(3000, i)));
        for (int i = 0; i < 5; ++i)
            insertVideo(QStringLiteral("cut%1").arg(i), writeFile(QStringLiteral("c%1.mp4").arg(i), tinyMp4(8000).left(4000)));
        const qint64 good1 = insertVideo("good1", writeFile("g1.mp4", tinyMp4(9000, 'a')));
        const qint64 good2 = insertVideo("good2", writeFile("g2.mp4", tinyMp4(9001, 'b')));
        LogCapture log;
        QVERIFY(wait(engine_->start()));
        // Only the good ones were signed and sent.
        QCOMPARE(requestsFor("/api/uploads/sign"), 2);
        QCOMPARE(d_->value("SELECT sync_state FROM videos WHERE id = ?", {good1}).toString(), QStringLiteral("syncing"));
        QCOMPARE(d_->value("SELECT sync_state FROM videos WHERE id = ?", {good2}).toString(), QStringLiteral("syncing"));
        QCOMPARE(engine_->uploadTroubles().size(), 25);
        QCOMPARE(engine_->transferTrouble(1), QStringLiteral("ファイルが空です（0 バイト）"));
        // The next ticks do not look at them again while they wait.
        const QString good3Path = writeFile("g3.mp4", tinyMp4(9002, 'c'));
        const qint64 good3 = insertVideo("good3", good3Path);
        QVERIFY(fake_.clearRequests());
        log.clear();
        advance(8000);
        QCOMPARE(requestsFor("/api/uploads/sign"), 1);
        QCOMPARE(d_->value("SELECT sync_state FROM videos WHERE id = ?", {good3}).toString(), QStringLiteral("syncing"));
        QVERIFY(log.linesStartingWith(QStringLiteral("[SyncEngine] upload skipped")).isEmpty());
    }

    // Twelve cloud videos whose file the service lacks (a 404) before one
    // that it has: the good one arrives within two ticks, and each missing
    // one is asked for once.
    void missingCloudFilesNeverHoldBackGoodOnes() {
        QList<std::pair<QString, std::optional<QByteArray>>> cloud;
        for (int i = 0; i < 12; ++i)
            cloud.append({QStringLiteral("gone%1").arg(i, 2, 10, QLatin1Char('0')), std::nullopt});
        const QByteArray file = tinyMp4(20000, 'g');
        cloud.append({QStringLiteral("present"), file});
        seedCloudVideos(cloud);
        for (const auto& [id, bytes] : cloud)
            insertVideo(id, QVariant(), id, QStringLiteral("synced"));
        QVERIFY(wait(engine_->start()));
        advance(8000);
        QCOMPARE(readAll(mediaFile("present")), file);
        for (int i = 0; i < 12; ++i)
            QCOMPARE(requestsFor(QStringLiteral("/api/videos/gone%1/url").arg(i, 2, 10, QLatin1Char('0'))), 1);
        QCOMPARE(engine_->downloadTroubles().size(), 12);
        QVERIFY(!engine_->transferTrouble(1).isEmpty());
    }

    // A 200 with an empty body, or with fewer bytes than announced, is a
    // failed download: no cloud_<id>.mp4 is left.
    void emptyOrShortDownloadsLeaveNoFile_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::newRow("empty body") << QJsonObject{{"status", 200}, {"body", ""}, {"contentType", "video/mp4"}};
        QTest::newRow("empty body, no length")
            << QJsonObject{{"status", 200}, {"body", ""}, {"declareLength", false}, {"contentType", "video/mp4"}};
        QTest::newRow("short body") << QJsonObject{{"status", 200}, {"bodySize", 1000}, {"declaredLength", 5000}};
    }
    void emptyOrShortDownloadsLeaveNoFile() {
        QFETCH(QJsonObject, fault);
        seedCloudVideos({{QStringLiteral("cv1"), tinyMp4(5000)}});
        const qint64 id = insertVideo("cloud", QVariant(), "cv1", "synced");
        fault.insert("path", "/storage/videos/cv1");
        fault.insert("method", "GET");
        QVERIFY(fake_.addFault(fault));
        QVERIFY(!wait(uploads_->downloadToLocal("cv1", id)));
        QVERIFY(!QFile::exists(mediaFile("cv1")));
        QVERIFY(d_->value("SELECT file_path FROM videos WHERE id = ?", {id}).isNull());
    }

    // A download cut off half-way goes on from its part file with a Range
    // when the storage answers 206, and starts over when it answers 200.
    void aStoppedDownloadResumes_data() {
        QTest::addColumn<bool>("ranges");
        QTest::newRow("206: the rest") << true;
        QTest::newRow("200: from the start") << false;
    }
    void aStoppedDownloadResumes() {
        QFETCH(bool, ranges);
        QVERIFY(fake_.setBehaviour({{"byteRanges", ranges}}));
        const QByteArray file = tinyMp4(3 * 1024 * 1024, 'r') + patterned(1000);
        seedCloudVideos({{QStringLiteral("cv2"), file}});
        const qint64 id = insertVideo("cloud", QVariant(), "cv2", "synced");
        QVERIFY(fake_.addFault({{"path", "/storage/videos/cv2"},
                                {"method", "GET"},
                                {"times", 1},
                                {"contentType", "application/octet-stream"},
                                {"bodyBase64", QString::fromLatin1(file.left(1'000'000).toBase64())},
                                {"declaredLength", double(file.size())}}));
        QVERIFY(!wait(uploads_->downloadToLocal("cv2", id)));
        QCOMPARE(QFileInfo(mediaFile("cv2") + ".part").size(), qint64(1'000'000));
        QVERIFY(fake_.clearRequests());
        QVERIFY(wait(uploads_->downloadToLocal("cv2", id)));
        QCOMPARE(readAll(mediaFile("cv2")), file);
        QVERIFY(!QFile::exists(mediaFile("cv2") + ".part"));
        const QList<QJsonObject> gets = fake_.requestsTo("/storage/videos/cv2");
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets[0].value("headers").toObject().value("range").toString(), QStringLiteral("bytes=1000000-"));
    }

    // A large video on a slow link: 2 GB at 1 MB/s outlasted the former
    // 1800 s limit (by 2048 s to 1800 s); here scaled down 512 times, 4 MB at
    // 1 MB/s against what would be a 3.5 s limit, with the default limits.
    void aLargeVideoArrivesOnASlowLink() {
        QVERIFY(fake_.setBehaviour({{"throttleBytesPerSecond", 1024 * 1024}}));
        const QByteArray file = tinyMp4(4 * 1024 * 1024, 'l');
        seedCloudVideos({{QStringLiteral("big"), file}});
        const qint64 id = insertVideo("big", QVariant(), "big", "synced");
        QElapsedTimer took;
        took.start();
        QVERIFY(wait(uploads_->downloadToLocal("big", id)));
        QVERIFY2(took.elapsed() > 1800'000 / 512, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(readAll(mediaFile("big")), file);
    }

    // A 4.6 MB snapshot on a slow link: at 20 KB/s it took 235 s against the
    // former 120 s limit; here the rate is scaled up 16 times (320 KB/s, 15 s
    // against what would be a 7.5 s limit), the size kept.
    void aLargeSnapshotArrivesOnASlowLink() {
        QJsonArray videos;
        int i = 0;
        QByteArray body;
        while (true) {
            videos.append(QJsonObject{{"id", QStringLiteral("v-%1").arg(i, 6, 10, QLatin1Char('0'))},
                                      {"title", QStringLiteral("レッスン %1 ").arg(i) + QString(60, QLatin1Char('x'))},
                                      {"status", "ready"},
                                      {"kind", "local"},
                                      {"durationMs", 60000 + i}});
            ++i;
            if (i % 1000 == 0) {
                body = QJsonDocument(QJsonObject{{"videos", videos}}).toJson(QJsonDocument::Compact);
                if (body.size() >= 4'600'000) break;
            }
        }
        QVERIFY(fake_.addFault({{"path", "/api/sync/snapshot"},
                                {"method", "GET"},
                                {"bodyBase64", QString::fromLatin1(body.toBase64())},
                                {"dripBytes", 32 * 1024},
                                {"dripIntervalMs", 100}}));
        QElapsedTimer took;
        took.start();
        wait(engine_->pullSnapshot());
        QVERIFY2(took.elapsed() > 120'000 / 16, qPrintable(QString::number(took.elapsed())));
        QVERIFY(engine_->snapshotApplied());
        QCOMPARE(d_->count("SELECT COUNT(*) FROM videos WHERE cloud_video_id LIKE 'v-%'"), qint64(videos.size()));
    }

    void lastModifiedWithinTheSecondOfTheReplyIsNoValidator_data() {
        QTest::addColumn<QString>("lastModified");
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("strong");
        QTest::newRow("same second") << "Tue, 15 Dec 2026 10:00:05 GMT" << "Tue, 15 Dec 2026 10:00:05 GMT" << false;
        QTest::newRow("a second before") << "Tue, 15 Dec 2026 10:00:04 GMT" << "Tue, 15 Dec 2026 10:00:05 GMT" << true;
        QTest::newRow("after the date") << "Tue, 15 Dec 2026 10:00:09 GMT" << "Tue, 15 Dec 2026 10:00:05 GMT" << false;
        QTest::newRow("no date") << "Tue, 15 Dec 2026 10:00:05 GMT" << "" << true;
    }
    void lastModifiedWithinTheSecondOfTheReplyIsNoValidator() {
        QFETCH(QString, lastModified);
        QFETCH(QString, date);
        QFETCH(bool, strong);
        QCOMPARE(sync::isStrongValidator(lastModified, date), strong);
    }

    // A service whose Last-Modified is the whole second of its last change:
    // a change right after a pull, likely in the same second, is not missed.
    void aChangeInTheSecondOfThePullIsFetched() {
        QVERIFY(fake_.setBehaviour({{"wholeSecondDates", true}}));
        auto announce = [this](const QString& id) {
            return wait(engine_->pushChange(QJsonObject{{"type", "video.meta_upsert"},
                                                        {"id", id},
                                                        {"payload", QJsonObject{{"title", id}, {"kind", "local"}}}}));
        };
        QVERIFY(announce("vq"));
        wait(engine_->pullSnapshot());
        QCOMPARE(d_->count("SELECT COUNT(*) FROM videos WHERE cloud_video_id = 'vq'"), 1);
        QVERIFY(announce("vr"));
        wait(engine_->pullSnapshot());
        QCOMPARE(d_->count("SELECT COUNT(*) FROM videos WHERE cloud_video_id = 'vr'"), 1);
        QVERIFY(fake_.setBehaviour({{"wholeSecondDates", false}}));
    }

    // A 2xx snapshot that is no JSON object is logged each time and waits
    // like a failed pull.
    void aSnapshotThatIsNoObjectIsLoggedAndWaits() {
        QVERIFY(fake_.addFault({{"path", "/api/sync/snapshot"}, {"body", "[1, 2]"}}));
        qint64 now = 0;
        engine_->setClock([&now] { return now; });
        LogCapture log;
        wait(engine_->pullSnapshot());
        wait(engine_->pullSnapshot()); // the first retry goes at once
        QCOMPARE(log.linesStartingWith(QStringLiteral("[SyncEngine] snapshot is not a JSON object")).size(), 2);
        QCOMPARE(requestsFor("/api/sync/snapshot"), 2);
        wait(engine_->pullSnapshot()); // the second waits a minute
        QCOMPARE(requestsFor("/api/sync/snapshot"), 2);
        now += SyncEngine::kFailedPullRetryMs;
        wait(engine_->pullSnapshot());
        QCOMPARE(requestsFor("/api/sync/snapshot"), 3);
        QVERIFY(!engine_->snapshotApplied());
    }

    // Part files of downloads whose video is gone go at start; the part of
    // a video still waiting for its file stays.
    void orphanPartFilesAreRemovedAtStart() {
        insertVideo("waiting", QVariant(), "keep", "synced");
        for (const char* id : {"keep", "gone"}) {
            QFile part(mediaFile(QLatin1String(id)) + ".part");
            QVERIFY(part.open(QIODevice::WriteOnly));
            part.write("partial");
        }
        QVERIFY(fake_.addFault({{"path", "/api/videos/keep/url"}, {"status", 503}, {"body", "{}"}}));
        QVERIFY(wait(engine_->start()));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(mediaFile("gone") + ".part"), 10000);
        QVERIFY(QFile::exists(mediaFile("keep") + ".part"));
    }

    // The service gives the upload an id of its own: the row takes it, the
    // video's metadata and membership go out under it, and the announced id
    // is deleted in the cloud, so the account holds one video, in its playlist.
    void theServicesOwnVideoIdTakesTheRecordsAlong() {
        QVERIFY(fake_.setBehaviour({{"ownVideoIds", true}}));
        const qint64 profile = d_->value("SELECT id FROM profiles ORDER BY id LIMIT 1").toLongLong();
        QVERIFY(profile > 0);
        d_->exec("INSERT INTO playlists (profile_id, name, color, cloud_playlist_id) VALUES (?, 'レッスン', 0, 'pl-1')", {profile});
        const qint64 playlist = d_->value("SELECT id FROM playlists WHERE cloud_playlist_id = 'pl-1'").toLongLong();
        const qint64 video = insertVideo("lesson", writeFile("lesson.mp4", tinyMp4(50000)));
        d_->exec("INSERT INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (?, ?, 0)", {playlist, video});
        QVERIFY(wait(engine_->start()));
        advance(8000); // the announced id's deletion goes with the next tick
        const QString serviceId = d_->value("SELECT cloud_video_id FROM videos WHERE id = ?", {video}).toString();
        const QJsonObject library = fake_.state().value("libraries").toObject().value(userUid_).toObject();
        const QJsonObject videos = library.value("videos").toObject();
        QStringList ids = videos.keys();
        QCOMPARE(ids, QStringList{serviceId});
        QCOMPARE(videos.value(serviceId).toObject().value("title").toString(), QStringLiteral("lesson"));
        QVERIFY(library.value("playlistVideos").toObject().contains("pl-1:" + serviceId));
        QCOMPARE(d_->count("SELECT COUNT(*) FROM pending_sync_deletions"), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestSyncFiles)
#include "tst_sync_files.moc"

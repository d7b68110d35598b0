// Two fresh devices of one family, each with its own database and engine,
// against one stand-in service, through the engines' own tick order: the
// seed profile "みんな" and its "未分類" stay as a fresh database has them.

#include "sync_devices.h"

#include <QtTest>

using namespace tavlo;
using tavlo::testing::Device;
using tavlo::testing::SyncWorld;
using tavlo::testing::settle;

class TestTwoDevices : public QObject {
    Q_OBJECT

    std::unique_ptr<SyncWorld> world_;
    int accounts_ = 0;

    QString newEmail() { return QStringLiteral("family%1@tavlo.test").arg(++accounts_); }

private slots:
    void initTestCase() {
        world_ = std::make_unique<SyncWorld>();
        QVERIFY(world_->start());
    }
    void cleanupTestCase() { world_.reset(); }

    void aPlaylistOfOneDeviceReachesTheCloud() {
        Device a(QStringLiteral("A"));
        QVERIFY(a.start());
        QVERIFY(a.registerAccount(newEmail()));
        const qint64 lesson = a.createPlaylist(QStringLiteral("発表会"));
        QVERIFY(lesson);
        QVERIFY(a.addFiles(lesson, {a.writeFile("turn.mp4", testing::tinyMp4Of(QByteArray(40000, 't'))),
                                    a.writeFile("jump.mp4", testing::tinyMp4Of(QByteArray(50000, 'j')))}));
        QVERIFY(a.settlePushes());
        // Two ticks: a service that gives an upload an id of its own has the
        // announced one (and its memberships) deleted at the second.
        QVERIFY(a.tick());
        QVERIFY(a.settlePushes());
        QVERIFY(a.tick());
        QCOMPARE(a.libraryLines(), QStringList({"みんな/未分類/", "みんな/発表会/turn", "みんな/発表会/jump"}));
        QCOMPARE(world_->cloudNames(a.userUid(), "profiles"), QStringList({"みんな"}));
        QCOMPARE(world_->cloudNames(a.userUid(), "playlists"), QStringList({"未分類", "発表会"}));
        QCOMPARE(world_->cloudLibrary(a.userUid()).value("playlistVideos").toObject().size(), 2);
    }

    /// A and B tick in turn, `rounds` ticks each.
    static bool tickInTurn(Device& a, Device& b, int rounds = 2) {
        for (int i = 0; i < rounds; ++i) {
            if (!a.settlePushes() || !a.tick() || !a.settlePushes()) return false;
            if (!b.settlePushes() || !b.tick() || !b.settlePushes()) return false;
        }
        return true;
    }
    /// The account's cloud videos by content hash (every hash once when no
    /// video is twice in the cloud).
    QStringList cloudHashes(const QString& userUid) {
        QStringList hashes;
        const QJsonObject videos = world_->cloudLibrary(userUid).value("videos").toObject();
        for (auto it = videos.constBegin(); it != videos.constEnd(); ++it)
            hashes << it.value().toObject().value("contentHash").toString();
        hashes.sort();
        return hashes;
    }
    /// Every membership of the account's cloud as "playlist name/video title",
    /// sorted; one whose playlist or video the cloud lacks shows "?".
    QStringList cloudMemberships(const QString& userUid) {
        const QJsonObject library = world_->cloudLibrary(userUid);
        const QJsonObject playlists = library.value("playlists").toObject();
        const QJsonObject videos = library.value("videos").toObject();
        QStringList out;
        const QJsonObject memberships = library.value("playlistVideos").toObject();
        for (auto it = memberships.constBegin(); it != memberships.constEnd(); ++it) {
            const QJsonObject m = it.value().toObject();
            const QJsonValue pl = playlists.value(m.value("playlistId").toString());
            const QJsonValue v = videos.value(m.value("videoId").toString());
            out << (pl.isObject() ? pl.toObject().value("name").toString() : "?") + "/" +
                       (v.isObject() ? v.toObject().value("title").toString() : "?");
        }
        out.sort();
        return out;
    }

    void aSecondDeviceAdoptsTheAccountsLibrary_data() {
        QTest::addColumn<bool>("sameFileOnB");
        QTest::newRow("B as fresh") << false;
        QTest::newRow("the same file added on B first") << true;
    }
    void aSecondDeviceAdoptsTheAccountsLibrary() {
        QFETCH(bool, sameFileOnB);
        const QString email = newEmail();
        const QByteArray turn = testing::tinyMp4Of(QByteArray(40000, 't'));
        Device a(QStringLiteral("A"));
        QVERIFY(a.start());
        QVERIFY(a.registerAccount(email));
        const qint64 lesson = a.createPlaylist(QStringLiteral("発表会"));
        QVERIFY(a.addFiles(lesson, {a.writeFile("turn.mp4", turn), a.writeFile("jump.mp4", testing::tinyMp4Of(QByteArray(50000, 'j')))}));
        QVERIFY(a.settlePushes());
        QVERIFY(a.tick());
        // The family gives its profile a colour of its own before B comes.
        const qint64 colour = 0xff2a9d8f;
        a.exec("UPDATE profiles SET color = ?", {colour});
        const auto profiles = db::await(a.database->run([](db::SqlConnection& c) { return c.select<db::Profile>(); }));
        QCOMPARE(profiles.size(), 1);
        QVERIFY(settle(a.push->pushProfileUpsert(profiles.first())));

        Device b(QStringLiteral("B"));
        QVERIFY(b.start()); // a fresh device: an anonymous session first
        QStringList expected{"みんな/未分類/", "みんな/発表会/turn", "みんな/発表会/jump"};
        if (sameFileOnB) {
            const qint64 own = b.createPlaylist(QStringLiteral("自主練"));
            QVERIFY(b.addFiles(own, {b.writeFile("turn.mp4", turn)}));
            expected.insert(1, "みんな/自主練/turn");
        }
        QVERIFY(b.settlePushes());
        QVERIFY(b.signIn(email));
        QCOMPARE(b.userUid(), a.userUid());
        const qsizetype changesBefore = world_->fake.state().value("changes").toArray().size();
        QVERIFY(tickInTurn(b, a));
        // B sent only what the cloud lacked: no profile, and no playlist but its own.
        QStringList sentByB;
        const QJsonArray changes = world_->fake.state().value("changes").toArray();
        for (qsizetype i = changesBefore; i < changes.size(); ++i) {
            const QJsonObject c = changes.at(i).toObject();
            if (c.value("deviceUid").toString() == b.session->state()->deviceUid) sentByB << c.value("type").toString();
        }
        QCOMPARE(sentByB.count("profile.upsert"), 0);
        QCOMPARE(sentByB.count("playlist.upsert"), sameFileOnB ? 1 : 0);

        // Playlists of one sort order show in the order each device stored them.
        expected.sort();
        for (Device* d : {&a, &b}) {
            QStringList lines = d->libraryLines();
            lines.sort();
            QCOMPARE(lines, expected);
            QCOMPARE(d->count("SELECT COUNT(*) FROM profiles"), 1);
            QCOMPARE(d->value("SELECT color FROM profiles").toLongLong(), colour);
            QCOMPARE(d->count("SELECT COUNT(*) FROM videos WHERE title = 'turn'"), 1);
        }
        QCOMPARE(world_->cloudNames(a.userUid(), "profiles"), QStringList({"みんな"}));
        // B never announced its own seed records under ids of its own: the
        // cloud had nothing to delete.
        const QJsonObject deletions = world_->cloudLibrary(a.userUid()).value("deletions").toObject();
        QVERIFY(deletions.value("profiles").toObject().isEmpty());
        QVERIFY(deletions.value("playlists").toObject().isEmpty());
        QStringList playlists{"未分類", "発表会"};
        if (sameFileOnB) playlists << "自主練";
        playlists.sort();
        QCOMPARE(world_->cloudNames(a.userUid(), "playlists"), playlists);
        QStringList memberships{"発表会/jump", "発表会/turn"};
        if (sameFileOnB) memberships << "自主練/turn";
        memberships.sort();
        QCOMPARE(cloudMemberships(a.userUid()), memberships);
        QCOMPARE(cloudHashes(a.userUid()).size(), 2);
        QCOMPARE(cloudHashes(a.userUid()).removeDuplicates(), 0);
    }

    // Both devices know the account; each adds the same lesson before either
    // has synced it. Or so while file sync is off on both, which leaves two
    // cloud records without a file; then A turns file sync on, and in that
    // tick it merges the two and uploads its file, which the service may
    // file under either record. Either way the lesson ends in both
    // playlists on both devices and once in the cloud.
    void theSameLessonAddedOnBothEndsAsOneVideo_data() {
        QTest::addColumn<bool>("fileSyncOffAtFirst");
        QTest::newRow("file sync on") << false;
        QTest::newRow("its file arrives later") << true;
    }
    void theSameLessonAddedOnBothEndsAsOneVideo() {
        QFETCH(bool, fileSyncOffAtFirst);
        const QString email = newEmail();
        const QByteArray lessonBytes = testing::tinyMp4Of(QByteArray(fileSyncOffAtFirst ? 50000 : 60000, 'L'));
        Device a(QStringLiteral("A"));
        Device b(QStringLiteral("B"));
        QVERIFY(a.start());
        QVERIFY(a.registerAccount(email));
        QVERIFY(a.tick());
        QVERIFY(b.start());
        QVERIFY(b.signIn(email));
        QVERIFY(tickInTurn(b, a, 1));
        const QString fileSync = QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('video_file_sync', ?)");
        if (fileSyncOffAtFirst) {
            a.exec(fileSync, {QStringLiteral("false")});
            b.exec(fileSync, {QStringLiteral("false")});
        }
        QVERIFY(a.addFiles(a.createPlaylist(QStringLiteral("月曜")), {a.writeFile("lesson.mp4", lessonBytes)}));
        QVERIFY(b.addFiles(b.createPlaylist(QStringLiteral("木曜")), {b.writeFile("lesson.mp4", lessonBytes)}));
        if (fileSyncOffAtFirst) {
            QVERIFY(a.settlePushes() && a.tick());
            QVERIFY(b.settlePushes() && b.tick());
            QCOMPARE(world_->cloudLibrary(a.userUid()).value("videos").toObject().size(), 2);
            a.exec(fileSync, {QStringLiteral("true")});
        }
        QVERIFY(tickInTurn(a, b, fileSyncOffAtFirst ? 4 : 3));

        QStringList expected{"みんな/未分類/", "みんな/木曜/lesson", "みんな/月曜/lesson"};
        expected.sort();
        for (Device* d : {&a, &b}) {
            QStringList lines = d->libraryLines();
            lines.sort();
            QCOMPARE(lines, expected);
            QCOMPARE(d->count("SELECT COUNT(*) FROM videos"), 1);
        }
        // One cloud id on both, and the cloud holds that one video only.
        const QString id = a.value("SELECT cloud_video_id FROM videos").toString();
        QCOMPARE(b.value("SELECT cloud_video_id FROM videos").toString(), id);
        const QJsonObject videos = world_->cloudLibrary(a.userUid()).value("videos").toObject();
        QCOMPARE(videos.keys(), QStringList{id});
        QStringList memberships{"月曜/lesson", "木曜/lesson"};
        memberships.sort();
        QCOMPARE(cloudMemberships(a.userUid()), memberships);
        if (fileSyncOffAtFirst) {
            QCOMPARE(videos.value(id).toObject().value("status").toString(), QStringLiteral("ready"));
        } else {
            QCOMPARE(a.count("SELECT COUNT(*) FROM pending_sync_deletions"), 0);
            QCOMPARE(b.count("SELECT COUNT(*) FROM pending_sync_deletions"), 0);
        }
    }

    void removedAndPutBackBeforeTheNextTickStays_data() {
        QTest::addColumn<bool>("viaAnotherPlaylist");
        QTest::newRow("removed and put back") << false;
        QTest::newRow("moved away and back") << true;
    }
    void removedAndPutBackBeforeTheNextTickStays() {
        QFETCH(bool, viaAnotherPlaylist);
        const QString email = newEmail();
        Device a(QStringLiteral("A"));
        Device b(QStringLiteral("B"));
        QVERIFY(a.start());
        QVERIFY(a.registerAccount(email));
        const qint64 lesson = a.createPlaylist(QStringLiteral("発表会"));
        const qint64 other = a.createPlaylist(QStringLiteral("基礎"));
        QVERIFY(a.addFiles(lesson, {a.writeFile("turn.mp4", testing::tinyMp4Of(QByteArray(40000, 't')))}));
        QVERIFY(a.settlePushes());
        QVERIFY(a.tick());
        QVERIFY(b.start());
        QVERIFY(b.signIn(email));
        QVERIFY(tickInTurn(b, a));
        QStringList expected{"みんな/未分類/", "みんな/基礎/", "みんな/発表会/turn"};
        expected.sort();
        QStringList seen = b.libraryLines();
        seen.sort();
        QCOMPARE(seen, expected);

        const qint64 turn = a.videoId("turn");
        if (viaAnotherPlaylist) {
            QVERIFY(settle(a.library->moveVideoToPlaylist(lesson, other, turn)));
            QVERIFY(settle(a.library->moveVideoToPlaylist(other, lesson, turn)));
        } else {
            // Out of the playlist (into "未分類") and back in.
            QVERIFY(settle(a.library->removeVideoFromPlaylist(lesson, turn)));
            QVERIFY(settle(a.library->moveVideoToPlaylist(a.playlistId("未分類"), lesson, turn)));
        }
        auto sorted = [](QStringList lines) {
            lines.sort();
            return lines;
        };
        QCOMPARE(sorted(a.libraryLines()), expected);
        QVERIFY(tickInTurn(a, b));
        QCOMPARE(sorted(a.libraryLines()), expected);
        QCOMPARE(sorted(b.libraryLines()), expected);
        QCOMPARE(cloudMemberships(a.userUid()), QStringList({"発表会/turn"}));
    }

    void aTeachersShareReachesTheOtherDevice() {
        const QString email = newEmail();
        Device a(QStringLiteral("A"));
        Device b(QStringLiteral("B"));
        QVERIFY(a.start());
        QVERIFY(a.registerAccount(email));
        QVERIFY(a.addFiles(a.createPlaylist(QStringLiteral("発表会")), {a.writeFile("turn.mp4", testing::tinyMp4Of(QByteArray(40000, 't')))}));
        QVERIFY(a.settlePushes());
        QVERIFY(a.tick());
        QVERIFY(b.start());
        QVERIFY(b.signIn(email));
        QVERIFY(tickInTurn(b, a));
        const QString hash = a.value("SELECT content_hash FROM videos WHERE title = 'turn'").toString();
        QVERIFY(!hash.isEmpty());
        // The teacher shares the lesson the family has already, and a new one.
        const QJsonObject manifest{
            {"profileName", "先生"},
            {"playlists", QJsonArray{QJsonObject{
                              {"name", "振付"},
                              {"videos", QJsonArray{QJsonObject{{"title", "ターン"}, {"kind", "local"}, {"contentHash", hash}},
                                                    QJsonObject{{"title", "new step"},
                                                                {"kind", "youtube_embed"},
                                                                {"youtubeId", "dQw4w9WgXcQ"}}}}}}}};
        QVERIFY(world_->fake.setState({{"shares", QJsonObject{{"lesson42", QJsonObject{{"manifest", manifest}}}}}}));
        QVERIFY(a.importShare("lesson42"));
        QCOMPARE(a.count("SELECT COUNT(*) FROM videos"), 2); // the shared copy of "turn" is the family's own
        QVERIFY(tickInTurn(a, b));

        QStringList expected{"みんな/未分類/", "みんな/発表会/turn", "先生/未分類/", "先生/振付/turn", "先生/振付/new step"};
        expected.sort();
        for (Device* d : {&a, &b}) {
            QStringList lines = d->libraryLines();
            lines.sort();
            QCOMPARE(lines, expected);
            QCOMPARE(d->count("SELECT COUNT(*) FROM videos"), 2);
        }
        QCOMPARE(cloudHashes(a.userUid()).size(), 2);
        // Settled: further pulls announce nothing again.
        const int changes = int(world_->fake.state().value("changes").toArray().size());
        QVERIFY(tickInTurn(a, b));
        QCOMPARE(int(world_->fake.state().value("changes").toArray().size()), changes);
    }
};

QTEST_GUILESS_MAIN(TestTwoDevices)
#include "tst_two_devices.moc"

// Edits of one video made through the program's own controllers on two
// fresh devices of one family, against one stand-in service, through the
// engines' own tick order:
// - what is done to a video before its first tick (when it has no cloud id
//   yet and nothing of it can be sent) reaches the other device once the
//   tick announces the video, also when the service refuses that push once;
// - the player settings of one video changed on both devices end the same
//   on both, each setting with the value of its latest change, also when the
//   older change reaches the service after the newer one.

#include "convergence_run.h"

#include <QtTest>

using namespace tavlo;
using tavlo::testing::Device;
using tavlo::testing::settle;
using tavlo::testing::SyncWorld;
using tavlo::testing::converge::Hands;

namespace {

constexpr int kWaitMs = 30000;

/// One video as a device shows it: title, favourite, its player settings and
/// its notes.
const char* kVideoLine =
    "SELECT v.title || '|fav ' || v.is_favorite || '|mirror ' || s.mirrored || '|rot ' || s.rotation || '|ab ' || "
    "COALESCE(s.ab_start_ms, '-') || '~' || COALESCE(s.ab_end_ms, '-') || '|metronome ' || s.metronome_enabled || ' ' || "
    "s.metronome_bpm || '|' || COALESCE((SELECT group_concat(n.position_ms || ' ' || n.body, '; ') FROM "
    "(SELECT * FROM video_notes WHERE video_id = v.id ORDER BY position_ms) n), '') "
    "FROM videos v LEFT JOIN video_states s ON s.video_id = v.id WHERE v.content_hash = ?";

} // namespace

class TestSyncEdits : public QObject {
    Q_OBJECT

    std::unique_ptr<SyncWorld> world_;
    QString nowhere_;

    void goOffline() { qputenv(config::serviceUrlVariable, nowhere_.toUtf8()); }
    void goOnline() { qputenv(config::serviceUrlVariable, world_->fake.baseUrl().toUtf8()); }

    static QString newEmail() { return QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("@tavlo.test"); }
    static qint64 waitingOn(Device& d) { return d.count(QStringLiteral("SELECT COUNT(*) FROM pending_sync_changes")); }
    static QString videoLine(Device& d, const QString& hash) { return d.value(QLatin1String(kVideoLine), {hash}).toString(); }

    /// Device `a` signed in to a new account and past its first tick; `b`
    /// signed in to it too and past its first tick (it adopts the account's
    /// library and sends none of its own seed rows first).
    bool signedIn(Device& a, Device& b) {
        const QString email = newEmail();
        if (!a.start() || !a.registerAccount(email) || !a.tick()) return false;
        if (!b.start() || !b.signIn(email)) return false;
        b.exec(QStringLiteral("INSERT INTO app_settings (key, value) VALUES (?, 'true')"),
               {QStringLiteral("sync.initial_pushed.") + b.userUid()});
        return b.tick();
    }
    /// A new file taken into `a`'s uncategorized playlist; its content hash.
    static QString addVideo(Device& a, const QString& name) {
        const QString path =
            a.writeFile(name + QStringLiteral(".mp3"), QByteArray(4096, 'v') + name.toUtf8() + a.userUid().toUtf8());
        if (!a.addFiles(a.count(QStringLiteral("SELECT id FROM playlists WHERE is_uncategorized = 1")), {path})) return {};
        return a.value(QStringLiteral("SELECT content_hash FROM videos ORDER BY id DESC LIMIT 1")).toString();
    }
    static qint64 videoOf(Device& d, const QString& hash) {
        return d.count(QStringLiteral("SELECT id FROM videos WHERE content_hash = ?"), {hash});
    }
    /// Opens the video on the device's player page; false when it did not open.
    static bool open(Hands& h, qint64 videoId) {
        settle(h.player->loadSession(QVariant(), videoId));
        return QTest::qWaitFor([&] { return h.player->state().video() && h.player->state().video()->id == videoId; }, kWaitMs);
    }
    static bool setAb(Hands& h, qint64 a, qint64 b) {
        h.engine->reach(a);
        if (!settle(h.player->markAbStart())) return false;
        h.engine->reach(b);
        return settle(h.player->markAbEnd());
    }
    /// A note saved on the notes panel at `positionMs`.
    static bool addNote(Hands& h, qint64 videoId, qint64 positionMs, const QString& body) {
        player::NotesPanelController& n = h.notes;
        n.setVideoId(videoId);
        if (!QTest::qWaitFor([&] { return !n.notes()->loading(); }, kWaitMs)) return false;
        n.setPositionMs(positionMs);
        n.openForm();
        n.setText(body);
        return settle(n.save());
    }
    /// The same lesson on `a` and `b`, each announced under an id of its
    /// own with neither having merged the other's yet; `beforeAnySync` runs
    /// on `b` before either synced. The two cloud ids (of a, of b); empty
    /// when a step failed.
    template <class Before> std::pair<QString, QString> announcedTwice(Device& a, Device& b, const QString& hash,
                                                                        Before beforeAnySync) {
        if (addVideo(b, QStringLiteral("lesson")) != hash || !beforeAnySync()) return {};
        if (!a.tick()) return {};
        if (!world_->fake.addFault({{"method", "GET"}, {"path", "/api/sync/snapshot"}, {"status", 500}, {"times", 1}})) return {};
        if (!b.tick()) return {};
        auto idOn = [&hash](Device& d) {
            return d.value(QStringLiteral("SELECT cloud_video_id FROM videos WHERE content_hash = ?"), {hash}).toString();
        };
        const QString onA = idOn(a), onB = idOn(b);
        if (onA.isEmpty() || onB.isEmpty() || onA == onB) return {};
        return {onA, onB};
    }
    /// The service holds one video, and it and both devices show `expected`
    /// of it (title, favourite, mirror) under that id, handed back in `kept`.
    void oneVideoEverywhere(Device& a, Device& b, const QString& hash, const QString& expected, QString& kept) {
        const QJsonObject library = world_->cloudLibrary(a.userUid());
        const QJsonObject videos = library.value("videos").toObject();
        QCOMPARE(videos.size(), 1);
        kept = videos.constBegin().key();
        const QJsonObject video = videos.constBegin().value().toObject();
        const QJsonObject state = library.value("videoStates").toObject().value(kept).toObject();
        QCOMPARE(QStringLiteral("%1|fav %2|mirror %3")
                     .arg(video.value("title").toString())
                     .arg(int(video.value("isFavorite").toBool()))
                     .arg(int(state.value("mirrored").toBool())),
                 expected);
        const QString line = QStringLiteral("SELECT v.title || '|fav ' || v.is_favorite || '|mirror ' || COALESCE(s.mirrored, 0) "
                                            "FROM videos v LEFT JOIN video_states s ON s.video_id = v.id WHERE v.content_hash = ?");
        for (Device* d : {&a, &b}) {
            QCOMPARE(d->count(QStringLiteral("SELECT COUNT(*) FROM videos WHERE content_hash = ?"), {hash}), qint64(1));
            QCOMPARE(d->value(QStringLiteral("SELECT cloud_video_id FROM videos WHERE content_hash = ?"), {hash}).toString(), kept);
            QCOMPARE(d->value(line, {hash}).toString(), expected);
        }
    }
    /// Runs `edit` on the player with `videoId` open, then waits for what it
    /// wrote and sent.
    template <class Edit> static bool onPlayer(Device& d, Hands& h, qint64 videoId, Edit edit) {
        if (!open(h, videoId) || !edit(*h.player)) return false;
        settle(d.database->run([](db::SqlConnection&) {}));
        return d.settlePushes();
    }

private slots:
    void initTestCase() {
        tavlo::db::pinLocalTimeZone();
        world_ = std::make_unique<SyncWorld>();
        QVERIFY(world_->start());
        QTcpServer closed; // a port nobody listens on once it is closed
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        nowhere_ = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    }
    void init() {
        goOnline();
        QVERIFY(world_->fake.clearFaults());
    }
    void cleanupTestCase() { world_.reset(); }

    void whatWasDoneBeforeTheFirstTickReachesTheOtherDevice_data() {
        QTest::addColumn<QString>("delivery");
        QTest::newRow("the service takes the announcement") << "accepted";
        QTest::newRow("the service refuses it once") << "refused once";
    }
    void whatWasDoneBeforeTheFirstTickReachesTheOtherDevice() {
        QFETCH(QString, delivery);
        Device a(QStringLiteral("A")), b(QStringLiteral("B"));
        QVERIFY(signedIn(a, b));
        Hands hands(a);
        QVERIFY(hands.loaded);

        // A new video, and everything a user does to it before the next tick.
        const QString hash = addVideo(a, QStringLiteral("lesson"));
        QVERIFY(!hash.isEmpty());
        const qint64 video = videoOf(a, hash);
        QVERIFY(settle(a.library->renameVideo(video, QStringLiteral("Turns"))));
        QVERIFY(onPlayer(a, hands, video, [](player::PlayerController& p) { return settle(p.toggleFavorite()); }));
        QVERIFY(onPlayer(a, hands, video, [](player::PlayerController& p) { return settle(p.toggleMirror()); }));
        QVERIFY(onPlayer(a, hands, video, [](player::PlayerController& p) { return settle(p.rotateQuarter()); }));
        QVERIFY(onPlayer(a, hands, video, [&](player::PlayerController&) { return setAb(hands, 2000, 5000); }));
        QVERIFY(onPlayer(a, hands, video, [](player::PlayerController& p) {
            return settle(p.setMetronomeEnabled(true)) && settle(p.setMetronomeBpm(90));
        }));
        QVERIFY(addNote(hands, video, 3000, QStringLiteral("右足から")));
        QVERIFY(a.settlePushes());
        const QString onA = videoLine(a, hash);
        QCOMPARE(onA, QStringLiteral("Turns|fav 1|mirror 1|rot 1|ab 2000~5000|metronome 1 90|3000 右足から"));
        QVERIFY2(a.value(QStringLiteral("SELECT cloud_video_id FROM videos WHERE id = ?"), {video}).isNull(),
                 "the video was announced before its first tick");

        if (delivery == QLatin1String("refused once"))
            QVERIFY(world_->fake.addFault({{"method", "POST"}, {"path", "/api/sync/changes"}, {"status", 503}, {"times", 1}}));
        QVERIFY(a.tick());
        if (delivery == QLatin1String("refused once")) {
            QVERIFY(waitingOn(a) > 0);
            QVERIFY(a.tick());
        }
        QCOMPARE(waitingOn(a), qint64(0));
        const QString cloudId = a.value(QStringLiteral("SELECT cloud_video_id FROM videos WHERE id = ?"), {video}).toString();
        const QJsonObject inCloud = world_->cloudLibrary(a.userUid()).value("videos").toObject().value(cloudId).toObject();
        QCOMPARE(inCloud.value("title").toString(), QStringLiteral("Turns"));
        QCOMPARE(inCloud.value("isFavorite").toBool(), true);
        QVERIFY(b.tick());
        QCOMPARE(videoLine(b, hash), QString(onA).replace(QStringLiteral("fav 1"), QStringLiteral("fav 0")));
        // A video new to a device comes without its favourite flag; the next
        // snapshot brings it.
        QVERIFY(a.createPlaylist(QStringLiteral("発表会")));
        QVERIFY(a.settlePushes());
        QVERIFY(b.tick());
        QCOMPARE(videoLine(b, hash), onA);
        QVERIFY(a.tick());
        QCOMPARE(videoLine(a, hash), onA);
    }

    // The same lesson added on both devices: two cloud records of one video,
    // of which the devices keep one. What was done to a copy (before either
    // synced, or to the copy whose record goes once both were announced)
    // stays on both devices and in the service.
    void whatWasDoneToEitherTwinStays_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("beforeAnySync");
        QTest::addColumn<QString>("expected");
        QTest::newRow("renamed before either synced") << "rename" << true << "Turns|fav 0|mirror 0";
        QTest::newRow("renamed, the copy that goes") << "rename" << false << "Turns|fav 0|mirror 0";
        QTest::newRow("made a favourite, the copy that goes") << "favourite" << false << "lesson|fav 1|mirror 0";
        QTest::newRow("mirrored, the copy that goes") << "mirror" << false << "lesson|fav 0|mirror 1";
    }
    void whatWasDoneToEitherTwinStays() {
        QFETCH(QString, edit);
        QFETCH(bool, beforeAnySync);
        QFETCH(QString, expected);
        Device a(QStringLiteral("A")), b(QStringLiteral("B"));
        QVERIFY(signedIn(a, b));
        const QString hash = addVideo(a, QStringLiteral("lesson"));
        QVERIFY(!hash.isEmpty());
        auto act = [&](Device& d) {
            const qint64 video = videoOf(d, hash);
            if (edit == QLatin1String("rename")) return settle(d.library->renameVideo(video, QStringLiteral("Turns"))) && d.settlePushes();
            Hands h(d);
            return h.loaded && onPlayer(d, h, video, [&](player::PlayerController& p) {
                       return settle(edit == QLatin1String("mirror") ? p.toggleMirror() : p.toggleFavorite());
                   });
        };
        // Both copies announced, neither device has merged the other's yet.
        const auto [idOnA, idOnB] = announcedTwice(a, b, hash, [&] { return !beforeAnySync || act(b); });
        QVERIFY(!idOnA.isEmpty());
        if (!beforeAnySync) QVERIFY(act(idOnA > idOnB ? a : b));
        for (int round = 0; round < 3; ++round) {
            QVERIFY(a.tick());
            QVERIFY(b.tick());
        }
        QString kept;
        oneVideoEverywhere(a, b, hash, expected, kept);
    }

    // The same lesson on both devices, made a favourite (or mirrored) on B
    // before B's first tick with it, so that nothing could be sent then. B
    // announces its copy with it; its file stays on B (file sync off), so
    // A's copy, whose file the service gets, is kept and B takes it over:
    // what B did before goes again under A's id with the time it was done.
    void whatWasDoneBeforeTheFirstTickStaysWhenTheCopyGoes_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("made a favourite") << "favourite" << "lesson|fav 1|mirror 0";
        QTest::newRow("mirrored") << "mirror" << "lesson|fav 0|mirror 1";
    }
    void whatWasDoneBeforeTheFirstTickStaysWhenTheCopyGoes() {
        QFETCH(QString, edit);
        QFETCH(QString, expected);
        Device a(QStringLiteral("A")), b(QStringLiteral("B"));
        QVERIFY(signedIn(a, b));
        b.exec(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('video_file_sync', 'false')"));
        const QByteArray lesson = testing::tinyMp4Of(QByteArray(40000, 'L'));
        for (Device* d : {&a, &b})
            QVERIFY(d->addFiles(d->count(QStringLiteral("SELECT id FROM playlists WHERE is_uncategorized = 1")),
                                {d->writeFile(QStringLiteral("lesson.mp4"), lesson)}));
        const QString hash = a.value(QStringLiteral("SELECT content_hash FROM videos")).toString();
        QVERIFY(!hash.isEmpty());
        QCOMPARE(b.value(QStringLiteral("SELECT content_hash FROM videos")).toString(), hash);
        {
            Hands h(b);
            QVERIFY(h.loaded);
            QVERIFY(onPlayer(b, h, videoOf(b, hash), [&](player::PlayerController& p) {
                return settle(edit == QLatin1String("mirror") ? p.toggleMirror() : p.toggleFavorite());
            }));
        }
        // A's copy and its file reach the service; B announces its own,
        // finds A's, takes it over and deletes its own record before A
        // has seen it.
        QVERIFY(a.tick());
        QVERIFY(b.tick());
        QVERIFY(b.tick());
        for (int round = 0; round < 3; ++round) {
            QVERIFY(a.tick());
            QVERIFY(b.tick());
        }
        QString kept;
        oneVideoEverywhere(a, b, hash, expected, kept);
        if (QTest::currentTestFailed()) return;
        // A's copy, whose file the service has, is the one kept.
        QCOMPARE(kept, a.value(QStringLiteral("SELECT cloud_video_id FROM videos")).toString());
        QCOMPARE(world_->cloudLibrary(a.userUid()).value("videos").toObject().value(kept).toObject().value("status").toString(),
                 QStringLiteral("ready"));
    }

    // The same lesson on both devices, announced twice: the device whose
    // record goes takes the kept one over and sends what it did to its copy
    // again under the kept id. A setting it never changed keeps the change
    // made to the kept copy on the other device, whichever copy was changed
    // last; and its own change stays though the kept record is the later.
    void settingsOfEitherTwinStayWhenOneTakesTheOtherOver_data() {
        QTest::addColumn<bool>("keptFirst");
        QTest::addColumn<QString>("onKept");
        QTest::addColumn<QString>("onGoing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("mirror on the kept copy, then rotation on the other")
            << true << "mirror" << "rotation" << "mirror 1|rot 1|ab -~-|metronome 0 120";
        QTest::newRow("A-B on the kept copy, then metronome on the other")
            << true << "A-B" << "metronome" << "mirror 0|rot 0|ab 3000~8000|metronome 1 120";
        QTest::newRow("metronome on the kept copy, then A-B on the other")
            << true << "metronome" << "A-B" << "mirror 0|rot 0|ab 3000~8000|metronome 1 120";
        QTest::newRow("metronome on the copy that goes, then mirror on the kept")
            << false << "mirror" << "metronome" << "mirror 1|rot 0|ab -~-|metronome 1 120";
        QTest::newRow("A-B on the copy that goes, then rotation on the kept")
            << false << "rotation" << "A-B" << "mirror 0|rot 1|ab 3000~8000|metronome 0 120";
    }
    void settingsOfEitherTwinStayWhenOneTakesTheOtherOver() {
        QFETCH(bool, keptFirst);
        QFETCH(QString, onKept);
        QFETCH(QString, onGoing);
        QFETCH(QString, expected);
        Device a(QStringLiteral("A")), b(QStringLiteral("B"));
        QVERIFY(signedIn(a, b));
        const QString hash = addVideo(a, QStringLiteral("lesson"));
        QVERIFY(!hash.isEmpty());
        const auto [idOnA, idOnB] = announcedTwice(a, b, hash, [] { return true; });
        QVERIFY(!idOnA.isEmpty());
        // While neither file is in the cloud both records stay and the smaller id is kept.
        Device& kept = idOnA < idOnB ? a : b;
        Device& going = idOnA < idOnB ? b : a;
        auto change = [&](Device& d, const QString& what) {
            Hands h(d);
            return h.loaded && onPlayer(d, h, videoOf(d, hash), [&](player::PlayerController& p) {
                       if (what == QLatin1String("mirror")) return settle(p.toggleMirror());
                       if (what == QLatin1String("rotation")) return settle(p.rotateQuarter());
                       if (what == QLatin1String("metronome")) return settle(p.setMetronomeEnabled(true));
                       return setAb(h, 3000, 8000);
                   });
        };
        if (keptFirst) QVERIFY(change(kept, onKept));
        QVERIFY(change(going, onGoing));
        if (!keptFirst) QVERIFY(change(kept, onKept));
        for (int round = 0; round < 3; ++round) {
            QVERIFY(going.tick());
            QVERIFY(kept.tick());
        }
        const QString keptId = std::min(idOnA, idOnB);
        const QJsonObject s = world_->cloudLibrary(a.userUid()).value("videoStates").toObject().value(keptId).toObject();
        auto mark = [&s](const char* key) {
            return s.value(QLatin1String(key)).isDouble() ? QString::number(s.value(QLatin1String(key)).toInt()) : QStringLiteral("-");
        };
        const QString inCloud = QStringLiteral("mirror %1|rot %2|ab %3~%4|metronome %5 %6")
                                    .arg(int(s.value("mirrored").toBool()))
                                    .arg(s.value("rotation").toInt())
                                    .arg(mark("abStartMs"), mark("abEndMs"))
                                    .arg(int(s.value("metronomeEnabled").toBool()))
                                    .arg(s.value("metronomeBpm").toInt(120));
        QCOMPARE(inCloud, expected);
        for (Device* d : {&a, &b}) {
            QCOMPARE(d->value(QStringLiteral("SELECT cloud_video_id FROM videos WHERE content_hash = ?"), {hash}).toString(), keptId);
            QCOMPARE(videoLine(*d, hash), QStringLiteral("lesson|fav 0|") + expected + QLatin1Char('|'));
        }
    }

    void settingsChangedOnBothDevicesEndTheSameOnBoth_data() {
        // What A changes first, whether A is offline while it does, and what
        // B changes afterwards; what both show in the end.
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("firstOffline");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("expected");
        const QString base = QStringLiteral("lesson|fav 0|");
        QTest::newRow("metronome, then A-B on the other")
            << "metronome" << false << "A-B 3000~8000" << base + "mirror 0|rot 0|ab 3000~8000|metronome 1 120|";
        QTest::newRow("metronome offline, then A-B on the other")
            << "metronome" << true << "A-B 3000~8000" << base + "mirror 0|rot 0|ab 3000~8000|metronome 1 120|";
        QTest::newRow("mirror offline, then rotation on the other")
            << "mirror" << true << "rotation" << base + "mirror 1|rot 1|ab -~-|metronome 0 120|";
        QTest::newRow("A-B offline, then A-B on the other: the later stays")
            << "A-B 1000~2000" << true << "A-B 3000~8000" << base + "mirror 0|rot 0|ab 3000~8000|metronome 0 120|";
    }
    void settingsChangedOnBothDevicesEndTheSameOnBoth() {
        QFETCH(QString, first);
        QFETCH(bool, firstOffline);
        QFETCH(QString, second);
        QFETCH(QString, expected);
        Device a(QStringLiteral("A")), b(QStringLiteral("B"));
        QVERIFY(signedIn(a, b));
        const QString hash = addVideo(a, QStringLiteral("lesson"));
        QVERIFY(!hash.isEmpty());
        QVERIFY(a.tick());
        QVERIFY(b.tick());
        QVERIFY(videoOf(b, hash) > 0);
        Hands onA(a), onB(b);
        QVERIFY(onA.loaded && onB.loaded);

        auto change = [&](Device& d, Hands& h, const QString& what) {
            const qint64 video = videoOf(d, hash);
            return onPlayer(d, h, video, [&](player::PlayerController& p) {
                if (what == QLatin1String("metronome")) return settle(p.setMetronomeEnabled(true));
                if (what == QLatin1String("mirror")) return settle(p.toggleMirror());
                if (what == QLatin1String("rotation")) return settle(p.rotateQuarter());
                const QStringList marks = what.mid(4).split(QLatin1Char('~'));
                return setAb(h, marks.at(0).toLongLong(), marks.at(1).toLongLong());
            });
        };
        // A changes one setting (offline: it waits); B, which has not heard
        // of it, changes another later.
        if (firstOffline) goOffline();
        QVERIFY(change(a, onA, first));
        if (firstOffline) QCOMPARE(waitingOn(a), qint64(1));
        goOnline();
        QVERIFY(change(b, onB, second));
        QCOMPARE(waitingOn(b), qint64(0));
        // Within two ticks of each.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(a.tick());
            QVERIFY(b.tick());
        }
        QCOMPARE(waitingOn(a), qint64(0));
        QCOMPARE(videoLine(a, hash), expected);
        QCOMPARE(videoLine(b, hash), expected);
    }
};

QTEST_GUILESS_MAIN(TestSyncEdits)
#include "tst_sync_edits.moc"

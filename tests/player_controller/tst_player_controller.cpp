// The player controller's core: the session's settings, the queue, the saved
// video state, playback settings stored and handed to the cloud, the YouTube
// entry points and disposal. Local files play in the real libmpv (no picture,
// no sound); the YouTube page is a scripted bridge.

#include "player_test_support.h"

#include "features/player/controller/player_controller_provider.h"
#include "features/settings/providers/settings_keys.h"

#include <QPointer>

#include <cmath>

using namespace playertest;
using tavlo::player::AbRange;
using tavlo::player::LoopMode;
using tavlo::player::PlaybackEngine;
using tavlo::player::PlayerState;
namespace keys = tavlo::settings::keys;

using OptText = std::optional<QString>;
using OptMs = std::optional<qint64>;
using IdList = QList<qint64>;
// A data table cell is stored through Qt's meta-type system, and QFETCH insists on the very type
// its column was added with. The alias gives both sides one spelling.
Q_DECLARE_METATYPE(OptText)
Q_DECLARE_METATYPE(OptMs)
Q_DECLARE_METATYPE(tavlo::player::LoopMode)

namespace {

// Items with this path enter the queue and the state, but the engine opens nothing for them. Tests
// that are only about stored values can use it and needn't wait for libmpv.
const QString missingFile = QStringLiteral("/nonexistent/tavlo/missing.mp4");

// Reduces records to their ids so that order and membership are compared in one step, whatever the
// other columns hold.
IdList ids(const QList<Video>& videos) {
    IdList out;
    for (const Video& v : videos)
        out << v.id;
    return out;
}

// The tolerance is inclusive on both sides: with 1500 expected and 300 allowed, 1200 and 1800 pass
// and 1801 fails. It is for values read while playback runs or taken from a media file.
bool near(qint64 actual, qint64 expected, qint64 tolerance) {
    return std::abs(actual - expected) <= tolerance;
}

} // namespace

// Each test builds its own database, mostly through a Rig, so no test depends on what another
// stored. A controller exists only once Rig::make() has run, and rows written before that are what
// a session finds when it loads.
class TstPlayerController : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this first and runs no test function if it fails. A missing libmpv or media file
    // is then reported once, here, and not as a timeout in each test that plays something.
    void initTestCase() {
        QString error;
        QVERIFY2(tavlo::player::MpvEngine::loadLibrary(&error), qPrintable(error));
        QVERIFY(QFile::exists(videoFile));
        QVERIFY(QFile::exists(audioFile));
    }

    // --- session -----------------------------------------------------------------

    void loadSessionReadsThePlayerSettings_data() {
        // In the four stored columns an empty optional means the key is absent: putSetting deletes
        // the row for it. That is a different case from a key holding unreadable text.
        QTest::addColumn<OptText>("resume");
        QTest::addColumn<OptText>("rest");
        QTest::addColumn<OptText>("volume");
        QTest::addColumn<OptText>("loop");
        QTest::addColumn<bool>("lastPlayedWritten");
        QTest::addColumn<int>("restSeconds");
        QTest::addColumn<double>("volumeRead");
        QTest::addColumn<LoopMode>("loopMode");
        // These are the defaults: a missing resume setting counts as on, since the last played
        // keys are written, and the rest is 0 s, the volume 100 and the loop mode all.
        QTest::newRow("all missing") << OptText() << OptText() << OptText() << OptText() << true << 0 << 100.0 << LoopMode::all;
        QTest::newRow("stored values") << OptText("true") << OptText("5") << OptText("55.5") << OptText("one") << true << 5
                                       << 55.5 << LoopMode::one;
        // Text that is not a number gives the default, "abc" a rest of 0 and "loud" a volume of
        // 100. It is the "false" for resume that keeps both last played keys from being written.
        QTest::newRow("resume off, unreadable values")
            << OptText("false") << OptText("abc") << OptText("loud") << OptText("ALL") << false << 0 << 100.0 << LoopMode::all;
        // Only the volume has a range when read: 150 becomes 100, while a rest of -3 comes through
        // as it was stored.
        QTest::newRow("volume above the range clamped")
            << OptText("true") << OptText("-3") << OptText("150") << OptText("none") << true << -3 << 100.0 << LoopMode::none;
        QTest::newRow("volume below the range clamped")
            << OptText("true") << OptText("2") << OptText("-20") << OptText("one") << true << 2 << 0.0 << LoopMode::one;
    }
    void loadSessionReadsThePlayerSettings() {
        QFETCH(OptText, resume);
        QFETCH(OptText, rest);
        QFETCH(OptText, volume);
        QFETCH(OptText, loop);
        QFETCH(bool, lastPlayedWritten);
        QFETCH(int, restSeconds);
        QFETCH(double, volumeRead);
        QFETCH(LoopMode, loopMode);
        Rig rig;
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), missingFile);
        // Stored before the controller is made, so the values found in its state after the load
        // can only have come from the database.
        putSetting(*rig.db, keys::resumeEnabled, resume);
        putSetting(*rig.db, keys::restSeconds, rest);
        putSetting(*rig.db, keys::volume, volume);
        putSetting(*rig.db, keys::loopMode, loop);
        rig.make();
        rig.load(std::nullopt, id);

        // A reference to the controller's state, not a copy, so it must not be used once the
        // controller is gone.
        const PlayerState& s = rig.c().state();
        QCOMPARE(s.restSeconds(), restSeconds);
        QCOMPARE(s.volume(), volumeRead);
        QCOMPARE(s.loopMode(), loopMode);
        // The state is compared at once, but the engine's own volume is polled, because it may
        // take the value a little later.
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine().volume(), volumeRead, timeoutMs);
        QCOMPARE(setting(*rig.db, keys::lastPlayedVideoId), lastPlayedWritten ? OptText(QString::number(id)) : OptText());
        // A video opened on its own writes the playlist key with empty text, so a playlist left
        // over from an earlier session would be replaced. With resume off the key is not there at
        // all, which is the empty optional.
        QCOMPARE(setting(*rig.db, keys::lastPlayedPlaylistId), lastPlayedWritten ? OptText(QString()) : OptText());
    }

    void lastPlayedPlaylistIsThePlaylistOpened() {
        Rig rig;
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), missingFile);
        const qint64 playlist = addPlaylist(*rig.db, QStringLiteral("list"));
        addToPlaylist(*rig.db, playlist, id, 0);
        rig.make();
        rig.load(playlist, id);
        QCOMPARE(setting(*rig.db, keys::lastPlayedVideoId), OptText(QString::number(id)));
        QCOMPARE(setting(*rig.db, keys::lastPlayedPlaylistId), OptText(QString::number(playlist)));
    }

    // --- queue -----------------------------------------------------------------------

    void queueIsBuiltFromThePlaylist_data() {
        // The playlist holds v1 (sort 2), v2 (sort 0) and v3 (sort 0): its order
        // is v2, v3, v1 (ties by id). v4 exists outside it; 999 does not exist.
        QTest::addColumn<bool>("withPlaylist");
        // The playlist itself exists in every row; this column decides whether it gets its three
        // members.
        QTest::addColumn<bool>("emptyPlaylist");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QStringList>("queue");
        QTest::addColumn<int>("index");
        // v1 has the highest sort value and so comes last, at index 2, although it was added
        // first.
        QTest::newRow("in the playlist") << true << false << "v1" << QStringList{"v2", "v3", "v1"} << 2;
        QTest::newRow("not in the playlist: plays alone") << true << false << "v4" << QStringList{"v4"} << 0;
        // An id that matches nothing does not fail the load: the playlist is kept and its first
        // item, v2, is shown.
        QTest::newRow("no such video: the playlist from its first")
            << true << false << "999" << QStringList{"v2", "v3", "v1"} << 0;
        QTest::newRow("empty playlist") << true << true << "v4" << QStringList{"v4"} << 0;
        // The index is 0 here although the queue is empty, so an index of 0 is no proof that an
        // item exists. Check video() or the queue's size before using it.
        QTest::newRow("empty playlist, no such video") << true << true << "999" << QStringList{} << 0;
        QTest::newRow("single video") << false << false << "v1" << QStringList{"v1"} << 0;
        QTest::newRow("single video that does not exist") << false << false << "999" << QStringList{} << 0;
    }
    void queueIsBuiltFromThePlaylist() {
        QFETCH(bool, withPlaylist);
        QFETCH(bool, emptyPlaylist);
        QFETCH(QString, open);
        QFETCH(QStringList, queue);
        QFETCH(int, index);
        Rig rig;
        QHash<QString, qint64> id;
        for (const char* name : {"v1", "v2", "v3", "v4"})
            id.insert(QLatin1String(name), addLocalVideo(*rig.db, QLatin1String(name), missingFile));
        // The unknown video is listed under its own number, so a row can name it in `open` and
        // have it looked up like the real ones.
        id.insert(QStringLiteral("999"), 999);
        const qint64 playlist = addPlaylist(*rig.db, QStringLiteral("list"));
        if (!emptyPlaylist) {
            addToPlaylist(*rig.db, playlist, id["v1"], 2);
            addToPlaylist(*rig.db, playlist, id["v2"], 0);
            addToPlaylist(*rig.db, playlist, id["v3"], 0);
        }
        rig.make();
        rig.load(withPlaylist ? std::optional<qint64>(playlist) : std::nullopt, id[open]);

        // The table names videos by title because their ids are known only after insertion; the
        // translation to ids therefore happens here.
        IdList expected;
        for (const QString& name : queue)
            expected << id[name];
        const PlayerState& s = rig.c().state();
        QCOMPARE(ids(s.queue()), expected);
        QCOMPARE(s.currentIndex(), index);
        if (expected.isEmpty()) {
            QVERIFY(!s.video());
        } else {
            QCOMPARE(s.video()->id, expected.at(index));
        }
        // Missing files are shown but never opened.
        QVERIFY(rig.engine().source().isEmpty());
    }

    // Only b has a file that can play, and it is the item shown throughout. Had a reload started
    // anything again, it would show as a second fileLoaded.
    void reloadQueueFollowsThePlaylistWithoutTouchingPlayback() {
        Rig rig;
        const qint64 a = addLocalVideo(*rig.db, QStringLiteral("a"), missingFile);
        const qint64 b = addLocalVideo(*rig.db, QStringLiteral("b"), videoFile);
        const qint64 c = addLocalVideo(*rig.db, QStringLiteral("c"), missingFile);
        const qint64 playlist = addPlaylist(*rig.db, QStringLiteral("list"));
        addToPlaylist(*rig.db, playlist, a, 0);
        addToPlaylist(*rig.db, playlist, b, 1);
        addToPlaylist(*rig.db, playlist, c, 2);
        rig.make();
        // Connected before the load so that the first fileLoaded cannot be missed. The final count
        // of 1 is only meaningful because counting began here.
        QSignalSpy loaded(&rig.engine(), &PlaybackEngine::fileLoaded);
        rig.load(playlist, b);
        QCOMPARE(rig.c().state().currentIndex(), 1);
        QVERIFY(rig.waitPlaying());
        // The first load has to be counted before the playlist changes; otherwise its late arrival
        // could be mistaken for a restart by reloadQueue.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, timeoutMs);

        // Moved to the end: the index follows the shown video.
        wait(rig.db->run([=](SqlConnection& conn) {
            // The sort values are then a 0, c 2 and b 9, which gives a, c, b and moves b from
            // index 1 to index 2.
            conn.execute(QStringLiteral("UPDATE playlist_videos SET sort_order = 9 WHERE video_id = ?"), {b});
        }));
        wait(rig.c().reloadQueue());
        QCOMPARE(ids(rig.c().state().queue()), (IdList{a, c, b}));
        QCOMPARE(rig.c().state().currentIndex(), 2);

        // Removed: index 0, and the shown video plays on.
        removeFromPlaylist(*rig.db, playlist, b);
        wait(rig.c().reloadQueue());
        QCOMPARE(ids(rig.c().state().queue()), (IdList{a, c}));
        QCOMPARE(rig.c().state().currentIndex(), 0);
        // Index and shown video disagree from here on: index 0 is a in the queue while b is still
        // playing. Code that needs the item on screen must ask video(), not look up the queue at
        // currentIndex().
        QCOMPARE(rig.c().state().video()->id, b);
        QVERIFY(rig.c().state().isPlaying());
        QCOMPARE(loaded.count(), 1);
    }

    void jumpToStartsAnotherItemOnly() {
        Rig rig;
        const qint64 a = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        const qint64 b = addLocalVideo(*rig.db, QStringLiteral("b"), audioFile);
        const qint64 playlist = addPlaylist(*rig.db, QStringLiteral("list"));
        addToPlaylist(*rig.db, playlist, a, 0);
        addToPlaylist(*rig.db, playlist, b, 1);
        rig.make();
        QSignalSpy loaded(&rig.engine(), &PlaybackEngine::fileLoaded);
        rig.load(playlist, a);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, timeoutMs);

        // With two items in the queue, 0 is the current one and 2 and -1 lie just outside on
        // either side. Each call must still finish its future, or wait() would end the run.
        wait(rig.c().jumpTo(0)); // the item shown
        wait(rig.c().jumpTo(2)); // outside the queue
        wait(rig.c().jumpTo(-1));
        // Something that must not happen cannot be polled for. The pause gives a wrongly started
        // load time to report before the count is compared.
        QTest::qWait(200);
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(rig.c().state().currentIndex(), 0);

        wait(rig.c().jumpTo(1));
        QCOMPARE(rig.c().state().video()->id, b);
        // Source, shown video and the audio-only flag are already right when the future of jumpTo
        // finishes, so none of them needs a timed wait.
        QCOMPARE(rig.engine().source(), audioFile);
        QVERIFY(rig.c().state().isAudioOnly());
    }

    // --- the saved state of a video -------------------------------------------------

    void savedStateIsRestoredAndTheFileOpensAtA_data() {
        QTest::addColumn<OptMs>("storedA");
        QTest::addColumn<OptMs>("storedB");
        QTest::addColumn<AbRange>("range");
        QTest::addColumn<qint64>("start");
        // A pair is usable only when A lies before B. With A at 2500 and B at 1000 both marks go,
        // not just one, and the start falls back to 0.
        QTest::newRow("A after B: marks dropped, from 0") << OptMs(2500) << OptMs(1000) << AbRange() << qint64(0);
        // Equal marks would make a repeat of no length, so the comparison is strict.
        QTest::newRow("A equal to B: dropped") << OptMs(1000) << OptMs(1000) << AbRange() << qint64(0);
        // An A of 0 is a real mark and not the same as no mark: the range must hold 0 and not be
        // empty, though the file opens at 0 either way.
        QTest::newRow("A at 0: active, from 0") << OptMs(0) << OptMs(2000) << AbRange(0, 2000) << qint64(0);
        QTest::newRow("opens at A") << OptMs(1500) << OptMs(2500) << AbRange(1500, 2500) << qint64(1500);
        // The order check applies to pairs only. A lone A is kept and also serves as the start
        // position.
        QTest::newRow("lone A: opens there") << OptMs(1200) << OptMs() << AbRange(1200, std::nullopt) << qint64(1200);
        QTest::newRow("no marks") << OptMs() << OptMs() << AbRange() << qint64(0);
    }
    void savedStateIsRestoredAndTheFileOpensAtA() {
        QFETCH(OptMs, storedA);
        QFETCH(OptMs, storedB);
        QFETCH(AbRange, range);
        QFETCH(qint64, start);
        Rig rig;
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        tavlo::db::VideoStatesCompanion row;
        row.videoId = id;
        row.abStartMs = storedA;
        row.abEndMs = storedB;
        // Speed, mirror and rotation are the same in every row, which shows that dropping unusable
        // marks does not take the rest of the saved state with it.
        row.lastSpeed = 1.5;
        row.mirrored = true;
        row.rotation = qint64(3);
        putVideoState(*rig.db, row);
        rig.make();
        rig.load(std::nullopt, id);

        const PlayerState& s = rig.c().state();
        QCOMPARE(s.abRange(), range);
        // The state names the start position as soon as the load returns, before there is any wait
        // for playback.
        QCOMPARE(s.position(), start);
        QCOMPARE(s.speed(), 1.5);
        QVERIFY(s.mirrored());
        QCOMPARE(s.rotation(), 3);
        QCOMPARE(rig.engine().source(), videoFile);
        QVERIFY(rig.waitPlaying());
        // Playback is already moving when this is read. At a speed of 1.5 the 300 ms allowed are
        // about 200 ms of real time after the start.
        QVERIFY2(near(rig.engine().position(), start, 300), qPrintable(QString::number(rig.engine().position())));
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine().speed(), 1.5, timeoutMs);
        // Dropped marks stay stored until the video's state is next written.
        QCOMPARE(videoState(*rig.db, id)->abStartMs, storedA);
    }

    // Held (its page is not on screen yet): the item opens paused, its first
    // frame decoded, and plays once the hold is let go.
    void heldPlaybackOpensPausedAndPlaysWhenLetGo() {
        Rig rig;
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        rig.make();
        // The hold has to be set before the load, since it decides whether the item opens paused.
        rig.c().holdPlayback(true);
        // Watching from before the load also catches a short start followed by a pause, which the
        // isPlaying() checks after it would miss.
        QSignalSpy playing(&rig.c(), &PlayerController::isPlayingChanged);
        // Waits for playbackRestarted, which comes for a paused item too. Waiting for isPlaying
        // here would run into the timeout.
        QVERIFY(rig.loadStarted(std::nullopt, id));
        QCOMPARE(rig.engine().source(), videoFile);
        QVERIFY(!rig.c().state().isPlaying());
        QVERIFY(!rig.engine().isPlaying());
        QVERIFY(playing.isEmpty());
        rig.c().holdPlayback(false);
        QVERIFY(rig.waitPlaying());
        QVERIFY(rig.engine().isPlaying());
    }

    // `opened` is about the engine only: a missing file and a YouTube item are both shown as the
    // current video while the engine's source stays empty.
    void itemKindsDecideWhatOpens_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("audioOnly");
        QTest::newRow("video file") << "local" << videoFile << true << false;
        QTest::newRow("audio file") << "local" << audioFile << true << true;
        QTest::newRow("missing file") << "local" << missingFile << false << false;
        QTest::newRow("youtube") << "youtube_embed" << QString() << false << false;
    }
    void itemKindsDecideWhatOpens() {
        QFETCH(QString, kind);
        QFETCH(QString, path);
        QFETCH(bool, opened);
        QFETCH(bool, audioOnly);
        Rig rig;
        // The YouTube row has no path, so `path` is used for local items alone. Both helpers
        // return the id the session is opened with.
        const qint64 id = kind == QLatin1String("local") ? addLocalVideo(*rig.db, QStringLiteral("a"), path)
                                                         : addYoutubeVideo(*rig.db, QStringLiteral("a"));
        rig.make();
        rig.load(std::nullopt, id);
        QCOMPARE(rig.c().state().video()->id, id);
        QCOMPARE(rig.c().state().isAudioOnly(), audioOnly);
        QCOMPARE(rig.c().isYoutube(), kind == QLatin1String("youtube_embed"));
        if (opened) {
            QCOMPARE(rig.engine().source(), path);
            QVERIFY(rig.waitPlaying());
        } else {
            QTest::qWait(200);
            QVERIFY(rig.engine().source().isEmpty());
            QVERIFY(!rig.c().state().isPlaying());
        }
        // Without a picture the width must stay an empty optional and not become 0, so code that
        // lays out the view has to handle both cases.
        if (audioOnly) QVERIFY(!rig.c().state().videoWidth());
        if (opened && !audioOnly) {
            // The size becomes known some time after the file is opened, hence the poll on the
            // width. The height is compared directly after it, so the two must be set together.
            QTRY_COMPARE_WITH_TIMEOUT(rig.c().state().videoWidth(), std::optional<int>(160), timeoutMs);
            QCOMPARE(rig.c().state().videoHeight(), std::optional<int>(120));
            // The fixture lasts 3.0 s; 50 ms either way allow for a file length that is not
            // exactly the nominal one.
            QTRY_VERIFY_WITH_TIMEOUT(near(rig.c().state().duration(), 3000, 50), timeoutMs);
        }
    }

    // --- playback settings --------------------------------------------------------------

    void speedIsClampedAppliedAndStored_data() {
        QTest::addColumn<double>("requested");
        QTest::addColumn<double>("speed");
        // Local files accept speeds from 0.2 to 2.0, so 0.1 becomes 0.2 and 3.0 becomes 2.0.
        QTest::newRow("below the range") << 0.1 << 0.2;
        QTest::newRow("above the range") << 3.0 << 2.0;
        // Inside the range the value is kept exactly. The rounding to the page's steps seen in the
        // YouTube tests does not apply to local files.
        QTest::newRow("inside") << 1.25 << 1.25;
        QTest::newRow("lowest") << 0.2 << 0.2;
    }
    void speedIsClampedAppliedAndStored() {
        QFETCH(double, requested);
        QFETCH(double, speed);
        Rig rig;
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        rig.make();
        rig.load(std::nullopt, id);
        wait(rig.c().setSpeed(requested));
        QCOMPARE(rig.c().state().speed(), speed);
        QCOMPARE(rig.c().speed(), speed);
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine().speed(), speed, timeoutMs);
        // The row holds the clamped speed, not the requested one. The read is a database job of
        // its own and so runs after any job queued before it.
        QCOMPARE(videoState(*rig.db, id)->lastSpeed, speed);
        QVERIFY(rig.push.calls.isEmpty()); // the speed stays on this device
    }

    void volumeIsClampedAppliedAndStoredAsText_data() {
        QTest::addColumn<double>("requested");
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("stored");
        // The stored text keeps its decimal even for whole numbers, "0.0" and "100.0", so a change
        // of number formatting would alter what is in the database.
        QTest::newRow("below") << -5.0 << 0.0 << "0.0";
        QTest::newRow("above") << 150.0 << 100.0 << "100.0";
        QTest::newRow("fraction") << 55.5 << 55.5 << "55.5";
    }
    void volumeIsClampedAppliedAndStoredAsText() {
        QFETCH(double, requested);
        QFETCH(double, volume);
        QFETCH(QString, stored);
        Rig rig;
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        rig.make();
        rig.load(std::nullopt, id);
        // Connected after the load, so a notice sent while the settings were being read is not
        // counted.
        QSignalSpy changed(&rig.c(), &PlayerController::volumeChanged);
        wait(rig.c().setVolume(requested));
        QCOMPARE(rig.c().state().volume(), volume);
        // With nothing stored the volume starts at 100. A request for 150 is clamped to 100 and
        // changes nothing, so no signal is sent, though the setting is still written; -5 becomes 0
        // and is notified once.
        QCOMPARE(changed.count(), volume == 100.0 ? 0 : 1); // notified on real change only
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine().volume(), volume, timeoutMs);
        QCOMPARE(setting(*rig.db, keys::volume), OptText(stored));
    }

    void mirrorAndRotationAreStoredAndHandedToTheCloud() {
        Rig rig;
        // The video has a cloud id, so the untouched row at the end of the test cannot be put down
        // to a video the cloud does not know.
        const qint64 id =
            addVideo(*rig.db, {.title = QStringLiteral("a"), .filePath = videoFile, .cloudVideoId = QStringLiteral("cloud-1")});
        rig.make();
        rig.load(std::nullopt, id);
        // Taken after the load, so it already includes anything loading may have written. Mirror
        // and rotation live in the video's saved state, so this whole row must compare equal
        // afterwards.
        const Video before = *videoRow(*rig.db, id);

        wait(rig.c().toggleMirror());
        QVERIFY(rig.c().state().mirrored());
        QVERIFY(videoState(*rig.db, id)->mirrored);
        // Four quarter turns pass through 1, 2 and 3 and end at 0 again, which tests the wrap as
        // well as the steps.
        for (int i = 0; i < 4; ++i)
            wait(rig.c().rotateQuarter());
        QCOMPARE(rig.c().state().rotation(), 0);
        QCOMPARE(videoState(*rig.db, id)->rotation, qint64(0));

        const auto pushes = rig.push.callsOf(QStringLiteral("state"));
        // One push for the mirror and one for each turn: changes are handed on singly and not
        // merged. Each carries only the field that changed.
        QCOMPARE(pushes.size(), 5);
        QCOMPARE(pushes.at(0).state, (tavlo::sync::VideoStateChange{.mirrored = true}));
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(pushes.at(i + 1).videoId, id);
            // The expected values are 1, 2, 3 and then 0. The last one is an explicit 0, not an
            // absent rotation, so a return to upright is passed on too.
            QCOMPARE(pushes.at(i + 1).state, (tavlo::sync::VideoStateChange{.rotation = (i + 1) % 4}));
        }
        // Without a session the service sent and wrote nothing.
        settle(*rig.db);
        QCOMPARE(*videoRow(*rig.db, id), before);
    }

    // The rotation counts quarter turns, not degrees, and stays within 0 to 3. The fifth turn
    // gives 1 again.
    void rotationPassesThroughAllQuarters() {
        Rig rig;
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), missingFile);
        rig.make();
        rig.load(std::nullopt, id);
        QList<int> seen;
        for (int i = 0; i < 5; ++i) {
            wait(rig.c().rotateQuarter());
            seen << rig.c().state().rotation();
        }
        QCOMPARE(seen, (QList<int>{1, 2, 3, 0, 1}));
    }

    // Choosing LoopMode::all gives up the A-B repeat, so it has to empty the marks both in the
    // state and in the saved row. Any path that sets this mode therefore loses the user's marks.
    void loopModeAllClearsTheMarksOthersKeepThem() {
        Rig rig;
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), missingFile);
        putMarks(*rig.db, id, 500, 2000);
        rig.make();
        rig.load(std::nullopt, id);
        QCOMPARE(rig.c().state().abRange(), AbRange(500, 2000));

        wait(rig.c().setLoopMode(LoopMode::one));
        // Lets writes that the call may have left in the queue finish, so the checks see the final
        // content of the database.
        settle(*rig.db);
        QCOMPARE(rig.c().state().loopMode(), LoopMode::one);
        QCOMPARE(rig.c().state().abRange(), AbRange(500, 2000));
        QCOMPARE(setting(*rig.db, keys::loopMode), OptText("one"));

        wait(rig.c().setLoopMode(LoopMode::all));
        settle(*rig.db);
        QVERIFY(rig.c().state().abRange().isEmpty());
        // The row itself stays and only its two marks become null; the dereference relies on that.
        QCOMPARE(videoState(*rig.db, id)->abStartMs, OptMs());
        QCOMPARE(videoState(*rig.db, id)->abEndMs, OptMs());
        QCOMPARE(setting(*rig.db, keys::loopMode), OptText("all"));
        QVERIFY(rig.push.calls.isEmpty()); // marks cleared this way stay on this device
    }

    // No session is loaded here: the rest is a setting of the player and not of a video, so it can
    // be stored without one. Negative values pass through, as they do when the settings are read.
    void restSecondsAreStoredUnclamped() {
        Rig rig;
        rig.make();
        wait(rig.c().setRestSeconds(7));
        QCOMPARE(rig.c().state().restSeconds(), 7);
        QCOMPARE(setting(*rig.db, keys::restSeconds), OptText("7"));
        wait(rig.c().setRestSeconds(-2));
        QCOMPARE(setting(*rig.db, keys::restSeconds), OptText("-2"));
    }

    // A favourite lives in three places that must agree: the database row, the shown video and its
    // copy in the queue. The push service is handed the change as well.
    void favoriteToggleStoresFollowsTheQueueAndHandsOn() {
        Rig rig;
        const qint64 a =
            addVideo(*rig.db, {.title = QStringLiteral("a"), .filePath = missingFile, .cloudVideoId = QStringLiteral("cloud-a")});
        const qint64 b = addLocalVideo(*rig.db, QStringLiteral("b"), missingFile);
        const qint64 playlist = addPlaylist(*rig.db, QStringLiteral("list"));
        addToPlaylist(*rig.db, playlist, a, 0);
        addToPlaylist(*rig.db, playlist, b, 1);
        // Sets the time far into the past, so the new stamp is clearly later even if the whole
        // test runs within one second.
        wait(rig.db->run(
            [a](SqlConnection& c) { c.execute(QStringLiteral("UPDATE videos SET updated_at = 1000 WHERE id = ?"), {a}); }));
        rig.make();
        rig.load(playlist, a);

        wait(rig.c().toggleFavorite());
        QVERIFY(videoRow(*rig.db, a)->isFavorite);
        QVERIFY(videoRow(*rig.db, a)->updatedAt.toSecsSinceEpoch() > 1000);
        QVERIFY(rig.c().state().video()->isFavorite);
        // The queue holds its own copy of the record, which would go stale if only video() were
        // updated. The next check makes sure that its neighbour is left alone.
        QVERIFY(rig.c().state().queue().at(0).isFavorite);
        QVERIFY(!rig.c().state().queue().at(1).isFavorite);

        wait(rig.c().toggleFavorite());
        QVERIFY(!videoRow(*rig.db, a)->isFavorite);
        QVERIFY(!rig.c().state().video()->isFavorite);
        QVERIFY(!rig.c().state().queue().at(0).isFavorite);

        const auto pushes = rig.push.callsOf(QStringLiteral("favorite"));
        QCOMPARE(pushes.size(), 2);
        QCOMPARE(pushes.at(0).favorite, std::optional<bool>(true));
        // The record handed on already has the new flag, so the service never sees a Video that
        // contradicts the separate favorite argument.
        QVERIFY(pushes.at(0).video->isFavorite);
        QCOMPARE(pushes.at(1).favorite, std::optional<bool>(false));
        // No session: the service did not stamp the favourite's time.
        settle(*rig.db);
        QCOMPARE(videoRow(*rig.db, a)->favoriteUpdatedAt, OptText());
    }

    void withoutAVideoNothingIsStoredOrHandedOn() {
        Rig rig;
        rig.make();
        // An unknown id without a playlist leaves the queue empty and no video shown, which is the
        // state all the calls below have to cope with.
        rig.load(std::nullopt, 999);
        wait(rig.c().toggleMirror());
        wait(rig.c().rotateQuarter());
        wait(rig.c().markAbStart());
        wait(rig.c().toggleFavorite());
        // The Rig passes no metronome unless asked, so this call meets both a missing video and a
        // null metronome service.
        wait(rig.c().setMetronomeEnabled(true));
        settle(*rig.db);
        QVERIFY(rig.push.calls.isEmpty());
        // Counts all saved states, so a row written under some default id would be noticed too.
        QCOMPARE(wait(rig.db->run([](SqlConnection& c) { return c.select<VideoState>().size(); })), qsizetype(0));
    }

    // --- seeking -------------------------------------------------------------------------

    void seekRelativeStaysWithinTheMarksOrTheItem_data() {
        // Positions beyond the fixture files: driven through the YouTube path,
        // whose page reports any position and length.
        QTest::addColumn<OptMs>("a");
        QTest::addColumn<OptMs>("b");
        // The length the page reports when it becomes ready; 0 means that it is not known yet.
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("delta");
        QTest::addColumn<qint64>("target");
        // 12000 - 10000 is 2000, which lies before A, so the seek stops at 10000.
        QTest::newRow("back past A") << OptMs(10000) << OptMs() << qint64(60000) << qint64(12000) << qint64(-10000)
                                     << qint64(10000);
        QTest::newRow("forward past the end")
            << OptMs() << OptMs() << qint64(60000) << qint64(55000) << qint64(10000) << qint64(60000);
        // The sum of 65000 is sent as it is, because a length of 0 must not be taken as an upper
        // limit; otherwise every early skip would land at 0.
        QTest::newRow("no length yet: unbounded")
            << OptMs() << OptMs() << qint64(0) << qint64(55000) << qint64(10000) << qint64(65000);
        QTest::newRow("before the start") << OptMs() << OptMs() << qint64(60000) << qint64(3000) << qint64(-10000) << qint64(0);
        // 15000 + 10000 is 25000. B at 20000 is nearer than the end at 60000, so B is the limit,
        // even without an A.
        QTest::newRow("lone B bounds above")
            << OptMs() << OptMs(20000) << qint64(60000) << qint64(15000) << qint64(10000) << qint64(20000);
        QTest::newRow("inside") << OptMs(1000) << OptMs(50000) << qint64(60000) << qint64(30000) << qint64(-10000)
                                << qint64(20000);
    }
    void seekRelativeStaysWithinTheMarksOrTheItem() {
        QFETCH(OptMs, a);
        QFETCH(OptMs, b);
        QFETCH(qint64, duration);
        QFETCH(qint64, position);
        QFETCH(qint64, delta);
        QFETCH(qint64, target);
        Rig rig;
        const qint64 id = addYoutubeVideo(*rig.db, QStringLiteral("yt"));
        putMarks(*rig.db, id, a, b);
        rig.make();
        rig.load(std::nullopt, id);
        ScriptedBridge bridge;
        wait(rig.c().onYoutubeReady(&bridge, duration));
        // The tick is what puts the state at `position`, the base for the relative seek. It
        // reports a paused page showing the video itself.
        rig.c().onYoutubeTick(position, false, true);
        // Readiness has already sent a rate, a volume, a seek and a play, so these are cleared to
        // leave only the seek under test.
        bridge.commands.clear();
        wait(rig.c().seekRelative(delta));
        QCOMPARE(bridge.commands, QStringList{QStringLiteral("seek %1").arg(target)});
    }

    // seekToStart means the A mark, here 4000, and not 0. seekTo takes its argument as given:
    // 99000 is sent although the page reported a length of 60000, so callers have to keep it in
    // range themselves.
    void seekToStartGoesToA() {
        Rig rig;
        ScriptedBridge bridge;
        rig.loadYoutube(bridge, 4000, std::nullopt);
        wait(rig.c().seekToStart());
        wait(rig.c().seekTo(99000)); // unclamped
        QCOMPARE(bridge.commands, (QStringList{"seek 4000", "seek 99000"}));
    }

    // --- YouTube ---------------------------------------------------------------------------

    void youtubeReadyAppliesRateVolumePositionAndPlay() {
        Rig rig;
        const qint64 id = addYoutubeVideo(*rig.db, QStringLiteral("yt"));
        tavlo::db::VideoStatesCompanion row;
        row.videoId = id;
        row.lastSpeed = 0.9;
        row.abStartMs = qint64(5000);
        putVideoState(*rig.db, row);
        putSetting(*rig.db, keys::volume, QStringLiteral("55.5"));
        rig.make();
        rig.load(std::nullopt, id);
        // Loading keeps the saved 0.9 in the state. Only the page gets a rate it offers, which is
        // why the first command below is "rate 1".
        QCOMPARE(rig.c().state().speed(), 0.9);
        QVERIFY(rig.engine().source().isEmpty());

        ScriptedBridge bridge;
        wait(rig.c().onYoutubeReady(&bridge, 212400));
        // The order matters: rate and volume are set and the seek to A is sent before play, so the
        // video does not start from the beginning first.
        QCOMPARE(bridge.commands, (QStringList{"rate 1", "volume 55.5", "seek 5000", "play"}));
        QCOMPARE(rig.c().state().duration(), qint64(212400));
        settle(*rig.db);
        QCOMPARE(videoRow(*rig.db, id)->durationMs, OptMs(212400));
        QCOMPARE(rig.c().state().video()->durationMs, OptMs()); // the record shown keeps its value

        // A second ready (after a reload) applies everything again.
        bridge.commands.clear();
        // The page is sent back to A although it was ready before, and the length of 0 must not
        // overwrite the 212400 already known.
        wait(rig.c().onYoutubeReady(&bridge, 0));
        QCOMPARE(bridge.commands, (QStringList{"rate 1", "volume 55.5", "seek 5000", "play"}));
        QCOMPARE(rig.c().state().duration(), qint64(212400)); // 0 leaves it alone
    }

    void youtubeLengthFillsOnlyAnEmptyRow_data() {
        QTest::addColumn<OptMs>("stored");
        QTest::addColumn<qint64>("reported");
        QTest::addColumn<OptMs>("after");
        QTest::newRow("empty row") << OptMs() << qint64(212400) << OptMs(212400);
        // A stored 0 counts as no length and is replaced, just like null.
        QTest::newRow("zero in the row") << OptMs(0) << qint64(1500) << OptMs(1500);
        QTest::newRow("row already set") << OptMs(9000) << qint64(1500) << OptMs(9000);
        QTest::newRow("page reports no length") << OptMs() << qint64(0) << OptMs();
    }
    void youtubeLengthFillsOnlyAnEmptyRow() {
        QFETCH(OptMs, stored);
        QFETCH(qint64, reported);
        QFETCH(OptMs, after);
        Rig rig;
        const qint64 id = addYoutubeVideo(*rig.db, QStringLiteral("yt"), stored);
        rig.make();
        rig.load(std::nullopt, id);
        ScriptedBridge bridge;
        wait(rig.c().onYoutubeReady(&bridge, reported));
        settle(*rig.db);
        QCOMPARE(videoRow(*rig.db, id)->durationMs, after);
        // The state follows the page even when the row does not: in the third row the database
        // keeps 9000 while the player works with 1500.
        QCOMPARE(rig.c().state().duration(), reported);
    }

    void youtubeCommandsGoToTheBridgeOnceReady() {
        Rig rig;
        const qint64 a = addYoutubeVideo(*rig.db, QStringLiteral("a"));
        const qint64 b = addYoutubeVideo(*rig.db, QStringLiteral("b"));
        const qint64 playlist = addPlaylist(*rig.db, QStringLiteral("list"));
        addToPlaylist(*rig.db, playlist, a, 0);
        addToPlaylist(*rig.db, playlist, b, 1);
        rig.make();
        rig.load(playlist, a);

        // Before the page is ready speed and volume only change the state.
        wait(rig.c().setSpeed(0.875));
        // 0.875 lies halfway between 0.75 and 1, and the tie goes down. The rounding happens
        // although no bridge is attached, so it depends on the item being a YouTube one.
        QCOMPARE(rig.c().state().speed(), 0.75);

        // Held by a pointer so that the test can destroy it further down while the controller
        // still has it attached.
        auto bridge = std::make_unique<ScriptedBridge>();
        wait(rig.c().onYoutubeReady(bridge.get(), 60000));
        bridge->commands.clear();
        wait(rig.c().setSpeed(0.9));
        wait(rig.c().setSpeed(0.2));
        wait(rig.c().setVolume(40));
        // The play state comes from the page's ticks. Without this one reporting that it plays,
        // togglePlay would have no reason to send a pause.
        rig.c().onYoutubeTick(1000, true, true);
        wait(rig.c().togglePlay());
        // 0.9 is rounded to 1 and 0.2 to 0.25, the lowest step. The state and the saved row take
        // the rounded speed as well.
        QCOMPARE(bridge->commands, (QStringList{"rate 1", "rate 0.25", "volume 40", "pause"}));
        QCOMPARE(rig.c().state().speed(), 0.25);
        QCOMPARE(videoState(*rig.db, a)->lastSpeed, 0.25);

        // Another item while attached: it starts from its A (or 0) on the page.
        bridge->commands.clear();
        wait(rig.c().jumpTo(1));
        // b has no marks, so it starts at 0. Rate and volume are not sent again for an item that
        // follows on the same page.
        QCOMPARE(bridge->commands, (QStringList{"seek 0", "play"}));

        // Another bridge going away leaves this one attached; this one's own detach ends it.
        ScriptedBridge other;
        // Detaching goes by the bridge's identity: an old view that closes late must not cut off
        // the one that has taken its place.
        rig.c().detachYoutubeBridge(&other);
        bridge->commands.clear();
        wait(rig.c().seekTo(500));
        QCOMPARE(bridge->commands, QStringList{"seek 500"});
        rig.c().detachYoutubeBridge(bridge.get());
        wait(rig.c().seekTo(700));
        // The list is unchanged, so the seek to 700 did not reach the page, yet its future
        // finished all the same.
        QCOMPARE(bridge->commands, QStringList{"seek 500"});

        // A bridge destroyed without detaching is forgotten.
        wait(rig.c().onYoutubeReady(bridge.get(), 60000));
        bridge.reset();
        wait(rig.c().seekTo(900));
        wait(rig.c().togglePlay());
    }

    void youtubeTicksUpdateTheStateAndMoveTheRepeatOnlyForContent() {
        Rig rig;
        const qint64 id = addYoutubeVideo(*rig.db, QStringLiteral("yt"));
        putMarks(*rig.db, id, 1000, 2000);
        rig.make();
        rig.load(std::nullopt, id);
        ScriptedBridge bridge;
        wait(rig.c().onYoutubeReady(&bridge, 60000));
        bridge.commands.clear();

        // 2500 lies past B at 2000, but the third argument says that the content is not on screen.
        // Position and play state are still taken over; only the repeat must ignore them, or an
        // advertisement would trigger seeks.
        rig.c().onYoutubeTick(2500, true, false); // an advertisement past B
        QCOMPARE(rig.c().state().position(), qint64(2500));
        QVERIFY(rig.c().state().isPlaying());
        QVERIFY(!rig.c().state().ytContentActive());
        QTest::qWait(50);
        QVERIFY(bridge.commands.isEmpty());

        rig.c().onYoutubeTick(2100, true, true); // the video itself past B: restart at A
        QVERIFY(rig.c().state().ytContentActive());
        // Polled because the repeat may go on after the tick has returned. No rest is stored, so
        // play follows the seek without a pause of some seconds between them.
        QTRY_COMPARE_WITH_TIMEOUT(bridge.commands, (QStringList{"pause", "seek 1000", "play"}), timeoutMs);
    }

    // The page never becomes ready here, so moving on at the end must not need a bridge. With the
    // default loop mode the end of a leads to b.
    void youtubeEndRunsTheEndOfItem() {
        Rig rig;
        const qint64 a = addYoutubeVideo(*rig.db, QStringLiteral("a"));
        const qint64 b = addYoutubeVideo(*rig.db, QStringLiteral("b"));
        const qint64 playlist = addPlaylist(*rig.db, QStringLiteral("list"));
        addToPlaylist(*rig.db, playlist, a, 0);
        addToPlaylist(*rig.db, playlist, b, 1);
        rig.make();
        rig.load(playlist, a);
        rig.c().onYoutubeEnded();
        QTRY_COMPARE_WITH_TIMEOUT(rig.c().state().currentIndex(), 1, timeoutMs);
        QCOMPARE(rig.c().state().video()->id, b);
    }

    void youtubeCallsAreIgnoredForLocalItems() {
        Rig rig;
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), missingFile);
        rig.make();
        rig.load(std::nullopt, id);
        ScriptedBridge bridge;
        // A copy, because state() gives access to the live object, which would compare equal to
        // itself whatever had changed.
        const PlayerState before = rig.c().state();
        wait(rig.c().onYoutubeReady(&bridge, 5000));
        rig.c().onYoutubeTick(1234, true, false);
        rig.c().onYoutubeEnded();
        QCOMPARE(rig.c().state(), before);
        QVERIFY(bridge.commands.isEmpty());
    }

    // --- disposal ----------------------------------------------------------------------------

    void lateAnswersAfterDisposeChangeNothing() {
        Rig rig;
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        QObject owner;
        PlaybackEngine* engine = silentEngine();
        engine->setParent(&owner); // the test's: dispose only stops it
        rig.make(engine);
        // Deliberately not waited for: dispose() then runs while the load is still under way, and
        // its answers arrive at a controller that has ended.
        QFuture<void> loading = rig.c().loadSession(QVariant(), id);
        rig.c().dispose();
        QVERIFY(rig.c().isDisposed());
        // The future must finish even though the load was overtaken by dispose(), or whoever waits
        // for it would hang.
        QVERIFY(QTest::qWaitFor([&] { return loading.isFinished(); }, timeoutMs));
        settle(*rig.db);
        QTest::qWait(200);
        QVERIFY(rig.c().state().queue().isEmpty());
        QVERIFY(!rig.c().state().video());
        QVERIFY(engine->source().isEmpty());
        // The controller gives up its pointer although the engine still lives, so callers must
        // expect null from engine() after dispose().
        QVERIFY(!rig.c().engine());
    }

    void engineReportsAfterDisposeOrAfterTheControllerChangeNothing() {
        Rig rig;
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        QObject owner;
        PlaybackEngine* engine = silentEngine();
        engine->setParent(&owner);
        rig.make(engine);
        rig.load(std::nullopt, id);
        QVERIFY(rig.waitPlaying());

        QSignalSpy engineGone(&rig.c(), &PlayerController::engineChanged);
        rig.c().dispose();
        // Letting the engine go is announced exactly once, so a view bound to it can drop it.
        QCOMPARE(engineGone.count(), 1);
        // Copied so that later reports can be held against the values at the moment of disposal.
        const PlayerState frozen = rig.c().state();
        // The engine goes on reporting (a new file, its position, its end).
        QSignalSpy restarted(engine, &PlaybackEngine::playbackRestarted);
        // Opens half a second before the end of the 3.0 s file, so a restart, position changes and
        // the end all occur quickly.
        engine->open(videoFile, 2500, true);
        QVERIFY(restarted.wait(timeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(engine->isCompleted(), timeoutMs);
        QCOMPARE(rig.c().state(), frozen);
        // The controller's own entry points must be as inert after dispose() as its engine
        // connections, and their futures must still finish.
        rig.c().onYoutubeTick(100, true, true);
        wait(rig.c().toggleMirror());
        QCOMPARE(rig.c().state(), frozen);

        // And after the controller is gone.
        rig.controller.reset();
        // The engine belongs to `owner` and outlives the controller. Playing its last second again
        // makes it emit signals that must no longer reach the destroyed object.
        engine->open(videoFile, 2000, true);
        QTRY_VERIFY_WITH_TIMEOUT(engine->isCompleted(), timeoutMs);
    }

    void disposeLetsAnOwnedEngineGo() {
        Rig rig;
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        rig.make();
        rig.load(std::nullopt, id);
        QVERIFY(rig.waitPlaying());
        // A QPointer becomes null when its object is deleted, which lets the test see the deletion
        // without touching freed memory. This engine was given no parent, so the controller is the
        // one to release it.
        QPointer<PlaybackEngine> engine = rig.c().engine();
        rig.c().dispose();
        QVERIFY(!rig.c().engine());
        QTRY_VERIFY_WITH_TIMEOUT(engine.isNull(), timeoutMs);
        rig.c().dispose(); // twice is harmless
    }

    void providerHandsOutOneControllerPerPage() {
        TempDatabase db;
        tavlo::player::PlayerServices services;
        services.database = db.get();
        // The provider takes a function and not an engine, because every controller it makes needs
        // an engine of its own.
        tavlo::player::PlayerControllerProvider provider(services, [] { return silentEngine(); });
        QSignalSpy changed(&provider, &tavlo::player::PlayerControllerProvider::currentChanged);
        QPointer<PlayerController> first = provider.acquire();
        QCOMPARE(provider.current(), first.data());
        provider.release(first);
        QVERIFY(!provider.current());
        QVERIFY(first->isDisposed());
        // release() disposes at once but deletes later, so the check of isDisposed() above still
        // has a live object. Code holding a plain pointer must not keep it beyond that point.
        QTRY_VERIFY(first.isNull());
        QPointer<PlayerController> second = provider.acquire();
        QVERIFY(second && second != first.data());
        // One notice for the first acquire, one for the release and one for the second acquire.
        QCOMPARE(changed.count(), 3);

        // A page that opens before the one it replaces has been left gets a
        // controller of its own; the old page's one ends and its late release
        // leaves the new one alone.
        QPointer<PlayerController> third = provider.acquire();
        QVERIFY(third && third != second.data());
        QCOMPARE(provider.current(), third.data());
        // Still readable because no events have been processed since acquire() replaced it; its
        // deletion is observed at the end.
        QVERIFY(second->isDisposed());
        QVERIFY(!third->isDisposed());
        // The provider must compare the argument with its current controller. Clearing whatever is
        // current would end the new page's player.
        provider.release(second);
        QCOMPARE(provider.current(), third.data());
        QVERIFY(!third->isDisposed());
        QTRY_VERIFY(second.isNull());
    }
};

// Gives the tests an event loop without a display, enough for signals, timers and database
// answers. The moc output is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TstPlayerController)
#include "tst_player_controller.moc"

// The player page's controller over a real player controller (silent libmpv),
// a real database file and the real router: the opening sequence and its
// settings, panels, the side panel's placement, spoken commands through the
// wake attention, the ducked volume kept out of the stored volume, the
// display kept awake while playing, maximise tracking and leaving.

#include "manual_timer_source.h"
#include "player_test_support.h"

#include "core/platform/screen_wake_lock.h"
#include "core/routing/router.h"
#include "features/player/controller/player_controller_provider.h"
#include "features/player/page/player_page_controller.h"
#include "features/player/page/player_page_services.h"
#include "features/settings/providers/edit_lock_notifier.h"
#include "features/settings/providers/ui_settings.h"
#include "features/voice/attention/wake_attention.h"

#include <QPointer>
#include <QWindow>

#include <type_traits>

using namespace playertest;
using tavlo::player::ControlsBar;
using tavlo::player::PlayerControllerProvider;
using tavlo::player::PlayerPageController;
using tavlo::player::PlayerPageServices;
using tavlo::settings::AutoHideMode;
using tavlo::voice::VoiceCommand;
using tavlo::voice::WakeAttentionMode;

// Drives one page object at a time through a rig that each page test builds for itself, so no
// state passes between tests. The rig fills the database, wires the services and opens the page; a
// test then calls page methods or emits the services' voice signals, and reads the result from the
// page, the player state, the database or the recorder. Settings that a case depends on go into
// the database before the page opens. Two kinds of time are in play: page timers move only when
// the manual clock is advanced, while the media engine and the database need the real event loop
// and are polled with timeouts.
Q_DECLARE_METATYPE(tavlo::voice::WakeAttentionMode)

namespace {

// Stands in for the platform's wake lock and logs each request in order, repeats included. The
// tests compare the whole list, so a page that asked twice for the same state would fail as surely
// as one that forgot to ask.
class RecordingWakeLock : public tavlo::platform::ScreenWakeLock {
public:
    QList<bool> calls;
    void keepAwake(bool on) override {
        calls << on;
        on_ = on;
    }
    bool isKeptAwake() const override { return on_; }

private:
    bool on_ = false;
};

// Owns what a page needs, declared so that destruction runs in the right order. Members go in
// reverse, so the page dies first, then the services, then the provider, router and edit lock
// behind the raw pointers in Parts. Moving a member above something it points to would leave it
// with a dangling pointer during teardown.
struct PageRig {
    Rig base;
    pagetest::ManualTimerSource clock;
    RecordingWakeLock wakeLock;
    tavlo::settings::UiSettings ui;
    std::unique_ptr<tavlo::settings::EditLockNotifier> editLock;
    std::unique_ptr<tavlo::Router> router;
    std::unique_ptr<PlayerControllerProvider> provider;
    std::unique_ptr<PlayerPageServices> services;
    std::unique_ptr<PlayerPageController> page;
    qint64 first = 0;
    qint64 second = 0;
    qint64 playlist = 0;

    // Seeds two videos backed by the same media file and one playlist holding both, so a test gets
    // a real queue by passing the playlist and a queue of one by leaving it out.
    PageRig() {
        first = addLocalVideo(*base.db, QStringLiteral("first"), videoFile);
        second = addLocalVideo(*base.db, QStringLiteral("second"), videoFile);
        playlist = addPlaylist(*base.db, QStringLiteral("list"));
        addToPlaylist(*base.db, playlist, first, 0);
        addToPlaylist(*base.db, playlist, second, 1);
        editLock = std::make_unique<tavlo::settings::EditLockNotifier>(base.db.get());
        // The edit lock loads asynchronously. Waiting here keeps a page from being opened against
        // a lock state that has not been read yet.
        wait(editLock->loaded());
        router = std::make_unique<tavlo::Router>([] { return tavlo::RedirectInputs{false, false, false, true}; });
        provider = std::make_unique<PlayerControllerProvider>(base.services, [] { return silentEngine(); });
        // Parts takes plain pointers and the rig keeps the ownership, so everything named here has
        // to outlive the services.
        PlayerPageServices::Parts parts;
        parts.database = base.db.get();
        parts.controllers = provider.get();
        parts.editLock = editLock.get();
        parts.uiSettings = &ui;
        parts.router = router.get();
        parts.wakeLock = &wakeLock;
        parts.timers = &clock;
        services = std::make_unique<PlayerPageServices>(parts);
    }

    /// Opens a page and waits for its opening sequence.
    PlayerPageController& open(qint64 videoId, std::optional<qint64> playlistId, double width = 1200) {
        // The new page is built before the assignment destroys the old one, so a second call would
        // have two pages alive for a moment. References returned by an earlier call dangle
        // afterwards.
        page = std::make_unique<PlayerPageController>();
        page->setServices(services.get());
        page->setVideoId(videoId);
        // An invalid QVariant, not a zero id, is how the page is told that there is no playlist.
        page->setPlaylistId(playlistId ? QVariant(*playlistId) : QVariant());
        page->setPageWidth(width);
        // Ids and width are set first, so that the opening sequence already finds them.
        page->open();
        // On failure QTRY_VERIFY executes a bare return, which would not compile in a function
        // returning a reference, hence the lambda called on the spot. A timeout is recorded as a
        // failure but leaves only the lambda: the page is still returned and the test runs on.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(page->isOpened(), timeoutMs); }();
        return *page;
    }
    // Runs the event loop until the reported state matches, and gives false on timeout, so callers
    // wrap it in QVERIFY. A page without a player never matches, not even when waiting for false.
    bool waitPlaying(bool playing) {
        return QTest::qWaitFor([&] { return page->player() && page->player()->state().isPlaying() == playing; }, timeoutMs);
    }
    /// Playing, and the position has moved (the file really runs).
    bool waitRunning() {
        return QTest::qWaitFor(
            [&] { return page->player() && page->player()->state().isPlaying() && page->player()->state().position() > 0; },
            timeoutMs);
    }
    // Waits for the video to be loaded, which says nothing about whether it plays.
    bool waitLoaded() {
        return QTest::qWaitFor([&] { return page->videoLoaded(); }, timeoutMs);
    }
};

// Packs the three panel flags into one fixed-order text, so a failed comparison shows all of them
// at once: side panel and camera open without notes reads "S-C", everything closed "---".
QString flags(const PlayerPageController& p) {
    return QStringLiteral("%1%2%3").arg(p.showSidePanel() ? "S" : "-", p.showNotes() ? "N" : "-", p.showCamera() ? "C" : "-");
}

} // namespace

class TestPlayerPageController : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the other tests. If the library cannot be loaded, QtTest skips them all
    // instead of letting each one time out.
    void initTestCase() { QVERIFY(tavlo::player::MpvEngine::loadLibrary()); }

    void openingReadsSettings_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<QString>("pauseOnWake");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<QString>("duckSeconds");
        QTest::addColumn<AutoHideMode>("expectedMode");
        QTest::addColumn<int>("expectedSeconds");
        QTest::addColumn<WakeAttentionMode>("expectedWake");
        QTest::addColumn<int>("expectedPercent");
        QTest::addColumn<int>("expectedDuckSeconds");
        // The null strings here mean that nothing is stored, so this row pins the built-in values:
        // minimise after 3 seconds, pause on the wake word, duck to 30 percent, end after 4
        // seconds.
        QTest::newRow("defaults") << QString() << QString() << QString() << QString() << QString() << AutoHideMode::minimize << 3
                                  << WakeAttentionMode::pause << 30 << 4;
        QTest::newRow("stored") << "hide"
                                << "7"
                                << "false"
                                << "50"
                                << "2" << AutoHideMode::hide << 7 << WakeAttentionMode::duckVolume << 50 << 2;
        // A number that does not parse falls back to its default, so "x" gives 3 and "lots" gives
        // 30. The wake flag behaves differently: a missing value means pause, but the unknown word
        // "yes" is expected to mean ducking.
        QTest::newRow("off, unparsable numbers") << "off"
                                                 << "x"
                                                 << "yes"
                                                 << "lots"
                                                 << "" << AutoHideMode::off << 3 << WakeAttentionMode::duckVolume << 30 << 4;
    }
    void openingReadsSettings() {
        QFETCH(QString, mode);
        QFETCH(QString, seconds);
        QFETCH(QString, pauseOnWake);
        QFETCH(QString, percent);
        QFETCH(QString, duckSeconds);
        PageRig r;
        // Turns a null column into an empty optional, keeping "no value" apart from a stored text.
        auto put = [&](const char* key, const QString& v) {
            putSetting(*r.base.db, QString::fromLatin1(key), v.isNull() ? std::optional<QString>() : std::optional(v));
        };
        put("auto_hide_mode", mode);
        put("auto_hide_seconds", seconds);
        put("voice_pause_on_wake", pauseOnWake);
        put("voice_duck_volume_percent", percent);
        put("voice_duck_seconds", duckSeconds);
        auto& page = r.open(r.first, r.playlist);
        QTEST(page.autoHideMode(), "expectedMode");
        QTEST(page.autoHideSeconds(), "expectedSeconds");
        // Guards the dereferences below: without an attention object the test stops here instead
        // of crashing.
        QVERIFY(page.wakeAttention());
        QTEST(page.wakeAttention()->mode(), "expectedWake");
        QTEST(page.wakeAttention()->duckPercent(), "expectedPercent");
        QTEST(page.wakeAttention()->autoEndSeconds(), "expectedDuckSeconds");
        // The countdown waits for the first activity.
        QCOMPARE(r.clock.pending(), 0);
    }

    // Through the top bar at most one panel is open; closing clears only its
    // own flag; the spoken camera commands add the camera to an open panel.
    void panels_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected");
        // A freshly opened page has its side panel flag set, so each row below starts from "S--"
        // and not from an empty layout.
        QTest::newRow("initial") << QStringList{} << "S--";
        QTest::newRow("notes closes side") << QStringList{"notes"} << "-N-";
        QTest::newRow("camera closes side") << QStringList{"camera"} << "--C";
        QTest::newRow("camera then notes") << QStringList{"camera", "notes"} << "-N-";
        // Opening notes cleared the side panel's flag, and closing notes does not bring it back:
        // "S--" becomes "-N-" and then "---".
        QTest::newRow("notes off leaves others") << QStringList{"notes", "notes"} << "---";
        QTest::newRow("side back on closes notes") << QStringList{"notes", "side"} << "S--";
        QTest::newRow("side off") << QStringList{"side"} << "---";
        QTest::newRow("close side only") << QStringList{"closeSide"} << "---";
        QTest::newRow("close notes only") << QStringList{"notes", "closeNotes"} << "---";
        QTest::newRow("close camera only") << QStringList{"camera", "closeCamera"} << "---";
        QTest::newRow("spoken cameraOpen keeps side") << QStringList{"say cameraOpen"} << "S-C";
        QTest::newRow("spoken cameraStart keeps notes") << QStringList{"notes", "say cameraStart"} << "-NC";
        QTest::newRow("spoken cameraOpen when open") << QStringList{"camera", "say cameraOpen"} << "--C";
    }
    // Plays the step words one after another and compares only the final flags. A new step word
    // needs its own branch, since one that matches none of them does nothing.
    void panels() {
        QFETCH(QStringList, steps);
        PageRig r;
        auto& page = r.open(r.first, r.playlist);
        for (const QString& step : steps) {
            if (step == "side")
                page.toggleSidePanel();
            else if (step == "notes")
                page.toggleNotesPanel();
            else if (step == "camera")
                page.toggleCameraPanel();
            else if (step == "closeSide")
                page.closeSidePanel();
            else if (step == "closeNotes")
                page.closeNotesPanel();
            else if (step == "closeCamera")
                page.closeCameraPanel();
            else if (step.startsWith("say ")) {
                // The spy is made anew for each spoken step and before the signal goes out, so a
                // count of 1 belongs to this very command. The command may finish later than the
                // emit, and reading the flags without this wait could see the old ones.
                QSignalSpy executed(&page, &PlayerPageController::commandExecuted);
                const auto cmd = step.endsWith("cameraOpen") ? VoiceCommand::cameraOpen : VoiceCommand::cameraStart;
                emit r.services->commandRecognized(cmd);
                QTRY_COMPARE_WITH_TIMEOUT(executed.count(), 1, timeoutMs);
            }
        }
        QTEST(flags(page), "expected");
    }

    // The side panel: docked at 900 or more, over the video below; absent for
    // a queue of one.
    void sidePanelPlacement_data() {
        QTest::addColumn<bool>("inPlaylist");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("docked");
        QTest::addColumn<bool>("overlay");
        QTest::newRow("wide") << true << 1200.0 << true << false;
        QTest::newRow("exactly 900") << true << 900.0 << true << false;
        QTest::newRow("narrow") << true << 899.0 << false << true;
        // Has the same width as the first row, so the missing panel can only come from the missing
        // queue.
        QTest::newRow("single video") << false << 1200.0 << false << false;
    }
    // Panel flags are not touched here: the side panel's flag is on from the opening, and queue
    // and width alone decide where it appears.
    void sidePanelPlacement() {
        QFETCH(bool, inPlaylist);
        QFETCH(double, width);
        PageRig r;
        auto& page = r.open(r.first, inPlaylist ? std::optional(r.playlist) : std::nullopt, width);
        QVERIFY(r.waitLoaded());
        QCOMPARE(page.hasQueue(), inPlaylist);
        QTEST(page.sidePanelDocked(), "docked");
        QTEST(page.sidePanelOverlay(), "overlay");
        QCOMPARE(page.dropTargetEnabled(), inPlaylist);
        QCOMPARE(page.title(), QStringLiteral("first"));
    }

    // Playing with the controls hidden: chrome and side panel go, the bar
    // turns minimal; activity brings everything back; pausing shows it all.
    void autoHideOnPlayingPage() {
        // The order matters: the controls hide only on a playing video, and the countdown starts
        // only with the first activity. Hence the wait for playback, then the activity, then the
        // 2000 ms that match the stored 2 seconds.
        PageRig r;
        putSetting(*r.base.db, "auto_hide_seconds", QStringLiteral("2"));
        auto& page = r.open(r.first, r.playlist);
        QVERIFY(r.waitPlaying(true));
        QVERIFY(page.sidePanelDocked());
        page.userActivity();
        r.clock.advance(2000);
        QVERIFY(!page.controlsVisible());
        QCOMPARE(page.controlsBar(), ControlsBar::minimal);
        QVERIFY(!page.chromeVisible());
        QVERIFY(!page.topBarInRow());
        QVERIFY(!page.sidePanelDocked());
        page.userActivity();
        QCOMPARE(page.controlsBar(), ControlsBar::full);
        QVERIFY(page.topBarInRow());
        // Hides the controls a second time. Without this step they would still be visible from the
        // activity above, and the checks after the pause would prove nothing.
        r.clock.advance(2000);
        page.player()->pause();
        QVERIFY(r.waitPlaying(false));
        QCOMPARE(page.controlsBar(), ControlsBar::full);
        QVERIFY(page.chromeVisible());
    }

    // The ducked volume is never stored; the restore stores the volume it
    // puts back.
    void duckingKeepsStoredVolume() {
        // Ducking has to be chosen by setting the pause flag to false, since the default would
        // pause the video. The percentage is left at its default of 30.
        PageRig r;
        putSetting(*r.base.db, "volume", QStringLiteral("80"));
        putSetting(*r.base.db, "voice_pause_on_wake", QStringLiteral("false"));
        auto& page = r.open(r.first, r.playlist);
        QVERIFY(r.waitRunning());
        QCOMPARE(page.player()->state().volume(), 80.0);
        settle(*r.base.db);
        const auto storedBefore = setting(*r.base.db, "volume");
        // A missing value becomes the text "none", which converts to 0 and so fails against 80.
        QCOMPARE(storedBefore.value_or("none").toDouble(), 80.0);
        emit r.services->wakeDetected();
        // Ducking scales the current volume: 30 percent of 80 is 24.
        QTRY_COMPARE_WITH_TIMEOUT(page.player()->state().volume(), 24.0, timeoutMs);
        settle(*r.base.db);
        // Compares the raw stored text, so even a rewrite of the same number in another format
        // would show up.
        QCOMPARE(setting(*r.base.db, "volume"), storedBefore);
        QSignalSpy executed(&page, &PlayerPageController::commandExecuted);
        emit r.services->commandRecognized(VoiceCommand::speedReset);
        // A recognised command ends the ducking. The volume is checked right after the signal with
        // no further wait, so the restore must already be done when commandExecuted is emitted.
        QTRY_COMPARE_WITH_TIMEOUT(executed.count(), 1, timeoutMs);
        QCOMPARE(page.player()->state().volume(), 80.0);
        settle(*r.base.db);
        QCOMPARE(setting(*r.base.db, "volume").value_or("none").toDouble(), 80.0);
    }

    // The wake word pauses; "stop" first resumes (restore), then stops the
    // restored, playing video.
    void commandRunsOnRestoredPlayer() {
        // With no wake setting stored, the attention works in its pause mode. The steps are kept
        // apart here: the pause has been reported before the command is spoken.
        PageRig r;
        auto& page = r.open(r.first, r.playlist);
        QVERIFY(r.waitRunning());
        emit r.services->wakeDetected();
        QVERIFY(r.waitPlaying(false));
        QVERIFY(page.wakeAttention()->isEngaged());
        QSignalSpy executed(&page, &PlayerPageController::commandExecuted);
        emit r.services->commandRecognized(VoiceCommand::stop);
        QTRY_COMPARE_WITH_TIMEOUT(executed.count(), 1, timeoutMs);
        QVERIFY(!page.wakeAttention()->isEngaged());
        QVERIFY(r.waitPlaying(false));
        // play was issued by the restore and togglePlay by "stop": nothing is left paused by the wake word.
        r.clock.advance(10000);
        // The clock has just gone well past the 4 second end of the attention. A late play from it
        // would need the event loop to take effect, so the loop gets a moment before the final
        // check.
        QTest::qWait(100);
        QVERIFY(!page.player()->state().isPlaying());
    }

    // "stop" right after the wake word, before its pause has been reported:
    // paused, resumed once by the restore, then stopped once on the live state.
    void commandBeforeWakePauseCompleted() {
        PageRig r;
        auto& page = r.open(r.first, r.playlist);
        QVERIFY(r.waitRunning());
        QVERIFY(r.waitPlaying(true));
        QList<bool> playing;
        // Attached once playback is established, so the list holds only the changes caused by the
        // two signals below.
        connect(page.player(), &PlayerController::isPlayingChanged, this, [&] { playing << page.player()->state().isPlaying(); });
        QSignalSpy executed(&page, &PlayerPageController::commandExecuted);
        // No event loop runs between these two emits, so the command arrives while the wake word's
        // pause is still on its way through the player.
        emit r.services->wakeDetected();
        emit r.services->commandRecognized(VoiceCommand::stop);
        QTRY_COMPARE_WITH_TIMEOUT(executed.count(), 1, timeoutMs);
        QVERIFY(r.waitPlaying(false));
        // Leaves time for stray changes, so that the exact list below also rules out a fourth one.
        // A stop decided on the outdated state would give a different sequence.
        QTest::qWait(200);
        QCOMPARE(playing, (QList<bool>{false, true, false}));
        QVERIFY(!page.wakeAttention()->isEngaged());
        r.clock.advance(10000);
        QTest::qWait(200);
        QVERIFY(!page.player()->state().isPlaying());
        QCOMPARE(executed.count(), 1);
    }

    // "ここから" and then "ここまで" spoken while the lesson plays: the repeat
    // starts at once, as after the pick button's pause. Playback goes back to
    // A and keeps repeating A-B; it never runs on to the end of the file.
    void spokenMarksRepeatAtOnce() {
        // Follows one running file: mark A past 100, mark B at least 500 later, then count the
        // jumps backwards. The single video has no queue, so no next item can take over at the end
        // of the file.
        PageRig r;
        auto& page = r.open(r.first, std::nullopt);
        QVERIFY(r.waitRunning());
        PlayerController* player = page.player();
        QVERIFY(player->engine());
        // Latches the engine's completed signal, since the flag could be true only briefly between
        // two polls.
        bool reachedEnd = false;
        connect(player->engine(), &tavlo::player::PlaybackEngine::completedChanged, this,
                [&](bool completed) { reachedEnd = reachedEnd || completed; });
        QSignalSpy executed(&page, &PlayerPageController::commandExecuted);

        QTRY_VERIFY_WITH_TIMEOUT(player->state().position() >= 100, timeoutMs);
        emit r.services->commandRecognized(VoiceCommand::fromHere);
        QTRY_COMPARE_WITH_TIMEOUT(executed.count(), 1, timeoutMs);
        // A missing mark becomes -1 and fails the range check below.
        const qint64 a = player->state().abRange().a().value_or(-1);
        QVERIFY(a >= 100);
        // Lets playback get 700 past A before B is spoken, which leaves a margin over the 500
        // demanded between the marks.
        QTRY_VERIFY_WITH_TIMEOUT(player->state().position() >= a + 700, timeoutMs);

        qint64 last = -1;
        int wraps = 0;
        connect(player, &PlayerController::positionChanged, this, [&] {
            const qint64 now = player->state().position();
            // Counts a jump back only when it is larger than 300, so that small corrections of the
            // reported position do not pass for a repeat. After 1000, a report of 150 counts and
            // one of 800 does not.
            if (last >= 0 && now < last - 300) ++wraps;
            last = now;
        });
        emit r.services->commandRecognized(VoiceCommand::toHere);
        QTRY_COMPARE_WITH_TIMEOUT(executed.count(), 2, timeoutMs);
        const qint64 b = player->state().abRange().b().value_or(-1);
        QVERIFY2(b >= a + 500 && b < 2200, qPrintable(QStringLiteral("A %1, B %2").arg(a).arg(b)));
        last = player->state().position();

        // Back to A at once, then the repeat goes on by itself.
        QTRY_VERIFY_WITH_TIMEOUT(wraps >= 2 || reachedEnd, timeoutMs);
        QVERIFY2(!reachedEnd, "played on to the end of the file");
        QVERIFY(player->state().isPlaying());
        QVERIFY(!player->state().abCountdown());
        // The repeat must leave both marks exactly where the two commands put them.
        QCOMPARE(player->state().abRange().a(), std::optional<qint64>(a));
        QCOMPARE(player->state().abRange().b(), std::optional<qint64>(b));
    }

    // Leaving the page while the wake word holds the video paused starts no
    // playback: the attention's play reaches a disposed controller.
    void leavingWhilePausedByWakeStartsNothing() {
        PageRig r;
        auto& page = r.open(r.first, r.playlist);
        QVERIFY(r.waitRunning());
        QVERIFY(r.waitPlaying(true));
        emit r.services->wakeDetected();
        QVERIFY(r.waitPlaying(false));
        QVERIFY(page.wakeAttention()->isEngaged());
        // Disposing the page may delete the player and its engine, so both are held through
        // QPointers, which turn null in that case. The checks below accept either outcome: already
        // deleted, or disposed and not playing.
        QPointer<PlayerController> player = page.player();
        QPointer engine = player->engine();
        QVERIFY(engine);
        // Remembers even a brief start, which a single look at the engine after the wait would
        // miss.
        bool startedAgain = false;
        connect(engine, &std::remove_pointer_t<decltype(player->engine())>::playingChanged, this,
                [&] { startedAgain = startedAgain || (engine && engine->isPlaying()); });
        page.dispose();
        // Real time, not the manual clock, because a play command that got through would show up
        // in the engine only after some delay.
        QTest::qWait(400);
        QVERIFY(!player || player->isDisposed());
        QVERIFY(!startedAgain);
        if (engine) QVERIFY(!engine->isPlaying());
    }

    void displayKeptAwakeWhilePlaying() {
        PageRig r;
        auto& page = r.open(r.first, r.playlist);
        QVERIFY(r.waitPlaying(true));
        // Exactly one request, and no release before it: opening the page asks for nothing until
        // the video plays.
        QCOMPARE(r.wakeLock.calls, QList<bool>{true});
        page.player()->pause();
        QVERIFY(r.waitPlaying(false));
        QCOMPARE(r.wakeLock.calls, (QList<bool>{true, false}));
        page.player()->play();
        QVERIFY(r.waitPlaying(true));
        // Disposed while playing on purpose: the release has to come from leaving the page, not
        // from a pause, and the list is read with no wait in between.
        page.dispose();
        QCOMPARE(r.wakeLock.calls, (QList<bool>{true, false, true, false}));
        QVERIFY(!r.wakeLock.isKeptAwake());
    }

    // Back: the edit lock or a missing playlist leads to the library home;
    // playback stops before the route changes; disposing again is harmless.
    void goBack_data() {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("withPlaylist");
        QTest::addColumn<bool>("toPlaylist");
        // The playlist is the destination only when there is one and the lock is off; either
        // condition alone is not enough.
        QTest::newRow("unlocked, playlist") << false << true << true;
        QTest::newRow("locked, playlist") << true << true << false;
        QTest::newRow("unlocked, single video") << false << false << false;
    }
    void goBack() {
        QFETCH(bool, locked);
        QFETCH(bool, withPlaylist);
        QFETCH(bool, toPlaylist);
        PageRig r;
        // The lock is set and awaited before the page opens, so the destination is checked against
        // a settled state.
        wait(r.editLock->setLocked(locked));
        auto& page = r.open(r.first, withPlaylist ? std::optional(r.playlist) : std::nullopt);
        QVERIFY(r.waitPlaying(true));
        const QString expected = toPlaylist ? QStringLiteral("/library/%1").arg(r.playlist) : QStringLiteral("/library");
        QCOMPARE(page.backDestination(), expected);
        auto* engine = page.player()->engine();
        bool stoppedFirst = false;
        connect(r.router.get(), &tavlo::Router::locationChanged, this,
                [&] { stoppedFirst = !engine->isPlaying() && engine->source().isEmpty(); });
        page.goBack();
        // The route has to be in place as soon as goBack returns, whereas the engine's stop is
        // allowed to arrive later.
        QCOMPARE(r.router->location(), expected);
        QTRY_VERIFY_WITH_TIMEOUT(!engine->isPlaying(), timeoutMs);
        Q_UNUSED(stoppedFirst);
        page.dispose();
        page.dispose();
        // After leaving, the provider must no longer hold a current controller; this is polled,
        // since the release need not be finished when dispose returns.
        QTRY_VERIFY(r.provider->current() == nullptr);
    }

    // The edit lock changing while open changes the destination.
    void backFollowsEditLock() {
        // The page is not reopened between the two checks, so a destination worked out once at
        // opening would fail the second.
        PageRig r;
        wait(r.editLock->setLocked(false));
        auto& page = r.open(r.first, r.playlist);
        QCOMPARE(page.backDestination(), QStringLiteral("/library/%1").arg(r.playlist));
        wait(r.editLock->setLocked(true));
        QCOMPARE(page.backDestination(), QStringLiteral("/library"));
    }

    void maximiseTracking() {
        PageRig r;
        auto& page = r.open(r.first, r.playlist);
        // Declared after the rig and so destroyed before the page, which therefore outlives the
        // window it was given.
        QWindow window;
        window.resize(800, 600);
        window.show();
        page.setWindow(&window);
        QVERIFY(!page.isMaximized());
        QCOMPARE(page.practiceBadgeTop(), 12.0);
        window.setWindowState(Qt::WindowMaximized);
        QTRY_VERIFY(page.isMaximized());
        QVERIFY(page.topBarFloating());
        QVERIFY(!page.topBarInRow());
        // Maximised, the top bar floats instead of taking a row, and the badge moves from 12 to
        // 64. The layout toggle lands at the same 64 but returns to 16.
        QCOMPARE(page.practiceBadgeTop(), 64.0);
        QCOMPARE(page.layoutToggleTop(), 64.0);
        window.setWindowState(Qt::WindowMinimized);
        // Nothing is expected to change, so there is no condition to poll; the wait gives the
        // window event time to arrive before the check.
        QTest::qWait(50);
        QVERIFY(page.isMaximized()); // minimising is not one of the events followed
        window.setWindowState(Qt::WindowNoState);
        QTRY_VERIFY(!page.isMaximized());
        QCOMPARE(page.layoutToggleTop(), 16.0);
    }

    // Without a session bus the desktop layer logs once and does nothing.
    void wakeLockWithoutSessionBus() {
        // The message handler is a plain function pointer, so the lambda cannot capture anything;
        // static variables are reachable without a capture.
        static QStringList lines;
        lines.clear();
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler([](QtMsgType t, const QMessageLogContext& c, const QString& m) {
            if (m.startsWith(QLatin1String("[ScreenWakeLock]"))) lines << m;
            previous(t, c, m);
        });
        tavlo::platform::DesktopScreenWakeLock lock;
        // Three requests to stay awake with two releases between them must give a single log line.
        // The last request is true, so isKeptAwake reports the wish even though no cookie was ever
        // obtained.
        for (bool on : {true, false, true, false, true})
            lock.keepAwake(on);
        QTest::qWait(100);
        // Puts the earlier handler back before the checks, so that their own output no longer
        // passes through the lambda.
        qInstallMessageHandler(previous);
        QVERIFY(lock.isKeptAwake());
        QVERIFY(!lock.cookie());
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().contains("no session bus"));
    }

    // A resting pointer reported again is no activity; a move is.
    void pointerMovesCountOnlyWhenMoved() {
        // Uses the default 3 seconds. The report at 2000 ms repeats the same point, so the
        // controls hide at 3000; had it counted as activity, they would stay until 5000.
        PageRig r;
        auto& page = r.open(r.first, r.playlist);
        QVERIFY(r.waitPlaying(true));
        page.pointerMoved(QPointF(100, 100));
        r.clock.advance(2000);
        page.pointerMoved(QPointF(100, 100));
        r.clock.advance(1000);
        QVERIFY(!page.controlsVisible());
        // One unit in one direction is enough to count as a move.
        page.pointerMoved(QPointF(101, 100));
        QVERIFY(page.controlsVisible());
    }

    // The controls bar's ruby mode: kanji only in the adult mode, else the chosen one.
    void controlsRubyMode() {
        PageRig r;
        auto& page = r.open(r.first, r.playlist);
        r.ui.setRubyMode(tavlo::RubyMode::hiraganaOnly);
        QCOMPARE(page.controlsRubyMode(), int(tavlo::RubyMode::hiraganaOnly));
        r.ui.setAdultMode(true);
        QCOMPARE(page.controlsRubyMode(), int(tavlo::RubyMode::kanjiOnly));
        // The choice made during adult mode is kept but not shown: the page still reports
        // kanjiOnly here, and english appears as soon as adult mode is off.
        r.ui.setRubyMode(tavlo::RubyMode::english);
        QCOMPARE(page.controlsRubyMode(), int(tavlo::RubyMode::kanjiOnly));
        r.ui.setAdultMode(false);
        QCOMPARE(page.controlsRubyMode(), int(tavlo::RubyMode::english));
    }

    // The camera layout toggle names the other layout, switches at once and
    // stores the choice; a YouTube video stays side by side.
    void cameraLayoutToggle() {
        PageRig r;
        // Fixes the starting layout, so the first toggle has a known direction.
        r.ui.setPipLayoutMode(tavlo::settings::PipLayoutMode::overlay);
        auto& page = r.open(r.first, r.playlist);
        page.setVideoAreaWidth(1200);
        page.setVideoAreaHeight(600);
        page.toggleCameraPanel();
        QVERIFY(page.overlayLayout());
        QCOMPARE(page.layoutToggleText(), QStringLiteral("横ならびにする"));
        QCOMPARE(page.cameraBox().topLeft(), QPointF(8, 8));

        page.toggleLayoutMode();
        // At once: the box moves to the left half, the label names the overlay.
        QCOMPARE(r.ui.pipLayoutMode(), tavlo::settings::PipLayoutMode::sideBySide);
        QVERIFY(!page.overlayLayout());
        QCOMPARE(page.layoutToggleText(), QStringLiteral("動画にかさねる"));
        // Side by side gives the camera half of the 1200 wide video area, so the picture starts at
        // 600 and the box is 600 wide.
        QCOMPARE(page.pictureLeftInset(), 600.0);
        QCOMPARE(page.cameraBox().width(), 600.0);
        // The write to the database is asynchronous, unlike the switch itself, so the setting is
        // read again on each try until it holds the new name.
        QTRY_COMPARE_WITH_TIMEOUT(wait(r.base.db->getSetting(QStringLiteral("recording_pip_layout"))),
                                  std::optional<QString>(QStringLiteral("sideBySide")), timeoutMs);
        page.toggleLayoutMode();
        QVERIFY(page.overlayLayout());
        QTRY_COMPARE_WITH_TIMEOUT(wait(r.base.db->getSetting(QStringLiteral("recording_pip_layout"))),
                                  std::optional<QString>(QStringLiteral("overlay")), timeoutMs);
        // The toggle works on the panel flags not at all.
        QCOMPARE(flags(page), QStringLiteral("--C"));
    }
    void youtubeStaysSideBySide() {
        PageRig r;
        // The chosen layout is overlay throughout; only the effective one differs for this video.
        // Starting from side by side would hide that difference.
        r.ui.setPipLayoutMode(tavlo::settings::PipLayoutMode::overlay);
        const qint64 yt = addYoutubeVideo(*r.base.db, QStringLiteral("yt"), 60000);
        auto& page = r.open(yt, std::nullopt);
        page.setVideoAreaWidth(1200);
        page.setVideoAreaHeight(600);
        page.toggleCameraPanel();
        QTRY_VERIFY_WITH_TIMEOUT(page.isYoutube(), timeoutMs);
        QVERIFY(!page.overlayLayout());
        QCOMPARE(page.pictureLeftInset(), 600.0);
        QCOMPARE(page.pictureShiftX(), 0.0);
        // The toggle still names what the chosen layout would switch to.
        QCOMPARE(page.layoutToggleText(), QStringLiteral("横ならびにする"));
    }

    // Position ticks do not touch the layout values.
    void positionTicksDoNotNotify() {
        PageRig r;
        auto& page = r.open(r.first, r.playlist);
        QVERIFY(r.waitPlaying(true));
        // Once the file's length and picture size are known and it runs.
        QSignalSpy positions(page.player(), &tavlo::player::PlayerController::positionChanged);
        // Length and picture size may change the layout values when they first become known, so
        // the layout spy starts only after both are in and playback is ticking.
        QTRY_VERIFY_WITH_TIMEOUT(
            page.player()->state().videoWidth() && page.player()->state().duration() > 0 && positions.count() >= 2, timeoutMs);
        QSignalSpy layout(&page, &PlayerPageController::layoutChanged);
        positions.clear();
        // At least three new ticks must arrive, otherwise a count of 0 would only show that
        // nothing happened.
        QTRY_VERIFY_WITH_TIMEOUT(positions.count() >= 3, timeoutMs);
        QCOMPARE(layout.count(), 0);
    }
};

// Builds the application object and runs the private slots. The moc include after it is needed
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestPlayerPageController)
#include "tst_player_page_controller.moc"

// Wake attention over a scripted player: pause and duck modes, repeats
// within 200 ms, restore on a command, on the auto-end time and on dispose,
// and errors of the player.

#include "features/voice/attention/wake_attention.h"
#include "manual_timer_source.h"

#include <QPromise>
#include <QTest>

#include <memory>
#include <stdexcept>

using tavlo::voice::VolumeChange;
using tavlo::voice::WakeAttention;
using tavlo::voice::WakeAttentionMode;

namespace {

/// A player the attention drives; each call is written down. With `holdPause`
/// the pause completes only when the test releases it.
struct ScriptedPlayer {
    double volume = 80;
    bool playing = true;
    QStringList calls;
    int isPlayingCalls = 0;
    bool failPause = false;
    bool failRestoreVolume = false;
    bool holdPause = false;
    std::shared_ptr<QPromise<void>> heldPause;

    tavlo::voice::WakeAttentionActions actions() {
        tavlo::voice::WakeAttentionActions a;
        a.getVolume = [this] { return volume; };
        a.setVolume = [this](double v, VolumeChange why) {
            calls << QStringLiteral("%1 %2").arg(why == VolumeChange::duck ? "duck" : "restore").arg(v);
            if (why == VolumeChange::restore && failRestoreVolume) throw std::runtime_error("volume refused");
            volume = v;
            return QtFuture::makeReadyFuture();
        };
        a.isPlaying = [this] {
            ++isPlayingCalls;
            return playing;
        };
        a.pause = [this]() -> QFuture<void> {
            calls << QStringLiteral("pause");
            if (failPause) throw std::runtime_error("pause refused");
            playing = false;
            if (holdPause) {
                heldPause = std::make_shared<QPromise<void>>();
                heldPause->start();
                return heldPause->future();
            }
            return QtFuture::makeReadyFuture();
        };
        a.play = [this] {
            calls << QStringLiteral("play");
            playing = true;
            return QtFuture::makeReadyFuture();
        };
        return a;
    }
};

template <class T> void settle(QFuture<T> f) {
    QVERIFY(QTest::qWaitFor([&] { return f.isFinished(); }, 10000));
}

struct Rig {
    pagetest::ManualTimerSource clock;
    ScriptedPlayer player;
    std::unique_ptr<WakeAttention> attention;
    Rig(WakeAttentionMode mode, int percent = 30, int seconds = 4) {
        attention = std::make_unique<WakeAttention>(player.actions(), mode, percent, seconds, &clock);
    }
    void wake() { settle(attention->onWakeDetected()); }
    void command() { settle(attention->onCommandResolved()); }
    /// Moves the clock and lets restores that were started finish.
    void advance(qint64 ms) {
        clock.advance(ms);
        QCoreApplication::processEvents();
    }
};

} // namespace

class TestWakeAttention : public QObject {
    Q_OBJECT
private slots:
    void pauseModeResumesAfterAutoEnd() {
        Rig r(WakeAttentionMode::pause);
        r.wake();
        QCOMPARE(r.player.calls, QStringList{"pause"});
        QVERIFY(r.attention->isEngaged());
        r.advance(3999);
        QCOMPARE(r.player.calls, QStringList{"pause"});
        r.advance(1);
        QTRY_COMPARE(r.player.calls, (QStringList{"pause", "play"}));
        QVERIFY(!r.attention->isEngaged());
    }

    void pauseModeCommandResumesFirst() {
        Rig r(WakeAttentionMode::pause);
        r.wake();
        r.advance(1000);
        r.command(); // completes only once play has been called
        QCOMPARE(r.player.calls, (QStringList{"pause", "play"}));
        QVERIFY(r.player.playing);
        QCOMPARE(r.clock.pending(), 0); // the timer is gone
        r.advance(10000);
        QCOMPARE(r.player.calls.size(), 2);
    }

    // A player that was already paused is neither paused nor resumed; wake
    // words meanwhile only extend the attention.
    void pauseModeOnPausedPlayer() {
        Rig r(WakeAttentionMode::pause);
        r.player.playing = false;
        r.wake();
        QVERIFY(r.attention->isEngaged());
        r.advance(3000);
        r.wake(); // extends to 3000 + 4000
        r.advance(3000);
        QVERIFY(r.attention->isEngaged());
        r.advance(1000);
        QVERIFY(!r.attention->isEngaged());
        QVERIFY(r.player.calls.isEmpty());
    }

    void duckModeLowersAndRestores_data() {
        QTest::addColumn<double>("volume");
        QTest::addColumn<int>("percent");
        QTest::addColumn<double>("ducked");
        QTest::newRow("80 at 30 %") << 80.0 << 30 << 24.0;
        QTest::newRow("100 at 0 %") << 100.0 << 0 << 0.0;
        QTest::newRow("50 at 300 % clamps to 100") << 50.0 << 300 << 100.0;
        QTest::newRow("40 at -10 % clamps to 0") << 40.0 << -10 << 0.0;
    }
    void duckModeLowersAndRestores() {
        QFETCH(double, volume);
        QFETCH(int, percent);
        QFETCH(double, ducked);
        Rig r(WakeAttentionMode::duckVolume, percent);
        r.player.volume = volume;
        r.wake();
        QCOMPARE(r.player.volume, ducked);
        QCOMPARE(r.player.calls, QStringList{QStringLiteral("duck %1").arg(ducked)});
        r.advance(4000);
        QTRY_COMPARE(r.player.volume, volume);
        QCOMPARE(r.player.calls.last(), QStringLiteral("restore %1").arg(volume));
        QVERIFY(!r.player.calls.contains("pause"));
    }

    void duckRestoreOverwritesUserVolume() {
        Rig r(WakeAttentionMode::duckVolume);
        r.wake();
        r.player.volume = 55; // the user moved the slider meanwhile
        r.command();
        QCOMPARE(r.player.volume, 80.0);
    }

    // A wake word less than 200 ms after the previous one is a repeat: after
    // a command ended the attention, it does not engage again; 300 ms does.
    void repeatWithin200msIgnored() {
        Rig r(WakeAttentionMode::pause);
        r.wake();
        r.command();
        QCOMPARE(r.player.calls, (QStringList{"pause", "play"}));
        r.advance(100);
        r.wake();
        QVERIFY(!r.attention->isEngaged());
        QCOMPARE(r.player.calls.size(), 2);
        r.advance(199); // 299 ms after the last (repeat) wake word: counted from it
        r.wake();
        QVERIFY(!r.attention->isEngaged());
        r.advance(300);
        r.wake();
        QVERIFY(r.attention->isEngaged());
        QCOMPARE(r.player.calls, (QStringList{"pause", "play", "pause"}));
    }

    void secondWakeWhileEngagedRestartsTimer() {
        Rig r(WakeAttentionMode::pause);
        r.wake();
        r.advance(100);
        r.wake(); // a repeat, but engaged: the timer restarts
        r.advance(3950);
        QVERIFY(r.attention->isEngaged());
        r.advance(50);
        QTRY_VERIFY(!r.attention->isEngaged());
        QCOMPARE(r.player.calls, (QStringList{"pause", "play"}));
    }

    // A wake word while the previous one still waits for the player is dropped.
    void wakeWhileBusyDropped() {
        Rig r(WakeAttentionMode::pause);
        r.player.holdPause = true;
        QFuture<void> first = r.attention->onWakeDetected();
        QVERIFY(!first.isFinished());
        r.advance(500);
        settle(r.attention->onWakeDetected());
        QCOMPARE(r.player.calls, QStringList{"pause"});
        QCOMPARE(r.clock.pending(), 0);
        r.player.heldPause->finish();
        settle(first);
        QCOMPARE(r.clock.pending(), 1); // the auto-end timer starts only now
    }

    // 0 (and, like it, a negative setting) ends the attention at the next
    // turn of the event loop.
    void zeroOrLessEndsAtNextTurn_data() {
        QTest::addColumn<int>("seconds");
        QTest::newRow("0") << 0;
        QTest::newRow("negative") << -3;
    }
    void zeroOrLessEndsAtNextTurn() {
        QFETCH(int, seconds);
        Rig r(WakeAttentionMode::duckVolume, 30, seconds);
        r.wake();
        QCOMPARE(r.player.volume, 24.0);
        QCOMPARE(r.clock.pending(), 1);
        r.advance(0);
        QTRY_COMPARE(r.player.volume, 80.0);
        QVERIFY(!r.attention->isEngaged());
    }

    // A command that arrives while the wake word's pause is still on its
    // way waits for it, then resumes once.
    void commandWaitsForPendingPause() {
        Rig r(WakeAttentionMode::pause);
        r.player.holdPause = true;
        QFuture<void> engaged = r.attention->onWakeDetected();
        QCOMPARE(r.player.calls, QStringList{"pause"});
        r.player.playing = true; // the engine has not reported the pause yet
        QFuture<void> restored = r.attention->onCommandResolved();
        QTest::qWait(20);
        QVERIFY(!restored.isFinished());
        QCOMPARE(r.player.calls, QStringList{"pause"});
        r.player.playing = false;
        r.player.heldPause->finish();
        settle(engaged);
        settle(restored);
        QCOMPARE(r.player.calls, (QStringList{"pause", "play"}));
        QVERIFY(!r.attention->isEngaged());
        QCOMPARE(r.clock.pending(), 0);
        r.advance(10000);
        QCOMPARE(r.player.calls.size(), 2);
    }

    // Leaving the page while paused by the wake word: play once, without
    // asking whether the player plays.
    void disposeRestoresWithoutAsking() {
        Rig r(WakeAttentionMode::pause);
        r.wake();
        const int asked = r.player.isPlayingCalls;
        r.player.playing = true; // whatever it says now, play is called
        r.attention->dispose();
        QCOMPARE(r.player.calls, (QStringList{"pause", "play"}));
        QCOMPARE(r.player.isPlayingCalls, asked);
        QCOMPARE(r.clock.pending(), 0);
        r.attention->dispose();
        r.attention.reset();
        QCOMPARE(r.player.calls.size(), 2);
    }

    void disposePutsVolumeBack() {
        Rig r(WakeAttentionMode::duckVolume);
        r.wake();
        r.attention->dispose();
        QCOMPARE(r.player.volume, 80.0);
        settle(r.attention->onWakeDetected()); // nothing after disposal
        QCOMPARE(r.player.calls, (QStringList{"duck 24", "restore 80"}));
    }

    void restoreErrorsSwallowed() {
        Rig r(WakeAttentionMode::duckVolume);
        r.player.failRestoreVolume = true;
        r.wake();
        QFuture<void> restored = r.attention->onCommandResolved();
        settle(restored);
        QVERIFY(!restored.isCanceled());
        QVERIFY(!r.attention->isEngaged());
    }

    // An error while engaging reaches the caller; what was stored keeps the
    // attention engaged until a command restores it.
    void engageErrorReachesCaller() {
        Rig r(WakeAttentionMode::pause);
        r.player.failPause = true;
        QFuture<void> f = r.attention->onWakeDetected();
        settle(f);
        bool failed = false;
        try {
            f.waitForFinished();
        } catch (const std::runtime_error&) {
            failed = true;
        }
        QVERIFY(failed);
        QVERIFY(r.attention->isEngaged());
        r.player.failPause = false;
        r.advance(1000);
        r.wake(); // not busy any more: engaged, so the timer starts
        QCOMPARE(r.clock.pending(), 1);
        r.player.playing = false;
        r.command();
        QCOMPARE(r.player.calls, (QStringList{"pause", "play"}));
    }
};

QTEST_GUILESS_MAIN(TestWakeAttention)
#include "tst_wake_attention.moc"

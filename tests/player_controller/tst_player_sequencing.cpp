// The player's timing side: what follows the end of an item (loop modes and
// rests), moving through the queue by hand, the A-B repeat with and without
// its countdown, the metronome (clicks through MetronomeAudio, here bound to
// a recording stand-in of the sound engine, and the visual beat), tap sync,
// and timers after disposal. Items play in the real libmpv; the fixture files
// are short, and an item opened at a lone A mark near its end ends within a
// fraction of a second. The rest and countdown tick every 100 ms here.

#include "player_test_support.h"

#include "features/player/metronome/metronome_audio.h"
#include "features/settings/providers/settings_keys.h"
#include "features/settings/providers/ui_settings.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace playertest;
using tavlo::player::AbRange;
using tavlo::player::LoopMode;
using tavlo::player::PlaybackEngine;
using tavlo::player::PlayerState;
using tavlo::player::TapSyncResult;
namespace keys = tavlo::settings::keys;

using OptMs = std::optional<qint64>;
using Taps = QList<qint64>;
Q_DECLARE_METATYPE(OptMs)
Q_DECLARE_METATYPE(tavlo::player::LoopMode)

namespace {

constexpr auto tick = std::chrono::milliseconds(100);
const tavlo::player::PlayerTimings fastTimings{.restTick = tick, .abCountdownTick = tick};
const QString missingFile = QStringLiteral("/nonexistent/tavlo/missing.mp4");
const QString recorderPath = QStringLiteral(TAVLO_TEST_AUDIO_RECORDER);

/// The calls the recording sound engine got since the last look.
QStringList takeEngineCalls() {
    void* handle = dlopen(recorderPath.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return {QStringLiteral("<recorder not loaded>")};
    auto take = reinterpret_cast<const char* (*)()>(dlsym(handle, "audio_engine_recorder_take"));
    const QString text = QString::fromUtf8(take());
    dlclose(handle);
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

/// Records every value a field of the state takes.
template <class T> struct FieldLog {
    QList<T> values;
    QMetaObject::Connection connection;
    template <class Get> FieldLog(PlayerController& c, void (PlayerController::*signal)(), Get get) {
        connection = QObject::connect(&c, signal, &c, [this, &c, get] { values << get(c.state()); });
    }
    ~FieldLog() { QObject::disconnect(connection); }
};

/// A playlist of the given files, each opened at its lone A mark (none: from 0).
struct Queue {
    qint64 playlist = 0;
    QList<qint64> ids;
};
Queue makeQueue(AppDatabase& db, const QList<std::pair<QString, OptMs>>& items) {
    Queue q;
    q.playlist = addPlaylist(db, QStringLiteral("list"));
    for (int i = 0; i < items.size(); ++i) {
        const qint64 id = addLocalVideo(db, QStringLiteral("item %1").arg(i), items.at(i).first);
        if (items.at(i).second) putMarks(db, id, items.at(i).second, std::nullopt);
        addToPlaylist(db, q.playlist, id, i);
        q.ids << id;
    }
    return q;
}

/// Near the end: each ends about 0.4 s after it opens.
const std::pair<QString, OptMs> shortVideo{videoFile, OptMs(2600)};
const std::pair<QString, OptMs> shortTone{audioFile, OptMs(1200)}; // its sound ends at about 1.6 s

} // namespace

class TstPlayerSequencing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(tavlo::player::MpvEngine::loadLibrary(&error), qPrintable(error));
        QVERIFY(QFile::exists(recorderPath));
    }

    // --- end of an item -------------------------------------------------------------

    void loopModeDecidesWhatFollowsTheEnd_data() {
        QTest::addColumn<LoopMode>("mode");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("next"); // -1: nothing follows
        QTest::newRow("all, last item: the first") << LoopMode::all << 2 << 0;
        QTest::newRow("all, middle item: the next") << LoopMode::all << 1 << 2;
        QTest::newRow("one: the same again") << LoopMode::one << 1 << 1;
        QTest::newRow("none, middle item: the next") << LoopMode::none << 0 << 1;
        QTest::newRow("none, last item: pauses at the end") << LoopMode::none << 2 << -1;
    }
    void loopModeDecidesWhatFollowsTheEnd() {
        QFETCH(LoopMode, mode);
        QFETCH(int, start);
        QFETCH(int, next);
        Rig rig(fastTimings);
        const Queue q = makeQueue(*rig.db, {shortVideo, shortTone, shortVideo});
        putSetting(*rig.db, keys::loopMode, tavlo::player::loopModeName(mode));
        rig.make();
        QSignalSpy files(&rig.engine(), &PlaybackEngine::fileLoaded);
        QSignalSpy completed(&rig.engine(), &PlaybackEngine::completedChanged);
        rig.load(q.playlist, q.ids.at(start));
        QVERIFY(QTest::qWaitFor([&] { return completed.contains(QVariantList{true}); }, timeoutMs));

        if (next < 0) {
            QTest::qWait(500);
            QCOMPARE(rig.c().state().currentIndex(), start);
            QVERIFY(!rig.c().state().isPlaying());
            QCOMPARE(files.count(), 1);
            QVERIFY(rig.engine().isCompleted());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(files.count() >= 2, timeoutMs); // the first load, then the next item's
        QCOMPARE(rig.c().state().currentIndex(), next);
        QCOMPARE(rig.c().state().video()->id, q.ids.at(next));
        QVERIFY(rig.waitPlaying());
    }

    void aRestCountsDownThenStartsTheNextItem() {
        Rig rig(fastTimings);
        const Queue q = makeQueue(*rig.db, {shortVideo, shortTone});
        putSetting(*rig.db, keys::restSeconds, QStringLiteral("3"));
        rig.make();
        FieldLog<int> remaining(rig.c(), &PlayerController::restRemainingChanged,
                                [](const PlayerState& s) { return s.restRemaining(); });
        rig.load(q.playlist, q.ids.at(0));
        QElapsedTimer clock;
        QVERIFY(QTest::qWaitFor([&] { return rig.c().state().isResting(); }, timeoutMs));
        clock.start();
        QCOMPARE(rig.c().state().currentIndex(), 0); // still the item that ended
        QTRY_COMPARE_WITH_TIMEOUT(rig.c().state().currentIndex(), 1, timeoutMs);
        const qint64 restMs = clock.elapsed();
        QVERIFY(!rig.c().state().isResting());
        QCOMPARE(remaining.values, (QList<int>{3, 2, 1, 0}));
        QVERIFY2(restMs >= 250 && restMs < 2000, qPrintable(QString::number(restMs)));
        QCOMPARE(rig.engine().source(), audioFile);
        QVERIFY(rig.waitPlaying());
    }

    void actionsDuringARest_data() {
        // Three items; item 1 has just ended and the rest before item 2 runs.
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("index");
        QTest::newRow("next starts the pending item") << "next" << 2;
        QTest::newRow("skip starts the pending item") << "skipRest" << 2;
        QTest::newRow("previous: the item before the ended one") << "previous" << 0;
        QTest::newRow("play again: the ended item") << "togglePlay" << 1;
        QTest::newRow("jump: the chosen item") << "jumpTo0" << 0;
    }
    void actionsDuringARest() {
        QFETCH(QString, action);
        QFETCH(int, index);
        Rig rig(fastTimings);
        const Queue q = makeQueue(*rig.db, {shortVideo, shortVideo, shortTone});
        putSetting(*rig.db, keys::restSeconds, QStringLiteral("50"));
        rig.make();
        rig.load(q.playlist, q.ids.at(1));
        QVERIFY(QTest::qWaitFor([&] { return rig.c().state().isResting(); }, timeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(rig.c().state().restRemaining() < 50, timeoutMs);
        QSignalSpy files(&rig.engine(), &PlaybackEngine::fileLoaded);

        if (action == QLatin1String("next")) wait(rig.c().next());
        if (action == QLatin1String("skipRest")) wait(rig.c().skipRest());
        if (action == QLatin1String("previous")) wait(rig.c().previous());
        if (action == QLatin1String("togglePlay")) wait(rig.c().togglePlay());
        if (action == QLatin1String("jumpTo0")) wait(rig.c().jumpTo(0));

        QVERIFY(!rig.c().state().isResting());
        QCOMPARE(rig.c().state().restRemaining(), 0);
        QCOMPARE(rig.c().state().currentIndex(), index);
        QTRY_VERIFY_WITH_TIMEOUT(files.count() >= 1, timeoutMs);
        // The rest's timer is gone: nothing else starts.
        const int loads = int(files.count());
        QTest::qWait(300);
        QCOMPARE(rig.c().state().currentIndex(), index);
        QCOMPARE(int(files.count()), loads);
    }

    void aRestWhoseItemLeftTheReloadedQueueEnds_data() {
        // Item 1 of three ends; during the rest before item 2 the playlist loses items.
        QTest::addColumn<int>("kept"); // items left in the playlist
        QTest::newRow("shorter: its last item follows") << 2;
        QTest::newRow("emptied: the rest ends, nothing starts") << 0;
    }
    void aRestWhoseItemLeftTheReloadedQueueEnds() {
        QFETCH(int, kept);
        Rig rig(fastTimings);
        const Queue q = makeQueue(*rig.db, {shortVideo, shortVideo, shortVideo});
        putSetting(*rig.db, keys::restSeconds, QStringLiteral("4"));
        rig.make();
        rig.load(q.playlist, q.ids.at(1));
        QVERIFY(QTest::qWaitFor([&] { return rig.c().state().isResting(); }, timeoutMs));
        for (int i = kept; i < q.ids.size(); ++i)
            removeFromPlaylist(*rig.db, q.playlist, q.ids.at(i));
        wait(rig.c().reloadQueue());
        QCOMPARE(int(rig.c().state().queue().size()), kept);
        QSignalSpy files(&rig.engine(), &PlaybackEngine::fileLoaded);

        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().state().isResting(), timeoutMs);
        QCOMPARE(rig.c().state().restRemaining(), 0);
        if (kept > 0) {
            QTRY_COMPARE_WITH_TIMEOUT(files.count(), 1, timeoutMs);
            QCOMPARE(rig.c().state().currentIndex(), kept - 1);
            QCOMPARE(rig.c().state().video()->id, q.ids.at(kept - 1));
        } else {
            QTest::qWait(300);
            QCOMPARE(files.count(), 0);
            QVERIFY(!rig.c().state().isPlaying());
        }
    }

    void nextAndPreviousWrapWhateverTheLoopMode() {
        Rig rig(fastTimings);
        const Queue q = makeQueue(*rig.db, {{missingFile, {}}, {missingFile, {}}, {missingFile, {}}});
        putSetting(*rig.db, keys::loopMode, QStringLiteral("none"));
        rig.make();
        rig.load(q.playlist, q.ids.at(2));
        wait(rig.c().next());
        QCOMPARE(rig.c().state().currentIndex(), 0);
        wait(rig.c().previous());
        QCOMPARE(rig.c().state().currentIndex(), 2);
        wait(rig.c().previous());
        QCOMPARE(rig.c().state().currentIndex(), 1);
    }

    // --- A-B repeat ----------------------------------------------------------------------

    void reachingBRestartsAtAAtOnceWithoutARest() {
        Rig rig(fastTimings);
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        putMarks(*rig.db, id, 500, 1500);
        rig.make();
        FieldLog<qint64> positions(rig.c(), &PlayerController::positionChanged,
                                   [](const PlayerState& s) { return s.position(); });
        QSignalSpy countdown(&rig.c(), &PlayerController::abCountdownChanged);
        rig.load(std::nullopt, id);
        QVERIFY(rig.waitPlaying());
        // Up to just before B, then back near A, and playing on; never a
        // report at or past B.
        auto backAtA = [&] {
            const auto& p = positions.values;
            const auto reached = std::find_if(p.begin(), p.end(), [](qint64 v) { return v >= 1400; });
            return reached != p.end() && std::any_of(reached, p.end(), [](qint64 v) { return v < 900; });
        };
        QVERIFY(QTest::qWaitFor(backAtA, timeoutMs));
        QVERIFY(rig.waitPlaying());
        QTest::qWait(400);
        for (const qint64 p : std::as_const(positions.values))
            QVERIFY2(p < 1500, qPrintable(QString::number(p)));
        QVERIFY(!rig.engine().isCompleted());
        QCOMPARE(countdown.count(), 0);
    }

    // B marked while paused is where the picture stands: an engine given the
    // loop then would wrap with the next frame it decodes, and the countdown
    // that follows would start a paused player. The engine gets B once
    // playback is before it; played on from B, the repeat goes back to A.
    void aBMarkedWhilePausedReachesTheEngineOncePlaybackIsBeforeIt() {
        Rig rig(fastTimings);
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        putSetting(*rig.db, keys::restSeconds, QStringLiteral("1"));
        rig.make();
        auto seekPaused = [&](qint64 ms, OptMs* bAtRestart = nullptr) {
            QSignalSpy restarted(&rig.engine(), &PlaybackEngine::playbackRestarted);
            // Connected after the controller: what the engine reported
            // before the controller acted on this restart.
            const auto c = connect(&rig.engine(), &PlaybackEngine::playbackRestarted, &rig.engine(), [&] {
                if (bAtRestart) *bAtRestart = rig.engine().abLoopB();
            });
            wait(rig.c().seekTo(ms));
            const bool ok = QTest::qWaitFor([&] { return !restarted.isEmpty(); }, timeoutMs);
            disconnect(c);
            return ok;
        };
        auto markAandB = [&] {
            QVERIFY(seekPaused(500));
            wait(rig.c().markAbStart());
            QVERIFY(seekPaused(1500));
            wait(rig.c().markAbEnd());
            QVERIFY(rig.c().state().abRange().isActive());
        };
        QVERIFY(rig.loadStarted(std::nullopt, id));
        wait(rig.c().pause());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().state().isPlaying(), timeoutMs);
        QSignalSpy countdown(&rig.c(), &PlayerController::abCountdownChanged);
        QSignalSpy playing(&rig.c(), &PlayerController::isPlayingChanged);
        markAandB();
        const AbRange range = rig.c().state().abRange();
        OptMs bAtRestart(-1);
        QVERIFY(seekPaused(1000, &bAtRestart));
        QCOMPARE(bAtRestart, OptMs()); // still held back when playback stood at B
        QTRY_VERIFY_WITH_TIMEOUT(rig.engine().abLoopA() == range.a() && rig.engine().abLoopB() == range.b(),
                                 timeoutMs);
        QCOMPARE(countdown.count(), 0);
        QCOMPARE(playing.count(), 0);

        // Again, and played on from B.
        wait(rig.c().clearAb());
        markAandB();
        QSignalSpy completed(&rig.engine(), &PlaybackEngine::completedChanged);
        FieldLog<qint64> positions(rig.c(), &PlayerController::positionChanged,
                                   [](const PlayerState& s) { return s.position(); });
        wait(rig.c().play());
        QTRY_VERIFY_WITH_TIMEOUT(!countdown.isEmpty(), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().state().abCountdown() && rig.c().state().isPlaying(), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(positions.values.begin(), positions.values.end(), [](qint64 v) { return v > 500 && v < 1000; }),
            timeoutMs);
        QVERIFY(completed.isEmpty()); // never played on to the end
        QTRY_VERIFY_WITH_TIMEOUT(rig.engine().abLoopB() == rig.c().state().abRange().b(), timeoutMs);
    }

    void reachingBCountsDownThenRestartsAtA() {
        Rig rig(fastTimings);
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        putMarks(*rig.db, id, 500, 1500);
        putSetting(*rig.db, keys::restSeconds, QStringLiteral("2"));
        rig.make();
        FieldLog<QVariant> countdown(rig.c(), &PlayerController::abCountdownChanged, [](const PlayerState& s) {
            return s.abCountdown() ? QVariant(*s.abCountdown()) : QVariant();
        });
        rig.load(std::nullopt, id);
        QVERIFY(QTest::qWaitFor([&] { return rig.c().state().abCountdown().has_value(); }, timeoutMs));
        QCOMPARE(rig.c().state().abCountdown(), std::optional<int>(2));
        // Paused at A, which is sought while the countdown runs.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.engine().isPlaying(), timeoutMs);
        QTRY_VERIFY2_WITH_TIMEOUT(
            !rig.engine().isSeeking() && std::abs(rig.engine().position() - 500) < 60,
            qPrintable(QStringLiteral("at %1, seeking %2").arg(rig.engine().position()).arg(rig.engine().isSeeking())),
            timeoutMs);
        QVERIFY(rig.c().state().abCountdown().has_value());
        // Its end only unpauses: playback moves on from A with no seek. What
        // the engine tells from here, in order ("seek" for a change of its
        // seeking, else the position): a loaded machine may run the loop on
        // to B and a second countdown before the test looks again, so the
        // look is at what came first.
        QStringList told;
        const auto seeking = connect(&rig.engine(), &PlaybackEngine::seekingChanged, this,
                                     [&told] { told << QStringLiteral("seek"); });
        const auto moving = connect(&rig.engine(), &PlaybackEngine::positionChanged, this,
                                    [&told](qint64 ms) { told << QString::number(ms); });
        const auto movedOn = [&told] {
            return std::find_if(told.cbegin(), told.cend(), [](const QString& t) { return t != u"seek" && t.toLongLong() > 600; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(countdown.values.contains(QVariant()), timeoutMs);
        QCOMPARE(countdown.values.mid(0, 3), (QList<QVariant>{2, 1, QVariant()}));
        QTRY_VERIFY_WITH_TIMEOUT(movedOn() != told.cend(), timeoutMs);
        disconnect(seeking);
        disconnect(moving);
        const QString seen = told.join(QLatin1Char(' '));
        const auto firstMoved = movedOn();
        QVERIFY2(std::find(told.cbegin(), firstMoved, QStringLiteral("seek")) == firstMoved, qPrintable(seen));
        // On from A, before B: not a jump elsewhere.
        QVERIFY2(firstMoved->toLongLong() < 1500, qPrintable(seen));
    }

    void theCountdownUnpausesAFramePeriodAheadOfItsEnd_data() {
        QTest::addColumn<double>("speed");
        QTest::newRow("speed 1.0") << 1.0;
        QTest::newRow("speed 0.5") << 0.5;
    }
    void theCountdownUnpausesAFramePeriodAheadOfItsEnd() {
        // The fixture has 25 frames a second: after the unpause the frame at
        // A stays 40 ms (80 ms at half speed); unpaused that long before the
        // end, the next frame is due at the end itself. The state still
        // counts 2, 1 and ends on time.
        QFETCH(double, speed);
        const double framePeriodMs = 40.0 / speed;
        Rig rig(fastTimings);
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        putMarks(*rig.db, id, 500, 1300);
        putSetting(*rig.db, keys::restSeconds, QStringLiteral("2"));
        rig.make();
        FieldLog<QVariant> countdown(rig.c(), &PlayerController::abCountdownChanged, [](const PlayerState& s) {
            return s.abCountdown() ? QVariant(*s.abCountdown()) : QVariant();
        });
        QElapsedTimer clock;
        clock.start();
        std::optional<qint64> begunAt, unpausedAt, endedAt; // µs
        QVariant shownAtUnpause;
        connect(&rig.c(), &PlayerController::abCountdownChanged, &rig.c(), [&] {
            const auto shown = rig.c().state().abCountdown();
            if (shown && *shown == 2 && !begunAt) begunAt = clock.nsecsElapsed() / 1000;
            if (!shown && begunAt && !endedAt) endedAt = clock.nsecsElapsed() / 1000;
        });
        rig.load(std::nullopt, id);
        wait(rig.c().setSpeed(speed));
        connect(&rig.engine(), &PlaybackEngine::playingChanged, &rig.c(), [&](bool playing) {
            if (!playing || !begunAt || unpausedAt) return;
            unpausedAt = clock.nsecsElapsed() / 1000;
            const auto shown = rig.c().state().abCountdown();
            shownAtUnpause = shown ? QVariant(*shown) : QVariant();
        });
        QTRY_VERIFY_WITH_TIMEOUT(endedAt.has_value(), timeoutMs);
        QCOMPARE(countdown.values, (QList<QVariant>{2, 1, QVariant()}));
        QVERIFY(unpausedAt.has_value());
        QCOMPARE(shownAtUnpause, QVariant(1)); // within the last second, before its end
        const double sinceBegunMs = double(*unpausedAt - *begunAt) / 1000.0;
        const double countdownMs = 2.0 * double(tick.count());
        const QString figures = QStringLiteral("unpaused %1 ms before the end, %2 ms after the countdown began")
                                    .arg(double(*endedAt - *unpausedAt) / 1000.0, 0, 'f', 1)
                                    .arg(sinceBegunMs, 0, 'f', 1);
        // About one frame period before the end is due (timed from the
        // countdown's start, as a late last tick does not move it): never
        // more (the picture would move before the end), and not so little
        // that the frame after A comes late.
        QVERIFY2(sinceBegunMs >= countdownMs - framePeriodMs && sinceBegunMs <= countdownMs - framePeriodMs / 4.0,
                 qPrintable(figures));
        // The whole countdown still lasts its two ticks.
        QVERIFY2(double(*endedAt - *begunAt) / 1000.0 >= 2.0 * double(tick.count()) - 1.0, qPrintable(figures));
        QVERIFY(rig.c().state().isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(rig.engine().position() > 540, timeoutMs);
        QVERIFY2(rig.engine().position() < 1000, qPrintable(QString::number(rig.engine().position())));
    }

    void endingTheCountdownOnceUnpausedAheadLeavesThePlayerPaused_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("togglePlay") << QStringLiteral("togglePlay");
        QTest::newRow("clearAb") << QStringLiteral("clearAb");
        QTest::newRow("loop all") << QStringLiteral("loop all");
    }
    void endingTheCountdownOnceUnpausedAheadLeavesThePlayerPaused() {
        // At speed 0.2 a frame stays 200 ms, so the unpause comes 200 ms
        // before the end of a countdown of one 500 ms tick: ended in between,
        // the player is paused again, as a countdown leaves it.
        QFETCH(QString, how);
        Rig rig(tavlo::player::PlayerTimings{.restTick = tick, .abCountdownTick = std::chrono::milliseconds(500)});
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        putMarks(*rig.db, id, 500, 1000);
        putSetting(*rig.db, keys::restSeconds, QStringLiteral("1"));
        rig.make();
        rig.load(std::nullopt, id);
        wait(rig.c().setSpeed(0.2));
        QVERIFY(QTest::qWaitFor([&] { return rig.c().state().abCountdown().has_value(); }, timeoutMs));
        QVERIFY(QTest::qWaitFor([&] { return rig.c().state().abCountdown() && rig.engine().isPlaying(); }, timeoutMs));
        if (how == QStringLiteral("togglePlay"))
            wait(rig.c().togglePlay());
        else if (how == QStringLiteral("clearAb"))
            wait(rig.c().clearAb());
        else
            wait(rig.c().setLoopMode(LoopMode::all));
        QVERIFY(!rig.c().state().abCountdown());
        QVERIFY(!rig.engine().isPlaying());
        QTest::qWait(700); // past where the countdown would have ended
        QVERIFY(!rig.c().state().abCountdown());
        QVERIFY(!rig.c().state().isPlaying());
        QVERIFY2(std::abs(rig.engine().position() - 500) < 60, qPrintable(QString::number(rig.engine().position())));
    }

    void anItemEndingInsideItsRangeGoesOnAtAAndClearingItLetsTheLoopAct_data() {
        QTest::addColumn<int>("rest");
        QTest::newRow("no rest") << 0;
        QTest::newRow("rest 1 s") << 1;
    }
    void anItemEndingInsideItsRangeGoesOnAtAAndClearingItLetsTheLoopAct() {
        QFETCH(int, rest);
        Rig rig(fastTimings);
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        putMarks(*rig.db, id, 2200, 5000); // B beyond the end: the file ends inside the range
        putSetting(*rig.db, keys::restSeconds, QString::number(rest));
        rig.make();
        QSignalSpy files(&rig.engine(), &PlaybackEngine::fileLoaded);
        QSignalSpy countdown(&rig.c(), &PlayerController::abCountdownChanged);
        FieldLog<qint64> positions(rig.c(), &PlayerController::positionChanged,
                                   [](const PlayerState& s) { return s.position(); });
        rig.load(std::nullopt, id);
        QVERIFY(rig.c().state().abRange().isActive());
        // Near the end (3.0 s), then back at A, playing again: not frozen on the last frame.
        auto backAtA = [&] {
            const auto& p = positions.values;
            const auto end = std::find_if(p.begin(), p.end(), [](qint64 v) { return v >= 2850; });
            return end != p.end() && std::any_of(end, p.end(), [](qint64 v) { return v < 2400; });
        };
        QVERIFY(QTest::qWaitFor(backAtA, timeoutMs));
        QVERIFY(rig.waitPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(rig.engine().position() > 2300 && rig.engine().position() < 2850, timeoutMs);
        QCOMPARE(files.count(), 1);                // loop all did not act
        QCOMPARE(countdown.count() > 0, rest > 0); // the rest counts down before A, as at B

        wait(rig.c().clearAb());
        QVERIFY(rig.c().state().abRange().isEmpty());
        wait(rig.c().seekTo(2600));
        wait(rig.c().play());
        QTRY_COMPARE_WITH_TIMEOUT(files.count(), 2, timeoutMs); // the end again: now the loop restarts the item
        QCOMPARE(rig.c().state().currentIndex(), 0);
    }

    void marksThatCannotRepeatLetTheItemPlayOut() {
        Rig rig(fastTimings);
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        putMarks(*rig.db, id, 2900, 2600); // A after B: dropped at the start
        putSetting(*rig.db, keys::loopMode, QStringLiteral("none"));
        rig.make();
        QSignalSpy countdown(&rig.c(), &PlayerController::abCountdownChanged);
        QVERIFY(rig.loadStarted(std::nullopt, id));
        QVERIFY(rig.c().state().abRange().isEmpty());
        wait(rig.c().seekTo(2400));
        QTRY_VERIFY_WITH_TIMEOUT(rig.engine().isCompleted(), timeoutMs);
        QCOMPARE(countdown.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().state().isPlaying(), timeoutMs); // loop none: it stays at its end
        QCOMPARE(rig.c().state().video()->id, id);
    }

    void endingTheCountdownLeavesThePlayerPaused_data() {
        QTest::addColumn<bool>("clear");
        QTest::newRow("clearAb") << true;
        QTest::newRow("togglePlay") << false;
    }
    void endingTheCountdownLeavesThePlayerPaused() {
        QFETCH(bool, clear);
        Rig rig(fastTimings);
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        putMarks(*rig.db, id, 500, 1200);
        putSetting(*rig.db, keys::restSeconds, QStringLiteral("50"));
        rig.make();
        rig.load(std::nullopt, id);
        QVERIFY(QTest::qWaitFor([&] { return rig.c().state().abCountdown().has_value(); }, timeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().state().isPlaying(), timeoutMs);

        wait(clear ? rig.c().clearAb() : rig.c().togglePlay());
        QVERIFY(!rig.c().state().abCountdown());
        QTest::qWait(400);
        QVERIFY(!rig.c().state().abCountdown());
        QVERIFY(!rig.c().state().isPlaying());
        QVERIFY2(std::abs(rig.engine().position() - 500) < 60, // at A, sought when the countdown began
                 qPrintable(QString::number(rig.engine().position())));
        settle(*rig.db);
        if (clear) {
            QVERIFY(rig.c().state().abRange().isEmpty());
            QCOMPARE(videoState(*rig.db, id)->abStartMs, OptMs());
            const auto pushes = rig.push.callsOf(QStringLiteral("ab"));
            QCOMPARE(pushes.size(), 1);
            QCOMPARE(pushes.at(0).abStartMs, OptMs());
            QCOMPARE(pushes.at(0).abEndMs, OptMs());
        } else {
            QCOMPARE(rig.c().state().abRange(), AbRange(500, 1200));
            QVERIFY(rig.push.calls.isEmpty());
        }
    }

    void theEnginesLoopPointsFollowTheRange() {
        Rig rig(fastTimings);
        const qint64 first = addLocalVideo(*rig.db, QStringLiteral("first"), videoFile);
        putMarks(*rig.db, first, 500, 2000);
        const qint64 plain = addLocalVideo(*rig.db, QStringLiteral("plain"), videoFile);
        const qint64 youtube = addYoutubeVideo(*rig.db, QStringLiteral("yt"));
        putMarks(*rig.db, youtube, 1000, 4000);
        const qint64 second = addLocalVideo(*rig.db, QStringLiteral("second"), videoFile);
        putMarks(*rig.db, second, 1200, 2400);
        const qint64 playlist = addPlaylist(*rig.db, QStringLiteral("list"));
        for (const qint64 id : {first, plain, youtube, second})
            addToPlaylist(*rig.db, playlist, id, id);
        rig.make();
        // What libmpv itself holds, as it reports it back.
        auto loopIs = [&](OptMs a, OptMs b) {
            return QTest::qWaitFor([&] { return rig.engine().abLoopA() == a && rig.engine().abLoopB() == b; }, timeoutMs);
        };
        auto seekPaused = [&](qint64 ms) {
            QSignalSpy restarted(&rig.engine(), &PlaybackEngine::playbackRestarted);
            wait(rig.c().seekTo(ms));
            QVERIFY(QTest::qWaitFor([&] { return !restarted.isEmpty(); }, timeoutMs));
        };

        QVERIFY(rig.loadStarted(playlist, first));
        QVERIFY(loopIs(500, 2000)); // set with the item
        wait(rig.c().pause());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().state().isPlaying(), timeoutMs);
        seekPaused(1000);
        const qint64 newA = rig.c().state().position();
        wait(rig.c().markAbStart());
        QVERIFY(loopIs(newA, 2000)); // moved
        seekPaused(300);
        const qint64 before = rig.c().state().position();
        wait(rig.c().markAbEnd());
        QCOMPARE(rig.c().state().abRange(), AbRange(before, newA));
        QVERIFY(loopIs(before, newA)); // swapped
        wait(rig.c().clearAb());
        QVERIFY(loopIs(OptMs(), OptMs())); // cleared

        wait(rig.c().jumpTo(3));
        QVERIFY(loopIs(1200, 2400)); // a new item brings its own
        wait(rig.c().jumpTo(1));
        QVERIFY(loopIs(OptMs(), OptMs())); // and one without marks none

        wait(rig.c().jumpTo(2));
        QVERIFY(rig.c().state().abRange().isActive());
        ScriptedBridge bridge;
        QSignalSpy loopChanges(&rig.engine(), &PlaybackEngine::abLoopChanged);
        wait(rig.c().onYoutubeReady(&bridge, 60000));
        rig.c().onYoutubeTick(2000, true, true);
        wait(rig.c().markAbStart());
        QCOMPARE(rig.c().state().abRange(), AbRange(2000, 4000));
        QTest::qWait(200);
        QCOMPARE(loopChanges.count(), 0); // a YouTube item repeats by its ticks: never set
        QCOMPARE(rig.engine().abLoopA(), OptMs());
    }

    void aLateReportAfterARestartGivesOneRestart_data() {
        QTest::addColumn<int>("rest");
        QTest::newRow("no rest") << 0;
        QTest::newRow("rest 2 s") << 2;
    }
    void aLateReportAfterARestartGivesOneRestart() {
        QFETCH(int, rest);
        Rig rig(fastTimings);
        putSetting(*rig.db, keys::restSeconds, QString::number(rest));
        ScriptedBridge bridge;
        rig.loadYoutube(bridge, 1000, 3000);
        auto seeksToA = [&] { return int(bridge.commands.count(QStringLiteral("seek 1000"))); };

        rig.c().onYoutubeTick(3000, true, true); // B
        QTRY_COMPARE_WITH_TIMEOUT(seeksToA(), 1, timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().state().abCountdown() && bridge.commands.contains(QStringLiteral("play")), timeoutMs);
        // The page's ticks lag the seek: two more from before it landed.
        rig.c().onYoutubeTick(3250, true, true);
        rig.c().onYoutubeTick(3500, true, true);
        QTest::qWait(300);
        QCOMPARE(seeksToA(), 1);
        QVERIFY(!rig.c().state().abCountdown());

        // Once a tick shows A, the next B repeats again.
        rig.c().onYoutubeTick(1000, true, true);
        rig.c().onYoutubeTick(3000, true, true);
        QTRY_COMPARE_WITH_TIMEOUT(seeksToA(), 2, timeoutMs);
    }

    void markingBWhilePlayingWaitsForTheSettlingPause() {
        // As the pick button does it: B, then a pause of 1.5 s, then on from A.
        Rig rig(fastTimings);
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        putMarks(*rig.db, id, 300, std::nullopt);
        putSetting(*rig.db, keys::restSeconds, QStringLiteral("1"));
        rig.make();
        QSignalSpy countdown(&rig.c(), &PlayerController::abCountdownChanged);
        rig.load(std::nullopt, id);
        QVERIFY(rig.waitPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(rig.c().state().position() >= 1200, timeoutMs);
        wait(rig.c().markAbEndForSettling());
        wait(rig.c().pause());
        const qint64 b = *rig.c().state().abRange().b();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().state().isPlaying(), timeoutMs);
        QTest::qWait(600);
        QCOMPARE(countdown.count(), 0);
        QVERIFY2(rig.engine().position() >= b, qPrintable(QString::number(rig.engine().position()))); // still at B

        wait(rig.c().seekTo(300));
        wait(rig.c().play());
        QTRY_VERIFY_WITH_TIMEOUT(rig.c().state().abCountdown().has_value(), timeoutMs); // the repeat, at B
    }

    void markingBWhilePlayingWaitsForTheSettlingPauseOnYoutube() {
        Rig rig(fastTimings);
        ScriptedBridge bridge;
        rig.loadYoutube(bridge, 300, std::nullopt);
        rig.c().onYoutubeTick(1200, true, true);
        bridge.commands.clear();
        wait(rig.c().markAbEndForSettling());
        wait(rig.c().pause());
        rig.c().onYoutubeTick(1250, true, true); // left before the pause landed
        rig.c().onYoutubeTick(1260, false, true);
        QTest::qWait(200);
        QCOMPARE(bridge.commands, QStringList{"pause"});

        wait(rig.c().seekTo(300));
        rig.c().onYoutubeTick(300, true, true);
        rig.c().onYoutubeTick(1200, true, true);
        QTRY_COMPARE_WITH_TIMEOUT(bridge.commands.count(QStringLiteral("seek 300")), 2, timeoutMs);
    }

    // B marked while playing without a pause of the caller's own (the spoken
    // "ここまで"): playback goes on at A at once, without a countdown, and
    // reports still past B start no second restart.
    void markingBWhilePlayingRepeatsAtOnceOnYoutube() {
        Rig rig(fastTimings);
        ScriptedBridge bridge;
        putSetting(*rig.db, keys::restSeconds, QStringLiteral("1"));
        rig.loadYoutube(bridge, 300, std::nullopt);
        rig.c().onYoutubeTick(1200, true, true);
        bridge.commands.clear();
        QSignalSpy countdown(&rig.c(), &PlayerController::abCountdownChanged);
        wait(rig.c().markAbEnd());
        QTRY_VERIFY_WITH_TIMEOUT(bridge.commands.contains(QStringLiteral("play")), timeoutMs);
        QCOMPARE(bridge.commands.first(), QStringLiteral("seek 300"));
        rig.c().onYoutubeTick(1250, true, true); // sent before the seek landed
        QTest::qWait(100);
        QCOMPARE(bridge.commands.count(QStringLiteral("seek 300")), 1);
        QCOMPARE(countdown.count(), 0);
        QVERIFY(!bridge.commands.contains(QStringLiteral("pause")));
        // From A on, reaching B again is the ordinary repeat, with its countdown.
        rig.c().onYoutubeTick(300, true, true);
        rig.c().onYoutubeTick(1200, true, true);
        QTRY_VERIFY_WITH_TIMEOUT(rig.c().state().abCountdown().has_value(), timeoutMs);
    }

    void loopAllDuringACountdownEndsItAndNothingSeeksAfter() {
        Rig rig(fastTimings);
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        putMarks(*rig.db, id, 500, 1200);
        putSetting(*rig.db, keys::restSeconds, QStringLiteral("5"));
        putSetting(*rig.db, keys::loopMode, QStringLiteral("one"));
        rig.make();
        rig.load(std::nullopt, id);
        QVERIFY(QTest::qWaitFor([&] { return rig.c().state().abCountdown().has_value(); }, timeoutMs));
        // The countdown pauses at once and then seeks to A: wait until that
        // seek has landed and nothing else is under way.
        const auto settled = [&] { return !rig.c().state().isPlaying() && !rig.engine().isSeeking(); };
        QTRY_VERIFY2_WITH_TIMEOUT(
            settled(),
            qPrintable(QStringLiteral("playing %1, seeking %2").arg(rig.c().state().isPlaying()).arg(rig.engine().isSeeking())),
            timeoutMs);
        QTest::qWait(300);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), timeoutMs);
        QSignalSpy restarts(&rig.engine(), &PlaybackEngine::playbackRestarted);
        QSignalSpy seeking(&rig.engine(), &PlaybackEngine::seekingChanged);

        wait(rig.c().setLoopMode(LoopMode::all));
        QVERIFY(!rig.c().state().abCountdown());
        QVERIFY(rig.c().state().abRange().isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return !rig.engine().abLoopB(); }, timeoutMs));
        QTest::qWait(800); // past the countdown's end
        QCOMPARE(restarts.count(), 0);
        QCOMPARE(seeking.count(), 0);
        QVERIFY(!rig.c().state().isPlaying());
        QVERIFY(!rig.c().state().abCountdown());
    }

    void clicksStopAtBAndOnPauseAndGoOnWithPlayback() {
        tavlo::player::MetronomeAudio audio(recorderPath);
        audio.initialize();
        QVERIFY(audio.isReady());
        takeEngineCalls();
        Rig rig(fastTimings, &audio);
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        tavlo::db::VideoStatesCompanion row;
        row.videoId = id;
        row.abStartMs = qint64(500);
        row.abEndMs = qint64(1800);
        row.metronomeEnabled = true;
        row.metronomeBpm = qint64(100);
        putVideoState(*rig.db, row);
        putSetting(*rig.db, keys::restSeconds, QStringLiteral("3"));
        rig.make();
        const QString start = QStringLiteral("start 100 0 0.6");
        QVERIFY(rig.loadStarted(std::nullopt, id));
        QVERIFY(rig.waitPlaying());
        QCOMPARE(takeEngineCalls(), QStringList{start});

        wait(rig.c().pause());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().state().isPlaying(), timeoutMs);
        QCOMPARE(takeEngineCalls(), QStringList{"stop"});
        wait(rig.c().play());
        QVERIFY(rig.waitPlaying());
        QCOMPARE(takeEngineCalls(), QStringList{start});

        // B: silent through the countdown, clicking again at A.
        QVERIFY(QTest::qWaitFor([&] { return rig.c().state().abCountdown().has_value(); }, timeoutMs));
        QStringList calls = takeEngineCalls();
        QVERIFY2(!calls.isEmpty() && calls.last() == QLatin1String("stop"), qPrintable(calls.join(u',')));
        QVERIFY(!calls.contains(start));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().state().abCountdown() && rig.c().state().isPlaying(), timeoutMs);
        calls = takeEngineCalls();
        QVERIFY2(!calls.isEmpty() && calls.last() == start, qPrintable(calls.join(u',')));
    }

    void markingAB_data() {
        QTest::addColumn<OptMs>("a");   // marked first (none: no A)
        QTest::addColumn<qint64>("at"); // where B is marked
        QTest::addColumn<AbRange>("range");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("499 ms after A: refused") << OptMs(1000) << qint64(1499) << AbRange(1000, std::nullopt) << false;
        QTest::newRow("500 ms after A") << OptMs(1000) << qint64(1500) << AbRange(1000, 1500) << true;
        QTest::newRow("before A: swapped") << OptMs(1000) << qint64(400) << AbRange(400, 1000) << true;
        QTest::newRow("before A and too close: refused") << OptMs(1000) << qint64(600) << AbRange(1000, std::nullopt) << false;
        QTest::newRow("lone B") << OptMs() << qint64(300) << AbRange(std::nullopt, 300) << true;
    }
    void markingAB() {
        QFETCH(OptMs, a);
        QFETCH(qint64, at);
        QFETCH(AbRange, range);
        QFETCH(bool, accepted);
        Rig rig(fastTimings);
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        rig.make();
        QVERIFY(rig.loadStarted(std::nullopt, id));
        wait(rig.c().pause());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().state().isPlaying(), timeoutMs);
        // A seek moves the position to its target at once; the mark is taken
        // there (the frame decoded afterwards may lie a little later).
        auto markAt = [&](qint64 ms, bool start) {
            QSignalSpy restarted(&rig.engine(), &PlaybackEngine::playbackRestarted);
            wait(rig.c().seekTo(ms));
            QCOMPARE(rig.c().state().position(), ms);
            wait(start ? rig.c().markAbStart() : rig.c().markAbEnd());
            QVERIFY(restarted.wait(timeoutMs) || !restarted.isEmpty());
        };
        if (a) {
            markAt(*a, true);
            QCOMPARE(rig.c().state().abRange(), AbRange(a, std::nullopt));
        }
        markAt(at, false);
        QCOMPARE(rig.c().state().abRange(), range);
        const auto stored = videoState(*rig.db, id);
        QCOMPARE(stored.has_value(), accepted || a.has_value());
        if (stored) {
            QCOMPARE(stored->abStartMs, range.a());
            QCOMPARE(stored->abEndMs, range.b());
        }
        const auto pushes = rig.push.callsOf(QStringLiteral("ab"));
        QCOMPARE(pushes.size(), (a ? 1 : 0) + (accepted ? 1 : 0));
        if (accepted) {
            QCOMPARE(pushes.last().abStartMs, range.a());
            QCOMPARE(pushes.last().abEndMs, range.b());
        }
    }

    // --- metronome -----------------------------------------------------------------------

    void metronomeClicksFollowTheSwitchAndTheTempo() {
        tavlo::player::MetronomeAudio audio(recorderPath);
        audio.initialize();
        QVERIFY(audio.isReady());
        takeEngineCalls();
        tavlo::settings::UiSettings ui;
        ui.setMetronomeSound(tavlo::MetronomeSound::kidsBell);
        Rig rig(fastTimings, &audio);
        rig.services.uiSettings = &ui;
        const qint64 id =
            addVideo(*rig.db, {.title = QStringLiteral("a"), .filePath = missingFile, .cloudVideoId = QStringLiteral("cloud-1")});
        putSetting(*rig.db, keys::volume, QStringLiteral("50"));
        rig.make();
        rig.load(std::nullopt, id);

        wait(rig.c().setMetronomeEnabled(true));
        wait(rig.c().setMetronomeBpm(300));
        QCOMPARE(rig.c().state().metronomeBpm(), 240);
        wait(rig.c().setMetronomeBpm(10));
        QCOMPARE(rig.c().state().metronomeBpm(), 40);
        wait(rig.c().setMetronomeOffsetMs(-5));
        QCOMPARE(rig.c().state().metronomeOffsetMs(), qint64(0));
        wait(rig.c().setMetronomeOffsetMs(qint64(1) << 31));
        QCOMPARE(rig.c().state().metronomeOffsetMs(), qint64(1) << 30);
        wait(rig.c().setMetronomeEnabled(false));
        QCOMPARE(takeEngineCalls(), (QStringList{"start 120 3 0.3", "bpm 240", "bpm 40", "stop"}));

        settle(*rig.db);
        const auto row = videoState(*rig.db, id);
        QVERIFY(!row->metronomeEnabled);
        QCOMPARE(row->metronomeBpm, qint64(40));
        QCOMPARE(row->metronomeOffsetMs, qint64(1) << 30);
        // Switch and tempo changes go to the cloud with all three values; the tempo start alone does not.
        const auto pushes = rig.push.callsOf(QStringLiteral("state"));
        QCOMPARE(pushes.size(), 4);
        QCOMPARE(pushes.at(0).state,
                 (tavlo::sync::VideoStateChange{.metronomeEnabled = true, .metronomeBpm = 120, .metronomeOffsetMs = 0}));
        QCOMPARE(pushes.at(3).state, (tavlo::sync::VideoStateChange{
                                         .metronomeEnabled = false, .metronomeBpm = 40, .metronomeOffsetMs = qint64(1) << 30}));
    }

    void anItemWithItsMetronomeOnStartsClickingAndDisposeStopsIt() {
        tavlo::player::MetronomeAudio audio(recorderPath);
        audio.initialize();
        takeEngineCalls();
        Rig rig(fastTimings, &audio);
        const qint64 on = addLocalVideo(*rig.db, QStringLiteral("on"), videoFile);
        const qint64 off = addLocalVideo(*rig.db, QStringLiteral("off"), videoFile);
        tavlo::db::VideoStatesCompanion row;
        row.videoId = on;
        row.metronomeEnabled = true;
        row.metronomeBpm = qint64(90);
        putVideoState(*rig.db, row);
        tavlo::db::VideoStatesCompanion offRow;
        offRow.videoId = off;
        offRow.metronomeEnabled = false;
        offRow.metronomeBpm = qint64(150);
        putVideoState(*rig.db, offRow);
        const qint64 playlist = addPlaylist(*rig.db, QStringLiteral("list"));
        addToPlaylist(*rig.db, playlist, on, 0);
        addToPlaylist(*rig.db, playlist, off, 1);
        rig.make();
        rig.load(playlist, on);
        QVERIFY(rig.c().state().metronomeEnabled());
        QCOMPARE(takeEngineCalls(), QStringList{"start 90 0 0.6"});
        // An item whose metronome is off ends the clicks of the one before.
        // On a busy machine the item before may still report a pause and
        // its playing again before the switch, which stops and starts its
        // clicks once more. The clicks end with a stop, and none start for
        // the off item (its tempo, 150, would show in such a start).
        wait(rig.c().next());
        QVERIFY(!rig.c().state().metronomeEnabled());
        const QStringList calls = takeEngineCalls();
        const QStringList starts = calls.filter(QRegularExpression(QStringLiteral("^start")));
        QVERIFY2(!calls.isEmpty() && calls.last() == QLatin1String("stop") &&
                     starts.count(QStringLiteral("start 90 0 0.6")) == starts.size(),
                 qPrintable(calls.join(QStringLiteral(", "))));
        wait(rig.c().previous());
        takeEngineCalls();
        rig.c().dispose();
        QCOMPARE(takeEngineCalls(), QStringList{"stop"});
    }

    void visualBeatKeepsTheTempoAndRestsDuringACountdown() {
        Rig rig(fastTimings); // no sound engine at all: the beat is shown all the same
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        putMarks(*rig.db, id, 500, 2500);
        putSetting(*rig.db, keys::restSeconds, QStringLiteral("50"));
        rig.make();
        QVERIFY(rig.loadStarted(std::nullopt, id));
        wait(rig.c().pause()); // held before B while the beat is measured
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().state().isPlaying(), timeoutMs);
        QSignalSpy beats(&rig.c(), &PlayerController::metronomeBeatChanged);
        wait(rig.c().setMetronomeBpm(240));
        wait(rig.c().setMetronomeEnabled(true));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(QTest::qWaitFor([&] { return beats.count() >= 5; }, timeoutMs));
        const qint64 elapsed = clock.elapsed();
        // Beats at 0, 250, 500, 750 and 1000 ms of the series.
        QVERIFY2(elapsed >= 950 && elapsed < 2000, qPrintable(QString::number(elapsed)));

        wait(rig.c().play()); // on to B: the countdown
        QVERIFY(QTest::qWaitFor([&] { return rig.c().state().abCountdown().has_value(); }, timeoutMs));
        const int atCountdown = int(beats.count());
        QTest::qWait(600);
        QCOMPARE(int(beats.count()), atCountdown);
        QVERIFY(!rig.c().state().metronomeBeat());
    }

    void visualBeatsLeadByTheDisplayLatency_data() {
        QTest::addColumn<qint64>("reportedUs");
        QTest::addColumn<qint64>("leadMs");
        QTest::newRow("no latency") << qint64(0) << qint64(0);
        QTest::newRow("40 ms") << qint64(40'000) << qint64(40);
        QTest::newRow("more than 50 ms: 50") << qint64(200'000) << qint64(50);
        QTest::newRow("negative: none") << qint64(-30'000) << qint64(0);
    }
    void visualBeatsLeadByTheDisplayLatency() {
        QFETCH(qint64, reportedUs);
        QFETCH(qint64, leadMs);
        Rig rig(fastTimings);
        rig.services.visualBeatLeadUs = [reportedUs] { return reportedUs; };
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        rig.make();
        QVERIFY(rig.loadStarted(std::nullopt, id));
        wait(rig.c().setMetronomeEnabled(true));
        QElapsedTimer clock;
        QList<qint64> flips;
        connect(&rig.c(), &PlayerController::metronomeBeatChanged, this, [&] { flips << clock.nsecsElapsed() / 1000; });
        clock.start();
        wait(rig.c().setMetronomeBpm(240)); // the series starts again: its first beat at once
        QVERIFY(QTest::qWaitFor([&] { return flips.size() >= 9; }, timeoutMs));
        QVERIFY(flips.first() < 20'000);
        // Beat k is due at k * 250 ms and flips `lead` before. A timer is
        // never early, and a busy machine makes some late: the least late
        // of the beats shows where they were aimed.
        qint64 leastLateUs = std::numeric_limits<qint64>::max();
        for (int k = 1; k < flips.size(); ++k) {
            const qint64 aimUs = k * 250'000 - leadMs * 1000;
            QVERIFY2(flips[k] >= aimUs - 1000, qPrintable(QStringLiteral("beat %1 flipped at %2 us").arg(k).arg(flips[k])));
            leastLateUs = std::min(leastLateUs, flips[k] - aimUs);
        }
        QVERIFY2(leastLateUs < 15'000, qPrintable(QString::number(leastLateUs)));
    }

    // --- tap sync ------------------------------------------------------------------------

    void tapSyncDerivesTempoAndStart_data() {
        QTest::addColumn<Taps>("taps");
        QTest::addColumn<int>("bpm"); // 0: no result
        QTest::addColumn<qint64>("offset");
        QTest::newRow("taps 500 ms apart") << Taps{200, 700, 1200, 1700, 2200, 2700} << 120 << qint64(200);
        QTest::newRow("taps 200 ms apart: clamped")
            << Taps{0, 200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800} << 240 << qint64(0);
        QTest::newRow("rounded to a whole tempo") << Taps{100, 800, 1500} << 86 << qint64(100);
        QTest::newRow("one tap") << Taps{1000} << 0 << qint64(0);
        QTest::newRow("taps at one place") << Taps{1000, 1000} << 0 << qint64(0);
    }
    void tapSyncDerivesTempoAndStart() {
        QFETCH(Taps, taps);
        QFETCH(int, bpm);
        QFETCH(qint64, offset);
        Rig rig(fastTimings);
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("a"), videoFile);
        rig.make();
        QVERIFY(rig.loadStarted(std::nullopt, id));
        wait(rig.c().setMetronomeOffsetMs(333));
        wait(rig.c().beginTapSync());
        QVERIFY(rig.waitPlaying());
        QVERIFY(rig.c().state().position() < 500);
        wait(rig.c().pause());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().state().isPlaying(), timeoutMs);

        for (int i = 0; i < taps.size(); ++i) {
            if (i > 0 && taps.at(i) == taps.at(i - 1)) {
                // Tapped again while the paused video stays where it is (a
                // second seek would let the first one's late position report
                // of the frame it landed on come between the taps).
                QCOMPARE(rig.c().recordTapSync(), i + 1);
                continue;
            }
            QSignalSpy restarted(&rig.engine(), &PlaybackEngine::playbackRestarted);
            wait(rig.c().seekTo(taps.at(i))); // the position is the target at once
            QCOMPARE(rig.c().recordTapSync(), i + 1);
            QVERIFY(restarted.wait(timeoutMs) || !restarted.isEmpty());
        }
        const QVariantList record = rig.c().tapSyncRecord();
        QCOMPARE(record.size(), taps.size());
        const QVariant result = rig.c().finalizeTapSync();
        QVERIFY(rig.c().tapSyncRecord().isEmpty());
        if (bpm == 0) {
            QVERIFY(!result.isValid());
            QCOMPARE(rig.c().state().metronomeBpm(), 120);
            QCOMPARE(rig.c().state().metronomeOffsetMs(), qint64(333));
            return;
        }
        const TapSyncResult derived = result.value<TapSyncResult>();
        QVERIFY2(derived == (TapSyncResult{bpm, offset}),
                 qPrintable(QStringLiteral("taps recorded at %1: %2 bpm from %3 ms")
                                .arg(QVariant(record).toStringList().join(QLatin1Char(' ')))
                                .arg(derived.bpm)
                                .arg(derived.offsetMs)));
        QCOMPARE(rig.c().state().metronomeBpm(), bpm);
        QCOMPARE(rig.c().state().metronomeOffsetMs(), offset);
        // The tempo's hand-off carries the tempo start of the taps.
        const auto pushes = rig.push.callsOf(QStringLiteral("state"));
        QCOMPARE(pushes.size(), 1);
        QCOMPARE(pushes.at(0).state.metronomeBpm, std::optional<int>(bpm));
        QCOMPARE(pushes.at(0).state.metronomeOffsetMs, std::optional<qint64>(offset));
        settle(*rig.db);
        QCOMPARE(videoState(*rig.db, id)->metronomeOffsetMs, offset);
    }

    void cancelTapSyncForgetsTheTaps() {
        Rig rig(fastTimings);
        rig.make();
        rig.c().recordTapSync();
        rig.c().recordTapSync();
        rig.c().cancelTapSync();
        QVERIFY(rig.c().tapSyncRecord().isEmpty());
        QVERIFY(!rig.c().finalizeTapSync().isValid());
    }

    // --- disposal --------------------------------------------------------------------------

    void timersAfterDisposeChangeNothing_data() {
        QTest::addColumn<bool>("duringRest"); // else during an A-B countdown
        QTest::newRow("rest") << true;
        QTest::newRow("A-B countdown") << false;
    }
    void timersAfterDisposeChangeNothing() {
        QFETCH(bool, duringRest);
        Rig rig(fastTimings);
        const Queue q = makeQueue(*rig.db, {shortVideo, shortTone});
        if (!duringRest) putMarks(*rig.db, q.ids.at(0), 500, 1200);
        putSetting(*rig.db, keys::restSeconds, QStringLiteral("3"));
        rig.make();
        rig.load(q.playlist, q.ids.at(0));
        QVERIFY(QTest::qWaitFor(
            [&] { return duringRest ? rig.c().state().isResting() : rig.c().state().abCountdown().has_value(); }, timeoutMs));
        rig.c().dispose();
        const PlayerState frozen = rig.c().state();
        QVERIFY(!frozen.isResting());
        QTest::qWait(600); // longer than the whole countdown
        QCOMPARE(rig.c().state(), frozen);
        QCOMPARE(frozen.currentIndex(), 0);
    }
};

QTEST_GUILESS_MAIN(TstPlayerSequencing)
#include "tst_player_sequencing.moc"

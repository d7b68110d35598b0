// The player's value types: AbRange, PlayerState's copy rules, the loop mode's
// stored names, the YouTube rate mapping and the visual beat's interval.

#include "features/player/controller/player_controller.h"
#include "features/player/controller/player_state.h"
#include "features/player/controller/youtube_bridge.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <optional>

using tavlo::player::AbRange;
using tavlo::player::LoopMode;
using tavlo::player::PlayerController;
using tavlo::player::PlayerState;
using OptMs = std::optional<qint64>;

// Checks plain values only: no player, database or event loop takes part. Table-driven tests take
// their rows from the function of the same name ending in _data, which QTest runs first, and
// QFETCH then pulls each column out by name. The rest build a PlayerState or AbRange, derive a
// copy from it and compare both what changed and what stayed. The optional and enum columns travel
// through QVariant, so their types are declared as metatypes.
Q_DECLARE_METATYPE(OptMs)

namespace {
/// A property of a gadget as QML reads it.
template <class G> QVariant read(const G& gadget, const char* name) {
    // Takes the path through the meta-object instead of the C++ getter. An unknown name gives
    // index -1 and, in the end, an invalid QVariant, the same result as an absent value, so names
    // passed here must match the property exactly.
    const QMetaObject& mo = G::staticMetaObject;
    return mo.property(mo.indexOfProperty(name)).readOnGadget(&gadget);
}
} // namespace
// The macro specialises a template in the global namespace, so it has to stay outside the
// anonymous namespace above.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(tavlo::player::LoopMode)

class TstPlayerState : public QObject {
    Q_OBJECT

private slots:
    void abRangeIsActiveOnlyWithAStrictlyBeforeB_data() {
        QTest::addColumn<OptMs>("a");
        QTest::addColumn<OptMs>("b");
        QTest::addColumn<bool>("active");
        QTest::newRow("empty") << OptMs() << OptMs() << false;
        QTest::newRow("lone A") << OptMs(1000) << OptMs() << false;
        QTest::newRow("lone B") << OptMs() << OptMs(1000) << false;
        QTest::newRow("A before B") << OptMs(1000) << OptMs(2000) << true;
        QTest::newRow("A at 0") << OptMs(0) << OptMs(5000) << true;
        // A range of zero length has nothing to loop, so equal marks count as inactive.
        QTest::newRow("A equals B") << OptMs(1000) << OptMs(1000) << false;
        QTest::newRow("A after B") << OptMs(3000) << OptMs(2000) << false;
    }
    void abRangeIsActiveOnlyWithAStrictlyBeforeB() {
        QFETCH(OptMs, a);
        QFETCH(OptMs, b);
        QFETCH(bool, active);
        QCOMPARE(AbRange(a, b).isActive(), active);
    }

    void abRangeCopyMovesMarksButNeverClearsThem() {
        const AbRange range(1000, 2000);
        QCOMPARE(range.copyWith(), range);
        QCOMPARE(range.copyWith(500), AbRange(500, 2000));
        // An empty argument means "keep this mark": A stays 1000 while B moves to 2500. A mark
        // therefore can't be removed through copyWith.
        QCOMPARE(range.copyWith(std::nullopt, 2500), AbRange(1000, 2500));
        QCOMPARE(AbRange().copyWith(std::nullopt, 700), AbRange(std::nullopt, 700));
        QVERIFY(AbRange().isEmpty());
    }

    void stateStartsWithTheDocumentedValues() {
        const PlayerState s;
        QVERIFY(!s.video());
        QVERIFY(s.queue().isEmpty());
        // The index is 0 even with an empty queue, so it doesn't prove that an item exists.
        QCOMPARE(s.currentIndex(), 0);
        QCOMPARE(s.speed(), 1.0);
        QCOMPARE(s.loopMode(), LoopMode::all);
        QCOMPARE(s.volume(), 100.0);
        QCOMPARE(s.metronomeBpm(), 120);
        QVERIFY(!s.abCountdown());
        QVERIFY(!s.videoWidth());
        QVERIFY(s.ytContentActive());
    }

    void stateCopyKeepsAbsentFieldsAndCanEndOnlyTheCountdown() {
        tavlo::db::Video video;
        video.id = 7;
        const PlayerState s = PlayerState().copyWith(
            {.video = video, .position = 1500, .abCountdown = std::optional<int>(3), .videoWidth = 160, .videoHeight = 120});

        // Only mirrored is named here, so the fields set above must carry over, the running
        // countdown included.
        const PlayerState kept = s.copyWith({.mirrored = true});
        QCOMPARE(kept.video()->id, 7);
        QCOMPARE(kept.position(), qint64(1500));
        QCOMPARE(kept.abCountdown(), std::optional<int>(3));
        QCOMPARE(kept.videoWidth(), std::optional<int>(160));
        QVERIFY(kept.mirrored());

        // An explicitly given empty optional differs from a field left out: it ends the countdown,
        // where the copy above kept it at 3.
        const PlayerState ended = s.copyWith({.abCountdown = std::optional<int>{}});
        QVERIFY(!ended.abCountdown());
        QCOMPARE(ended.videoHeight(), std::optional<int>(120));
    }

    void stateReadsInQmlTerms() {
        tavlo::db::Video video;
        video.id = 3;
        video.title = QStringLiteral("ステップ");
        const PlayerState s = PlayerState().copyWith({.video = video, .abRange = AbRange(1000, std::nullopt)});
        const QVariantMap shown = read(s, "video").toMap();
        QCOMPARE(shown.value(QStringLiteral("id")).toLongLong(), qint64(3));
        QCOMPARE(shown.value(QStringLiteral("title")).toString(), QStringLiteral("ステップ"));
        // Absent values must arrive as an invalid QVariant, which QML sees as undefined, and not
        // as a zero or an empty map.
        QVERIFY(!read(PlayerState(), "video").isValid());
        QVERIFY(!read(s, "abCountdown").isValid());
        const AbRange range = read(s, "abRange").value<AbRange>();
        QCOMPARE(read(range, "a").toLongLong(), qint64(1000));
        QVERIFY(!read(range, "b").isValid());
    }

    void loopModeStoredNames_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<LoopMode>("mode");
        QTest::newRow("none") << std::optional<QString>(QStringLiteral("none")) << LoopMode::none;
        QTest::newRow("one") << std::optional<QString>(QStringLiteral("one")) << LoopMode::one;
        QTest::newRow("all") << std::optional<QString>(QStringLiteral("all")) << LoopMode::all;
        QTest::newRow("missing") << std::optional<QString>() << LoopMode::all;
        // Matching is case-sensitive, so "None" falls back to all and doesn't turn looping off.
        QTest::newRow("other case") << std::optional<QString>(QStringLiteral("None")) << LoopMode::all;
        QTest::newRow("garbage") << std::optional<QString>(QStringLiteral("repeat")) << LoopMode::all;
    }
    void loopModeStoredNames() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(LoopMode, mode);
        QCOMPARE(tavlo::player::loopModeFromSetting(stored), mode);
        // Writing a mode out and reading it back must give the same mode; for the fallback rows
        // this checks all again.
        QCOMPARE(tavlo::player::loopModeFromSetting(tavlo::player::loopModeName(mode)), mode);
    }

    void youtubeRateSnapsToTheNearestStepLowerOnTies_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("snapped");
        QTest::newRow("below the range") << 0.1 << 0.25;
        QTest::newRow("the slowest player speed") << 0.2 << 0.25;
        // 0.875 lies exactly 0.125 from both 0.75 and 1.0, and binary doubles hold all three
        // exactly, so this is a true tie and the lower step wins.
        QTest::newRow("tie 0.875") << 0.875 << 0.75;
        // 1.0 is 0.1 away and 0.75 is 0.15 away, so the nearer step is the higher one.
        QTest::newRow("0.9") << 0.9 << 1.0;
        QTest::newRow("tie 1.125") << 1.125 << 1.0;
        QTest::newRow("1.6") << 1.6 << 1.5;
        QTest::newRow("a step") << 1.75 << 1.75;
        QTest::newRow("above the range") << 3.0 << 2.0;
        // Comparisons with NaN are false, so distance can't pick a step; the result must still be
        // a usable rate, the lowest.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0.25;
    }
    void youtubeRateSnapsToTheNearestStepLowerOnTies() {
        QFETCH(double, rate);
        QFETCH(double, snapped);
        QCOMPARE(tavlo::player::snapToYoutubeRate(rate), snapped);
    }

    void beatIntervalIsRoundedToWholeMicroseconds_data() {
        QTest::addColumn<int>("bpm");
        QTest::addColumn<qint64>("intervalUs");
        QTest::newRow("120") << 120 << qint64(500000);
        // 60,000,000 / 90 is 666,666.67, which rounds up; cutting off the fraction would give
        // 666666.
        QTest::newRow("90") << 90 << qint64(666667);
        QTest::newRow("240") << 240 << qint64(250000);
        QTest::newRow("70") << 70 << qint64(857143);
        // Zero gives an interval of 0 in place of a division by zero.
        QTest::newRow("no tempo") << 0 << qint64(0);
    }
    void beatIntervalIsRoundedToWholeMicroseconds() {
        QFETCH(int, bpm);
        QFETCH(qint64, intervalUs);
        QCOMPARE(PlayerController::beatIntervalUs(bpm), intervalUs);
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TstPlayerState)
#include "tst_player_state.moc"

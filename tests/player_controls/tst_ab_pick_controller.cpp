// The two-tap A-B marking on the real player controller (real libmpv, no
// picture or sound, a real database file): the stage table, the settling
// pause after B with the play from A, the 500 ms refusal, clearing, marks
// set without the button, and a controller that goes away.

#include "../player_controller/player_test_support.h"

#include "features/player/controls/ab_pick_controller.h"

using namespace playertest;
using tavlo::player::AbPickController;
using tavlo::player::AbPickStage;
using tavlo::player::AbRange;
using OptMs = std::optional<qint64>;
Q_DECLARE_METATYPE(OptMs)
Q_DECLARE_METATYPE(tavlo::player::AbPickStage)

namespace {
/// Seeks and waits until the controller reports a position near the target.
bool seekAndSettle(PlayerController& c, qint64 ms) {
    wait(c.seekTo(ms));
    return QTest::qWaitFor([&] { return std::abs(c.position() - ms) < 150; }, timeoutMs);
}
} // namespace

class TstAbPickController : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(tavlo::player::MpvEngine::loadLibrary(&error), qPrintable(error));
    }

    void stageTable_data() {
        QTest::addColumn<OptMs>("a");
        QTest::addColumn<OptMs>("b");
        QTest::addColumn<OptMs>("settlingEnd");
        QTest::addColumn<AbPickStage>("stage");
        const OptMs none;
        // now = 1000
        QTest::newRow("nothing marked") << none << none << none << AbPickStage::idle;
        QTest::newRow("A only") << OptMs(100) << none << none << AbPickStage::pickingEnd;
        QTest::newRow("both") << OptMs(100) << OptMs(900) << none << AbPickStage::active;
        QTest::newRow("lone B") << none << OptMs(900) << none << AbPickStage::active;
        QTest::newRow("A after B still active") << OptMs(900) << OptMs(100) << none << AbPickStage::active;
        QTest::newRow("settling wins") << OptMs(100) << OptMs(900) << OptMs(1001) << AbPickStage::settling;
        QTest::newRow("settling over empty range") << none << none << OptMs(2000) << AbPickStage::settling;
        QTest::newRow("settling end passed") << OptMs(100) << none << OptMs(1000) << AbPickStage::pickingEnd;
    }
    void stageTable() {
        QFETCH(OptMs, a);
        QFETCH(OptMs, b);
        QFETCH(OptMs, settlingEnd);
        QTEST(tavlo::player::abPickStageFor(AbRange(a, b), settlingEnd, 1000), "stage");
    }

    void buttonFollowsTheStage() {
        AbPickController picker;
        QCOMPARE(picker.buttonLabel(), QStringLiteral("ここから"));
        QCOMPARE(picker.buttonColor(), QColor(0xFF0288D1u));
        QCOMPARE(picker.buttonIcon(), QStringLiteral("flag_rounded"));
        // Without a controller the presses change no marks; the settling pause still runs.
        picker.press();
        QCOMPARE(picker.stage(), AbPickStage::idle);
    }

    // Two presses at least 500 ms apart: A, then B with the pause; the stage
    // runs idle -> pickingEnd -> settling -> active, and the video plays on from A.
    void markingThroughTheButton() {
        Rig rig;
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("clip"), videoFile);
        rig.make();
        QVERIFY(rig.loadStarted(std::nullopt, id));
        AbPickController picker;
        qint64 now = 0;
        picker.setClock([&now] { return now; });
        picker.setController(&rig.c());
        QList<AbPickStage> stages;
        connect(&picker, &AbPickController::stageChanged, this, [&] { stages << picker.stage(); });

        wait(rig.c().pause());
        QVERIFY(seekAndSettle(rig.c(), 500));
        picker.press();
        QTRY_COMPARE_WITH_TIMEOUT(picker.stage(), AbPickStage::pickingEnd, timeoutMs);
        QCOMPARE(picker.buttonLabel(), QStringLiteral("ここまで"));
        QCOMPARE(picker.buttonColor(), QColor(0xFF29B6F6u));
        QVERIFY(picker.showsCard() && !picker.cardSettling());
        const qint64 a = *rig.c().abRange().a();
        QVERIFY(std::abs(a - 500) < 100);

        QVERIFY(seekAndSettle(rig.c(), 1800));
        picker.press();
        QCOMPARE(picker.stage(), AbPickStage::settling);
        QCOMPARE(picker.buttonLabel(), QStringLiteral("やめる"));
        QVERIFY(picker.cardSettling());
        QCOMPARE(picker.settlingEnd(), OptMs(1500));
        QTRY_VERIFY_WITH_TIMEOUT(rig.c().abRange().hasB(), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().isPlaying(), timeoutMs); // paused for the settling pause

        // The pause ends: back to A and playing, badge shown.
        now = 1500;
        QTRY_VERIFY_WITH_TIMEOUT(!picker.isSettleTimerActive(), 5000);
        QCOMPARE(picker.stage(), AbPickStage::active);
        QVERIFY(picker.showsBadge());
        QTRY_VERIFY_WITH_TIMEOUT(rig.c().isPlaying(), timeoutMs);
        QVERIFY(rig.c().position() < *rig.c().abRange().b());
        QVERIFY(rig.c().position() >= a - 100);

        // Third press clears.
        picker.press();
        QTRY_VERIFY_WITH_TIMEOUT(rig.c().abRange().isEmpty(), timeoutMs);
        QCOMPARE(picker.stage(), AbPickStage::idle);
        QCOMPARE(picker.buttonLabel(), QStringLiteral("ここから"));
        QCOMPARE(stages,
                 (QList<AbPickStage>{AbPickStage::pickingEnd, AbPickStage::settling, AbPickStage::active, AbPickStage::idle}));
    }

    // B under 500 ms after A is refused: paused, the pause runs, plays from A,
    // and the button offers "ここまで" again.
    void refusedEndReturnsToPickingEnd() {
        Rig rig;
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("clip"), videoFile);
        rig.make();
        QVERIFY(rig.loadStarted(std::nullopt, id));
        AbPickController picker;
        qint64 now = 0;
        picker.setClock([&now] { return now; });
        picker.setController(&rig.c());

        wait(rig.c().pause());
        QVERIFY(seekAndSettle(rig.c(), 1000));
        picker.pickStart();
        QTRY_VERIFY_WITH_TIMEOUT(rig.c().abRange().hasA(), timeoutMs);
        QVERIFY(seekAndSettle(rig.c(), 1200));
        picker.pickEnd();
        QCOMPARE(picker.stage(), AbPickStage::settling);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().isPlaying(), timeoutMs);
        QVERIFY(!rig.c().abRange().hasB());

        now = 1500;
        QTRY_VERIFY_WITH_TIMEOUT(!picker.isSettleTimerActive(), 5000);
        QCOMPARE(picker.stage(), AbPickStage::pickingEnd);
        QCOMPARE(picker.buttonLabel(), QStringLiteral("ここまで"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.c().isPlaying(), timeoutMs);
    }

    // Cleared during the pause: back to idle at once; at its end nothing is
    // sought or played.
    void cancelDuringSettling() {
        Rig rig;
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("clip"), videoFile);
        rig.make();
        QVERIFY(rig.loadStarted(std::nullopt, id));
        AbPickController picker;
        picker.setController(&rig.c());

        wait(rig.c().pause());
        QVERIFY(seekAndSettle(rig.c(), 300));
        picker.pickStart();
        QVERIFY(seekAndSettle(rig.c(), 1500));
        picker.pickEnd();
        QCOMPARE(picker.stage(), AbPickStage::settling);
        QTRY_VERIFY_WITH_TIMEOUT(rig.c().abRange().hasB(), timeoutMs);
        picker.cancel();
        QCOMPARE(picker.stage(), AbPickStage::idle);
        QVERIFY(!picker.isSettleTimerActive());
        QTRY_VERIFY_WITH_TIMEOUT(rig.c().abRange().isEmpty(), timeoutMs);
    }

    // Marks set without the button (voice, a restored item) move the stage too.
    void marksFromElsewhereMoveTheStage() {
        Rig rig;
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("clip"), videoFile);
        putMarks(*rig.db, id, std::nullopt, 2000);
        rig.make();
        AbPickController picker;
        picker.setController(&rig.c());
        QCOMPARE(picker.stage(), AbPickStage::idle);
        QVERIFY(rig.loadStarted(std::nullopt, id));
        QTRY_COMPARE_WITH_TIMEOUT(picker.stage(), AbPickStage::active, timeoutMs); // a lone B
        QCOMPARE(picker.buttonLabel(), QStringLiteral("やめる"));
        wait(rig.c().clearAb());
        QCOMPARE(picker.stage(), AbPickStage::idle);
    }

    void controllerGoneLeavesNothing() {
        Rig rig;
        const qint64 id = addLocalVideo(*rig.db, QStringLiteral("clip"), videoFile);
        putMarks(*rig.db, id, 500, std::nullopt);
        rig.make();
        QVERIFY(rig.loadStarted(std::nullopt, id));
        AbPickController picker;
        picker.setController(&rig.c());
        QTRY_COMPARE_WITH_TIMEOUT(picker.stage(), AbPickStage::pickingEnd, timeoutMs);
        picker.pickEnd();
        rig.controller->dispose();
        rig.controller.reset();
        QVERIFY(picker.controller() == nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!picker.isSettleTimerActive(), 5000); // the pause ends without a controller
        picker.press();
    }
};

QTEST_MAIN(TstAbPickController)
#include "tst_ab_pick_controller.moc"

// The frame buffers of one player as the video item's frame thread and the
// scene use them: after a switch the scene first shows the frame the player
// drew while it waited (the frame at A), even when the newly shown player
// has drawn newer frames before the scene synchronised; and no frame is ever
// drawn into the buffer the scene shows, nor into the pinned one.

#include "features/player/engine/frame_slots.h"

#include <QTest>

using tavlo::player::FrameSlots;

class FrameSlotsTest : public QObject {
    Q_OBJECT

private slots:
    void firstFrameShownAfterASwitch_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("shown");
        // w: the player finishes a frame while it waits to be shown; s: it
        // finishes one while shown; T: the scene synchronises and takes the
        // frame to show; R: the scene shows another player. Frames are
        // numbered in the order they are finished; `shown` lists the frame
        // each T shows.
        QTest::newRow("frames slow: one frame drawn after the switch before the scene takes") << "w s T T" << "1 2";
        QTest::newRow("frames slow: three frames drawn after the switch") << "w s s s T T" << "1 4";
        QTest::newRow("a newer frame while waiting (after a seek) is the one shown first") << "w w s T" << "2";
        QTest::newRow("the switch taken at once, then frames as they come") << "w T s T s T" << "1 2 3";
        QTest::newRow("the pinned frame is shown once, then the newest") << "w T T s s T" << "1 1 3";
        QTest::newRow("a player shown throughout shows its newest frame") << "s s T s T" << "2 3";
        QTest::newRow("shown, waiting again, shown again") << "s T R w s s T T" << "1 2 4";
        QTest::newRow("nothing drawn yet") << "T" << "-";
    }

    void firstFrameShownAfterASwitch() {
        QFETCH(QString, script);
        QFETCH(QString, shown);
        FrameSlots buffers;
        int frameIn[FrameSlots::count];
        std::fill(std::begin(frameIn), std::end(frameIn), 0);
        int frames = 0;
        int onScreen = 0; // the frame the scene shows (0: none)
        QStringList got;
        for (const QString& step : script.split(u' ')) {
            if (step == u"w" || step == u"s") {
                const int slot = buffers.freeSlot();
                QVERIFY2(slot >= 0, qPrintable(QStringLiteral("no buffer to draw into at step %1").arg(frames + 1)));
                QVERIFY2(slot != buffers.inScene(), "drawn into the buffer the scene shows");
                QVERIFY2(slot != buffers.pinned(), "drawn over the frame to be shown first");
                frameIn[slot] = ++frames;
                buffers.finished(slot, step == u"s");
            } else if (step == u"T") {
                const FrameSlots::Take taken = buffers.take();
                if (taken.released >= 0) QVERIFY(taken.released != taken.show);
                onScreen = taken.show >= 0 ? frameIn[taken.show] : 0;
                got << (onScreen ? QString::number(onScreen) : QStringLiteral("-"));
            } else if (step == u"R") {
                buffers.release();
                onScreen = 0;
            }
            // Whatever was drawn since, the scene's frame is still in its buffer.
            if (onScreen) QCOMPARE(frameIn[buffers.inScene()], onScreen);
        }
        QCOMPARE(got.join(u' '), shown);
    }
};

QTEST_APPLESS_MAIN(FrameSlotsTest)
#include "tst_frame_slots.moc"

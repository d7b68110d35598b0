// The controls' decisions as plain functions: time texts, the seek track's
// layers, the speed scale and its rounding, the playback row's side boxes,
// the rest choices, the volume caption and wedge, the practice captions;
// and the command tips' phrases, placement and show/hide timing on a
// hand-driven timer.

#include "features/player/controls/controls_logic.h"
#include "features/voice/tips/voice_tip_controller.h"
#include "features/voice/tips/voice_tip_phrases.h"
#include "manual_tip_timer.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace tavlo::player;
using tavlo::voice::TipTimer;
using tavlo::voice::VoiceCommand;
using tavlo::voice::VoiceTipController;
using OptFraction = std::optional<double>;
// Test tables pass their values through QVariant, so the optional fraction needs a metatype before
// addColumn and QFETCH can use it. The declaration has to stay at global scope, outside the
// namespaces.
Q_DECLARE_METATYPE(OptFraction)

namespace {

// The tip functions take commands as plain ints, so the tests convert the enum here rather than
// writing raw numbers.
int id(VoiceCommand c) {
    return tavlo::voice::voiceCommandId(c);
}

} // namespace

// Most slots come in pairs: Qt Test runs a slot once per row of the table built by the slot of the
// same name ending in _data. QFETCH and QTEST find columns by their text name, so renaming a
// column breaks the test at run time, not when compiling. The tests share no state; those that
// need a controller or logic object build their own, so they can run singly or in any order.
class TstControlsLogic : public QObject {
    Q_OBJECT

private slots:
    // Hours appear only from 3'600'000 ms on and are not padded, while minutes and seconds keep
    // two digits: 3'725'000 ms is 1 h, 2 min and 5 s, so "1:02:05".
    void formatTime_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00";
        QTest::newRow("187 s") << qint64(187'000) << "03:07";
        // Rounding would give 01:00 here, a second that has not been reached yet.
        QTest::newRow("fraction truncated") << qint64(59'999) << "00:59";
        QTest::newRow("just under an hour") << qint64(3'599'000) << "59:59";
        QTest::newRow("one hour") << qint64(3'600'000) << "1:00:00";
        QTest::newRow("3725 s") << qint64(3'725'000) << "1:02:05";
        QTest::newRow("negative") << qint64(-500) << "00:00";
    }
    void formatTime() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(controls::formatTime(ms), text);
    }

    // Track of width 424: travel 400 from x = 12.
    void seekTrackLayers_data() {
        // Progress, a and b are fractions of the duration, and a fraction f lies at x = 12 + 400 *
        // f. For the row inside the band, A = 0.25 gives 112, the band is (0.5 - 0.25) * 400 = 100
        // wide, and progress 15 / 40 = 0.375 fills (0.375 - 0.25) * 400 = 50 of it, counted from A
        // and not from the track's start.
        QTest::addColumn<double>("progress");
        QTest::addColumn<OptFraction>("a");
        QTest::addColumn<OptFraction>("b");
        QTest::addColumn<bool>("band");
        QTest::addColumn<double>("bandX");
        QTest::addColumn<double>("bandWidth");
        QTest::addColumn<bool>("progressShown");
        QTest::addColumn<double>("progressX");
        QTest::addColumn<double>("progressWidth");
        const OptFraction none;
        QTest::newRow("plain progress") << 0.5 << none << none << false << 0.0 << 0.0 << true << 12.0 << 200.0;
        QTest::newRow("plain at start draws nothing") << 0.0 << none << none << false << 0.0 << 0.0 << false << 12.0 << 0.0;
        QTest::newRow("progress beyond the end held") << 1.4 << none << none << false << 0.0 << 0.0 << true << 12.0 << 400.0;
        // One mark alone makes no band, so progress is still drawn from the start of the track.
        QTest::newRow("only A: plain") << 0.5 << OptFraction(0.25) << none << false << 0.0 << 0.0 << true << 12.0 << 200.0;
        // A at 10 s, B at 20 s of 40 s: the band is the second quarter.
        QTest::newRow("inside band") << 15.0 / 40 << OptFraction(0.25) << OptFraction(0.5) << true << 112.0 << 100.0 << true
                                     << 112.0 << 50.0;
        // Progress 0.125 lies before A = 0.25: the band stays visible but has no fill. The two
        // zeros at the end are fillers that are not compared.
        QTest::newRow("before A no white") << 5.0 / 40 << OptFraction(0.25) << OptFraction(0.5) << true << 112.0 << 100.0 << false
                                           << 0.0 << 0.0;
        // The fill stops at B, so it is as wide as the band (100) and does not reach 0.9 of the
        // track.
        QTest::newRow("beyond B held at B") << 0.9 << OptFraction(0.25) << OptFraction(0.5) << true << 112.0 << 100.0 << true
                                            << 112.0 << 100.0;
        // A band needs B strictly after A. Reversed marks are not swapped; the track falls back to
        // plain progress, and the next row shows the same for equal marks.
        QTest::newRow("A after B: no band, plain")
            << 0.5 << OptFraction(0.75) << OptFraction(0.25) << false << 0.0 << 0.0 << true << 12.0 << 200.0;
        QTest::newRow("A equals B: no band, plain")
            << 0.5 << OptFraction(0.5) << OptFraction(0.5) << false << 0.0 << 0.0 << true << 12.0 << 200.0;
    }
    void seekTrackLayers() {
        QFETCH(double, progress);
        QFETCH(OptFraction, a);
        QFETCH(OptFraction, b);
        const SeekTrackLayout l = controls::seekTrackLayout(424, progress, a, b);
        // The base does not depend on progress or marks: 12 is left free at both ends, so 424 - 2
        // * 12 = 400.
        QCOMPARE(l.baseX, 12.0);
        QCOMPARE(l.baseWidth, 400.0);
        QTEST(l.showBand, "band");
        // Geometry is compared only for a layer that is shown, so a hidden layer may hold any
        // numbers.
        if (l.showBand) {
            QTEST(l.bandX, "bandX");
            QTEST(l.bandWidth, "bandWidth");
        }
        QTEST(l.showProgress, "progressShown");
        if (l.showProgress) {
            QTEST(l.progressX, "progressX");
            QTEST(l.progressWidth, "progressWidth");
        }
    }

    // ControlsLogic takes milliseconds and QVariant marks, where the plain function takes
    // fractions; this checks the conversion between the two.
    void seekTrackFromMilliseconds() {
        ControlsLogic logic;
        // Under 1 ms: nothing at all.
        const SeekTrackLayout empty = logic.seekTrackLayout(424, 100, 0.5, QVariant(), QVariant());
        // A duration of 0.5 ms must not be divided by: the whole layout comes back empty, and even
        // the base has no width.
        QVERIFY(!empty.showProgress && !empty.showBand);
        QCOMPARE(empty.baseWidth, 0.0);
        // Marks as numbers, an unset mark as an invalid variant.
        const SeekTrackLayout l = logic.seekTrackLayout(424, 15'000, 40'000, QVariant(10'000), QVariant(20'000));
        // 15 s of 40 s with marks at 10 s and 20 s are the fractions of the "inside band" row
        // above, so the same 112 and 50 must come out.
        QVERIFY(l.showBand);
        QCOMPARE(l.bandX, 112.0);
        QCOMPARE(l.progressWidth, 50.0);
        // The position is held between 0 and the duration and loses its fraction by truncation:
        // 1234.9 becomes 1234, not 1235.
        QCOMPARE(logic.clampedPosition(-5, 40'000), 0.0);
        QCOMPARE(logic.clampedPosition(50'000, 40'000), 40'000.0);
        QCOMPARE(logic.clampedPosition(1234.9, 40'000), 1234.0);
    }

    // The scale is two straight pieces that meet at normal speed: 0.2 to 1.0 fills the first 0.7
    // of the track, 1.0 to 2.0 the remaining 0.3. So 0.6 lies at (0.4 / 0.8) * 0.7 = 0.35, and 1.5
    // at 0.7 + 0.5 * 0.3 = 0.85.
    void speedScale_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("track");
        QTest::newRow("slowest") << 0.2 << 0.0;
        QTest::newRow("0.6") << 0.6 << 0.35;
        QTest::newRow("normal") << 1.0 << 0.7;
        QTest::newRow("1.5") << 1.5 << 0.85;
        QTest::newRow("fastest") << 2.0 << 1.0;
        QTest::newRow("below range at the left end") << 0.05 << 0.0;
        QTest::newRow("above range at the right end") << 3.0 << 1.0;
    }
    void speedScale() {
        QFETCH(double, speed);
        QFETCH(double, track);
        // An absolute tolerance, because QCOMPARE on doubles is relative and would reject a tiny
        // rounding error where 0.0 is expected.
        QVERIFY(std::abs(controls::speedToTrack(speed) - track) < 1e-9);
    }

    // The inverse of the speed scale, followed by rounding to steps of 0.05. Track 0.5 gives 0.2 +
    // (0.5 / 0.7) * 0.8 = 0.771, which is nearer to 0.75 than to 0.80.
    void trackToSpeedRounds_data() {
        QTest::addColumn<double>("track");
        QTest::addColumn<double>("speed");
        QTest::newRow("left end") << 0.0 << 0.2;
        QTest::newRow("70 %") << 0.7 << 1.0;
        QTest::newRow("right end") << 1.0 << 2.0;
        QTest::newRow("0.5 gives 0.771 -> 0.75") << 0.5 << 0.75;
        QTest::newRow("0.85 -> 1.5") << 0.85 << 1.5;
        // 0.015 past the joint is 0.015 / 0.3 = 0.05 of speed, one step up. On the slower piece's
        // slope the same distance would give only about 0.017 and round back to 1.0.
        QTest::newRow("just above normal -> 1.05") << 0.715 << 1.05;
        QTest::newRow("outside clamped") << 1.3 << 2.0;
    }
    void trackToSpeedRounds() {
        QFETCH(double, track);
        QFETCH(double, speed);
        QCOMPARE(controls::trackToSpeed(track), speed);
    }

    // Whether the speed is normal is decided on the number, within 0.01, and not on the caption,
    // which has one decimal and rounds halves up.
    void normalSpeedAndCaption_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<bool>("normal");
        QTest::addColumn<QString>("caption");
        QTest::newRow("1.0") << 1.0 << true << "1.0ばい";
        QTest::newRow("within 0.01") << 1.009 << true << "1.0ばい";
        // The caption reads like normal speed although the speed is not normal, so the text cannot
        // stand in for the check. As a double, 0.95 is slightly less than 0.95, so cutting it
        // straight to one decimal would give 0.9.
        QTest::newRow("0.95") << 0.95 << false << "1.0ばい";
        QTest::newRow("1.05") << 1.05 << false << "1.1ばい";
        // 1.25 is exact in binary, a true tie; rounding halves to even would give 1.2.
        QTest::newRow("1.25 halves up") << 1.25 << false << "1.3ばい";
        QTest::newRow("0.75") << 0.75 << false << "0.8ばい";
        QTest::newRow("0.2") << 0.2 << false << "0.2ばい";
    }
    void normalSpeedAndCaption() {
        QFETCH(double, speed);
        QTEST(controls::isNormalSpeed(speed), "normal");
        QTEST(controls::speedCaption(speed), "caption");
    }

    // The side boxes share what the middle leaves: (width - 424) / 2, held between 60 and 180.
    // Width 644 gives 110 and 784 gives 180, while 400 would go negative and is raised to 60. The
    // compact row fits (600 - 338) / 2 = 131.
    void sideWidth_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<double>("side");
        QTest::newRow("narrow clamps to 60") << 400.0 << false << 60.0;
        QTest::newRow("644: volume caption from here") << 644.0 << false << 110.0;
        QTest::newRow("684: full speed slider") << 684.0 << false << 130.0;
        QTest::newRow("784: widest") << 784.0 << false << 180.0;
        QTest::newRow("wide clamps to 180") << 1600.0 << false << 180.0;
        QTest::newRow("compact reserves 322") << 600.0 << true << 131.0;
    }
    void sideWidth() {
        QFETCH(double, width);
        QFETCH(bool, compact);
        QTEST(controls::sideWidth(width, compact), "side");
    }

    // The index is the place in the list 0, 3, 5, 10, 15, 30, 60, so 5 is at 2 and 60 at 6.
    void restChoices_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << 0 << "なし";
        QTest::newRow("5") << 5 << 2 << "5 びょう";
        QTest::newRow("60") << 60 << 6 << "60 びょう";
        // A value outside the list selects the first entry, yet its text still tells the real
        // number of seconds.
        QTest::newRow("7 is no choice") << 7 << 0 << "7 びょう";
    }
    void restChoices() {
        QFETCH(int, seconds);
        QTEST(controls::restChoiceIndex(seconds), "index");
        QTEST(controls::restChoiceText(seconds), "text");
        // The order is pinned here because the expected indexes above depend on it; inserting a
        // choice shifts those after it.
        QCOMPARE(ControlsLogic().restChoices(), (QVariantList{0, 3, 5, 10, 15, 30, 60}));
    }

    // The percentage is rounded to a whole number with halves going up: 62.5 is shown as 63.
    void volumeCaptionRounds() {
        QCOMPARE(controls::volumeCaption(55), QStringLiteral("おと：55%"));
        QCOMPARE(controls::volumeCaption(62.5), QStringLiteral("おと：63%"));
        QCOMPARE(controls::volumeCaption(0), QStringLiteral("おと：0%"));
    }

    // Half the wedge's height grows in a straight line from 1.5 at the left end to 6 at the right,
    // so a thumb at 50 of 100 gives 1.5 + 0.5 * 4.5 = 3.75. The thumb splits the wedge into an
    // active part on its left and an inactive part on its right, and a part without width is not
    // drawn.
    void wedge_data() {
        QTest::addColumn<double>("thumbX");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("inactive");
        QTest::addColumn<double>("halfHeightAtThumb");
        QTest::newRow("volume 0: only inactive") << 0.0 << false << true << 1.5;
        QTest::newRow("half") << 50.0 << true << true << 3.75;
        QTest::newRow("volume 100: only active") << 100.0 << true << false << 6.0;
        QTest::newRow("thumb beyond clamped") << 140.0 << true << false << 6.0;
    }
    void wedge() {
        QFETCH(double, thumbX);
        QFETCH(double, halfHeightAtThumb);
        // The rectangle starts at y = 10, so its centre line is y = 16. An offset ignored in the
        // geometry would show up in the corner checks.
        const WedgeGeometry g = controls::wedgeGeometry(QRectF(0, 10, 100, 12), thumbX);
        QTEST(g.drawActive, "active");
        QTEST(g.drawInactive, "inactive");
        // 3 high at the left end, the full 12 at the right end.
        QCOMPARE(g.active[0], QPointF(0, 14.5));
        // Corners run from the upper left by way of the upper right and lower right to the lower
        // left, so 3 is the lower left one, 1.5 below the centre line. They are compared even in
        // rows where the part is not to be drawn, so both shapes must be filled in regardless.
        QCOMPARE(g.active[3], QPointF(0, 17.5));
        // Corner 2 is the lower edge at the thumb; taking off the centre line leaves the half
        // height.
        QCOMPARE(g.active[2].y() - 16, halfHeightAtThumb);
        QCOMPARE(g.inactive[1], QPointF(100, 10));
        QCOMPARE(g.inactive[2], QPointF(100, 22));
        // A track without width has no place for a thumb, so neither part may be drawn.
        QVERIFY(!controls::wedgeGeometry(QRectF(0, 0, 0, 12), 0).drawActive);
        QVERIFY(!controls::wedgeGeometry(QRectF(0, 0, 0, 12), 0).drawInactive);
    }

    // The modes are 0 kanji with ruby, 1 kanji only, 2 hiragana and 3 English. Modes 0 and 1 give
    // the same text for "mirror": the caption itself carries no reading.
    void practiceCaptions_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("mirror kanji with ruby") << "mirror" << 0 << "左右反転";
        QTest::newRow("mirror kanji only") << "mirror" << 1 << "左右反転";
        QTest::newRow("mirror hiragana") << "mirror" << 2 << "さゆうをかえる";
        QTest::newRow("mirror english") << "mirror" << 3 << "Flip";
        QTest::newRow("rotate hiragana") << "rotate" << 2 << "かいてん";
        QTest::newRow("loop english") << "loop" << 3 << "Loop";
        QTest::newRow("rest english") << "rest" << 3 << "Rest";
        QTest::newRow("loop all english") << "loopAll" << 3 << "All";
        // A kanji mode does not promise kanji; this caption is in hiragana there too.
        QTest::newRow("loop one kanji") << "loopOne" << 0 << "ひとつ";
    }
    void practiceCaptions() {
        QFETCH(QString, key);
        QFETCH(int, mode);
        QTEST(ControlsLogic().caption(key, mode), "text");
    }

    void youtubeVideo() {
        ControlsLogic logic;
        QVERIFY(logic.isYoutubeVideo(QVariantMap{{QStringLiteral("kind"), QStringLiteral("youtube_embed")}}));
        QVERIFY(!logic.isYoutubeVideo(QVariantMap{{QStringLiteral("kind"), QStringLiteral("local")}}));
        // An invalid variant, as when there is no video, counts as not being one from YouTube.
        QVERIFY(!logic.isYoutubeVideo(QVariant()));
    }

    // --- command tips ---------------------------------------------------------------

    void tipLines_data() {
        // Lines follow the order of the ids given, one for each known command.
        QTest::addColumn<QList<int>>("commands");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("play/pause: two lines")
            << QList<int>{id(VoiceCommand::play), id(VoiceCommand::stop)}
            << QStringList{QStringLiteral("「タブロ、さいせい」"), QStringLiteral("「タブロ、とめて」")};
        QTest::newRow("A-B: three in order")
            << QList<int>{id(VoiceCommand::fromHere), id(VoiceCommand::toHere), id(VoiceCommand::clearAb)}
            << QStringList{QStringLiteral("「タブロ、ここから」"), QStringLiteral("「タブロ、ここまで」"),
                           QStringLiteral("「タブロ、クリア」")};
        QTest::newRow("speed") << QList<int>{id(VoiceCommand::faster), id(VoiceCommand::slower), id(VoiceCommand::speedReset)}
                               << QStringList{QStringLiteral("「タブロ、はやく」"), QStringLiteral("「タブロ、ゆっくり」"),
                                              QStringLiteral("「タブロ、ふつうのはやさ」")};
        QTest::newRow("loop") << QList<int>{id(VoiceCommand::loopNone), id(VoiceCommand::loopOne), id(VoiceCommand::loopAll)}
                              << QStringList{QStringLiteral("「タブロ、くりかえしなし」"),
                                             QStringLiteral("「タブロ、くりかえし」"),
                                             QStringLiteral("「タブロ、ぜんぶくりかえし」")};
        // -1 and 23 belong to no command and are skipped without leaving an empty line, so the one
        // known id between them gives the only line.
        QTest::newRow("unknown ids add nothing")
            << QList<int>{-1, id(VoiceCommand::seekBack10), 23} << QStringList{QStringLiteral("「タブロ、10びょうもどす」")};
    }
    void tipLines() {
        QFETCH(QList<int>, commands);
        QTEST(tavlo::voice::tipLines(commands), "lines");
    }

    // Walks the shared list of commands, so a command added there without a phrase fails here,
    // with its name in the message.
    void everyCommandHasATipPhrase() {
        for (VoiceCommand c : tavlo::voice::allVoiceCommands)
            QVERIFY2(!tavlo::voice::tipPhrase(c).isEmpty(), qPrintable(tavlo::voice::voiceCommandName(c)));
    }

    // The placement is the bubble's left edge and the distance of its bottom from the window's
    // bottom, so y grows upwards. The bubble is 260 wide and stands 10 above the anchor: (640,
    // 600) gives 640 - 130 = 510 and 800 - 600 + 10 = 210. Sideways it keeps 8 from the edges, at
    // most 1280 - 260 - 8 = 1012.
    void bubblePlacement_data() {
        QTest::addColumn<QPointF>("anchor");
        QTest::addColumn<QPointF>("placement");
        // Window 1280 x 800.
        QTest::newRow("centred above the control") << QPointF(640, 600) << QPointF(510, 210);
        QTest::newRow("pulled in at the left edge") << QPointF(40, 600) << QPointF(8, 210);
        QTest::newRow("pulled in at the right edge") << QPointF(1270, 600) << QPointF(1012, 210);
        // The sum is 800 - 805 + 10 = 5, which is raised to the smallest distance of 8.
        QTest::newRow("near the bottom stays 8 up") << QPointF(640, 805) << QPointF(510, 8);
        // 800 + 50 + 10 = 860 is cut to the window height; no margin of 8 is taken off at this
        // end.
        QTest::newRow("above the window held at H") << QPointF(640, -50) << QPointF(510, 800);
    }
    void bubblePlacement() {
        QFETCH(QPointF, anchor);
        QTEST(VoiceTipController::placeBubble(1280, 800, anchor), "placement");
    }

    void tipShowsAndHidesOnItsTimer() {
        VoiceTipController tip;
        auto owned = std::make_unique<ManualTipTimer>();
        // The controller takes ownership of the timer, so the plain pointer has to be fetched
        // before the move and is valid only while the controller keeps that timer.
        ManualTipTimer* timer = owned.get();
        tip.setTimer(std::move(owned));
        // Without commands the tip is inactive and show() would do nothing.
        tip.setCommands({id(VoiceCommand::play)});
        QSignalSpy shown(&tip, &VoiceTipController::shownChanged);

        tip.show(false); // not in a window: nothing, not even a timer
        QVERIFY(!tip.isShown());
        QVERIFY(!timer->isActive());

        tip.show(true);
        QVERIFY(tip.isShown());
        QCOMPARE(shown.count(), 1);
        // 4000 of the 5000 ms pass before the second show(). The 4999 ms that follow would run
        // past the first deadline, so the tip staying up proves that the time was counted afresh.
        timer->elapse(std::chrono::milliseconds(4000));
        tip.show(true); // again while up: kept, timer restarted
        QCOMPARE(shown.count(), 1);
        // Two starts for the two calls with true; the refused show(false) added none.
        QCOMPARE(timer->starts, 2);
        timer->elapse(std::chrono::milliseconds(4999));
        QVERIFY(tip.isShown());
        timer->elapse(std::chrono::milliseconds(1));
        QVERIFY(!tip.isShown());
        QVERIFY(!tip.hideImmediately()); // the 5 s hide shrinks

        tip.show(true);
        // Hiding by hand must also stop the timer, or the old deadline could cut a later tip
        // short.
        tip.hide(false); // pointer left
        QVERIFY(!tip.isShown());
        QVERIFY(!timer->isActive());
    }

    // The tip is active only while the setting is on and there are commands; show() is ignored
    // otherwise.
    void tipInactiveWithSettingOffOrNoCommands() {
        VoiceTipController tip;
        tip.setTimer(std::make_unique<ManualTipTimer>());
        QVERIFY(!tip.isActive()); // no commands
        tip.show(true);
        QVERIFY(!tip.isShown());

        tip.setCommands({id(VoiceCommand::mirror)});
        QVERIFY(tip.isActive());
        tip.show(true);
        QVERIFY(tip.isShown());
        // The spy is made after the commands are set, so it counts only the change caused by
        // switching off.
        QSignalSpy active(&tip, &VoiceTipController::activeChanged);
        tip.setTipsEnabled(false); // switching off drops the bubble at once
        QCOMPARE(active.count(), 1);
        QVERIFY(!tip.isShown());
        // Unlike the hide on the timer, which is allowed to shrink, this one tells the view to
        // drop the bubble without an animation.
        QVERIFY(tip.hideImmediately());
        tip.show(true);
        QVERIFY(!tip.isShown());
        tip.setTipsEnabled(true);
        // The commands outlast the switch, so turning tips on again is enough to make the tip
        // active.
        QVERIFY(tip.isActive());
    }
};

// A core application without a GUI is enough, since nothing here opens a window. The moc include
// after it is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstControlsLogic)
#include "tst_controls_logic.moc"

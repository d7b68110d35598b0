// The player page's layout rules: where back leads, chrome and controls bar
// choice, the picture's aspect and the camera box geometry.

#include "features/player/page/player_page_rules.h"

#include <QTest>

#include <algorithm>

using namespace tavlo::player;
using tavlo::settings::AutoHideMode;

// Checks the player page's layout functions with plain values, without opening a window. A slot
// ending in _data fills a table, and Qt Test then runs the slot of the same name once per row,
// where QFETCH reads the cells by column name and exact type. The two slots without a table,
// controlsBarCorners and overlayBoxWithoutChromeSizes, run once and call the functions directly.
// The optional types are declared to the meta-type system because the tables carry them as column
// types.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<int>)

class TestPlayerPageRules : public QObject {
    Q_OBJECT
private slots:
    // A playlist id gets into the path only while editing is unlocked: 7 gives "/library/7"
    // unlocked but "/library" locked.
    void backDestination_data() {
        QTest::addColumn<bool>("editLocked");
        QTest::addColumn<std::optional<qint64>>("playlistId");
        // Qt Test stores a streamed string literal as a QString, so the paths in the rows below
        // match this column's type.
        QTest::addColumn<QString>("expected");
        QTest::newRow("unlocked, playlist") << false << std::optional<qint64>(7) << "/library/7";
        QTest::newRow("unlocked, no playlist") << false << std::optional<qint64>() << "/library";
        QTest::newRow("locked, playlist") << true << std::optional<qint64>(7) << "/library";
        QTest::newRow("locked, no playlist") << true << std::optional<qint64>() << "/library";
    }
    void backDestination() {
        QFETCH(bool, editLocked);
        QFETCH(std::optional<qint64>, playlistId);
        QFETCH(QString, expected);
        // The qualified name is needed: inside the class the plain name finds this slot, which
        // hides the function under test.
        QCOMPARE(tavlo::player::backDestination(editLocked, playlistId), expected);
    }

    // Every combination of playing x forced x mode x visible.
    void controlsBar_data() {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<AutoHideMode>("mode");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<ControlsBar>("bar");
        QTest::addColumn<bool>("chrome");
        const struct {
            AutoHideMode mode;
            const char* name;
        } modes[] = {{AutoHideMode::off, "off"}, {AutoHideMode::minimize, "minimize"}, {AutoHideMode::hide, "hide"}};
        // Makes 2 x 2 x 3 x 2 = 24 rows. A new mode must be added to the modes array by hand, or
        // it goes untested here.
        for (bool playing : {false, true})
            for (bool forced : {false, true})
                for (const auto& m : modes)
                    for (bool visible : {false, true}) {
                        // A forced page counts like a playing one for the bar: paused, forced,
                        // minimize and not visible is still hidden, so the minimal bar is
                        // expected.
                        const bool hidden = (playing || forced) && m.mode != AutoHideMode::off && !visible;
                        const ControlsBar bar = !hidden ? ControlsBar::full
                                              : m.mode == AutoHideMode::hide ? ControlsBar::none
                                                                             : ControlsBar::minimal;
                        // Here forced works the other way from the bar's rule: it keeps the chrome
                        // shown. With forced, hide and not visible, the bar is none while the
                        // chrome stays true.
                        const bool chrome = forced || !playing || m.mode == AutoHideMode::off || visible;
                        // Starting from a QByteArray makes the + signs join text, giving names
                        // such as "playing, forced, hide, hidden". The name must differ for each
                        // combination so that a failing row can be told apart.
                        const QByteArray name = QByteArray(playing ? "playing" : "paused") + (forced ? ", forced" : "")
                                              + ", " + m.name + (visible ? ", visible" : ", hidden");
                        // Cells are streamed in the order the columns were added; a change to one
                        // list needs the same change in the other.
                        QTest::newRow(name.constData()) << playing << forced << m.mode << visible << bar << chrome;
                    }
    }
    void controlsBar() {
        QFETCH(bool, playing);
        QFETCH(bool, forced);
        QFETCH(AutoHideMode, mode);
        QFETCH(bool, visible);
        QFETCH(ControlsBar, bar);
        QFETCH(bool, chrome);
        QCOMPARE(chooseControlsBar(playing, forced, mode, visible), bar);
        // Mind the order: this function takes forced before playing, the one above takes playing
        // before forced. Both are bool, so the compiler does not notice a swap.
        QCOMPARE(isChromeVisible(forced, playing, mode, visible), chrome);
    }

    // The hand-written corners of the table above, so a wrong generator
    // cannot hide a wrong rule.
    void controlsBarCorners() {
        QCOMPARE(chooseControlsBar(true, false, AutoHideMode::minimize, false), ControlsBar::minimal);
        QCOMPARE(chooseControlsBar(true, false, AutoHideMode::hide, false), ControlsBar::none);
        QCOMPARE(chooseControlsBar(false, false, AutoHideMode::hide, false), ControlsBar::full);
        // Paused but forced still gives the minimal bar, while the unforced paused case above
        // keeps the full one.
        QCOMPARE(chooseControlsBar(false, true, AutoHideMode::minimize, false), ControlsBar::minimal);
        // Mode off wins over both playing and forced.
        QCOMPARE(chooseControlsBar(true, true, AutoHideMode::off, false), ControlsBar::full);
        // This pair differs in the forced argument alone, so it shows that forcing is what keeps
        // the chrome in hide mode.
        QVERIFY(isChromeVisible(true, true, AutoHideMode::hide, false));
        QVERIFY(!isChromeVisible(false, true, AutoHideMode::hide, false));
        // Either argument alone is enough to force the chrome.
        QVERIFY(isForcedChrome(true, false));
        QVERIFY(isForcedChrome(false, true));
        QVERIFY(!isForcedChrome(false, false));
    }

    // A missing or zero side falls back to 16:9, so no row expects a division by zero or an aspect
    // of 0.
    void aspect_data() {
        QTest::addColumn<std::optional<int>>("w");
        QTest::addColumn<std::optional<int>>("h");
        QTest::addColumn<double>("expected");
        QTest::newRow("both set") << std::optional<int>(160) << std::optional<int>(120) << 4.0 / 3.0;
        QTest::newRow("unset") << std::optional<int>() << std::optional<int>() << 16.0 / 9.0;
        QTest::newRow("height unset") << std::optional<int>(640) << std::optional<int>() << 16.0 / 9.0;
        QTest::newRow("width 0") << std::optional<int>(0) << std::optional<int>(480) << 16.0 / 9.0;
        QTest::newRow("height 0") << std::optional<int>(640) << std::optional<int>(0) << 16.0 / 9.0;
        QTest::newRow("portrait") << std::optional<int>(1080) << std::optional<int>(1920) << 1080.0 / 1920.0;
    }
    void aspect() {
        QFETCH(std::optional<int>, w);
        QFETCH(std::optional<int>, h);
        QFETCH(double, expected);
        QCOMPARE(videoAspect(w, h), expected);
    }

    void cameraBox_data() {
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        QTest::addColumn<double>("aspect");
        QTest::addColumn<bool>("overlay");
        QTest::addColumn<QRectF>("box");
        const double wide = 16.0 / 9.0;
        // Overlay: a third of the shown video's width, at 8, 8.
        QTest::newRow("overlay, area wider than video") << 1600.0 << 600.0 << wide << true
                                                        << QRectF(8, 8, 600.0 * wide / 3.0, 600.0 * wide / 3.0 / wide);
        // The 16:9 video fills the width of 900, and a third of that is 300.
        QTest::newRow("overlay, area narrower than video") << 900.0 << 900.0 << wide << true
                                                           << QRectF(8, 8, 300, 300 / wide);
        // A third of 240 is 80, which the lower limit raises to 100.
        QTest::newRow("overlay, small area keeps 100 wide") << 240.0 << 300.0 << wide << true
                                                            << QRectF(8, 8, 100, 100 / wide);
        // The video is shown 6000 wide; a third is 2000, which the upper limit cuts to 1000.
        QTest::newRow("overlay, huge area keeps 1000 wide") << 6000.0 << 4000.0 << wide << true
                                                            << QRectF(8, 8, 1000, 1000 / wide);
        // A tall video in a low area: the height limit (80) wins, narrower than 100.
        QTest::newRow("overlay, tall video in low area") << 800.0 << 90.0 << 0.5 << true << QRectF(8, 8, 40, 80);
        // With no area at all the minimum width still holds: 100 by 56.25, not an empty box.
        QTest::newRow("overlay, empty area") << 0.0 << 0.0 << wide << true << QRectF(8, 8, 100, 100 / wide);
        // Side by side: fitted into the left half.
        QTest::newRow("side, wide video: half wide, centred vertically")
            << 1200.0 << 800.0 << wide << false << QRectF(0, (800 - 600 / wide) / 2, 600, 600 / wide);
        // The half is 600 by 800. At full height the video is 400 wide, which leaves 100 on either
        // side.
        QTest::newRow("side, narrow video: full height, centred in half")
            << 1200.0 << 800.0 << 0.5 << false << QRectF((600 - 400) / 2.0, 0, 400, 800);
        QTest::newRow("side, aspect equal to half's shape") << 1200.0 << 600.0 << 1.0 << false << QRectF(0, 0, 600, 600);
        // A zero side gives an empty box at 0, 0. Plain centring would put a box of no width at x
        // = 300 here.
        QTest::newRow("side, no height") << 1200.0 << 0.0 << wide << false << QRectF(0, 0, 0, 0);
        QTest::newRow("side, no width") << 0.0 << 600.0 << wide << false << QRectF(0, 0, 0, 0);
    }
    void cameraBox() {
        QFETCH(double, w);
        QFETCH(double, h);
        QFETCH(double, aspect);
        QFETCH(bool, overlay);
        QFETCH(QRectF, box);
        const QRectF got = cameraBoxGeometry(w, h, aspect, overlay);
        // The tolerance is absolute because some expected values are 0, where a relative one would
        // leave no room for rounding.
        QVERIFY2(qAbs(got.x() - box.x()) < 1e-9 && qAbs(got.y() - box.y()) < 1e-9 && qAbs(got.width() - box.width()) < 1e-9
                     && qAbs(got.height() - box.height()) < 1e-9,
                 qPrintable(QStringLiteral("got %1,%2 %3x%4")
                                .arg(got.x())
                                .arg(got.y())
                                .arg(got.width())
                                .arg(got.height())));
    }

    // The box over the video stays where it is on screen, and keeps its
    // size, whichever chrome shows: the top bar in its row, floating over
    // the area (maximised), or hidden, and the controls bar full or not.
    void overlayBoxKeepsItsPlace_data() {
        QTest::addColumn<double>("areaTop");
        QTest::addColumn<double>("areaHeight");
        // The column is 800 high, the top bar 68, the full controls bar 120.
        QTest::newRow("top bar in its row, full controls") << 68.0 << 612.0;
        // The area ends at 68 + 680 = 748, which leaves 52 of the column for the minimal bar.
        QTest::newRow("top bar in its row, minimal controls") << 68.0 << 680.0;
        QTest::newRow("top bar floating, full controls") << 0.0 << 680.0;
        QTest::newRow("all hidden") << 0.0 << 800.0;
    }
    void overlayBoxKeepsItsPlace() {
        QFETCH(double, areaTop);
        QFETCH(double, areaHeight);
        const PageChrome chrome{.topBarHeight = 68, .fullControlsHeight = 120, .columnHeight = 800};
        const double wide = 16.0 / 9.0;
        // The result is relative to the area, so the checks below add areaTop to compare places on
        // screen.
        const QRectF got = overlayCameraBox(1200, areaHeight, wide, chrome, areaTop);
        // As the area is with everything shown, 8 below the top bar on screen.
        const QRectF stable = cameraBoxGeometry(1200, 612, wide, true);
        // The 612 above is 800 - 68 - 120. It shows the video 1088 wide, so the box is about
        // 362.67 by 204 in all four rows.
        QCOMPARE(got.size(), stable.size());
        QCOMPARE(got.x(), 8.0);
        // With the area at 68 the box's own y must be 8; with the area at 0 it must be 76.
        QCOMPARE(areaTop + got.y(), 68.0 + 8.0);
        // Never over the top bar, never past the full controls bar.
        QVERIFY(areaTop + got.top() >= 68.0);
        QVERIFY(areaTop + got.bottom() <= 800.0 - 120.0);
    }
    void overlayBoxWithoutChromeSizes() {
        // Default chrome sizes leave the plain overlay geometry unchanged, here 300 by 168.75 at
        // 8, 8.
        QCOMPARE(overlayCameraBox(900, 900, 16.0 / 9.0, PageChrome{}, 0), cameraBoxGeometry(900, 900, 16.0 / 9.0, true));
    }

    // The lesson picture moves right for the box only as far as it stays whole.
    void overlayPictureShift_data() {
        // The expected 158 in the first row is half of 300 + 16, below the 200 spare. It puts the
        // picture's centre at 758, midway between 316 and 1200.
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        QTest::addColumn<double>("aspect");
        QTest::addColumn<double>("boxWidth");
        QTest::addColumn<double>("shift");
        // A 4:3 picture 800 wide in 1200: 200 spare on each side, room for a box of 300.
        QTest::newRow("room beside the box") << 1200.0 << 600.0 << 4.0 / 3.0 << 300.0 << 158.0;
        // A 16:9 picture filling the width: no room, it stays whole under the box.
        QTest::newRow("no room: not moved") << 1200.0 << 675.0 << 16.0 / 9.0 << 400.0 << 0.0;
        // The picture is about 1066.67 wide, so only 66.67 is spare on each side and the shift
        // stops there.
        QTest::newRow("some room: moved as far as it stays whole") << 1200.0 << 600.0 << 16.0 / 9.0 << 400.0
                                                                   << (1200.0 - 600.0 * 16.0 / 9.0) / 2.0;
        QTest::newRow("empty area") << 0.0 << 0.0 << 16.0 / 9.0 << 100.0 << 0.0;
    }
    void overlayPictureShift() {
        QFETCH(double, w);
        QFETCH(double, h);
        QFETCH(double, aspect);
        QFETCH(double, boxWidth);
        QFETCH(double, shift);
        const double got = tavlo::player::overlayPictureShift(w, h, aspect, boxWidth);
        QVERIFY2(qAbs(got - shift) < 1e-9, qPrintable(QString::number(got)));
        // Whole: the shifted picture ends inside the area.
        const double shown = h > 0 && w > 0 ? std::min(w, h * aspect) : 0.0;
        // The unshifted picture is centred, so its right edge is at (w + shown) / 2: 1000 + 158 =
        // 1158 in the first row. The tolerance covers rows where the edge lands exactly on w.
        QVERIFY((w + shown) / 2.0 + got <= w + 1e-9);
    }

    // Stored seconds become milliseconds; 0 and negative values give the 3000 default instead of
    // an instant or negative delay.
    void autoHideDelay_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("ms");
        QTest::newRow("3 s") << 3 << 3000;
        QTest::newRow("1 s") << 1 << 1000;
        QTest::newRow("0 s counts as default") << 0 << 3000;
        QTest::newRow("negative counts as default") << -5 << 3000;
    }
    void autoHideDelay() {
        QFETCH(int, stored);
        QFETCH(int, ms);
        QCOMPARE(autoHideDelayMs(stored), ms);
    }
};

// This main creates a QCoreApplication, so the tests run without a display; a test added here
// cannot use windows or Quick items.
QTEST_GUILESS_MAIN(TestPlayerPageRules)
#include "tst_player_page_rules.moc"

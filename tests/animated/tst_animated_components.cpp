// The animated decorations in a real window (Qt Lottie paints through the
// scene graph's OpenGL context, so this runs under Xvfb): the shipped
// animation files play in Qt Lottie and move; AnimatedBadge plays its file,
// falls back to its drawn motion when the file is missing or broken, and is a
// still icon with animations off; AnimatedPulse pulses only while active with
// animations on; AnimatedActiveOverlay lays its animation over the child only
// then, lets taps through, and logs a broken file.
#include "core/theme/theme_setup.h"
#include "core/widgets/animated/active_overlay_state.h"
#include "core/widgets/animated/animated_plugin.h"
#include "core/widgets/animated/badge_state.h"
#include "core/widgets/ui_plugins.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using tavlo::animated::ActiveOverlayState;
using tavlo::animated::AnimationAsset;
using tavlo::animated::BadgeState;

namespace {

constexpr int kLottieReady = 2; // LottieAnimation.Ready

// Visits each object once, depth first, through the QObject children and, for items, the visual
// children as well. The two trees can differ, since an item may be drawn under one object and
// owned by another, so following only one could miss parts of the scene. `seen` stops a second
// visit to an object that is in both.
void walk(QObject* o, QSet<QObject*>& seen, const std::function<void(QObject*)>& f) {
    if (o == nullptr || seen.contains(o)) return;
    seen.insert(o);
    f(o);
    for (QObject* child : o->children())
        walk(child, seen, f);
    if (auto* item = qobject_cast<QQuickItem*>(o))
        for (QQuickItem* child : item->childItems())
            walk(child, seen, f);
}

// Matches come in the order walk() meets them, which decides the one that item() takes.
QList<QObject*> find(QObject* root, const QString& name) {
    QList<QObject*> out;
    QSet<QObject*> seen;
    walk(root, seen, [&](QObject* o) {
        if (o->objectName() == name) out.append(o);
    });
    return out;
}

// Null when nothing has the name, and also when the first match is not an item; later matches are
// not tried. Tests use the null to show that a part does not exist at all, as opposed to being
// hidden.
QQuickItem* item(QObject* root, const QString& name) {
    const QList<QObject*> all = find(root, name);
    return all.isEmpty() ? nullptr : qobject_cast<QQuickItem*>(all.first());
}

// Animations of the scene that are running now.
int runningAnimations(QObject* root) {
    int n = 0;
    QSet<QObject*> seen;
    walk(root, seen, [&](QObject* o) {
        // inherits() goes by class name and covers subclasses, so no private Qt Quick header is
        // needed here.
        if (o->inherits("QQuickAbstractAnimation") && o->property("running").toBool()) ++n;
    });
    return n;
}

// Counts exact mismatches, after bringing both pictures to one format so that only colours are
// compared. Different sizes give -1, which fails the "more than n" checks as well as a comparison
// with 0.
int differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            if (x.pixel(col, row) != y.pixel(col, row)) ++n;
    return n;
}

// The path is escaped because its dots would match any character. The reason after the colon must
// be there, but its wording is left free.
QString notLoadedLine(const QString& path) {
    return "^\\[Lottie\\] animation file not loaded \\(" + QRegularExpression::escape(path) + "\\): .+$";
}

} // namespace

// Each test builds its QML with load() into the one shared window, looks up the parts by
// objectName, and compares properties or grabbed pictures. cleanup() empties the window after each
// data row, so a row finds only its own items. The slots ending in _data supply the rows for the
// test of the same name.
class TestAnimatedComponents : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void shippedFilesPlay_data();
    void shippedFilesPlay();

    void badgePlaysItsFile();
    void animationsPlayLoadAfterLoad_data();
    void animationsPlayLoadAfterLoad();
    void badgeFallsBackToItsDrawnMotion_data();
    void badgeFallsBackToItsDrawnMotion();
    void badgeStandsStillWithAnimationsOff_data();
    void badgeStandsStillWithAnimationsOff();
    void badgeStopsAtOnceWhenAnimationsTurnOff();

    void pulsePulsesWhileActive();
    void pulseStandsStill_data();
    void pulseStandsStill();
    void pulseFollowsSwitches();

    void overlayShowsOverTheChild();
    void overlayLeavesTheChildAlone_data();
    void overlayLeavesTheChildAlone();
    void overlayLogsABrokenFile();

private:
    QQuickItem* load(const QByteArray& qml);
    QImage grab(QQuickItem* item);
    // Waits until the item's picture differs from `previous` (then updated).
    bool waitForChange(QQuickItem* item, QImage& previous, int timeoutMs = 10000);
    void keep(const QString& name); // the window, for a person to look at
    QString pathOf(const QString& row) const;

    // Made by the first init() and kept until cleanupTestCase().
    std::unique_ptr<QQuickView> view_;
    QTemporaryDir dir_;
    // Path of the unparsable file that initTestCase() writes into dir_; it goes when the temporary
    // directory is removed.
    QString broken_;
};

void TestAnimatedComponents::initTestCase() {
    tavlo::theme::applyApplicationTheme();
    QVERIFY(dir_.isValid());
    broken_ = dir_.filePath(QStringLiteral("broken.json"));
    QFile file(broken_);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The text breaks off inside the first layer. The file therefore exists and can be opened, but
    // is not valid JSON, which sets the "broken" cases apart from the "missing" ones.
    file.write(R"({"v":"5.5.2","fr":30,"ip":0,"op":60,"w":64,"h":64,"layers":[{"ty":4,)");
}

// One window for the whole run, as in the program: Qt Lottie 6.4 renders
// every animation on one shared thread, which can stall for good when a window
// is destroyed while an animation of it is registered there.
void TestAnimatedComponents::init() {
    // QtTest calls init() before each test and each data row; only the first call makes the
    // window.
    if (view_) return;
    view_ = std::make_unique<QQuickView>();
    view_->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // shippedFilesPlay() compares its grab with a plain white image to see whether anything was
    // drawn, so this colour and that one must stay the same.
    view_->setColor(Qt::white);
    view_->resize(400, 300);
    view_->show();
    // Pictures and animations need a window that is really on screen; failing here is clearer than
    // a time-out in a later check.
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
}

// Removes what load() put into the window while the window itself lives on. childItems() returns a
// list of its own, so items leaving their parent on deletion do not disturb the loop. The short
// wait runs the event loop, so that deferred deletions and a repaint can happen before the next
// row.
void TestAnimatedComponents::cleanup() {
    qDeleteAll(view_->contentItem()->childItems());
    QTest::qWait(20);
}

void TestAnimatedComponents::cleanupTestCase() {
    // By now the last cleanup() has deleted the loaded items, so the window does not go while one
    // of their animations is still in it.
    view_.reset();
}

// Compiles the snippet and hangs its root item in the window. Returns null, after logging the QML
// errors, when the snippet does not compile or its root is not an item, so callers check the
// result before using it.
QQuickItem* TestAnimatedComponents::load(const QByteArray& qml) {
    QQmlComponent component(view_->engine());
    component.setData("import QtQuick\nimport Qt.labs.lottieqt 1.0\nimport Tavlo.Animated\n" + qml, QUrl("test.qml"));
    auto* root = qobject_cast<QQuickItem*>(component.create());
    if (root == nullptr) {
        qWarning() << component.errors();
        return nullptr;
    }
    // Both parents are needed: the QObject parent owns the item, and the visual parent puts it
    // into the drawn scene.
    root->setParent(view_->contentItem());
    root->setParentItem(view_->contentItem());
    return root;
}

// Renders the whole window and cuts out the item's rectangle, so anything drawn over or under the
// item there is in the picture too. The rectangle follows the item's scale and rotation and is
// rounded outwards to whole pixels. An item whose own scale changes would thus give pictures of
// different sizes, which differingPixels() answers with -1.
QImage TestAnimatedComponents::grab(QQuickItem* item) {
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return view_->grabWindow().copy(r.toAlignedRect());
}

bool TestAnimatedComponents::waitForChange(QQuickItem* item, QImage& previous, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QImage next = grab(item);
        // Up to 20 differing pixels do not count as a change. `previous` stays as it was in that
        // case, so slow motion adds up against the same picture until it passes the limit.
        if (differingPixels(previous, next) > 20) {
            previous = next;
            return true;
        }
        QTest::qWait(10);
    }
    return false;
}

void TestAnimatedComponents::keep(const QString& name) {
    const QString dir = QStringLiteral(TAVLO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    // QVERIFY returns from keep() only: a failed save marks the test as failed, but the calling
    // test runs on.
    QVERIFY(view_->grabWindow().save(dir + "/animated_" + name + ".png"));
}

// Turns a row's word into a path: "broken" gives the temporary file, "missing" an asset path used
// for a file that is not there, and other text comes back unchanged.
QString TestAnimatedComponents::pathOf(const QString& row) const {
    if (row == QLatin1String("broken")) return broken_;
    if (row == QLatin1String("missing")) return QStringLiteral("assets/animations/missing.json");
    return row;
}

void TestAnimatedComponents::shippedFilesPlay_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("size");
    QTest::newRow("congrats") << "qrc:/assets/animations/congrats.json" << 96;
    QTest::newRow("listening") << "qrc:/assets/animations/listening.json" << 64;
}

// Ready in Qt Lottie, and its frames differ: the hand-made keyframes move.
void TestAnimatedComponents::shippedFilesPlay() {
    QFETCH(QString, file);
    QFETCH(int, size);
    // autoPlay is off so that the picture moves only through the gotoAndStop calls below. Each
    // arg() fills every place of its number, so one size sets both width and height.
    QQuickItem* root = load(QStringLiteral("Item { width: 200; height: 200; LottieAnimation { objectName: 'lottie'; x: 20; "
                                           "y: 20; width: %1; height: %1; autoPlay: false; source: '%2' } }")
                                .arg(size)
                                .arg(file)
                                .toUtf8());
    QVERIFY(root);
    QQuickItem* lottie = item(root, "lottie");
    QVERIFY(lottie);
    // The player loads in its own time, and the frame numbers below are read only once it is
    // ready.
    QTRY_COMPARE(lottie->property("status").toInt(), kLottieReady);
    QCOMPARE(lottie->property("startFrame").toInt(), 0);
    const int end = lottie->property("endFrame").toInt();
    // Keeps the sampled frames well apart: an end of 59 would give frames 19 and 39, the smallest
    // allowed end of 30 gives 10 and 20.
    QVERIFY(end >= 30);

    // Each frame asked for is drawn once the player has it: wait for the picture to change.
    QImage blank(grab(lottie).size(), QImage::Format_ARGB32);
    blank.fill(Qt::white);
    QMetaObject::invokeMethod(lottie, "gotoAndStop", Q_ARG(int, 0));
    // Frame 0 must be on screen before `previous` is taken. Otherwise the first change seen in the
    // loop could be the animation turning up, not moving.
    QTRY_VERIFY2_WITH_TIMEOUT(differingPixels(grab(lottie), blank) > 100, "nothing drawn", 10000);
    QImage previous = grab(lottie);
    for (int frame : {end / 3, 2 * end / 3}) {
        QMetaObject::invokeMethod(lottie, "gotoAndStop", Q_ARG(int, frame));
        QVERIFY2(waitForChange(lottie, previous), qPrintable(QString("frame %1 looks like the one before").arg(frame)));
    }
}

void TestAnimatedComponents::badgePlaysItsFile() {
    QQuickItem* root = load("AnimatedBadge { x: 50; y: 50; animationsEnabled: true; animationFile: "
                            "'assets/animations/congrats.json'; motion: BadgeMotion.bounce }");
    QVERIFY(root);
    // The animation item may be created after load() has returned, so it is waited for before its
    // pointer is taken.
    QTRY_VERIFY(item(root, "badgeAnimation"));
    QQuickItem* lottie = item(root, "badgeAnimation");
    QTRY_COMPARE(lottie->property("status").toInt(), kLottieReady);
    QCOMPARE(root->property("display").toInt(), int(BadgeState::Display::File));
    // The two alternatives are switched off differently: the drawn motion must not exist, while
    // the still icon exists but is hidden.
    QVERIFY(!item(root, "badgeMotion"));
    QVERIFY(!item(root, "badgeStillIcon")->isVisible());
    QCOMPARE(root->implicitWidth(), 96.0);
    // The player may be laid out at another size and scaled to fit; only the size on screen has to
    // be 96.
    QCOMPARE(lottie->width() * lottie->scale(), 96.0);

    // Playing, repeating: every change of the picture is at least one frame
    // on, so more changes than the file has frames take it past its end.
    const int frames = lottie->property("endFrame").toInt() - lottie->property("startFrame").toInt() + 1;
    QVERIFY(frames > 30);
    QImage previous = grab(root);
    for (int change = 1; change <= frames + 5; ++change) {
        QVERIFY2(waitForChange(root, previous), qPrintable(QString("the picture stood still after %1 changes").arg(change - 1)));
        if (change == 10) keep("badge_file");
    }
}

void TestAnimatedComponents::animationsPlayLoadAfterLoad_data() {
    QTest::addColumn<QByteArray>("qml");
    QTest::addColumn<QString>("name");
    QTest::newRow("badge") << QByteArray("AnimatedBadge { x: 50; y: 50; animationsEnabled: true; animationFile: "
                                         "'assets/animations/congrats.json' }")
                           << "badgeAnimation";
    QTest::newRow("overlay") << QByteArray("AnimatedActiveOverlay { x: 100; y: 100; animationsEnabled: true; active: true; "
                                           "animationFile: 'assets/animations/listening.json'; "
                                           "Rectangle { width: 40; height: 40; color: 'steelblue' } }")
                             << "overlayAnimation";
}

// The player's render thread is shared and already running after the first
// animation: each newly loaded one must still get past its first frames.
void TestAnimatedComponents::animationsPlayLoadAfterLoad() {
    QFETCH(QByteArray, qml);
    QFETCH(QString, name);
    // Later rounds matter most: the first may start the shared thread, the others join it while it
    // runs.
    for (int round = 0; round < 8; ++round) {
        QQuickItem* root = load(qml);
        QVERIFY(root);
        QTRY_VERIFY_WITH_TIMEOUT(item(root, name), 10000);
        QQuickItem* lottie = item(root, name);
        QTRY_COMPARE_WITH_TIMEOUT(lottie->property("status").toInt(), kLottieReady, 10000);
        QImage previous = grab(lottie);
        for (int change = 1; change <= 5; ++change)
            QVERIFY2(waitForChange(lottie, previous),
                     qPrintable(QString("round %1: the picture stood still after %2 changes").arg(round).arg(change - 1)));
        // Deleting the root here, not in cleanup(), makes the next round load into a scene without
        // the old animation. The item leaves its parents as it is deleted, so cleanup() does not
        // meet it again.
        delete root;
    }
}

void TestAnimatedComponents::badgeFallsBackToItsDrawnMotion_data() {
    QTest::addColumn<QString>("row");
    QTest::newRow("file missing") << "missing";
    QTest::newRow("file broken") << "broken";
}

// The congratulation badge without its file rocks and hops.
void TestAnimatedComponents::badgeFallsBackToItsDrawnMotion() {
    QFETCH(QString, row);
    // Has to stand before load(), which can set off the warning. QtTest fails a test whose
    // expected message never comes, so it is announced for the missing file only.
    if (row == QLatin1String("missing")) QTest::ignoreMessage(QtWarningMsg, QRegularExpression(notLoadedLine(pathOf(row))));
    QQuickItem* root = load(QStringLiteral("AnimatedBadge { x: 50; y: 50; animationsEnabled: true; animationFile: '%1'; "
                                           "color: '#FFC107'; motion: BadgeMotion.bounce }")
                                .arg(pathOf(row))
                                .toUtf8());
    QVERIFY(root);
    auto* state = root->findChild<BadgeState*>();
    QVERIFY(state);
    // The two rows reach the fallback by different routes: the asset itself reports a missing
    // file, while a broken one shows only after the player has tried it.
    if (row == QLatin1String("broken"))
        QTRY_VERIFY(state->asset()->playbackFailed()); // Qt Lottie refused it
    else
        QTRY_COMPARE(state->asset()->state(), AnimationAsset::State::Missing);

    QTRY_VERIFY(item(root, "badgeMotionIcon"));
    QVERIFY(!item(root, "badgeAnimation"));
    QCOMPARE(root->property("display").toInt(), int(BadgeState::Display::Drawn));
    QQuickItem* icon = item(root, "badgeMotionIcon");
    QCOMPARE(icon->property("color").value<QColor>(), QColor("#FFC107"));
    QCOMPARE(icon->property("size").toReal(), 96.0);
    // At least two, for the rocking and the hopping that are both measured below.
    QVERIFY(runningAnimations(root) >= 2);

    // Rocks between about -5.7 and 5.7 degrees and hops up to 8 pixels:
    // watched until both sides and the hop have been seen, never beyond.
    qreal minRotation = 10, maxRotation = -10, maxLift = 0;
    // The y at which the icon's parent sits centred in its own parent, that is, at rest. y grows
    // downwards, so the lift is restY minus the present y: with both 96 high, restY is 0 and a y
    // of -8 is a lift of 8.
    const qreal restY = icon->parentItem()->parentItem()->height() / 2 - icon->parentItem()->height() / 2;
    // Each call widens the extremes seen so far and tells whether enough motion has been seen, so
    // the retry macro below both samples and tests. The rotation limits start on the wrong side,
    // at 10 and -10, so that the first sample replaces them.
    const auto sample = [&] {
        minRotation = qMin(minRotation, icon->rotation());
        maxRotation = qMax(maxRotation, icon->rotation());
        maxLift = qMax(maxLift, restY - icon->parentItem()->y());
        return minRotation < -2 && maxRotation > 2 && maxLift > 6;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(sample(), qPrintable(QString("%1 .. %2, lift %3").arg(minRotation).arg(maxRotation).arg(maxLift)),
                              15000);
    // The wait ends as soon as enough motion was seen; some 200 ms of further samples give an
    // overshoot more chance to show before the limits are checked.
    for (int i = 0; i < 20; ++i) {
        sample();
        QTest::qWait(10);
    }
    QVERIFY2(minRotation >= -5.73 && maxRotation <= 5.73, qPrintable(QString("%1 .. %2").arg(minRotation).arg(maxRotation)));
    // The extra 0.01 leaves room for rounding at the top of the 8-pixel hop.
    QVERIFY2(maxLift <= 8.01, qPrintable(QString::number(maxLift)));
    keep("badge_drawn_" + row.replace(' ', '_'));
}

void TestAnimatedComponents::badgeStandsStillWithAnimationsOff_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("file present") << "assets/animations/congrats.json";
    QTest::newRow("file missing") << "assets/animations/missing.json";
}

// A still amber trophy of size 96, whether or not the file exists.
void TestAnimatedComponents::badgeStandsStillWithAnimationsOff() {
    QFETCH(QString, file);
    // The warning is expected although animations are off: the file is looked up regardless of the
    // switch.
    if (file.contains(QLatin1String("missing"))) QTest::ignoreMessage(QtWarningMsg, QRegularExpression(notLoadedLine(file)));
    QQuickItem* root = load(QStringLiteral("AnimatedBadge { x: 50; y: 50; animationsEnabled: false; animationFile: '%1'; "
                                           "icon: 'emoji_events_rounded'; color: '#FFC107'; motion: BadgeMotion.bounce }")
                                .arg(file)
                                .toUtf8());
    QVERIFY(root);
    auto* state = root->findChild<BadgeState*>();
    // Before the lookup has answered, a still badge would prove little, as an animation could yet
    // appear.
    QTRY_VERIFY(state->asset()->state() != AnimationAsset::State::Unknown);

    QQuickItem* icon = item(root, "badgeStillIcon");
    QVERIFY(icon && icon->isVisible());
    QCOMPARE(icon->property("name").toString(), QString("emoji_events_rounded"));
    QCOMPARE(icon->property("size").toReal(), 96.0);
    QCOMPARE(icon->property("color").value<QColor>(), QColor("#FFC107"));
    QCOMPARE(root->implicitWidth(), 96.0);
    QVERIFY(!item(root, "badgeAnimation"));
    QVERIFY(!item(root, "badgeMotion"));
    QCOMPARE(runningAnimations(root), 0);

    // Not one pixel may change in 400 ms. This also catches motion that runningAnimations() cannot
    // count, such as frames played by Qt Lottie.
    const QImage before = grab(root);
    QTest::qWait(400);
    QCOMPARE(differingPixels(before, grab(root)), 0);
    QCOMPARE(icon->rotation(), 0.0);
    QCOMPARE(icon->scale(), 1.0);
}

void TestAnimatedComponents::badgeStopsAtOnceWhenAnimationsTurnOff() {
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(notLoadedLine("assets/animations/missing.json")));
    QQuickItem* root = load("AnimatedBadge { x: 50; y: 50; animationsEnabled: true; animationFile: "
                            "'assets/animations/missing.json'; motion: BadgeMotion.ripple }");
    QVERIFY(root);
    QTRY_COMPARE(root->findChild<BadgeState*>()->asset()->state(), AnimationAsset::State::Missing);
    QTRY_VERIFY(runningAnimations(root) >= 2);
    QCOMPARE(find(root, "badgeRing").size(), 3);
    // The ripple needs room for its rings: 1.6 * 96 = 153.6, against 96 for the still icon checked
    // below.
    QCOMPARE(root->implicitWidth(), 1.6 * 96);

    root->setProperty("animationsEnabled", false);
    // Checked without a retry on purpose: the animations must have stopped and the icon must show
    // by the time setProperty() returns, before the event loop runs. Only the removal of the
    // motion item may come later.
    QCOMPARE(runningAnimations(root), 0);
    QVERIFY(item(root, "badgeStillIcon")->isVisible());
    QCOMPARE(root->implicitWidth(), 96.0);
    QTRY_VERIFY(!item(root, "badgeMotion"));

    root->setProperty("animationsEnabled", true);
    // Turning the switch back on must start the motion again, though its item was removed in
    // between.
    QTRY_VERIFY(runningAnimations(root) >= 2);
}

void TestAnimatedComponents::pulsePulsesWhileActive() {
    QQuickItem* root = load("AnimatedPulse { x: 50; y: 50; animationsEnabled: true; active: true; duration: 300; "
                            "maximumScale: 1.12; Rectangle { width: 40; height: 30; color: 'red' } }");
    QVERIFY(root);
    // The pulse takes its size from its child; unequal sides would show up a mix-up of width and
    // height.
    QCOMPARE(root->implicitWidth(), 40.0);
    QCOMPARE(root->implicitHeight(), 30.0);
    QQuickItem* holder = item(root, "pulseHolder");
    QVERIFY(holder);
    QCOMPARE(holder->transformOrigin(), QQuickItem::Center);
    QVERIFY(runningAnimations(root) > 0);

    // Forth and back between 1 and 1.12: watched until near both ends.
    qreal lo = 2, hi = 0;
    // `lo` starts above and `hi` below the possible scales, so the first sample replaces both. The
    // wait ends once one sample was above 1.09 and one below 1.03, in either order.
    const auto sample = [&] {
        lo = qMin(lo, holder->scale());
        hi = qMax(hi, holder->scale());
        return hi > 1.09 && lo < 1.03;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(sample(), qPrintable(QString("%1 .. %2").arg(lo).arg(hi)), 15000);
    for (int i = 0; i < 20; ++i) {
        sample();
        QTest::qWait(10);
    }
    // The upper limit has a small allowance for rounding, the lower one has none: the pulse may
    // not shrink the child below its own size.
    QVERIFY2(hi <= 1.1201, qPrintable(QString::number(hi)));
    QVERIFY2(lo >= 1.0, qPrintable(QString::number(lo)));
}

// Each row turns off exactly one of the two conditions, so each is shown to be enough to stop the
// pulse.
void TestAnimatedComponents::pulseStandsStill_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("active");
    QTest::newRow("animations off") << false << true;
    QTest::newRow("inactive") << true << false;
}

void TestAnimatedComponents::pulseStandsStill() {
    QFETCH(bool, enabled);
    QFETCH(bool, active);
    QQuickItem* root = load(QStringLiteral("AnimatedPulse { x: 50; y: 50; animationsEnabled: %1; active: %2; "
                                           "maximumScale: 1.18; Rectangle { width: 40; height: 40 } }")
                                .arg(enabled ? "true" : "false", active ? "true" : "false")
                                .toUtf8());
    QVERIFY(root);
    QQuickItem* holder = item(root, "pulseHolder");
    // Looks repeatedly over about half a second, so that a pulse starting late is caught too.
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(holder->scale(), 1.0);
        QCOMPARE(runningAnimations(root), 0);
        QTest::qWait(25);
    }
}

// Animations off while pulsing: normal size at once; on again while still
// active: the pulse resumes; inactive: normal size, and it stays there.
void TestAnimatedComponents::pulseFollowsSwitches() {
    QQuickItem* root = load("AnimatedPulse { x: 50; y: 50; animationsEnabled: true; active: true; duration: 900; "
                            "maximumScale: 1.12; Rectangle { width: 40; height: 40 } }");
    QVERIFY(root);
    QQuickItem* holder = item(root, "pulseHolder");
    // The scale must have left 1 first; otherwise the return to 1.0 below would hold without
    // anything having been reset.
    QTRY_VERIFY(holder->scale() > 1.02);

    root->setProperty("animationsEnabled", false);
    // No event loop runs between the switch and this check, so the size has to be reset by the
    // switch itself and not by an animation back to it.
    QCOMPARE(holder->scale(), 1.0);
    QCOMPARE(runningAnimations(root), 0);
    // Time for a leftover animation step to show itself, if the pulse had only been hidden and not
    // stopped.
    QTest::qWait(150);
    QCOMPARE(holder->scale(), 1.0);

    root->setProperty("animationsEnabled", true);
    QTRY_VERIFY(holder->scale() > 1.02);

    root->setProperty("active", false);
    QCOMPARE(holder->scale(), 1.0);
    // Ten looks over about 300 ms, a third of the 900 ms duration, long enough for a pulse still
    // running to move the scale.
    for (int i = 0; i < 10; ++i) {
        QTest::qWait(30);
        QCOMPARE(holder->scale(), 1.0);
    }
    QCOMPARE(runningAnimations(root), 0);
}

void TestAnimatedComponents::overlayShowsOverTheChild() {
    QQuickItem* root = load(R"(
AnimatedActiveOverlay {
    id: overlay
    property int taps: 0
    x: 100; y: 100
    animationsEnabled: true
    active: true
    animationFile: "assets/animations/listening.json"
    animationOpacity: 0.5
    animationSize: 64
    AnimatedPulse {
        animationsEnabled: true
        active: true
        maximumScale: 1.12
        Rectangle {
            width: 40; height: 40; color: "steelblue"
            TapHandler { onTapped: overlay.taps++ }
        }
    }
})");
    QVERIFY(root);
    // The size comes from the 40-pixel child; the 64-pixel animation must not push the neighbours
    // in a layout away.
    QCOMPARE(root->implicitWidth(), 40.0);
    QTRY_VERIFY(item(root, "overlayAnimation"));
    QQuickItem* lottie = item(root, "overlayAnimation");
    QTRY_COMPARE(lottie->property("status").toInt(), kLottieReady);
    QCOMPARE(lottie->opacity(), 0.5);
    QCOMPARE(lottie->width() * lottie->scale(), 64.0);
    // Centred on the child and overflowing it.
    const QPointF lottieCentre = lottie->mapToScene(QPointF(lottie->width() / 2, lottie->height() / 2));
    // The child fills the root from its origin, so its centre is (20, 20) there and (120, 120) in
    // the window. Scaling about the centre leaves this point in place, so the running pulse does
    // not disturb the comparison.
    const QPointF childCentre = root->mapToScene(QPointF(20, 20));
    QCOMPARE(lottieCentre, childCentre);
    // The animation stands out by (64 - 40) / 2 = 12 pixels on each side, which clipping would cut
    // off.
    QVERIFY(!root->clip());
    QTest::qWait(300);
    keep("overlay");

    // Taps in the middle of the animation reach the child.
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, childCentre.toPoint());
    // Exactly one: the tap handler sits in the innermost rectangle, beneath the animation, and
    // must count the click once.
    QTRY_COMPARE(root->property("taps").toInt(), 1);

    // Only while active.
    root->setProperty("active", false);
    QTRY_VERIFY(!item(root, "overlayAnimation"));
}

void TestAnimatedComponents::overlayLeavesTheChildAlone_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("pulses");
    QTest::newRow("not listening") << true << false << "assets/animations/listening.json" << false;
    QTest::newRow("animations off") << false << true << "assets/animations/listening.json" << false;
    // The voice button still pulses while listening, without an overlay.
    QTest::newRow("file missing") << true << true << "assets/animations/missing.json" << true;
}

void TestAnimatedComponents::overlayLeavesTheChildAlone() {
    QFETCH(bool, enabled);
    QFETCH(bool, active);
    QFETCH(QString, file);
    QFETCH(bool, pulses);
    // As in the badge tests, the expectation must be in place before load() starts the lookup.
    if (file.contains(QLatin1String("missing"))) QTest::ignoreMessage(QtWarningMsg, QRegularExpression(notLoadedLine(file)));
    QQuickItem* root = load(QStringLiteral(R"(
AnimatedActiveOverlay {
    x: 100; y: 100
    animationsEnabled: %1
    active: %2
    animationFile: "%3"
    AnimatedPulse {
        objectName: "pulse"
        animationsEnabled: %1
        active: %2
        maximumScale: 1.12
        Rectangle { width: 40; height: 40 }
    }
})")
                                .arg(enabled ? "true" : "false", active ? "true" : "false")
                                .arg(file)
                                .toUtf8());
    QVERIFY(root);
    auto* state = root->findChild<ActiveOverlayState*>();
    QVERIFY(state);
    // Without the asset's answer, the missing overlay below could simply mean that the lookup was
    // not finished.
    QTRY_VERIFY_WITH_TIMEOUT(state->asset()->state() != AnimationAsset::State::Unknown, 10000);
    QCoreApplication::processEvents(); // the scene follows the answer
    QVERIFY(!item(root, "overlayAnimation"));
    QCOMPARE(root->property("showingAnimation").toBool(), false);
    QQuickItem* holder = item(root, "pulseHolder");
    // The inner pulse gets the same two switches as the overlay but not the file, so a missing
    // file may take away the overlay only.
    if (pulses)
        QTRY_VERIFY(holder->scale() > 1.02);
    else
        QCOMPARE(holder->scale(), 1.0);
    // In the still rows not a single animation may run anywhere in the scene; in the other row at
    // least one must.
    QCOMPARE(runningAnimations(root) > 0, pulses);
}

void TestAnimatedComponents::overlayLogsABrokenFile() {
    // A different line from notLoadedLine(): this file is found, and the failure comes from
    // playing it in the overlay.
    const QString line = "^\\[Lottie\\] overlay load failed \\(" + QRegularExpression::escape(broken_) + "\\): .+$";
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(line));
    QQuickItem* root = load(QStringLiteral(R"(
AnimatedActiveOverlay {
    x: 100; y: 100
    animationsEnabled: true
    active: true
    animationFile: "%1"
    Rectangle { objectName: "child"; width: 40; height: 40 }
})")
                                .arg(broken_)
                                .toUtf8());
    QVERIFY(root);
    auto* state = root->findChild<ActiveOverlayState*>();
    QVERIFY(state);
    QTRY_VERIFY(state->asset()->playbackFailed()); // loaded, then refused by Qt Lottie
    // The flag must drop together with the failure. The item is looked for only after a further
    // 300 ms, which also shows that the overlay does not come back.
    QVERIFY(!root->property("showingAnimation").toBool());
    QTest::qWait(300);
    QVERIFY(!item(root, "overlayAnimation"));
    // A failing decoration must leave the child it surrounds in view.
    QVERIFY(item(root, "child")->isVisible());
}

QTEST_MAIN(TestAnimatedComponents)
#include "tst_animated_components.moc"

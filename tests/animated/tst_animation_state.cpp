// The decisions behind the animated decorations, without a scene: the file
// test of an animation file (packed resource, file on disk, missing, broken),
// what the badge shows, its drawn motions, the pulse's clock and scale, and
// when the overlay shows its animation (and how it logs a refused file).
#include "core/widgets/animated/active_overlay_state.h"
#include "core/widgets/animated/animation_asset.h"
#include "core/widgets/animated/badge_motion.h"
#include "core/widgets/animated/badge_state.h"
#include "core/widgets/animated/pulse_state.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace tavlo::animated;

namespace {

constexpr auto kCongrats = "assets/animations/congrats.json";
constexpr auto kListening = "assets/animations/listening.json";
// Has no packed file behind it, so a test that sets it ends in Missing.
constexpr auto kMissingResource = "assets/animations/missing.json";

// The bound is strict and a NaN on either side gives false. The default tolerance suits the
// rounded degrees and pixels in the tables; the pulse tests pass 1e-9 because their expected
// values are exact.
bool near(qreal a, qreal b, qreal eps = 1e-3) {
    return std::abs(a - b) < eps;
}

} // namespace

// Qt Test runs each slot once per row of its _data partner, or once if it has none. Each test
// builds its own state object, sets inputs through the setters and feeds clock values by hand, so
// no scene or running animation is needed. File results arrive later through the event loop: a
// check right after setPath or setAnimationFile sees the state before the result, and QTRY_ macros
// wait for the state after it. Rows carry short names instead of paths, because the temporary
// directory is known only at run time; pathOf turns them into paths.
class TestAnimationState : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void filePaths_data();
    void filePaths();
    void fileTest_data();
    void fileTest();
    void shippedFilesAreAnimations_data();
    void shippedFilesAreAnimations();
    void pathChangeDropsTheEarlierResult();
    void assetGoneBeforeTheResult();
    void playbackFailure();

    void badgeDisplay_data();
    void badgeDisplay();
    void badgeDrawsUntilTheFileIsKnown();
    void badgeFollowsAnimationsSetting();
    void iconPose_data();
    void iconPose();
    void rippleRings_data();
    void rippleRings();

    void pulseScale_data();
    void pulseScale();
    void pulseStopsAndReturnsToNormalSize();
    void pulseKeepsItsFirstDuration();

    void overlayShows_data();
    void overlayShows();
    void overlayLogsARefusedFileOnce_data();
    void overlayLogsARefusedFileOnce();

private:
    QString pathOf(const QString& row) const;

    // Lives as long as the test object and removes its directory when destroyed, so the broken
    // file is there for every test.
    QTemporaryDir dir_;
    // Full path of the truncated file, filled in by initTestCase before any other slot runs.
    QString broken_;
};

// Writes the one file on disk that the tests need. The JSON breaks off inside its first layer, so
// it can be read as bytes but not parsed. The local QFile flushes and closes when the function
// returns, before any test opens the path.
void TestAnimationState::initTestCase() {
    QVERIFY(dir_.isValid());
    broken_ = dir_.filePath(QStringLiteral("broken.json"));
    QFile file(broken_);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"v":"5.5.2","fr":30,"ip":0,"op":60,"w":96,"h":96,"layers":[{"ty":4,)");
}

// "shipped", "listening", "missing", "broken", "missing on disk" -> a path.
QString TestAnimationState::pathOf(const QString& row) const {
    if (row == QLatin1String("shipped")) return QString::fromLatin1(kCongrats);
    if (row == QLatin1String("listening")) return QString::fromLatin1(kListening);
    if (row == QLatin1String("missing")) return QString::fromLatin1(kMissingResource);
    if (row == QLatin1String("broken")) return broken_;
    // Reached by "missing on disk" and by any other name, so a mistyped row name behaves like a
    // file that is not there. Nothing in this class creates none.json.
    return dir_.filePath(QStringLiteral("none.json"));
}

// Pairs each form of path with the form QFile opens and the form a player takes as a URL. A
// relative path is read as a packed resource, not as relative to the working directory. The empty
// path stays empty in both forms and does not become the resource root. The mapping works on text
// alone: /tmp/a.json need not exist.
void TestAnimationState::filePaths_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<QUrl>("url");
    QTest::newRow("program asset") << "assets/animations/congrats.json"
                                   << ":/assets/animations/congrats.json" << QUrl("qrc:/assets/animations/congrats.json");
    QTest::newRow("resource path") << ":/x/a.json"
                                   << ":/x/a.json" << QUrl("qrc:/x/a.json");
    QTest::newRow("qrc url") << "qrc:/x/a.json"
                             << ":/x/a.json" << QUrl("qrc:/x/a.json");
    QTest::newRow("absolute file") << "/tmp/a.json"
                                   << "/tmp/a.json" << QUrl("file:///tmp/a.json");
    QTest::newRow("file url") << "file:///tmp/a.json"
                              << "/tmp/a.json" << QUrl("file:///tmp/a.json");
    QTest::newRow("empty") << ""
                           << "" << QUrl();
}

void TestAnimationState::filePaths() {
    QFETCH(QString, path);
    QFETCH(QString, filePath);
    QFETCH(QUrl, url);
    QCOMPARE(animationFilePath(path), filePath);
    QCOMPARE(animationFileUrl(path), url);
}

void TestAnimationState::fileTest_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<AnimationAsset::State>("state");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // Width and height are the frame size given in the file. The broken file also has w and h of
    // 96 in its text, but it does not parse, so its size stays 0 x 0.
    QTest::newRow("shipped congratulation file") << "shipped" << AnimationAsset::State::Loaded << 96 << 96;
    QTest::newRow("shipped listening file") << "listening" << AnimationAsset::State::Loaded << 64 << 64;
    QTest::newRow("resource not packed") << "missing" << AnimationAsset::State::Missing << 0 << 0;
    // The test loads bytes: a broken file loads, and the player refuses it later.
    QTest::newRow("broken JSON on disk") << "broken" << AnimationAsset::State::Loaded << 0 << 0;
    QTest::newRow("missing on disk") << "missing on disk" << AnimationAsset::State::Missing << 0 << 0;
}

// Follows one asset from setPath to its result, checking that it is neither playable nor has a
// source until the state leaves Unknown.
void TestAnimationState::fileTest() {
    QFETCH(QString, row);
    QFETCH(AnimationAsset::State, state);
    QFETCH(int, width);
    QFETCH(int, height);

    // A file that cannot be read is logged with its path; a readable one is not.
    const QString notLoaded =
        "^\\[Lottie\\] animation file not loaded \\(" + QRegularExpression::escape(pathOf(row)) + "\\): .+$";
    // Both expectations must be in place before setPath starts the load. ignoreMessage also fails
    // the row if the warning never comes, so a missing file has to be logged. The path is escaped
    // because its dots would otherwise match any character.
    if (state == AnimationAsset::State::Missing)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(notLoaded));
    else
        QTest::failOnWarning(QRegularExpression("animation file not loaded"));

    AnimationAsset asset;
    QSignalSpy changed(&asset, &AnimationAsset::stateChanged);
    asset.setPath(pathOf(row));
    // Started, not waited for.
    QCOMPARE(asset.state(), AnimationAsset::State::Unknown);
    QVERIFY(asset.source().isEmpty());
    QVERIFY(!asset.playable());

    QTRY_COMPARE(asset.state(), state);
    // One signal for the whole load: going from no path to a path under test leaves the state at
    // Unknown and is not reported as a change.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(asset.frameWidth(), width);
    QCOMPARE(asset.frameHeight(), height);
    const bool loaded = state == AnimationAsset::State::Loaded;
    QCOMPARE(asset.loaded(), loaded);
    QCOMPARE(asset.playable(), loaded);
    // The source is filled only for a loaded file. The broken file counts as loaded, so it gets a
    // source too and is handed on for the player to judge.
    QCOMPARE(asset.source(), loaded ? animationFileUrl(pathOf(row)) : QUrl());
}

void TestAnimationState::shippedFilesAreAnimations_data() {
    QTest::addColumn<QString>("resource");
    QTest::newRow("congrats") << ":/assets/animations/congrats.json";
    QTest::newRow("listening") << ":/assets/animations/listening.json";
}

// The packed files are Lottie documents: a frame size, a frame range, layers,
// and animated properties whose last keyframe holds only its time (the form
// the player reads; with a value there nothing moves).
void TestAnimationState::shippedFilesAreAnimations() {
    QFETCH(QString, resource);
    QFile file(resource);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(root.value("w").toInt() > 0);
    QVERIFY(root.value("h").toInt() > 0);
    QVERIFY(root.value("fr").toDouble() > 0);
    QVERIFY(root.value("op").toDouble() > root.value("ip").toDouble());
    const QJsonArray layers = root.value("layers").toArray();
    QVERIFY(!layers.isEmpty());

    int animated = 0;
    // A std::function, since the lambda calls itself through the captured name. It goes down
    // through arrays and objects alike, and after checking a property it still visits the
    // children, so animated properties nested at any depth are found.
    std::function<void(const QJsonValue&)> visit = [&](const QJsonValue& v) {
        if (v.isArray()) {
            for (const QJsonValue& e : v.toArray())
                visit(e);
            return;
        }
        if (!v.isObject()) return;
        const QJsonObject o = v.toObject();
        // An animated property has "a" equal to 1 and its keyframes in the array "k". An object
        // that uses "a" for a nested object is passed over, because toInt gives 0 for anything
        // that is not a number; its children are still visited.
        if (o.value("a").toInt() == 1 && o.value("k").isArray()) {
            ++animated;
            const QJsonArray keys = o.value("k").toArray();
            QVERIFY(keys.size() >= 2);
            const QJsonObject last = keys.last().toObject();
            QVERIFY2(!last.contains("s") && !last.contains("e"), "closing keyframe holds a value");
            // Stops before the last keyframe, which was checked above and has no start value.
            // Every other one needs "s", and the times must strictly rise: two keyframes at the
            // same time fail.
            for (qsizetype i = 0; i + 1 < keys.size(); ++i) {
                const QJsonObject k = keys.at(i).toObject();
                QVERIFY(k.contains("s"));
                QVERIFY(k.value("t").toDouble() < keys.at(i + 1).toObject().value("t").toDouble());
            }
        }
        for (auto it = o.begin(); it != o.end(); ++it)
            visit(it.value());
    };
    visit(layers);
    // Guards against a walk that finds nothing to check and would pass without testing a keyframe.
    QVERIFY(animated >= 4);
}

// Sets two paths with no return to the event loop between them, so the first result is still
// pending when the second path arrives. Missing must never be reported for the replaced path.
void TestAnimationState::pathChangeDropsTheEarlierResult() {
    AnimationAsset asset;
    QList<AnimationAsset::State> seen;
    connect(&asset, &AnimationAsset::stateChanged, this, [&] { seen.append(asset.state()); });
    asset.setPath(QString::fromLatin1(kMissingResource));
    asset.setPath(QString::fromLatin1(kCongrats));
    QTRY_COMPARE(asset.state(), AnimationAsset::State::Loaded);
    // Leaves time for a late result of the first path to show up after Loaded; without the wait
    // the list would be compared too early to catch it.
    QTest::qWait(50);
    QCOMPARE(seen, QList<AnimationAsset::State>{AnimationAsset::State::Loaded});
}

// Destroys the asset while its load is still under way. The QPointer turns null on deletion by
// itself; the real test is that the event loop runs on without the late result touching the
// deleted object.
void TestAnimationState::assetGoneBeforeTheResult() {
    auto asset = std::make_unique<AnimationAsset>();
    QPointer<AnimationAsset> watch = asset.get();
    asset->setPath(QString::fromLatin1(kCongrats));
    asset.reset();
    QTest::qWait(100); // the worker's result finds no object to report to
    QVERIFY(watch.isNull());
}

// Loaded and playable part ways here: a failure reported by the player leaves the file loaded but
// no longer playable. The returned reason for the broken file ends with the offset where parsing
// stopped.
void TestAnimationState::playbackFailure() {
    AnimationAsset asset;
    asset.setPath(broken_);
    QTRY_VERIFY(asset.playable());
    // Created after the asset became playable, so it counts only the change caused by the failure.
    QSignalSpy playable(&asset, &AnimationAsset::playableChanged);

    const QString why = asset.reportPlaybackFailure();
    QVERIFY2(why.contains(QRegularExpression(" at offset \\d+$")), qPrintable(why));
    QVERIFY(asset.loaded());
    QVERIFY(asset.playbackFailed());
    QVERIFY(!asset.playable());
    // A repeated report changes nothing, so the count below stays at 1.
    asset.reportPlaybackFailure();
    QCOMPARE(playable.count(), 1);

    // A new file starts afresh.
    asset.setPath(QString::fromLatin1(kCongrats));
    QVERIFY(!asset.playbackFailed());
    QTRY_VERIFY(asset.playable());
}

// Animations off gives Still whatever the file test says. With them on, a usable file is shown,
// and a missing or refused one falls back to the drawn motion, even when the file itself is good.
void TestAnimationState::badgeDisplay_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("playerRefuses");
    QTest::addColumn<BadgeState::Display>("display");
    QTest::newRow("animations off, file present") << false << "shipped" << false << BadgeState::Display::Still;
    QTest::newRow("animations off, file missing") << false << "missing" << false << BadgeState::Display::Still;
    QTest::newRow("file present") << true << "shipped" << false << BadgeState::Display::File;
    QTest::newRow("file missing") << true << "missing" << false << BadgeState::Display::Drawn;
    QTest::newRow("broken file refused by the player") << true << "broken" << true << BadgeState::Display::Drawn;
    QTest::newRow("good file refused by the player") << true << "shipped" << true << BadgeState::Display::Drawn;
}

void TestAnimationState::badgeDisplay() {
    QFETCH(bool, enabled);
    QFETCH(QString, row);
    QFETCH(bool, playerRefuses);
    QFETCH(BadgeState::Display, display);

    BadgeState badge;
    badge.setMotion(static_cast<int>(BadgeMotion::bounce));
    badge.setAnimationsEnabled(enabled);
    badge.setAnimationFile(pathOf(row));
    // The file is tested with animations off as well; otherwise the first two rows would time out
    // here.
    QTRY_VERIFY(badge.asset()->state() != AnimationAsset::State::Unknown);
    if (playerRefuses) {
        badge.animationFailed();
        // The failure is not taken up inside animationFailed, so the test waits for it before
        // looking at the display.
        QTRY_VERIFY(badge.asset()->playbackFailed());
    }

    QCOMPARE(badge.display(), display);
    // The clocks drive only the drawn motion, so they stand still while a file plays or the badge
    // is still.
    QCOMPARE(badge.clocksRunning(), display == BadgeState::Display::Drawn);
    QCOMPARE(badge.boxSize(), 96.0);
}

// The badge has no blank phase: it shows the drawn motion while the file test runs, then switches
// to the file. One change in all means that setting the path does not itself alter the display.
void TestAnimationState::badgeDrawsUntilTheFileIsKnown() {
    BadgeState badge;
    QSignalSpy display(&badge, &BadgeState::displayChanged);
    badge.setAnimationFile(QString::fromLatin1(kCongrats));
    QCOMPARE(badge.display(), BadgeState::Display::Drawn);
    QTRY_COMPARE(badge.display(), BadgeState::Display::File);
    QCOMPARE(display.count(), 1);
}

void TestAnimationState::badgeFollowsAnimationsSetting() {
    BadgeState badge;
    badge.setMotion(static_cast<int>(BadgeMotion::ripple));
    badge.setAnimationFile(QString::fromLatin1(kMissingResource));
    QTRY_COMPARE(badge.asset()->state(), AnimationAsset::State::Missing);
    QCOMPARE(badge.display(), BadgeState::Display::Drawn);
    // The ripple needs room beyond the icon: a ring at the end of its travel has diameter (1 +
    // 0.6) x 96 = 153.6. Once the badge is still there are no rings, and the box falls back to 96.
    QCOMPARE(badge.boxSize(), 1.6 * 96);

    QSignalSpy display(&badge, &BadgeState::displayChanged);
    badge.setAnimationsEnabled(false);
    QCOMPARE(badge.display(), BadgeState::Display::Still);
    QVERIFY(!badge.clocksRunning());
    QCOMPARE(badge.boxSize(), 96.0);
    // Setting the same value again must not signal. The two changes counted below are Drawn to
    // Still and Still to Drawn.
    badge.setAnimationsEnabled(false);
    badge.setAnimationsEnabled(true);
    QCOMPARE(badge.display(), BadgeState::Display::Drawn);
    QCOMPARE(display.count(), 2);
}

// Expected icon pose for a clock value t from 0 to 1. Pulse scales by 1 + 0.12 t, spin turns once,
// bounce leans and hops, ripple leaves the icon alone.
void TestAnimationState::iconPose_data() {
    QTest::addColumn<int>("motion");
    QTest::addColumn<qreal>("t");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<qreal>("rotation"); // degrees
    QTest::addColumn<qreal>("lift");
    const int pulse = static_cast<int>(BadgeMotion::pulse);
    const int spin = static_cast<int>(BadgeMotion::spin);
    const int bounce = static_cast<int>(BadgeMotion::bounce);
    const int ripple = static_cast<int>(BadgeMotion::ripple);
    QTest::newRow("pulse at rest") << pulse << 0.0 << 1.0 << 0.0 << 0.0;
    QTest::newRow("pulse halfway") << pulse << 0.5 << 1.06 << 0.0 << 0.0;
    QTest::newRow("pulse at full") << pulse << 1.0 << 1.12 << 0.0 << 0.0;
    // The extra digits come from a full turn of 6.2832 radians, slightly more than two pi,
    // converted to degrees.
    QTest::newRow("spin halfway") << spin << 0.5 << 1.0 << 180.0004 << 0.0;
    QTest::newRow("spin full turn") << spin << 1.0 << 1.0 << 360.0008 << 0.0;
    // e = 2 OutCubic(t) - 1: -1 at t = 0, 0 where OutCubic is 1/2, 1 at t = 1.
    QTest::newRow("bounce leaning left") << bounce << 0.0 << 1.0 << -5.7296 << 0.0;
    // OutCubic(0.1) = 1 - 0.9^3 = 0.271, so e = -0.458. The lean is 5.7296 e = -2.6242 degrees and
    // the lift 8 (1 - |e|) = 4.336.
    QTest::newRow("bounce on the way") << bounce << 0.1 << 1.0 << -2.6242 << 4.336;
    // Here (1 - t)^3 is 1/2, so e is 0: upright and at the full lift of 8. The hop peaks early in
    // the swing because OutCubic starts fast.
    QTest::newRow("bounce at the top of the hop") << bounce << 0.2062995 << 1.0 << 0.0 << 8.0;
    QTest::newRow("bounce leaning right") << bounce << 1.0 << 1.0 << 5.7296 << 0.0;
    QTest::newRow("ripple keeps the icon still") << ripple << 0.7 << 1.0 << 0.0 << 0.0;
    // setMotion takes a plain int, so a value outside the enum can arrive; it must give a valid
    // pose.
    QTest::newRow("unknown motion reads as pulse") << 9 << 1.0 << 1.12 << 0.0 << 0.0;
}

void TestAnimationState::iconPose() {
    QFETCH(int, motion);
    QFETCH(qreal, t);
    QFETCH(qreal, scale);
    QFETCH(qreal, rotation);
    QFETCH(qreal, lift);

    BadgeState badge;
    badge.setMotion(motion);
    badge.setSwing(t);
    QVERIFY2(near(badge.iconScale(), scale), qPrintable(QString::number(badge.iconScale())));
    QVERIFY2(near(badge.iconRotation(), rotation), qPrintable(QString::number(badge.iconRotation(), 'f', 5)));
    QVERIFY2(near(badge.iconLift(), lift), qPrintable(QString::number(badge.iconLift(), 'f', 5)));
}

void TestAnimationState::rippleRings_data() {
    QTest::addColumn<qreal>("r");
    QTest::addColumn<QList<qreal>>("diameters");
    QTest::addColumn<QList<qreal>>("opacities");
    // Size 96: diameter (p + 0.6) x 96, opacity 0.6 (1 - p), p = (r + 0.33 k) mod 1.
    QTest::newRow("start") << 0.0 << QList<qreal>{57.6, 89.28, 120.96} << QList<qreal>{0.6, 0.402, 0.204};
    // For k = 2, p = 0.5 + 0.66 = 1.16, which wraps to 0.16: diameter 0.76 x 96 = 72.96 and
    // opacity 0.6 x 0.84 = 0.504. The third ring has started again near the icon while the second
    // is almost faded out.
    QTest::newRow("halfway, third ring wrapped") << 0.5 << QList<qreal>{105.6, 137.28, 72.96} << QList<qreal>{0.3, 0.102, 0.504};
}

void TestAnimationState::rippleRings() {
    QFETCH(qreal, r);
    QFETCH(QList<qreal>, diameters);
    QFETCH(QList<qreal>, opacities);

    BadgeState badge;
    badge.setMotion(static_cast<int>(BadgeMotion::ripple));
    // Moves the clock away first, so that the row with r = 0 is a real change and must bring the
    // rings back to their start.
    badge.setRipple(0.25);
    badge.setRipple(r);
    QCOMPARE(badge.ringDiameters().size(), kRippleRingCount);
    for (int k = 0; k < kRippleRingCount; ++k) {
        QVERIFY2(near(badge.ringDiameters().at(k), diameters.at(k)), qPrintable(QString::number(badge.ringDiameters().at(k))));
        QVERIFY2(near(badge.ringOpacities().at(k), opacities.at(k)), qPrintable(QString::number(badge.ringOpacities().at(k))));
    }
}

// Only active together with animations on lets the clock run. At 0.5 the scale is then 1 + 0.12 x
// 0.5 = 1.06; in the other rows the set progress has no effect and the scale stays 1.
void TestAnimationState::pulseScale_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("running");
    QTest::addColumn<qreal>("scale"); // at clock value 0.5, maximum 1.12
    QTest::newRow("active, animations on") << true << true << true << 1.06;
    QTest::newRow("active, animations off") << false << true << false << 1.0;
    QTest::newRow("inactive, animations on") << true << false << false << 1.0;
    QTest::newRow("inactive, animations off") << false << false << false << 1.0;
}

void TestAnimationState::pulseScale() {
    QFETCH(bool, enabled);
    QFETCH(bool, active);
    QFETCH(bool, running);
    QFETCH(qreal, scale);

    PulseState pulse;
    pulse.setMaximumScale(1.12);
    pulse.setAnimationsEnabled(enabled);
    pulse.setActive(active);
    pulse.setProgress(0.5);
    QCOMPARE(pulse.running(), running);
    QVERIFY2(near(pulse.scale(), scale, 1e-9), qPrintable(QString::number(pulse.scale())));
}

// Stopping resets the clock as well as the size, so a restart begins at normal size and not in the
// middle of a beat. Both ways of stopping are covered: the setting and the active flag.
void TestAnimationState::pulseStopsAndReturnsToNormalSize() {
    PulseState pulse;
    pulse.setMaximumScale(1.18);
    pulse.setActive(true);
    pulse.setProgress(0.5);
    QVERIFY(near(pulse.scale(), 1.09, 1e-9));

    // Animations off while pulsing: normal size at once; on again: pulsing again.
    QSignalSpy scale(&pulse, &PulseState::scaleChanged);
    pulse.setAnimationsEnabled(false);
    QCOMPARE(pulse.scale(), 1.0);
    QCOMPARE(pulse.progress(), 0.0);
    // Progress and scale both fall back, yet the scale is signalled once, with no step in between.
    QCOMPARE(scale.count(), 1);
    pulse.setAnimationsEnabled(true);
    QVERIFY(pulse.running());
    pulse.setProgress(1.0);
    QVERIFY(near(pulse.scale(), 1.18, 1e-9));

    // Inactive: the clock stops at 0 and a stray tick does not move it.
    pulse.setActive(false);
    QVERIFY(!pulse.running());
    QCOMPARE(pulse.progress(), 0.0);
    QCOMPARE(pulse.scale(), 1.0);
    pulse.setProgress(0.8);
    QCOMPARE(pulse.progress(), 0.0);
    QCOMPARE(pulse.scale(), 1.0);
}

// classBegin and componentComplete are the calls the QML engine makes around the initial property
// values; here they are made by hand. The clock takes the duration set between them and keeps it.
void TestAnimationState::pulseKeepsItsFirstDuration() {
    PulseState pulse;
    pulse.classBegin();
    pulse.setDuration(1000);
    pulse.componentComplete();
    QCOMPARE(pulse.clockDuration(), 1000);

    QSignalSpy clock(&pulse, &PulseState::clockDurationChanged);
    // The property follows the new value while the clock stays at 1000, so a later change does not
    // disturb a pulse already running.
    pulse.setDuration(400);
    QCOMPARE(pulse.duration(), 400);
    QCOMPARE(pulse.clockDuration(), 1000);
    QCOMPARE(clock.count(), 0);
}

// The overlay needs all three: animations on, active, and a loaded file. Each of the last three
// rows takes one of them away.
void TestAnimationState::overlayShows_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("show");
    QTest::newRow("listening, animations on") << true << true << "listening" << true;
    QTest::newRow("listening, animations off") << false << true << "listening" << false;
    QTest::newRow("not listening") << true << false << "listening" << false;
    QTest::newRow("file missing") << true << true << "missing" << false;
}

void TestAnimationState::overlayShows() {
    QFETCH(bool, enabled);
    QFETCH(bool, active);
    QFETCH(QString, row);
    QFETCH(bool, show);

    ActiveOverlayState overlay;
    overlay.setAnimationsEnabled(enabled);
    overlay.setActive(active);
    overlay.setAnimationFile(pathOf(row));
    QVERIFY(!overlay.showAnimation()); // nothing before the file is known
    QTRY_VERIFY(overlay.asset()->state() != AnimationAsset::State::Unknown);
    QCOMPARE(overlay.showAnimation(), show);
}

// The reason is a piece of a regular expression, so it goes into the pattern unescaped, unlike the
// path. A file that parses has no offset to name and gets the general sentence instead.
void TestAnimationState::overlayLogsARefusedFileOnce_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("why");
    QTest::newRow("broken JSON") << "broken"
                                 << ".+ at offset \\d+";
    QTest::newRow("file the player cannot read") << "listening"
                                                 << "the player could not read the animation";
}

void TestAnimationState::overlayLogsARefusedFileOnce() {
    QFETCH(QString, row);
    QFETCH(QString, why);

    ActiveOverlayState overlay;
    overlay.setActive(true);
    overlay.setAnimationFile(pathOf(row));
    QTRY_VERIFY(overlay.showAnimation());

    const QString line = "^\\[Lottie\\] overlay load failed \\(" + QRegularExpression::escape(pathOf(row)) + "\\): " + why + "$";
    // Takes up the one expected warning. It has to come before animationFailed, and the test fails
    // if the warning does not appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(line));
    overlay.animationFailed();
    QVERIFY(overlay.showAnimation()); // taken up from the event loop
    QTRY_VERIFY(!overlay.showAnimation());

    // Set only after the first refusal has been logged, so from here a second warning for the same
    // file fails the test.
    QTest::failOnWarning(QRegularExpression("overlay load failed"));
    overlay.animationFailed();
    // Going inactive and active again must not give the refused file another try.
    overlay.setActive(false);
    overlay.setActive(true);
    // Reports are handled from the event loop, so it has to run before the check; otherwise a
    // second log line or a returning animation would go unseen.
    QTest::qWait(20);
    QVERIFY(!overlay.showAnimation());
}

// Starts a QCoreApplication, which gives the tests an event loop without a window system. The moc
// file is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestAnimationState)
#include "tst_animation_state.moc"

// The YouTube view's bridge on a manual clock, wired to a real player
// controller: message parsing and defaults, the script texts and their
// number formats, rate snapping, the ready watchdog, load errors,
// navigation decisions, an id change and the interpolation between ticks.

#include "features/player/controller/youtube_bridge.h"
#include "features/player/youtube/youtube_embed_bridge.h"
#include "manual_clock.h"
#include "youtube_player_fixture.h"

#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>

using namespace tavlo;
using tavlo::player::youtube::YoutubeEmbedBridge;
using tavlo::tests::ManualClock;
using tavlo::tests::YoutubePlayerFixture;
using Face = YoutubeEmbedBridge::Face;

namespace {

// The expected page addresses in the watchdog and navigation tests spell this id out, so a new
// value here has to be repeated there.
const QString videoId = QStringLiteral("abcdefghijk");

// A bridge brought to the point where it accepts page messages: service address, controller and id
// set, web view created, and the page's own address reported as the current one. The page stays in
// its loading state until a test posts "ready".
struct Rig {
    explicit Rig(std::optional<qint64> a = {}, std::optional<qint64> b = {}) : player(videoId, a, b) {
        bridge.setServiceBaseUrl(QUrl(QStringLiteral("https://svc.example")));
        bridge.setController(player.controller.get());
        bridge.setYoutubeId(videoId);
        bridge.webViewCreated();
        // Messages count only while the current address is the player page, so without this step
        // each later post() would be dropped.
        bridge.setCurrentUrl(bridge.pageUrl());
        // The view runs each script at once.
        QObject::connect(&bridge, &YoutubeEmbedBridge::scriptRequested, &bridge, [this](const QString& s, int id) {
            // The script is recorded first and then finished inside the signal, so a command's
            // future is already complete when the call returns. The connection is made last in the
            // constructor, so the list starts with the first script requested after setup.
            scripts << s;
            bridge.scriptFinished(id);
        });
    }
    // Takes the same entry point as a real page call, so the handler name, the current address and
    // the message fields are all checked on the way to the controller.
    void post(const QVariantMap& message) { bridge.handlePageCall(QStringLiteral("tavloYt"), {message}); }
    player::PlayerController& controller() { return *player.controller; }

    // The bridge keeps a pointer to this clock and to the player's controller. Members are
    // destroyed in reverse order, so both must stay declared before the bridge to outlive it.
    ManualClock clock;
    YoutubePlayerFixture player;
    YoutubeEmbedBridge bridge{nullptr, &clock};
    QStringList scripts;
};

// The position is in seconds, as the page sends it, while the controller counts milliseconds:
// tick(4.0) becomes position 4000.
QVariantMap tick(double position, bool playing = true, bool contentActive = true) {
    return {{"type", "tick"}, {"position", position}, {"playing", playing}, {"contentActive", contentActive}};
}

} // namespace

// Qt Test runs the private slots in order and calls a test once per row of the slot with the same
// name plus "_data", so the two must be renamed together. The tests share no state; each builds
// its own objects.
class TestYoutubeBridge : public QObject {
    Q_OBJECT

private slots:
    void scripts_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("script");
        // Seeks go in as milliseconds and come out as seconds with up to three decimals: 12345 /
        // 1000 gives 12.345. Whole seconds keep one decimal, as in 5.0.
        QTest::newRow("seek 12.345 s") << "seek" << 12345.0 << "tavloSeek(12.345)";
        QTest::newRow("seek 5 s") << "seek" << 5000.0 << "tavloSeek(5.0)";
        QTest::newRow("seek 0") << "seek" << 0.0 << "tavloSeek(0.0)";
        QTest::newRow("seek 1.5 s") << "seek" << 1500.0 << "tavloSeek(1.5)";
        QTest::newRow("seek long") << "seek" << 7322001.0 << "tavloSeek(7322.001)";
        QTest::newRow("rate 1") << "rate" << 1.0 << "tavloRate(1.0)";
        QTest::newRow("rate 0.75") << "rate" << 0.75 << "tavloRate(0.75)";
        QTest::newRow("rate 1.25") << "rate" << 1.25 << "tavloRate(1.25)";
        // The volume is sent as a whole number, rounded to the nearest: 55.5 becomes 56 and 0.4
        // becomes 0.
        QTest::newRow("volume 55.5") << "volume" << 55.5 << "tavloVolume(56)";
        QTest::newRow("volume 100") << "volume" << 100.0 << "tavloVolume(100)";
        QTest::newRow("volume 0.4") << "volume" << 0.4 << "tavloVolume(0)";
        QTest::newRow("play") << "play" << 0.0 << "tavloPlay()";
        QTest::newRow("pause") << "pause" << 0.0 << "tavloPause()";
    }
    void scripts() {
        QFETCH(QString, command);
        QFETCH(double, value);
        QFETCH(QString, script);
        Rig rig;
        // A default-constructed future already counts as finished, so a misspelled command in a
        // row is caught by the script comparison, where the list would be empty.
        QFuture<void> f;
        if (command == QLatin1String("seek")) f = rig.bridge.seek(qint64(value));
        if (command == QLatin1String("rate")) f = rig.bridge.setRate(value);
        if (command == QLatin1String("volume")) f = rig.bridge.setVolume(value);
        if (command == QLatin1String("play")) f = rig.bridge.play();
        if (command == QLatin1String("pause")) f = rig.bridge.pause();
        // Comparing the whole list also proves that a command sends exactly one script.
        QCOMPARE(rig.scripts, QStringList{script});
        QVERIFY(f.isFinished());
    }

    void commandsWithoutWebView() {
        ManualClock clock;
        YoutubeEmbedBridge bridge(nullptr, &clock);
        bridge.setYoutubeId(videoId);
        QSignalSpy requested(&bridge, &YoutubeEmbedBridge::scriptRequested);
        // With no web view there is nothing to run the script, so the command completes at once
        // and emits no request. A caller that waits on the future does not hang.
        QVERIFY(bridge.play().isFinished());
        QVERIFY(bridge.seek(1000).isFinished());
        QVERIFY(requested.isEmpty());
        // A script still running when the web view goes completes all the same.
        bridge.webViewCreated();
        // Nothing answers the request here, so the future stays open until the web view goes.
        QFuture<void> pending = bridge.pause();
        QVERIFY(!pending.isFinished());
        bridge.webViewGone();
        QVERIFY(pending.isFinished());
    }

    void snapping_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("snapped");
        QTest::newRow("0.1") << 0.1 << 0.25;
        // 0.875 lies exactly halfway between 0.75 and 1.0, and all three are exact in binary, so
        // this is a true tie and not a rounding effect.
        QTest::newRow("0.875 tie goes lower") << 0.875 << 0.75;
        QTest::newRow("1.125 tie goes lower") << 1.125 << 1.0;
        QTest::newRow("1.6") << 1.6 << 1.5;
        QTest::newRow("0.9") << 0.9 << 1.0;
        QTest::newRow("3.0") << 3.0 << 2.0;
        // NaN has no nearest rate, since no comparison with it holds; the lowest rate is the
        // required result.
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0.25;
    }
    void snapping() {
        QFETCH(double, rate);
        QFETCH(double, snapped);
        QCOMPARE(player::snapToYoutubeRate(rate), snapped);
    }

    // In rows that are not accepted, the last three columns are only fillers: the test then
    // compares with the state set before the message.
    void ticks_data() {
        QTest::addColumn<QVariantMap>("message");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("contentActive");
        using M = QVariantMap;
        // A missing position counts as 0, missing "playing" as false and missing "contentActive"
        // as true.
        QTest::newRow("defaults") << M{{"type", "tick"}} << true << qint64(0) << false << true;
        // 12.3456 s is 12345.6 ms, which rounds up to 12346; cutting off the fraction would give
        // 12345.
        QTest::newRow("full, rounded") << M{{"type", "tick"}, {"position", 12.3456}, {"playing", true}, {"contentActive", false}}
                                       << true << qint64(12346) << true << false;
        QTest::newRow("integer seconds") << M{{"type", "tick"}, {"position", qlonglong(7)}, {"playing", false}} << true
                                         << qint64(7000) << false << true;
        // An empty vid is treated like an absent one, whereas a vid that names another video or is
        // not text rejects the whole message.
        QTest::newRow("empty vid") << M{{"vid", ""}, {"type", "tick"}, {"position", 3.0}} << true << qint64(3000) << false
                                   << true;
        QTest::newRow("own vid") << M{{"vid", videoId}, {"type", "tick"}, {"position", 3.0}} << true << qint64(3000) << false
                                 << true;
        QTest::newRow("other vid") << M{{"vid", "zzzzzzzzzzz"}, {"type", "tick"}, {"position", 3.0}} << false << qint64(0)
                                   << false << true;
        QTest::newRow("vid not text") << M{{"vid", 5}, {"type", "tick"}, {"position", 3.0}} << false << qint64(0) << false
                                      << true;
        QTest::newRow("position text") << M{{"type", "tick"}, {"position", "3"}} << false << qint64(0) << false << true;
        QTest::newRow("position infinite") << M{{"type", "tick"}, {"position", qInf()}} << false << qint64(0) << false << true;
        QTest::newRow("position NaN") << M{{"type", "tick"}, {"position", qQNaN()}} << false << qint64(0) << false << true;
        QTest::newRow("position negative") << M{{"type", "tick"}, {"position", -1.0}} << false << qint64(0) << false << true;
        // 2e5 s is 200000 s, above the 172800 s that make 48 hours.
        QTest::newRow("position beyond 48 h") << M{{"type", "tick"}, {"position", 2e5}} << false << qint64(0) << false << true;
        // The number 1 is not taken for true, and the valid position beside it is not applied
        // either.
        QTest::newRow("playing not bool") << M{{"type", "tick"}, {"position", 3.0}, {"playing", 1}} << false << qint64(0) << false
                                          << true;
        QTest::newRow("unknown type") << M{{"type", "seeked"}, {"position", 3.0}} << false << qint64(0) << false << true;
        QTest::newRow("type missing") << M{{"position", 3.0}} << false << qint64(0) << false << true;
    }
    void ticks() {
        QFETCH(QVariantMap, message);
        QFETCH(bool, accepted);
        QFETCH(qint64, position);
        QFETCH(bool, playing);
        QFETCH(bool, contentActive);
        Rig rig;
        rig.bridge.setInterpolationMs(0);
        rig.post(tick(30.0, true, false)); // a state that every row changes when accepted
        rig.post(message);
        // A rejected message must leave all three values of the first tick: 30000, playing, and
        // content not active. Checking each one would reveal a message that was applied in part.
        QCOMPARE(rig.controller().position(), accepted ? position : 30000);
        QCOMPARE(rig.controller().isPlaying(), accepted ? playing : true);
        QCOMPARE(rig.controller().ytContentActive(), accepted ? contentActive : false);
    }

    // Calls that are not the page's handler with a map, or that come while
    // another address is shown, are dropped.
    void foreignCalls() {
        Rig rig;
        rig.bridge.setInterpolationMs(0);
        // Three malformed calls: a wrong handler name, no argument at all, and text where a map is
        // expected.
        rig.bridge.handlePageCall(QStringLiteral("other"), {tick(4.0)});
        rig.bridge.handlePageCall(QStringLiteral("tavloYt"), {});
        rig.bridge.handlePageCall(QStringLiteral("tavloYt"), {QStringLiteral("tick")});
        // This address has the right path and query but another host; the next one has the right
        // host but another path. Either difference is enough to drop the tick.
        rig.bridge.setCurrentUrl(QUrl(QStringLiteral("https://evil.example/yt_player.html?v=") + videoId));
        rig.post(tick(4.0));
        rig.bridge.setCurrentUrl(QUrl(QStringLiteral("https://svc.example/other.html")));
        rig.post(tick(4.0));
        QCOMPARE(rig.controller().position(), 0);
        rig.bridge.setCurrentUrl(rig.bridge.pageUrl());
        // The same tick is accepted once the address is right again, so it was the address and not
        // the message that caused the drops above.
        rig.post(tick(4.0));
        QCOMPARE(rig.controller().position(), 4000);
    }

    void ready_data() {
        QTest::addColumn<QVariantMap>("message");
        QTest::addColumn<qint64>("duration");
        // 212.4 s becomes 212400 ms. The row without a duration must still reach the ready face,
        // with the length left at 0.
        QTest::newRow("212.4 s") << QVariantMap{{"type", "ready"}, {"duration", 212.4}} << qint64(212400);
        QTest::newRow("no duration") << QVariantMap{{"type", "ready"}} << qint64(0);
    }
    void ready() {
        QFETCH(QVariantMap, message);
        QFETCH(qint64, duration);
        Rig rig;
        QCOMPARE(rig.bridge.face(), Face::Loading);
        rig.post(message);
        QCOMPARE(rig.bridge.face(), Face::Ready);
        QVERIFY(rig.bridge.ready());
        QCOMPARE(rig.controller().duration(), duration);
        // The controller re-applies rate, volume and play (position 0: no seek).
        QTRY_COMPARE_WITH_TIMEOUT(rig.scripts, (QStringList{"tavloRate(1.0)", "tavloVolume(100)", "tavloPlay()"}), 10000);
        // A second ready does it again and changes nothing on screen.
        QSignalSpy face(&rig.bridge, &YoutubeEmbedBridge::faceChanged);
        rig.post(message);
        // The list is not cleared in between, so 6 means the first three scripts plus the same
        // three again. The wait runs the real event loop; the manual clock stands still.
        QTRY_COMPARE_WITH_TIMEOUT(rig.scripts.size(), 6, 10000);
        QVERIFY(face.isEmpty());
        // The watchdog was cancelled: nothing reloads.
        QSignalSpy reload(&rig.bridge, &YoutubeEmbedBridge::reloadRequested);
        // 30000 ms is more than two watchdog periods of 12000 ms, so a watchdog still running
        // would have fired.
        rig.clock.advance(30000);
        QVERIFY(reload.isEmpty());
    }

    void errorMessage_data() {
        QTest::addColumn<QVariant>("code");
        QTest::addColumn<QString>("text");
        // The code is a double here, yet it must show as 150 without decimals.
        QTest::newRow("150") << QVariant(150.0) << "この動画は埋め込み再生できません (コード 150)";
        QTest::newRow("text") << QVariant(QStringLiteral("x1")) << "この動画は埋め込み再生できません (コード x1)";
        QTest::newRow("absent") << QVariant() << "この動画は埋め込み再生できません (コード null)";
    }
    void errorMessage() {
        QFETCH(QVariant, code);
        QFETCH(QString, text);
        Rig rig;
        QVariantMap message{{"type", "error"}};
        // An invalid variant stands for a message with no "code" key at all, which the text shows
        // as null.
        if (code.isValid()) message.insert(QStringLiteral("code"), code);
        rig.post(message);
        QCOMPARE(rig.bridge.face(), Face::Error);
        QCOMPARE(rig.bridge.errorText(), text);
        // The error face gives up the web view, and the check below shows that no watchdog tries
        // to load the page again.
        QVERIFY(!rig.bridge.wantsWebView());
        QSignalSpy reload(&rig.bridge, &YoutubeEmbedBridge::reloadRequested);
        rig.clock.advance(30000);
        QVERIFY(reload.isEmpty());
    }

    void watchdog() {
        Rig rig;
        QSignalSpy reload(&rig.bridge, &YoutubeEmbedBridge::reloadRequested);
        // The watchdog has been running since the rig was built, at clock time 0. 11999 ms and
        // then 1 ms more pin the limit to exactly 12000 ms.
        rig.clock.advance(11999);
        QVERIFY(reload.isEmpty());
        rig.clock.advance(1);
        QCOMPARE(reload.size(), 1);
        QCOMPARE(reload.at(0).at(0).toUrl(), QUrl(QStringLiteral("https://svc.example/yt_player.html?v=abcdefghijk")));
        // Each firing starts a new period, so a page that stays silent is reloaded again, here at
        // 24000 ms.
        rig.clock.advance(12000);
        QCOMPARE(reload.size(), 2);
        // Leaving cancels it; the pause still goes out, later messages do not arrive.
        rig.bridge.leave();
        QCOMPARE(rig.scripts.last(), QStringLiteral("tavloPause()"));
        rig.clock.advance(60000);
        QCOMPARE(reload.size(), 2);
        // After leave() a late "ready" must change neither the controller's length nor the ready
        // flag.
        rig.post(QVariantMap{{"type", "ready"}, {"duration", 10.0}});
        QCOMPARE(rig.controller().duration(), 0);
        QVERIFY(!rig.bridge.ready());
    }

    void idChange() {
        Rig rig;
        rig.post(QVariantMap{{"type", "ready"}, {"duration", 10.0}});
        QCOMPARE(rig.bridge.face(), Face::Ready);
        QSignalSpy reload(&rig.bridge, &YoutubeEmbedBridge::reloadRequested);
        QSignalSpy face(&rig.bridge, &YoutubeEmbedBridge::faceChanged);
        rig.bridge.setYoutubeId(videoId); // the same id changes nothing
        QVERIFY(reload.isEmpty());
        QVERIFY(face.isEmpty());
        rig.bridge.setYoutubeId(QStringLiteral("ZYXWVUTSRQP"));
        QCOMPARE(rig.bridge.face(), Face::Loading);
        // A new id asks for the reload at once, without waiting for the watchdog.
        QCOMPARE(reload.size(), 1);
        QCOMPARE(reload.at(0).at(0).toUrl().query(), QStringLiteral("v=ZYXWVUTSRQP"));
        // The new page's watchdog runs.
        rig.clock.advance(12000);
        QCOMPARE(reload.size(), 2);
        // After an error, a new id leaves the error face.
        rig.post(QVariantMap{{"type", "error"}, {"code", 2}});
        // No new current address was reported after the id change, and the error is still
        // accepted.
        QCOMPARE(rig.bridge.face(), Face::Error);
        rig.bridge.setYoutubeId(QStringLiteral("AAAAAAAAAAA"));
        QCOMPARE(rig.bridge.face(), Face::Loading);
        QVERIFY(rig.bridge.errorText().isEmpty());
        rig.bridge.setYoutubeId(QString());
        // With an empty id there is no page to load, so the bridge shows its own face for that and
        // wants no web view.
        QCOMPARE(rig.bridge.face(), Face::NoId);
        QVERIFY(!rig.bridge.wantsWebView());
    }

    void loadErrors_data() {
        QTest::addColumn<bool>("mainFrame");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("shown");
        QTest::newRow("main frame refused") << true << -102 << "ERR_CONNECTION_REFUSED" << true;
        // Same code and text as the row above; only the frame differs, so a failed part of the
        // page must not replace the player with an error.
        QTest::newRow("sub-resource") << false << -102 << "ERR_CONNECTION_REFUSED" << false;
        // The neutral text makes this row and the next depend on the code alone. The two rows
        // after them use -1, so there only the words decide, and "Aborted" shows that letter case
        // does not matter.
        QTest::newRow("cancelled") << true << -3 << "net error" << false;
        QTest::newRow("connection aborted") << true << -103 << "net error" << false;
        QTest::newRow("aborted in words") << true << -1 << "Load Aborted by user" << false;
        QTest::newRow("stopped in words") << true << -1 << "stopped" << false;
    }
    void loadErrors() {
        QFETCH(bool, mainFrame);
        QFETCH(int, code);
        QFETCH(QString, description);
        QFETCH(bool, shown);
        Rig rig;
        rig.bridge.loadFailed(mainFrame, code, QStringLiteral("ConnectionErrorDomain"), description);
        QCOMPARE(rig.bridge.face() == Face::Error, shown);
        if (shown)
            QCOMPARE(rig.bridge.errorText(),
                     QStringLiteral("プレーヤーを読み込めませんでした。インターネット接続を確認してください"));
    }

    void navigation_data() {
        using N = YoutubeEmbedBridge::Navigation;
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("mainFrame");
        QTest::addColumn<bool>("userAction");
        QTest::addColumn<N>("decision");
        QTest::newRow("the page") << "https://svc.example/yt_player.html?v=abcdefghijk" << true << false << N::Allow;
        // The id in the query is part of the comparison: a main frame may load only the page of
        // the current video.
        QTest::newRow("the page for another id")
            << "https://svc.example/yt_player.html?v=zzzzzzzzzzz" << true << false << N::Drop;
        QTest::newRow("the video site's frame") << "https://www.youtube.com/embed/abcdefghijk" << false << false << N::Allow;
        // A main-frame link leaves for the outside only if the user clicked it and its scheme
        // fits; the last two rows each fail one of these conditions and are dropped.
        QTest::newRow("clicked link") << "https://www.youtube.com/watch?v=abcdefghijk" << true << true << N::OpenExternally;
        QTest::newRow("script redirect") << "https://evil.example/" << true << false << N::Drop;
        QTest::newRow("clicked other scheme") << "file:///etc/passwd" << true << true << N::Drop;
    }
    void navigation() {
        QFETCH(QString, url);
        QFETCH(bool, mainFrame);
        QFETCH(bool, userAction);
        QFETCH(YoutubeEmbedBridge::Navigation, decision);
        Rig rig;
        QCOMPARE(rig.bridge.navigationFor(QUrl(url), mainFrame, userAction), decision);
    }

    // Between the page's ticks the position moves on with the clock and the
    // rate, at most a second ahead; a pause stops it until the next tick.
    void interpolation() {
        Rig rig;
        rig.post(QVariantMap{{"type", "ready"}, {"duration", 60.0}});
        // Wait until the controller has re-applied its own rate, volume and play; a late
        // tavloRate(1.0) could otherwise undo the 1.5 set next.
        QTRY_COMPARE_WITH_TIMEOUT(rig.scripts.size(), 3, 10000);
        rig.bridge.setRate(1.5);
        rig.post(tick(10.0));
        rig.clock.advance(100);
        // 100 ms at rate 1.5 moves the position by 150 ms.
        QCOMPARE(rig.controller().position(), 10150);
        rig.clock.advance(2000);
        // The limit counts clock time, not video time: 1000 ms at rate 1.5 adds 1500 to 10000.
        // Without it, 2100 ms would give 13150.
        QCOMPARE(rig.controller().position(), 11500); // capped at one second past the tick
        rig.post(tick(59.9));
        rig.clock.advance(500);
        // 59900 plus 750 would be 60650, so the length cuts it to 60000.
        QCOMPARE(rig.controller().position(), 60000); // not past the length
        rig.post(tick(20.0));
        rig.bridge.pause();
        rig.clock.advance(500);
        QCOMPARE(rig.controller().position(), 20000);
        rig.post(tick(20.1)); // still playing while the pause travels: no interpolation
        rig.clock.advance(500);
        QCOMPARE(rig.controller().position(), 20100);
        rig.post(tick(20.1, false));
        rig.bridge.play();
        rig.post(tick(20.2));
        rig.clock.advance(100);
        // The stopped tick and play() together end the hold, and the rate is still 1.5: 20200 plus
        // 150.
        QCOMPARE(rig.controller().position(), 20350);
        // An advertisement is not interpolated.
        rig.post(tick(1.0, true, false));
        rig.clock.advance(300);
        // With interpolation the position would have reached 1450.
        QCOMPARE(rig.controller().position(), 1000);
    }

    // A-B repeat turns back between two ticks of a 4 Hz page.
    void abRepeatBetweenTicks() {
        Rig rig(std::optional<qint64>(2000), std::optional<qint64>(5000));
        rig.post(QVariantMap{{"type", "ready"}, {"duration", 60.0}});
        QTRY_VERIFY_WITH_TIMEOUT(rig.scripts.contains(QStringLiteral("tavloPlay()")), 10000);
        rig.post(tick(2.05)); // the page has taken the seek to A
        // Cleared so that the first entry below is the first script sent on reaching B, not one
        // left from the start.
        rig.scripts.clear();
        rig.post(tick(4.9));
        rig.clock.advance(50);
        QVERIFY(rig.scripts.isEmpty()); // 4.95 s: not yet
        // At rate 1.0 this step brings 4.9 s to exactly 5.0 s, which is B. A 4 Hz page would send
        // its next tick only at 5.15 s.
        rig.clock.advance(50);
        // The pause goes out within the clock step itself, so no wait is needed; the seek and play
        // follow through the event loop. value(0) yields an empty string on an empty list, which
        // fails the comparison instead of crashing.
        QCOMPARE(rig.scripts.value(0), QStringLiteral("tavloPause()"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.scripts.contains(QStringLiteral("tavloSeek(2.0)")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.scripts.last(), QStringLiteral("tavloPlay()"), 10000);
    }
};

// No window or web engine is needed here, but the core application is: its event loop drives the
// waits above.
QTEST_GUILESS_MAIN(TestYoutubeBridge)
#include "tst_youtube_bridge.moc"

// The update listener and dialog in a real window (Xvfb): with the fake
// service offering 9.9.9 signed by a test key, the dialog opens above the
// page, downloads on "今すぐダウンロード" and the recording launcher runs
// after the countdown; with one byte changed the error phase shows and
// nothing is started. The texts of each phase are checked on screen.

#include "core/db/app_database.h"
#include "core/widgets/ui_plugins.h"
#include "features/update/update_checker.h"
#include "player_page/manual_timer_source.h"
#include "support/fake_service_process.h"
#include "update_test_support.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// Links the statically built QML module into the test; without it the import of Tavlo.Update in
// start would fail.
Q_IMPORT_QML_PLUGIN(Tavlo_UpdatePlugin)

using namespace tavlo;
using namespace tavlo::update;
using namespace updtest;

// Each test first tells the fake service what to offer, then builds a complete Run around it and
// works through the window alone: it finds items by object name, clicks them and reads their
// texts. Transfer and verification take real time, while the countdown moves only with the Run's
// own clock.
class TestUpdateWindow : public QObject {
    Q_OBJECT
    testing::FakeServiceProcess fake;
    QTemporaryDir dir;
    QByteArray installer = installerBytes(300 * 1024);
    QString signedFile;
    QString changedFile;

    // Everything one window needs, new for each test. The order of the members matters: they are
    // destroyed from the last to the first, so the window goes before its engine and the listener,
    // and the listener before the objects it holds pointers to.
    struct Run {
        QTemporaryDir data;
        // Opened inside data, which therefore has to be declared before it.
        db::AppDatabase database{data.filePath(QStringLiteral("stelvan.sqlite"))};
        pagetest::ManualTimerSource timers;
        std::unique_ptr<UpdateCheckProvider> provider;
        std::unique_ptr<UpdateCheckScheduler> scheduler;
        AppHooks hooks;
        ShownVersions shown;
        std::unique_ptr<SignatureVerifier> verifier;
        // Wraps verifier and is what the dialogs receive, so a test can tell whether a press
        // caused another check.
        std::unique_ptr<CountingVerifier> counting;
        RecordingLauncher launcher;
        std::unique_ptr<UpdateCheckListenerController> listener;
        QQmlEngine engine;
        std::unique_ptr<QQuickWindow> window;
    };

    // Builds the checker, the listener and the window around the given public key. The window is
    // shown as soon as it is created, so the service must already have its offer when this is
    // called.
    std::unique_ptr<Run> start(const QByteArray& key) {
        auto r = std::make_unique<Run>();
        r->provider = std::make_unique<UpdateCheckProvider>(versionFileUrl(QUrl(fake.baseUrl())), QStringLiteral("2.3.5"));
        r->scheduler = std::make_unique<UpdateCheckScheduler>(&r->timers);
        r->verifier = std::make_unique<SignatureVerifier>(key);
        r->counting = std::make_unique<CountingVerifier>(r->verifier.get());
        UpdateCheckListenerController::Deps d;
        d.provider = r->provider.get();
        d.scheduler = r->scheduler.get();
        d.hooks = &r->hooks;
        d.shown = &r->shown;
        d.database = &r->database;
        d.timers = &r->timers;
        // The lambda below outlives this function, so it holds the address of the Run and not the
        // local r. The address stays valid when the unique_ptr is handed to the caller.
        Run* raw = r.get();
        const QString folder = r->data.filePath(QStringLiteral("cache/tavlo/updates"));
        // Called when the listener wants to show an update. This is where the dialog gets the
        // test's verifier, launcher, clock and folder.
        d.makeDialog = [raw, folder](const UpdateInfo& info) {
            UpdateDialogController::Deps deps;
            deps.verifier = raw->counting.get();
            deps.launcher = &raw->launcher;
            deps.timers = &raw->timers;
            deps.folder = folder;
            deps.currentVersion = QStringLiteral("2.3.5");
            return std::make_unique<UpdateDialogController>(info, deps);
        };
        r->listener = std::make_unique<UpdateCheckListenerController>(d);
        r->engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&r->engine);
        // A minimal app: the listener item fills the window and has a plain page inside it, above
        // which the dialog opens.
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Tavlo.Update\n"
                          "ApplicationWindow {\n width: 900; height: 640; visible: true\n"
                          " required property UpdateCheckListenerController listenerController\n"
                          " UpdateCheckListener { anchors.fill: parent; controller: listenerController\n"
                          "  Rectangle { objectName: \"page\"; anchors.fill: parent; color: \"#eef\" } } }\n",
                          QUrl(QStringLiteral("qrc:/test/Window.qml")));
        // The controller is a required property, so it has to be given at creation; setting it
        // afterwards would be too late.
        QObject* object = component.createWithInitialProperties(
            {{QStringLiteral("listenerController"), QVariant::fromValue<QObject*>(r->listener.get())}});
        // Stops the whole run with the QML error, since without a window no test here could go on.
        if (!object) qFatal("%s", qPrintable(component.errorString()));
        r->window.reset(qobject_cast<QQuickWindow*>(object));
        return r;
    }

    // Searches all descendants by objectName and gives null while the item does not exist yet.
    static QQuickItem* find(QQuickWindow* w, const QString& name) { return w->findChild<QQuickItem*>(name); }
    // A missing item gives an empty string, so a wait can poll for a text before its item is
    // created.
    static QString text(QQuickWindow* w, const QString& name) {
        QQuickItem* item = find(w, name);
        return item ? item->property("text").toString() : QString();
    }
    // isVisible is false as well when a parent is hidden, so items of a closed dialog do not count
    // as shown.
    static bool shows(QQuickWindow* w, const QString& name) {
        QQuickItem* item = find(w, name);
        return item && item->isVisible();
    }
    // Sends a real mouse click to the middle of the item, converted to window coordinates, so
    // anything lying above the item would receive it instead.
    static void click(QQuickWindow* w, const QString& name) {
        QQuickItem* item = find(w, name);
        QVERIFY(item && item->isVisible());
        QTest::mouseClick(w, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    // The signature is that of signedFile whatever is served, so offering changedFile yields a
    // pair that does not match. The release notes contain markup on purpose, to show that it is
    // not interpreted.
    void offer(const QString& served) {
        const QString name = installerFileName(QStringLiteral("9.9.9"));
        QVERIFY(fake.setState(
            {{QStringLiteral("update"),
              QJsonObject{{QStringLiteral("versionFile"),
                           QJsonObject{{QStringLiteral("version"), QStringLiteral("9.9.9")},
                                       {QStringLiteral("downloadUrl"), fake.url(QStringLiteral("/downloads/") + name)},
                                       {QStringLiteral("releaseNotes"), QStringLiteral("<b>太字</b>ではありません")}}},
                          {QStringLiteral("files"),
                           QJsonObject{{name, served}, {name + QStringLiteral(".sig"), signedFile + ".sig"}}}}}}));
    }

    /// A run with the test key whose dialog has opened and whose download
    /// has been started by a click on "今すぐダウンロード"; none when the
    /// dialog did not open.
    std::unique_ptr<Run> startDownloadOnScreen() {
        // QVERIFY contains a plain return and cannot be used in a function with a result. Null is
        // returned instead, and the caller checks it.
        auto r = start(readFile(dir.filePath(QStringLiteral("test.pub.pem"))));
        QQuickWindow* w = r->window.get();
        if (!QTest::qWaitForWindowExposed(w) ||
            !QTest::qWaitFor([&] { return shows(w, QStringLiteral("updatePrimary")); }, 20000))
            return nullptr;
        QQuickItem* button = find(w, QStringLiteral("updatePrimary"));
        QTest::mouseClick(w, Qt::LeftButton, {}, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        return r;
    }

private slots:
    void initTestCase() {
        QVERIFY(fake.start());
        // A local run: installers come over plain http from the stand-in.
        qputenv("TAVLO_SERVICE_URL", fake.baseUrl().toUtf8());
        QVERIFY(makeKey(dir.path(), QStringLiteral("test")));
        signedFile = dir.filePath(QStringLiteral("setup.run"));
        QVERIFY(writeFile(signedFile, installer));
        QVERIFY(sign(dir.path(), QStringLiteral("test"), QStringLiteral("setup.run")));
        QByteArray changed = installer;
        // Flips the top bit of one byte, so the length stays the same and only the signature can
        // reveal the change.
        changed[1000] = char(changed[1000] ^ 0x80);
        changedFile = dir.filePath(QStringLiteral("changed.run"));
        QVERIFY(writeFile(changedFile, changed));
    }

    void downloadsAndLaunchesAfterCountdown() {
        offer(signedFile);
        auto r = start(readFile(dir.filePath(QStringLiteral("test.pub.pem"))));
        QQuickWindow* w = r->window.get();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY(QTest::qWaitFor(
            [&] { return shows(w, QStringLiteral("updateDialog")) || shows(w, QStringLiteral("updateTitle")); }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return shows(w, QStringLiteral("updatePrimary")); }));
        QCOMPARE(text(w, QStringLiteral("updateTitle")), QStringLiteral("新しいバージョンがあります"));
        QCOMPARE(text(w, QStringLiteral("updateVersions")),
                 QStringLiteral("いま入っているバージョン: 2.3.5\nいちばん新しい:        9.9.9"));
        // As plain text the tags in the notes appear as typed and cannot format anything.
        QCOMPARE(find(w, QStringLiteral("updateNotes"))->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(text(w, QStringLiteral("updatePrimary")), QStringLiteral("今すぐダウンロード"));
        // A tap outside does not close it.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5));
        // Gives the dialog time to close, had the click outside been taken as a wish to do so.
        QTest::qWait(200);
        QVERIFY(shows(w, QStringLiteral("updatePrimary")));

        click(w, QStringLiteral("updatePrimary"));
        QVERIFY(
            QTest::qWaitFor([&] { return text(w, QStringLiteral("updateTitle")) == QStringLiteral("ダウンロード完了"); }, 20000));
        QCOMPARE(text(w, QStringLiteral("updatePrimary")), QStringLiteral("再起動 (10)"));
        QCOMPARE(text(w, QStringLiteral("updateCountdown")), QStringLiteral("10 秒後に自動で再起動します"));
        // 10 - 3 = 7, and the button must show it without any further waiting.
        r->timers.advance(3000);
        QCOMPARE(text(w, QStringLiteral("updatePrimary")), QStringLiteral("再起動 (7)"));
        QCOMPARE(r->launcher.calls.size(), 0);
        // Completes the 10 s. The start itself follows only after the file has been verified
        // again, so it is awaited in real time.
        r->timers.advance(7000);
        QVERIFY(QTest::qWaitFor([&] { return r->launcher.calls.size() == 1; }, 15000));
        QCOMPARE(r->launcher.calls.first().arguments.size(), 4);
        QCOMPARE(readFile(r->launcher.calls.first().program), installer);
        // Since the test program is still running 12 s after the start, the dialog takes it that
        // the update did not begin.
        r->timers.advance(12000);
        QVERIFY(QTest::qWaitFor([&] { return text(w, QStringLiteral("updateTitle")) == QStringLiteral("エラー"); }));
        QVERIFY(text(w, QStringLiteral("updateErrorDetail")).startsWith(QStringLiteral("更新を開始できませんでした。")));
        click(w, QStringLiteral("updateSecondary")); // 閉じる
        QVERIFY(QTest::qWaitFor([&] { return !shows(w, QStringLiteral("updateTitle")); }));
        // Closing the dialog after the error must not start the installer once more.
        QCOMPARE(r->launcher.calls.size(), 1);
    }

    // The restart button pressed: the installer starts once; the button is
    // then disabled and a second press checks and starts nothing.
    void restartButtonStartsOnce() {
        offer(signedFile);
        auto r = startDownloadOnScreen();
        QVERIFY(r);
        QQuickWindow* w = r->window.get();
        QVERIFY(
            QTest::qWaitFor([&] { return text(w, QStringLiteral("updateTitle")) == QStringLiteral("ダウンロード完了"); }, 20000));
        QVERIFY(find(w, QStringLiteral("updatePrimary"))->property("enabled").toBool());
        click(w, QStringLiteral("updatePrimary"));
        QVERIFY(QTest::qWaitFor([&] { return r->launcher.calls.size() == 1; }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return !find(w, QStringLiteral("updatePrimary"))->property("enabled").toBool(); }));
        // Taken once the installer has started and the button is off, so both checks of a normal
        // run are already included.
        const int checks = r->counting->calls;
        // The button is disabled but still visible, so the click is really sent and has to be
        // ignored.
        click(w, QStringLiteral("updatePrimary"));
        QCOMPARE(r->counting->calls, checks);
        // Past the 10 s countdown, which must not start a second time, but short of the 12 s after
        // which the error would replace the title checked below.
        r->timers.advance(11000);
        QCOMPARE(r->counting->calls, checks);
        QCOMPARE(r->launcher.calls.size(), 1);
        QCOMPARE(text(w, QStringLiteral("updateTitle")), QStringLiteral("ダウンロード完了"));
    }

    void changedByteShowsErrorAndStartsNothing() {
        offer(changedFile);
        auto r = startDownloadOnScreen();
        QVERIFY(r);
        QQuickWindow* w = r->window.get();
        QVERIFY(QTest::qWaitFor([&] { return text(w, QStringLiteral("updateTitle")) == QStringLiteral("エラー"); }, 20000));
        QCOMPARE(text(w, QStringLiteral("updateErrorDetail")), UpdateDialogController::signatureFailedText());
        QCOMPARE(text(w, QStringLiteral("updatePrimary")), QStringLiteral("もう一度"));
        // Far longer than the countdown, so one left running in the error phase would show up as a
        // start.
        r->timers.advance(60000);
        QTest::qWait(200);
        QCOMPARE(r->launcher.calls.size(), 0);
        // The rejected installer must be gone from the Run's own download folder.
        QVERIFY(!QFileInfo::exists(r->data.filePath(QStringLiteral("cache/tavlo/updates/TavloSetup-9.9.9.run"))));
    }
};

// Windows need a QGuiApplication, and it has to exist before the test object. It is also declared
// first so that it is destroyed last. The exit code is the number of failed tests, so 0 means
// success.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    TestUpdateWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_update_window.moc"

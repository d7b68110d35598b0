// The settings page in the program's own window (Xvfb with a window manager),
// signed in against the fake service, with a virtual microphone: opened from
// the account badge's panel; the goal set to 45 minutes stores 2700; kiosk
// mode takes the window into full screen and out again; "一覧を更新" lists
// the virtual microphone and choosing it stores voice_device_id; turning
// voice on changes the status line (with the real keyword engine beside the
// program; that step is skipped while the build has none).

#include "app/app_plugins.h"
#include "private_pulse.h"
#include "program_clicks.h"
#include "program_window.h"
#include "signed_in_service.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <clocale>

using namespace tavlo;

namespace {

// Software rendering under load is slow; every wait is for a condition.
constexpr int uiTimeoutMs = 30000;

const QStringList sections{"account",        "sync",      "kiosk",   "profile",    "animations", "metronomeLook",
                           "metronomeSound", "childLock", "display", "ruby",       "goal",       "rest",
                           "stopwatch",      "countdown", "camera",  "mirror",     "message",    "autoHide",
                           "resume",         "voice",     "locale",  "voiceModel", "download"};

QString engineMissing() {
    const QString exeDir = QCoreApplication::applicationDirPath();
    for (const char* name : {"kws_engine.so", "wasapi_capture.so"})
        if (!QFileInfo::exists(exeDir + QLatin1Char('/') + QLatin1String(name)))
            return QStringLiteral("%1 is not built beside the program").arg(QLatin1String(name));
    return {};
}

} // namespace

class TestSettingsWindow : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    tavlo::test::PrivatePulse pulse_;
    testing::SignedInService service_;
    testing::ProgramWindow program_;

    std::optional<QString> stored(const QString& key) { return db::await(program_.database->getSetting(key)); }

    QQuickItem* showSection(const QString& key) {
        QQuickItem* list = program_.item(QStringLiteral("settingsList"));
        if (!list) return nullptr;
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, int(sections.indexOf(key))), Q_ARG(int, 1));
        QQuickItem* found = nullptr;
        QTest::qWaitFor([&] { return (found = program_.item(QStringLiteral("section_") + key)) != nullptr; }, uiTimeoutMs);
        return found;
    }
    // Once a frame has laid the target out where it shows.
    void click(QQuickItem* target) {
        QVERIFY(target);
        testing::clickItem(program_, target);
    }
    /// Clicks `row` of the section `key` until `shown` appears (at most
    /// three times): the list may still move while its rows take their
    /// stored values, and a click can land where the row was.
    QQuickItem* clickUntilShown(const QString& key, const QString& row, const QString& shown) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!showSection(key)) return nullptr;
            QQuickItem* target = waitForItem(row);
            if (!target) return nullptr;
            testing::clickItem(program_, target);
            QQuickItem* found = nullptr;
            if (QTest::qWaitFor([&] { return (found = program_.item(shown)) != nullptr; }, 3000)) return found;
        }
        return nullptr;
    }
    QQuickItem* waitForItem(const QString& name) {
        QQuickItem* found = nullptr;
        QTest::qWaitFor([&] { return (found = program_.item(name)) != nullptr; }, uiTimeoutMs);
        return found;
    }

private slots:
    void initTestCase() {
        const QString pulse = pulse_.start();
        QVERIFY2(pulse.isEmpty(), qPrintable(pulse));
        const QString path = dir_.filePath(QStringLiteral("stelvan.sqlite"));
        {
            db::AppDatabase seedDb(path);
            const QString why = service_.start(&seedDb);
            QVERIFY2(why.isEmpty(), qPrintable(why));
            // Editing allowed: the badge's panel opens.
            db::await(seedDb.setSetting(QStringLiteral("edit_locked"), QStringLiteral("false")));
            QVERIFY(seedDb.close());
        }
        QVERIFY(program_.start(path));
        QSignalSpy revealed(program_.services->root(), &StelvanApp::revealed);
        program_.services->root()->start();
        QTRY_VERIFY_WITH_TIMEOUT(revealed.count() == 1, uiTimeoutMs);
        QVERIFY(QTest::qWaitForWindowExposed(program_.window));
        // Signed in: the start-up leaves the sign-in page alone.
        QTRY_VERIFY_WITH_TIMEOUT(program_.topPage() == QLatin1String("LibraryPage") ||
                                     program_.topPage() == QLatin1String("ProfileSelectorPage"),
                                 uiTimeoutMs);
    }
    void cleanupTestCase() { program_.stop(); }

    void opensFromTheBadgesPanel() {
        // No profile is active yet: the selector shows; its one profile leads on.
        if (program_.topPage() == QLatin1String("ProfileSelectorPage")) click(waitForItem(QStringLiteral("profileCard")));
        QTRY_COMPARE_WITH_TIMEOUT(program_.topPage(), QStringLiteral("LibraryPage"), uiTimeoutMs);
        QQuickItem* badge = waitForItem(QStringLiteral("accountBadgeOpen"));
        QVERIFY(badge);
        click(badge);
        QQuickItem* settings = waitForItem(QStringLiteral("accountPanelSettings"));
        QVERIFY(settings);
        click(settings);
        QTRY_COMPARE_WITH_TIMEOUT(program_.topPage(), QStringLiteral("SettingsPage"), uiTimeoutMs);
        QVERIFY(waitForItem(QStringLiteral("settingsList")));
    }

    void goalOfFortyFiveMinutes() {
        QQuickItem* field =
            clickUntilShown(QStringLiteral("goal"), QStringLiteral("goalRow"), QStringLiteral("numberDialogField"));
        QVERIFY(field);
        field->setProperty("text", QStringLiteral("45"));
        click(waitForItem(QStringLiteral("numberDialogOk")));
        QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("daily_goal_seconds")), std::optional<QString>(QStringLiteral("2700")),
                                  uiTimeoutMs);
    }

    void kioskTakesTheWindowFullScreen() {
        QVERIFY(showSection(QStringLiteral("kiosk")));
        click(waitForItem(QStringLiteral("kioskSwitch")));
        QTRY_COMPARE_WITH_TIMEOUT(program_.window->visibility(), QWindow::FullScreen, uiTimeoutMs);
        QCOMPARE(stored(QStringLiteral("kiosk_mode")), std::optional<QString>(QStringLiteral("true")));
        QVERIFY(showSection(QStringLiteral("kiosk")));
        click(waitForItem(QStringLiteral("kioskSwitch")));
        QTRY_VERIFY_WITH_TIMEOUT(program_.window->visibility() != QWindow::FullScreen, uiTimeoutMs);
        QCOMPARE(stored(QStringLiteral("kiosk_mode")), std::optional<QString>(QStringLiteral("false")));
    }

    void virtualMicrophoneListedAndChosen() {
        QVERIFY(showSection(QStringLiteral("voiceModel")));
        click(waitForItem(QStringLiteral("voiceRefreshDevices")));
        QQuickItem* row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QList<QQuickItem*> todo{program_.window->contentItem()};
                while (!todo.isEmpty()) {
                    QQuickItem* it = todo.takeFirst();
                    if (!it->isVisible()) continue;
                    if (it->objectName() == QLatin1String("voiceDevice") &&
                        it->property("title").toString() == QLatin1String(tavlo::test::PrivatePulse::sourceLabel)) {
                        row = it;
                        return true;
                    }
                    todo << it->childItems();
                }
                return false;
            }(),
            uiTimeoutMs);
        QCOMPARE(row->property("subtitle").toString(),
                 QStringLiteral("ID: ") + QLatin1String(tavlo::test::PrivatePulse::sourceName));
        click(row);
        QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("voice_device_id")),
                                  std::optional<QString>(QLatin1String(tavlo::test::PrivatePulse::sourceName)), uiTimeoutMs);
    }

    void voiceOnChangesTheStatusLine() {
        if (const QString why = engineMissing(); !why.isEmpty()) QSKIP(qPrintable(why));
        QVERIFY(showSection(QStringLiteral("voiceModel")));
        QCOMPARE(waitForItem(QStringLiteral("voiceStatusText"))->property("text").toString(),
                 QStringLiteral("音声認識：利用不可"));
        QVERIFY(showSection(QStringLiteral("voice")));
        click(waitForItem(QStringLiteral("voiceSwitch")));
        QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("voice_enabled")), std::optional<QString>(QStringLiteral("true")),
                                  uiTimeoutMs);
        QVERIFY(showSection(QStringLiteral("voiceModel")));
        QTRY_COMPARE_WITH_TIMEOUT(waitForItem(QStringLiteral("voiceStatusText"))->property("text").toString(),
                                  QStringLiteral("Vosk オフライン日本語認識：利用可能"), uiTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(program_.item(QStringLiteral("voiceListening")) != nullptr, uiTimeoutMs);
    }
};

int main(int argc, char** argv) {
    // As in the program: the render API needs the OpenGL scene graph.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    TestSettingsWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_settings_window.moc"

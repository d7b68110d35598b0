// The account side as a user meets it, in the program's own window (Xvfb),
// with a fresh data folder, the fake service and a private keyring: the
// device registers and the sign-in page shows; an e-mail registration shows
// the verification notice, then the profile page, and the profile leads to
// the library with the account badge; the stored session holds no token
// and no file of the data folder does; at the next start a refresh
// answered 401 leads back to the sign-in page.

#include "app/app_plugins.h"
#include "app/app_process.h"
#include "next_frame.h"

#include "core/theme/theme_setup.h"
#include "fake_service_process.h"
#include "features/player/engine/mpv_engine.h"
#include "program_window.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QtTest>

#include <memory>

using tavlo::db::await;

namespace {
constexpr int uiTimeoutMs = 30000;
} // namespace

class TestSignInWindow : public QObject {
    Q_OBJECT

    tavlo::testing::FakeServiceProcess fake_;
    tavlo::testing::ProgramWindow program_;

    /// Starts the program over the data folder's database; waits for the
    /// reveal and the end of the cloud start.
    void startProgram() {
        QVERIFY(program_.start());
        QSignalSpy revealed(program_.services->root(), &tavlo::StelvanApp::revealed);
        QSignalSpy started(program_.services->root(), &tavlo::StelvanApp::bootstrapFinished);
        program_.services->root()->start();
        QTRY_VERIFY_WITH_TIMEOUT(revealed.count() == 1, uiTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(started.count() == 1, uiTimeoutMs);
    }
    QQuickItem* item(const QString& name) const { return program_.item(name); }
    QString topPage() const { return program_.topPage(); }
    void click(QQuickItem* target) {
        QVERIFY(target);
        QVERIFY(tavlo::testing::waitForNextFrame(program_.window)); // laid out where it shows
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(program_.window, Qt::LeftButton, {}, centre);
    }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(tavlo::player::MpvEngine::loadLibrary(&error), qPrintable(error));
        tavlo::theme::applyApplicationTheme();
        QVERIFY(fake_.start());
        qputenv("TAVLO_SERVICE_URL", fake_.baseUrl().toUtf8());
    }
    void cleanupTestCase() { program_.stop(); }

    void registerThenLibraryThenExpiredAtTheNextStart() {
        startProgram();
        // The device registered; no account yet: the sign-in page.
        QCOMPARE(fake_.requestsTo(QStringLiteral("/api/auth/device")).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(topPage(), QStringLiteral("SignInPage"), uiTimeoutMs);
        QQuickItem* email = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((email = item(QStringLiteral("emailField"))) != nullptr, uiTimeoutMs);
        email->setProperty("text", QStringLiteral("family@tavlo.test"));
        item(QStringLiteral("passwordField"))->setProperty("text", QStringLiteral("dance2024"));
        click(item(QStringLiteral("submitButton")));

        // The notice, then the profile page, then the library.
        QQuickItem* start = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((start = item(QStringLiteral("verifyNoticeStart"))) != nullptr, uiTimeoutMs);
        QVERIFY(item(QStringLiteral("verifyNoticeText"))
                    ->property("text")
                    .toString()
                    .startsWith(QStringLiteral("family@tavlo.test")));
        QCOMPARE(topPage(), QStringLiteral("SignInPage"));
        click(start);
        QTRY_COMPARE_WITH_TIMEOUT(topPage(), QStringLiteral("ProfileSelectorPage"), uiTimeoutMs);
        QQuickItem* profile = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((profile = item(QStringLiteral("profileCard"))) != nullptr, uiTimeoutMs);
        click(profile);
        QTRY_COMPARE_WITH_TIMEOUT(topPage(), QStringLiteral("LibraryPage"), uiTimeoutMs);
        // The badge at the end of the app bar: the edit lock is on, so the avatar only.
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("accountBadgeLocked")) != nullptr, uiTimeoutMs);

        // The stored session: JSON without the token; no file of the data folder holds it.
        const QString token = program_.services->session()->state()->token;
        QVERIFY(!token.isEmpty());
        const QString stored = await(program_.database->getSetting(QStringLiteral("auth.session"))).value_or(QString());
        const QJsonObject json = QJsonDocument::fromJson(stored.toUtf8()).object();
        QCOMPARE(json.value(QStringLiteral("email")).toString(), QStringLiteral("family@tavlo.test"));
        QVERIFY(!json.contains(QStringLiteral("token")));
        QVERIFY(!program_.services->authRepository()->tokenInMemoryOnly());
        const QString dataFolder = QFileInfo(program_.database->filePath()).absolutePath();
        program_.stop(); // everything written reaches the files
        int files = 0;
        for (QDirIterator it(dataFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(token.toUtf8()), qPrintable(f.fileName()));
            ++files;
        }
        QVERIFY(files > 0);

        // The next start: the service answers the refresh with 401.
        QVERIFY(fake_.addFault({{"path", "/api/auth/refresh"}, {"status", 401}, {"body", R"({"error":"expired"})"}}));
        startProgram();
        QTRY_COMPARE_WITH_TIMEOUT(topPage(), QStringLiteral("SignInPage"), uiTimeoutMs);
        QCOMPARE(await(program_.database->getSetting(QStringLiteral("auth.session"))).value_or(QStringLiteral("<none>")),
                 QString());
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("emailField")) != nullptr, uiTimeoutMs);
    }
};

int main(int argc, char** argv) {
    tavlo::prepareProcess();
    QGuiApplication app(argc, argv);
    tavlo::configureApplication();
    TestSignInWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sign_in_window.moc"

// A teacher's share as a student meets it, in the program's own window
// (Xvfb): started with a join link, the receiver shows the token, asks for
// the passphrase on "取り込む", and the import makes the profile.

#include "app/app_plugins.h"
#include "app/app_process.h"
#include "core/theme/theme_setup.h"
#include "fake_service_process.h"
#include "features/player/engine/mpv_engine.h"
#include "next_frame.h"
#include "program_clicks.h"
#include "program_window.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQuickItem>
#include <QtTest>

namespace {
constexpr int uiTimeoutMs = 30000;
} // namespace

// Unlike a test that starts the program in initTestCase, this one starts it inside the test,
// because the join link is an argument of the start.
class TestShareWindow : public QObject {
    Q_OBJECT
    tavlo::testing::FakeServiceProcess fake_;
    // Destroyed before fake_, since members go in reverse order, so the service is still there
    // while the program shuts down.
    tavlo::testing::ProgramWindow program_;

    void click(QQuickItem* target) {
        QVERIFY(target);
        tavlo::testing::clickItem(program_, target);
    }
    QQuickItem* waitItem(const QString& name) { return tavlo::testing::waitForItem(program_, name, uiTimeoutMs); }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(tavlo::player::MpvEngine::loadLibrary(&error), qPrintable(error));
        tavlo::theme::applyApplicationTheme();
        QVERIFY(fake_.start());
        // The program runs inside this test process, so the address goes into the process's own
        // environment, before the program starts.
        qputenv("TAVLO_SERVICE_URL", fake_.baseUrl().toUtf8());
        // The share is keyed by its token, the same one the join link carries; "pw" is the
        // passphrase typed later.
        QVERIFY(
            fake_.setState({{"shares", QJsonObject{{"AbC_12-x", QJsonObject{{"manifest", QJsonObject{{"profileName", "先生"}}},
                                                                            {"passphrase", "pw"}}}}}}));
    }
    void cleanupTestCase() { program_.stop(); }

    // Opening the link only fills in the token. The first click on the import button asks for the
    // passphrase, and the second one sends the request.
    void joinLinkAtStartImportsOnlyWhenAsked() {
        QVERIFY(program_.start(tavlo::db::AppDatabase::defaultFilePath(), QStringLiteral("tavlo://join/AbC_12-x")));
        program_.services->root()->start();
        QTRY_COMPARE_WITH_TIMEOUT(program_.topPage(), QStringLiteral("ShareReceiverPage"), uiTimeoutMs);
        QQuickItem* field = waitItem("inputField");
        QCOMPARE(field->property("text").toString(), QStringLiteral("AbC_12-x"));
        // No manifest request yet: the link alone must not fetch anything from the service.
        QVERIFY(fake_.requestsTo("/api/shares/AbC_12-x/manifest").isEmpty());

        click(waitItem("importButton"));
        QQuickItem* pass = waitItem("passphraseField");
        // The keys below are sent to the window, not to the field, so the field needs the focus
        // first. Without a Shift modifier they arrive as lower-case letters.
        pass->forceActiveFocus();
        QTest::keyClick(program_.window, Qt::Key_P);
        QTest::keyClick(program_.window, Qt::Key_W);
        QTRY_COMPARE_WITH_TIMEOUT(pass->property("text").toString(), QStringLiteral("pw"), uiTimeoutMs);
        click(program_.item("importButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!fake_.requestsTo("/api/shares/AbC_12-x/manifest").isEmpty(), uiTimeoutMs);
        // Taking the first recorded request also proves that no earlier one went out without the
        // hash.
        const QString sent = fake_.requestsTo("/api/shares/AbC_12-x/manifest")
                                 .first()
                                 .value("headers")
                                 .toObject()
                                 .value("x-passphrase-hash")
                                 .toString();
        // The header carries the SHA-256 of the passphrase as 64 lower-case hex digits, not the
        // passphrase itself.
        QCOMPARE(sent, QString::fromLatin1(QCryptographicHash::hash("pw", QCryptographicHash::Sha256).toHex()));
        // The import ends some time after the request, and id() may be dereferenced only once a
        // profile is set.
        QTRY_COMPARE_WITH_TIMEOUT(program_.services->activeProfile()->isSet(), true, uiTimeoutMs);
        const qint64 id = *program_.services->activeProfile()->id();
        // The token is stored under a key of its own for the profile: for id 2 it would be
        // intake_token_2.
        const auto token = tavlo::db::await(program_.database->getSetting(QStringLiteral("intake_token_%1").arg(id)));
        QCOMPARE(token.value_or(QString()), QStringLiteral("AbC_12-x"));
        QTRY_VERIFY_WITH_TIMEOUT(program_.topPage() != QStringLiteral("ShareReceiverPage"), uiTimeoutMs);
    }
};

int main(int argc, char** argv) {
    // The order matters to the start: prepareProcess() comes before the application object,
    // configureApplication() after it.
    tavlo::prepareProcess();
    QGuiApplication app(argc, argv);
    tavlo::configureApplication();
    TestShareWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_share_window.moc"

// The share receiver page drawn over its controller: a link's token shows
// in the field, "取り込む" asks for the passphrase and then imports.

#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "core/routing/router.h"
#include "features/teacher/share_receiver_controller.h"
#include "support/fake_service_process.h"
#include "support/quick_page.h"

#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Static QML plugins have to be imported by name. Otherwise the linker may drop them and the
// page's QML modules would not be found at load time.
Q_IMPORT_QML_PLUGIN(Tavlo_TeacherPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_QrPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_ThemePlugin)

using namespace tavlo;

// Runs the real QML page over a real controller, with the fake service behind it. Each test builds
// its own database, router and controller as locals, in order of dependence. The view comes last,
// so it is destroyed before the controller its bindings read.
class TestShareReceiverPage : public QObject {
    Q_OBJECT
    testing::FakeServiceProcess fake_;

private slots:
    void initTestCase() {
        QVERIFY(fake_.start());
        // The one share asks for a passphrase, so the first press of the button cannot finish the
        // import.
        QVERIFY(fake_.setState({{"shares", QJsonObject{{"AbC_12-x", QJsonObject{{"manifest", QJsonObject{{"profileName", "K"}}},
                                                                                {"passphrase", "pw"}}}}}}));
        qputenv(config::serviceUrlVariable, fake_.baseUrl().toUtf8());
    }

    void tokenShownPassphraseAskedThenImported() {
        QTemporaryDir dir;
        db::AppDatabase database(dir.filePath("stelvan.sqlite"));
        ShareIntakeRepository repository(&database);
        Router router([] { return RedirectInputs{true, true, false, true, false}; }, nullptr, "/share/receive");
        QList<qint64> activated;
        // No step runner is passed here, so the move to the library runs after its real delay and
        // is waited for at the end.
        ShareReceiverController controller(
            &repository, &router, [&](qint64 id) { activated << id; }, "AbC_12-x");
        testing::QuickPage view;
        QVERIFY(view.load(QUrl("qrc:/qt/qml/Tavlo/Teacher/ShareReceiverPage.qml"),
                          {{"controller", QVariant::fromValue(&controller)}}, QSize(480, 720)));
        QCOMPARE(view.item("inputField")->property("text").toString(), QString("AbC_12-x"));
        QVERIFY(!view.item("passphraseField")->isVisible());
        // Loading the page with a token must not contact the service. The import waits for the
        // button.
        QVERIFY(fake_.requests().isEmpty());

        view.click("importButton");
        // The field appears once the service has answered that a passphrase is needed, so its
        // visibility marks the end of the first attempt.
        QTRY_VERIFY_WITH_TIMEOUT(view.item("passphraseField")->isVisible(), 20000);
        QCOMPARE(view.item("messageLabel")->property("text").toString(), QString("合言葉を入力してください"));
        view.item("passphraseField")->setProperty("text", " pw ");
        // Setting the text from code does not emit textEdited, which a text field sends for user
        // edits alone. It is invoked by hand so that the page passes the new text on to the
        // controller.
        QMetaObject::invokeMethod(view.item("passphraseField"), "textEdited");
        view.click("importButton");
        QTRY_COMPARE_WITH_TIMEOUT(activated.size(), 1, 20000);
        QCOMPARE(view.item("messageLabel")->property("text").toString(), QString("取り込み完了！ライブラリへ移動します"));
        const auto sent = fake_.requestsTo("/api/shares/AbC_12-x/manifest");
        // Two presses but one manifest request: the first attempt stopped at the passphrase
        // question.
        QCOMPARE(sent.size(), 1);
        // The passphrase travels as a hash in this header. The fixed value also pins the trimming:
        // " pw " in the field has to give the same hash as the share's "pw".
        QCOMPARE(sent.first().value("headers").toObject().value("x-passphrase-hash").toString(),
                 QString("30c952fab122c3f9759f02a6d95c3758b246b4fee239957b2d4fee46e26170c4"));
        // The share's token is stored under a key made from the activated id, so an id of 7 would
        // be looked up as intake_token_7.
        const auto token = db::await(database.getSetting(QString("intake_token_%1").arg(activated.first())));
        QCOMPARE(token.value_or(QString()), QString("AbC_12-x"));
        QTRY_COMPARE_WITH_TIMEOUT(router.location(), QString("/library"), 10000);
        // A QML warning, such as a broken binding, fails the test even if the checks above passed.
        // value(0) yields an empty entry when there are no warnings, so building the message
        // cannot read out of range.
        QVERIFY2(view.warnings.isEmpty(), qPrintable(view.warnings.value(0).toString()));
        // Closed by hand, because the temporary directory removes the file when the locals go out
        // of scope.
        database.close();
    }

    // The form as it is drawn: the field keeps its label above it and its
    // hint shows a sample link of the service and a sample code; the scan
    // button carries the QR-scanner icon.
    void formHintLabelAndIcon() {
        QTemporaryDir dir;
        db::AppDatabase database(dir.filePath("stelvan.sqlite"));
        ShareIntakeRepository repository(&database);
        Router router([] { return RedirectInputs{true, true, false, true, false}; }, nullptr, "/share/receive");
        ShareReceiverController controller(&repository, &router, [](qint64) {}, QString());
        testing::QuickPage view;
        QVERIFY(view.load(QUrl("qrc:/qt/qml/Tavlo/Teacher/ShareReceiverPage.qml"),
                          {{"controller", QVariant::fromValue(&controller)}}, QSize(480, 720)));
        // The sample link is built from the configured service address, which here is the fake's
        // own, so a fixed address in the QML would fail.
        QCOMPARE(view.item("inputField")->property("placeholderText").toString(),
                 fake_.baseUrl() + QString("/s/xxxx または abc123def"));
        QVERIFY(view.item("inputLabel")->isVisible());
        QCOMPARE(view.item("inputLabel")->property("text").toString(), QString("URL または共有コード"));
        QQuickItem* icon = view.item("scanIcon");
        QVERIFY(icon && icon->isVisible());
        QCOMPARE(icon->property("name").toString(), QString("qr_code_scanner"));
        QVERIFY(!icon->property("text").toString().isEmpty()); // a glyph of the icon font
        // The icon has to lie inside the button's item tree. An icon drawn merely next to the
        // button would not do.
        QVERIFY(view.item("scanButton")->isAncestorOf(icon));
        QVERIFY2(view.warnings.isEmpty(), qPrintable(view.warnings.value(0).toString()));
        database.close();
    }
};

// Quick items need a GUI application, which the guiless main of the controller's test does not
// create.
QTEST_MAIN(TestShareReceiverPage)
#include "tst_share_receiver_page.moc"

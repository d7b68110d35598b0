// The devices page drawn over its controller: the pairing dialog's QR code
// read back from a picture of the window, and a second device's scanner
// fed that picture joining the account.

#include "core/config/service_config.h"
#include "core/qr/qr_code.h"
#include "support/device_rig.h"
#include "support/fake_service_process.h"
#include "support/quick_page.h"

#include <QJsonArray>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Draws DevicesPage.qml in a window over a DeviceRig's controller, clicks items by their object
// names, and checks the picture, the controller and the fake service's log against each other. In
// the pairing test the code passes from one device to the other only as pixels: a grab of the
// first window is pushed into the second device's scanner. The service is shared and nothing is
// reset between tests, so each clears the log before it counts and limits its faults to one use.
// The two imports link in the static QML modules the page needs.
Q_IMPORT_QML_PLUGIN(Tavlo_AuthPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_QrPlugin)

using namespace tavlo;
using namespace tavlo::auth;
using tavlo::testing::DeviceRig;
using tavlo::testing::QuickPage;

namespace {

// The view holds a plain pointer to the controller. Tests declare the rig before the view, so the
// view is destroyed first.
bool loadPage(QuickPage& view, DeviceRig& device) {
    return view.load(QUrl("qrc:/qt/qml/Tavlo/Auth/DevicesPage.qml"),
                     {{"controller", QVariant::fromValue(device.controller.get())}}, QSize(640, 720));
}

// Hidden items are found by name too, so only visible ones count as shown.
QStringList shownTitles(const QuickPage& view) {
    QStringList titles;
    for (QQuickItem* it : view.items("deviceTitle"))
        if (it->isVisible()) titles << it->property("text").toString();
    return titles;
}

} // namespace

class TestDevicesPage : public QObject {
    Q_OBJECT
    testing::FakeServiceProcess fake_;
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        QVERIFY(fake_.start());
        qputenv(config::serviceUrlVariable, fake_.baseUrl().toUtf8());
    }

    void pairingQrFromThePictureJoinsASecondDevice() {
        DeviceRig first(dir_.filePath("first.sqlite"));
        QVERIFY(first.registerAccount("family@tavlo.test"));
        QVERIFY(first.openPage());
        QuickPage firstView;
        QVERIFY(loadPage(firstView, first));
        QVERIFY(firstView.shown("signedInForm"));
        QVERIFY(!firstView.shown("signedOutForm"));
        // The rig's device has no name, so the platform's label is its title. As the only row is
        // this device, no revoke button may appear.
        QCOMPARE(shownTitles(firstView), QStringList{"Windows PC"});
        QVERIFY(firstView.shown("thisDeviceChip"));
        QVERIFY(!firstView.shown("revokeButton"));

        firstView.click("pairingButton");
        QTRY_VERIFY_WITH_TIMEOUT(firstView.shown("pairingQr"), 20000);
        const QJsonObject pairings = fake_.state().value("pairings").toObject();
        // One pairing in all, which holds because no earlier test in this class has issued a code.
        QCOMPARE(pairings.size(), 1);
        const QString code = pairings.keys().first();
        QCOMPARE(firstView.text("pairingCode"), code);

        // What a camera pointed at the screen would see.
        QImage picture;
        // The comma takes a new picture on each try before decoding it, as the first ones may come
        // before the code is fully drawn. The loop ends with picture holding one that can be read.
        QTRY_VERIFY_WITH_TIMEOUT((picture = firstView.window.grabWindow(), decodeQr(picture).has_value()), 20000);
        QCOMPARE(decodeQr(picture).value(), "tavlo-pair://" + code);

        DeviceRig second(dir_.filePath("second.sqlite"));
        QVERIFY(second.bootstrap());
        QVERIFY(second.openPage());
        QuickPage secondView;
        QVERIFY(loadPage(secondView, second));
        QVERIFY(secondView.shown("signedOutForm"));
        QVERIFY(!secondView.shown("signedInForm"));
        secondView.click("scanButton");
        QTRY_VERIFY(secondView.shown("pairingScanner"));
        QVERIFY(second.source);
        QVERIFY(fake_.clearRequests());
        // The account cannot be read once: the adopted session stays as the
        // pairing made it.
        QVERIFY(fake_.addFault({{"method", "GET"}, {"path", "/api/auth/me"}, {"status", 503}, {"body", "{}"}, {"times", 1}}));
        second.source->push(picture);

        // The scanner closes on the detected code and the redeem starts then, so lastRedeem() is
        // taken only afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(!secondView.shown("pairingScanner"), 20000);
        QVERIFY(testing::waitFor(second.controller->lastRedeem()));
        const auto redeemed = fake_.requestsTo("/api/pairings/redeem");
        QCOMPARE(redeemed.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(redeemed.first().value("body").toString().toUtf8()).object().value("code").toString(),
                 code);
        QCOMPARE(second.session->state()->provider, QString("paired"));
        QCOMPARE(second.session->state()->userUid, first.session->state()->userUid);
        QTRY_VERIFY(secondView.shown("signedInForm"));
        QCOMPARE(secondView.text("snackbarText"), QString("この端末をオーナーアカウントに紐付けました"));
        QVERIFY(secondView.shown("snackbar"));
        // The list that follows holds both devices, the second as this one.
        QTRY_COMPARE_WITH_TIMEOUT(shownTitles(secondView).size(), 2, 20000);
        QVERIFY(secondView.shown("thisDeviceChip"));
        QVERIFY(secondView.shown("revokeButton"));
    }

    /// Over a slow link, a second press of the pairing button, and a second
    /// scan or redeem while a code is redeemed, send nothing more.
    void secondPressesWhileARequestRunsSendNothing() {
        DeviceRig owner(dir_.filePath("presses-owner.sqlite"));
        QVERIFY(owner.registerAccount("presses@tavlo.test"));
        QVERIFY(owner.openPage());
        QuickPage ownerView;
        QVERIFY(loadPage(ownerView, owner));
        QVERIFY(fake_.clearRequests());
        // The reply is held back for 4000 ms so that the presses below fall while the request
        // runs. The fault has to be in place before the first click.
        QVERIFY(fake_.addFault({{"path", "/api/pairings"}, {"headDelayMs", 4000}, {"body", "{\"code\":\"SLOWCODE\"}"},
                                {"times", 1}}));
        ownerView.click("pairingButton");
        // Busy right after the click, with no wait between: the state changes when the request
        // starts, not when it is answered.
        QVERIFY(owner.controller->pairingBusy());
        QVERIFY(!ownerView.item("pairingButton")->isEnabled());
        ownerView.click("pairingButton");
        // The click above meets a disabled button; this call goes past the button and tests the
        // controller's own guard.
        owner.controller->showPairingQr();
        QTRY_VERIFY_WITH_TIMEOUT(ownerView.shown("pairingQr"), 20000);
        // Counted only after the code is shown, when a second request would have been logged as
        // well.
        QCOMPARE(fake_.requestsTo("/api/pairings").size(), 1);
        QVERIFY(ownerView.item("pairingButton")->isEnabled());
        QImage picture;
        QTRY_VERIFY_WITH_TIMEOUT((picture = ownerView.window.grabWindow(), decodeQr(picture).has_value()), 20000);

        DeviceRig joining(dir_.filePath("presses-joining.sqlite"));
        QVERIFY(joining.bootstrap());
        QVERIFY(joining.openPage());
        QuickPage joiningView;
        QVERIFY(loadPage(joiningView, joining));
        joiningView.click("scanButton");
        QTRY_VERIFY(joiningView.shown("pairingScanner"));
        // Also delayed by 4000 ms, and answered with 404 so that the end can be told by its
        // message.
        QVERIFY(fake_.addFault({{"path", "/api/pairings/redeem"}, {"headDelayMs", 4000}, {"status", 404},
                                {"body", "{\"error\":\"no\"}"}, {"times", 1}}));
        joining.source->push(picture);
        QTRY_VERIFY_WITH_TIMEOUT(joining.controller->redeeming(), 20000);
        // The scanner is gone while the redeem still runs, not only once it is answered.
        QVERIFY(!joiningView.shown("pairingScanner"));
        QVERIFY(!joiningView.item("scanButton")->isEnabled());
        joiningView.click("scanButton");
        // Again past the disabled button: the controller must refuse to open the scanner and,
        // below, to start a second redeem.
        joining.controller->openScanner();
        QVERIFY(!joining.controller->scanning());
        joining.controller->redeem(QStringLiteral("tavlo-pair://SLOWCODE"));
        QTRY_VERIFY_WITH_TIMEOUT(!joining.controller->redeeming(), 20000);
        // The scan made one request; the direct call with the same code added none.
        QCOMPARE(fake_.requestsTo("/api/pairings/redeem").size(), 1);
        QTRY_COMPARE(joiningView.text("snackbarText"), QString("コード認証に失敗しました (404)"));
        QVERIFY(joiningView.item("scanButton")->isEnabled());
    }

    void revokeDialogAndTheErrorBox() {
        DeviceRig owner(dir_.filePath("owner.sqlite"));
        QVERIFY(owner.registerAccount("owner@tavlo.test"));
        QJsonObject devices = fake_.state().value("devices").toObject();
        // The name carries markup to show that titles are drawn as plain text. In a text item left
        // to detect the format, the tags would vanish and the name turn italic.
        devices.insert("old-tablet", QJsonObject{{"userUid", owner.session->state()->userUid},
                                                 {"platform", "android"},
                                                 {"deviceName", "<i>古い</i>タブレット"}});
        QVERIFY(fake_.setState({{"devices", devices}}));
        QVERIFY(owner.openPage());
        QuickPage view;
        QVERIFY(loadPage(view, owner));
        QTRY_VERIFY(shownTitles(view).contains("<i>古い</i>タブレット"));
        for (QQuickItem* it : view.items("deviceTitle"))
            QCOMPARE(it->property("textFormat").toInt(), int(Qt::PlainText));

        // Each row may have a button, but the one for this device is hidden, so the visible one
        // belongs to the tablet.
        QQuickItem* trash = nullptr;
        for (QQuickItem* it : view.items("revokeButton"))
            if (it->isVisible()) trash = it;
        QVERIFY(trash);
        view.click(trash);
        QTRY_VERIFY(view.shown("revokeCancelButton"));
        QVERIFY(fake_.clearRequests());
        view.click("revokeCancelButton");
        // The dialog must be gone before the same button is clicked again, or the click could land
        // on the dialog.
        QTRY_VERIFY(!view.shown("revokeCancelButton"));
        QCOMPARE(owner.controller->revokeAsked(), QString());
        QVERIFY(fake_.requestsTo("/api/devices/old-tablet/revoke").isEmpty());

        view.click(trash);
        QTRY_VERIFY(view.shown("revokeConfirmButton"));
        // "外す" is written in red.
        QCOMPARE(view.item("revokeConfirmText")->property("color").value<QColor>(), QColor(0xD3, 0x2F, 0x2F));
        QCOMPARE(view.item("revokeConfirmText")->property("text").toString(), QString("外す"));
        view.click("revokeConfirmButton");
        // Waiting for the request first makes sure that lastRevoke() below is the one started by
        // this click.
        QTRY_COMPARE_WITH_TIMEOUT(fake_.requestsTo("/api/devices/old-tablet/revoke").size(), 1, 20000);
        QVERIFY(testing::waitFor(owner.controller->lastRevoke()));
        QVERIFY(!owner.controller->loading());
        QVERIFY(!shownTitles(view).contains("<i>古い</i>タブレット"));
        QCOMPARE(shownTitles(view).size(), 1);

        QVERIFY(fake_.addFault({{"method", "GET"}, {"path", "/api/auth/me"}, {"status", 500}, {"body", "{}"}, {"times", 1}}));
        // The app bar's button as a tap triggers it.
        QVERIFY(QMetaObject::invokeMethod(view.item("refreshButton"), "clicked"));
        QTRY_VERIFY_WITH_TIMEOUT(view.shown("errorBox"), 20000);
        QCOMPARE(view.text("errorText"), QString("サーバーから情報を取得できませんでした (500)"));
        // The error is shown beside the list and does not replace the signed-in form.
        QVERIFY(view.shown("signedInForm"));
    }

    void aPageUnderAnotherStillTakesItsReplies() {
        DeviceRig owner(dir_.filePath("under.sqlite"));
        QVERIFY(owner.registerAccount("under@tavlo.test"));
        QVERIFY(owner.openPage());
        QuickPage view;
        QVERIFY(loadPage(view, owner));
        QCOMPARE(owner.controller->devices()->rowCount(), 1);
        QJsonObject devices = fake_.state().value("devices").toObject();
        devices.insert("tablet-2", QJsonObject{{"userUid", owner.session->state()->userUid}, {"platform", "android"}});
        QVERIFY(fake_.setState({{"devices", devices}}));
        // The sign-in page opened on top hides this one.
        view.page->setVisible(false);
        QVERIFY(testing::waitFor(owner.controller->refreshed()));
        // The model is read here, as shownTitles() would count nothing on a hidden page.
        QCOMPARE(owner.controller->devices()->rowCount(), 2);
        QVERIFY(!owner.controller->loading());
        view.page->setVisible(true);
        // The titles are polled for, since the view may create the new row only once the page is
        // visible again.
        QTRY_COMPARE(shownTitles(view).size(), 2);
    }

private:
    // Gives nullopt when the picture holds no readable code, which is what the grabbing loops
    // above retry on.
    static std::optional<QString> decodeQr(const QImage& image) { return qr::decodeQrCode(image); }
};

QTEST_MAIN(TestDevicesPage)
#include "tst_devices_page.moc"

// QR codes drawn by libqrencode and read back by zxing-cpp, directly and
// through the scanner's thread.

#include "core/qr/qr_code.h"
#include "core/qr/qr_scanner.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace tavlo::qr;

// The round trip holds renderQrCode and decodeQrCode against each other. It cannot show how the
// picture looks, so colour, transparency and margin are checked by pixel in a test of their own.
class TestQrCode : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("pairing link") << "tavlo-pair://ABCD-1234";
        QTest::newRow("share link") << "tavlo://join/AbC_12-x";
        QTest::newRow("japanese") << QString::fromUtf8("先生からのおさそい");
        // 17 characters and 200 more: a denser code that must still fit the fixed image size and
        // stay readable.
        QTest::newRow("long web link") << "https://x.test/s/" + QString(200, 'k');
    }
    void roundTrip() {
        QFETCH(QString, text);
        const QImage image = renderQrCode(text);
        QCOMPARE(image.size(), QSize(qrImageSize, qrImageSize));
        // A failed decode becomes an empty string, so it shows up as a mismatch instead of an
        // access to an empty optional.
        QCOMPARE(decodeQrCode(image).value_or(QString()), text);
    }

    void drawnBlackOnTransparentWithAQuietZone() {
        const QImage image = renderQrCode("tavlo-pair://ABCD-1234");
        for (int i = 0; i < qrImageSize; ++i) {
            // These are the innermost lines of the margin on each side: the code may begin at
            // qrQuietZone and must end before qrImageSize - qrQuietZone.
            for (const QPoint p : {QPoint(i, qrQuietZone - 1), QPoint(qrQuietZone - 1, i), QPoint(i, qrImageSize - qrQuietZone),
                                   QPoint(qrImageSize - qrQuietZone, i)})
                QCOMPARE(qAlpha(image.pixel(p)), 0);
        }
        // The finder pattern's corner is a black module just inside the zone.
        QCOMPARE(image.pixel(qrQuietZone, qrQuietZone), qRgba(0, 0, 0, 255));
    }

    void nothingToReadGivesNone() {
        QImage blank(320, 240, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QVERIFY(!decodeQrCode(blank));
        QVERIFY(!decodeQrCode(QImage()));
    }

    void scannerFindsTheCodeInACameraSizedFrame() {
        QrScanner scanner;
        StillFrameSource source;
        scanner.setSource(&source);
        QSignalSpy spy(&scanner, &QrScanner::detected);
        QImage frame(1280, 720, QImage::Format_RGB32);
        frame.fill(QColor(90, 110, 120));
        source.push(frame); // nothing in it
        QPainter painter(&frame);
        // The code's light parts are transparent, so it needs a white patch; straight on the frame
        // they would take its grey. The code starts 20 pixels inside the patch.
        painter.fillRect(500, 200, 280, 280, Qt::white);
        painter.drawImage(520, 220, renderQrCode("tavlo-pair://WXYZ-9876"));
        painter.end();
        source.push(frame);
        // Reading happens on the scanner's thread, so the signal arrives later through the event
        // loop.
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 10000);
        QCOMPARE(spy.first().first().toString(), QString("tavlo-pair://WXYZ-9876"));
    }
};

QTEST_GUILESS_MAIN(TestQrCode)
#include "tst_qr_code.moc"

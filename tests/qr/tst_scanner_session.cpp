// A scanning session over its frame sources: a generated camera clip read
// while it plays, and the machine's camera failing cleanly when there is
// none.

#include "core/qr/quick/camera_frame_source.h"
#include "core/qr/quick/scanner_session.h"
#include "support/qr_clip.h"

#include <QCameraDevice>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTest>

using namespace tavlo;
using namespace tavlo::qr;

// Both tests drive ScannerSession through the factory it is given, which makes the frame source,
// so a clip and a real camera go through the same start, error and stop handling.
class TestScannerSession : public QObject {
    Q_OBJECT
private slots:
    void clipIsReadOnceTheCodeShows() {
        testmedia::QrClipOptions o;
        o.size = QSize(640, 360);
        o.codeSide = 200;
        o.blankFrames = 10;
        o.codeFrames = 30;
        const QString text = QStringLiteral("tavlo-pair://K7Q2MX9D");
        // The clip and the detection handler read this one clock, which makes their times
        // comparable.
        QElapsedTimer clock;
        clock.start();
        std::atomic<qint64> firstCodeNs{-1};
        ScannerSession session([&](QObject* parent) {
            auto* clip = new testmedia::ClipFrameSource(testmedia::makeQrClip(text, o), o.fps, &clock, parent);
            clip->shown = [&](int index, qint64 ns) {
                // Frames count from 0, so with 10 blank ones (0 to 9) index 10 is the first that
                // carries the code.
                if (index == o.blankFrames) firstCodeNs = ns;
            };
            return clip;
        });
        QSignalSpy detected(&session, &ScannerSession::detected);
        qint64 detectedNs = -1;
        connect(&session, &ScannerSession::detected, this, [&] {
            // Keeps the time of the first detection, should the signal come again.
            if (detectedNs < 0) detectedNs = clock.nsecsElapsed();
        });
        session.start();
        QVERIFY(session.active());
        QTRY_VERIFY_WITH_TIMEOUT(!detected.isEmpty(), 20000);
        QCOMPARE(detected.first().first().toString(), text);
        // Nothing is read from the frames before the code.
        QVERIFY(firstCodeNs >= 0);
        QVERIFY(detectedNs >= firstCodeNs);
        session.stop();
        QVERIFY(!session.active());
        QCOMPARE(session.error(), QString());
    }

    void withoutACameraTheSessionSaysSo() {
        // With a camera present the expected error would not come, so the test is skipped there.
        if (!QMediaDevices::videoInputs().isEmpty()) QSKIP("this machine has a camera");
        ScannerSession session([](QObject* parent) { return new CameraFrameSource(parent); });
        QSignalSpy changed(&session, &ScannerSession::changed);
        session.start();
        // Retried because the error may be reported after start has returned.
        QTRY_COMPARE(session.error(), QString::fromUtf8(CameraFrameSource::noCameraMessage));
        QVERIFY(changed.count() >= 1);
        session.stop();
        QVERIFY(!session.active());
        // A second try fails the same way, and stopping twice is harmless.
        session.start();
        QTRY_COMPARE(session.error(), QString::fromUtf8(CameraFrameSource::noCameraMessage));
        session.stop();
        session.stop();
    }
};

QTEST_MAIN(TestScannerSession)
#include "tst_scanner_session.moc"

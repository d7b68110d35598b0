// The scripted test cameras: their listing from the environment, the live
// picture of the generated clip, and recordings that ffmpeg writes as H.264
// of the recorded wall-clock length.

#include "features/camera/test_camera_capture.h"

#include "core/db/app_database.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QVideoSink>

using tavlo::camera::CameraDescription;
using tavlo::camera::LensDirection;
using tavlo::camera::ResolutionPreset;
using tavlo::camera::TestCameraCapture;

namespace {

// Takes the scripted camera through the steps of a real one and checks what it shows and writes. A
// TestCameraCapture, built directly or from TAVLO_TEST_CAMERA, lists its cameras and makes a
// controller, which is initialized, records, stops and is closed, in that order. Finished
// recordings are measured from outside with ffprobe, which has to be on the PATH.
template <class T> T wait(QFuture<T> f) {
    return tavlo::db::await(std::move(f));
}

// If ffprobe cannot run or prints nothing, the codec stays empty and the length 0, and the
// caller's comparisons fail.
struct Probe {
    QString codec;
    double seconds = 0;
};

Probe probe(const QString& path) {
    QProcess p;
    // nw=1 leaves out the section wrappers, so each value arrives on a line of its own, such as
    // codec_name=h264.
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
             QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name:format=duration"), QStringLiteral("-of"),
             QStringLiteral("default=nw=1"), path});
    p.waitForFinished(20000);
    Probe out;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // 11 is the length of "codec_name=", and 9 below that of "duration=", so mid() keeps just
        // the value.
        if (line.startsWith(QLatin1String("codec_name="))) out.codec = line.mid(11);
        if (line.startsWith(QLatin1String("duration="))) out.seconds = line.mid(9).toDouble();
    }
    return out;
}

} // namespace

class TestTestCamera : public QObject {
    Q_OBJECT
private slots:
    void listsTheCamerasOfTheEnvironment() {
        // The variable may be set in the shell that starts the test, so it is cleared before the
        // case without cameras.
        qunsetenv("TAVLO_TEST_CAMERA");
        QVERIFY(!TestCameraCapture::fromEnvironment());
        // Five pieces give three cameras: the space before Rear is trimmed, the USB entry without
        // a direction becomes external, and the empty piece and the nameless ":front" are dropped.
        qputenv("TAVLO_TEST_CAMERA", "Front Cam:front; Rear:back;USB <b>HD</b>;;:front");
        auto capture = TestCameraCapture::fromEnvironment();
        QVERIFY(capture);
        const QList<CameraDescription> cameras = wait(capture->availableCameras());
        QCOMPARE(cameras.size(), 3);
        QCOMPARE(cameras.at(0).name, QStringLiteral("Front Cam"));
        QCOMPARE(cameras.at(0).lensDirection, LensDirection::front);
        QCOMPARE(cameras.at(1).name, QStringLiteral("Rear"));
        QCOMPARE(cameras.at(1).lensDirection, LensDirection::back);
        QCOMPARE(cameras.at(2).name, QStringLiteral("USB <b>HD</b>"));
        QCOMPARE(cameras.at(2).lensDirection, LensDirection::external);
        qunsetenv("TAVLO_TEST_CAMERA");
    }

    void showsTheClipAndRecordsItsWallClockLength() {
        TestCameraCapture capture(QStringLiteral("Cam"), QString());
        const auto cameras = wait(capture.availableCameras());
        auto controller = capture.createController(cameras.first(), ResolutionPreset::high, false);
        QVideoSink sink;
        controller->attachPreview(&sink);
        wait(controller->initialize());
        QVERIFY(controller->isInitialized());
        QCOMPARE(controller->previewSize(), std::optional<QSize>(QSize(320, 180)));
        QTRY_VERIFY(sink.videoFrame().isValid());
        QCOMPARE(sink.videoFrame().size(), QSize(320, 180));
        // The live picture moves.
        const QImage first = sink.videoFrame().toImage();
        // first is a picture taken earlier, so this retries until a later frame differs from it.
        QTRY_VERIFY(sink.videoFrame().toImage() != first);

        wait(controller->startVideoRecording());
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(700);
        // Unlike qWait(), msleep() runs no event loop, so no timer of this thread fires for 600
        // ms. A recording that lost the stall would be about 0.9 s instead of 1.5 s, far outside
        // the 0.25 s allowed below.
        QThread::msleep(600); // the UI thread stalls: the file still holds the whole time
        QTest::qWait(200);
        // Read before the stop is asked for, so the time the encoder takes to finish is not
        // counted.
        const double wallSeconds = clock.elapsed() / 1000.0;
        const QString path = wait(controller->stopVideoRecording());
        QVERIFY(QFile::exists(path));
        const Probe p = probe(path);
        QCOMPARE(p.codec, QStringLiteral("h264"));
        QVERIFY2(qAbs(p.seconds - wallSeconds) < 0.25,
                 qPrintable(QStringLiteral("file %1 s, wall clock %2 s").arg(p.seconds).arg(wallSeconds)));
        // Removed before the folder is searched below, so the finished recording cannot count as a
        // leftover.
        QFile::remove(path);
        wait(controller->close());
        QVERIFY(!controller->isInitialized());
        // Nothing of this process is left in the capture folder (the next take's encoder included).
        const QStringList left = QDir(QFileInfo(path).absolutePath())
                                     .entryList({QStringLiteral("capture_%1_*").arg(QCoreApplication::applicationPid())});
        QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
    }

    void anUnreadableClipFailsTheOpening() {
        QTemporaryDir dir;
        const QString clip = dir.filePath(QStringLiteral("broken.mp4"));
        QFile f(clip);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a video");
        f.close();
        TestCameraCapture capture(QStringLiteral("Cam"), clip);
        // Making the controller works even with a broken clip; the error comes from initialize().
        auto controller = capture.createController(wait(capture.availableCameras()).first(), ResolutionPreset::high, false);
        QString message;
        try {
            wait(controller->initialize());
        } catch (const tavlo::camera::CameraError& e) {
            message = e.message();
        }
        // Only the fixed beginning is compared, which says in Japanese that the test camera cannot
        // be opened; the rest may vary.
        QVERIFY2(message.startsWith(QStringLiteral("テスト用カメラを開けません")), qPrintable(message));
        QVERIFY(!controller->isInitialized());
        // Recording needs an open camera.
        QVERIFY_THROWS_EXCEPTION(tavlo::camera::CameraError, wait(controller->startVideoRecording()));
    }
};

QTEST_MAIN(TestTestCamera)
#include "tst_test_camera.moc"

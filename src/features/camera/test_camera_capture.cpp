/*
 * Simulates cameras with two kinds of ffmpeg process: one decodes a clip or pattern into memory,
 * the other encodes takes from its standard input. initialize() fills raw_ (bytes for the encoder)
 * and frames_ (the same pictures for the preview), then starts the tick that shows a frame and
 * feeds a running take. An encoder moves from standby_ to encoder_ when a take starts, and once
 * stopVideoRecording() has ended the take a new one goes into standby_. The process handlers look
 * at encoder_, stopping_ and closed_ to tell whether their process still matters.
 */
#include "test_camera_capture.h"

#include "camera_futures.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QVideoFrameFormat>
#include <QtDebug>

#include <cstring>

namespace tavlo::camera {

namespace {

// One picture of 4 bytes per pixel: 320 * 180 * 4 = 230400 bytes. The decoder's output is cut, and
// the encoder's input written, in blocks of this size, so both ffmpeg command lines must keep the
// rgb0 format and this picture size.
constexpr qsizetype frameBytes = qsizetype(TestCaptureController::width) * TestCaptureController::height * 4;
constexpr int encoderFinishMs = 60000;

LensDirection parseLens(const QString& text) {
    if (text == QLatin1String("front")) return LensDirection::front;
    if (text == QLatin1String("back")) return LensDirection::back;
    return LensDirection::external;
}

QVideoFrame toVideoFrame(const QByteArray& rgbx) {
    QVideoFrame frame(QVideoFrameFormat(QSize(TestCaptureController::width, TestCaptureController::height),
                                        QVideoFrameFormat::Format_RGBX8888));
    if (!frame.map(QVideoFrame::WriteOnly)) return {};
    // The frame's rows may be padded beyond the 1280 bytes of picture data, so each row is copied
    // to its own bytesPerLine offset; one copy of the whole block would shear the picture on such
    // a frame.
    const int line = TestCaptureController::width * 4;
    for (int y = 0; y < TestCaptureController::height; ++y)
        std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), rgbx.constData() + qsizetype(y) * line, size_t(line));
    frame.unmap();
    return frame;
}

} // namespace

// --- the listing ------------------------------------------------------------------

TestCameraCapture::TestCameraCapture(const QString& cameras, QString clip) : clip_(std::move(clip)) {
    for (const QString& entry : cameras.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // The last colon splits off the lens, so Desk:cam:front is a camera Desk:cam with the
        // front lens. A name with a colon needs a lens after it, as Desk:cam alone gives Desk,
        // with cam read as external.
        const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
        const QString name = (colon < 0 ? entry : entry.left(colon)).trimmed();
        if (name.isEmpty()) continue;
        const LensDirection lens = colon < 0 ? LensDirection::external : parseLens(entry.mid(colon + 1).trimmed());
        cameras_.append({name, lens, QStringLiteral("test:%1").arg(cameras_.size()).toUtf8()});
    }
}

std::unique_ptr<TestCameraCapture> TestCameraCapture::fromEnvironment() {
    // A variable that is set but empty still yields a capture, one that lists no cameras; only an
    // unset one gives null.
    if (!qEnvironmentVariableIsSet("TAVLO_TEST_CAMERA")) return nullptr;
    return std::make_unique<TestCameraCapture>(qEnvironmentVariable("TAVLO_TEST_CAMERA"),
                                               qEnvironmentVariable("TAVLO_TEST_CAMERA_CLIP"));
}

QFuture<QList<CameraDescription>> TestCameraCapture::availableCameras() {
    return QtFuture::makeReadyFuture(cameras_);
}

std::unique_ptr<CaptureController> TestCameraCapture::createController(const CameraDescription& camera, ResolutionPreset, bool) {
    return std::make_unique<TestCaptureController>(camera, clip_);
}

// --- one camera -------------------------------------------------------------------

TestCaptureController::TestCaptureController(CameraDescription camera, QString clip, QObject* parent)
    : CaptureController(parent), camera_(std::move(camera)), clip_(std::move(clip)) {
    tick_.setTimerType(Qt::PreciseTimer);
    // Integer division gives 66 ms, a little faster than 15 frames a second. That only affects the
    // live picture, since the length of a take comes from recordClock_.
    tick_.setInterval(1000 / fps);
    connect(&tick_, &QTimer::timeout, this, &TestCaptureController::onTick);
}

TestCaptureController::~TestCaptureController() {
    dropRecording();
    dropStandby();
}

// Calls made while the decoder runs share its future through opening_, so only one decoder is
// started and raw_ and frames_ are filled once.
QFuture<void> TestCaptureController::initialize() {
    if (closed_) return failedFuture(tr("カメラを閉じました"));
    if (initialized_) return QtFuture::makeReadyFuture();
    if (!opening_) opening_ = decodeFrames();
    return *opening_;
}

QFuture<void> TestCaptureController::decodeFrames() {
    auto promise = startedPromise<void>();
    auto* ffmpeg = new QProcess(this);
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-nostdin")};
    if (clip_.isEmpty())
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("testsrc2=size=%1x%2:rate=%3").arg(width).arg(height).arg(fps);
    else
        args << QStringLiteral("-i") << clip_;
    args << QStringLiteral("-t") << QString::number(loopSeconds) << QStringLiteral("-an") << QStringLiteral("-vf")
         << QStringLiteral("scale=%1:%2,fps=%3").arg(width).arg(height).arg(fps) << QStringLiteral("-f")
         << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt") << QStringLiteral("rgb0") << QStringLiteral("pipe:1");
    connect(ffmpeg, &QProcess::errorOccurred, this, [this, ffmpeg, promise](QProcess::ProcessError error) mutable {
        // A crash is also followed by finished(), which settles the promise there; a failed start
        // is not, so it must be settled here.
        if (error != QProcess::FailedToStart) return;
        ffmpeg->deleteLater();
        opening_.reset();
        fail(promise, tr("テスト用カメラを開けません: %1").arg(ffmpeg->errorString()));
    });
    connect(ffmpeg, &QProcess::finished, this, [this, ffmpeg, promise](int code, QProcess::ExitStatus status) mutable {
        ffmpeg->deleteLater();
        const QByteArray out = ffmpeg->readAllStandardOutput();
        // close() does not stop a running decoder, so its output can arrive afterwards; without
        // this check it would reopen a closed controller and restart the tick.
        if (closed_) return fail(promise, tr("カメラを閉じました"));
        if (status != QProcess::NormalExit || code != 0 || out.size() < frameBytes) {
            // Forgetting the failed future lets the next initialize() try again instead of
            // returning the same error.
            opening_.reset();
            return fail(
                promise,
                tr("テスト用カメラを開けません: %1").arg(QString::fromLocal8Bit(ffmpeg->readAllStandardError()).trimmed()));
        }
        // Only whole pictures are taken: 500000 bytes would give two, and the last 39200 are
        // dropped. The size check above ensures at least one, so the modulo in onTick() has a
        // divisor.
        for (qsizetype at = 0; at + frameBytes <= out.size(); at += frameBytes) {
            raw_.append(out.mid(at, frameBytes));
            frames_.append(toVideoFrame(raw_.last()));
        }
        initialized_ = true;
        launchStandby();
        tick_.start();
        onTick();
        finish(promise);
        emit initializedChanged();
    });
    auto future = promise->future();
    ffmpeg->start(QStringLiteral("ffmpeg"), args);
    return future;
}

void TestCaptureController::onTick() {
    if (frames_.isEmpty()) return;
    deliverFrame(frames_.at(shown_ % frames_.size()));
    ++shown_;
    if (encoder_ && !stopping_) feedRecording();
}

void TestCaptureController::feedRecording() {
    if (!encoder_ || encoder_->state() != QProcess::Running || raw_.isEmpty()) return;
    // The number of frames the take should hold by now. At 0 ms it is 1, at 1000 ms 16; with 10
    // written by then, the loop adds frames 10 to 15 in one go, so a late tick is made up for.
    const qint64 due = recordClock_.elapsed() * fps / 1000 + 1;
    for (; framesWritten_ < due; ++framesWritten_)
        encoder_->write(raw_.at(framesWritten_ % raw_.size()));
}

void TestCaptureController::launchStandby() {
    if (standby_ || closed_) return;
    // ffmpeg takes a while to start; it waits for the first frame on its input.
    standbyPath_ = newCaptureFilePath();
    if (standbyPath_.isEmpty()) return; // no private folder: the take cannot begin
    standby_ = new QProcess(this);
    standby_->start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"),
                                               QStringLiteral("-loglevel"),
                                               QStringLiteral("error"),
                                               QStringLiteral("-f"),
                                               QStringLiteral("rawvideo"),
                                               QStringLiteral("-pix_fmt"),
                                               QStringLiteral("rgb0"),
                                               QStringLiteral("-video_size"),
                                               QStringLiteral("%1x%2").arg(width).arg(height),
                                               QStringLiteral("-framerate"),
                                               QString::number(fps),
                                               QStringLiteral("-i"),
                                               QStringLiteral("pipe:0"),
                                               QStringLiteral("-an"),
                                               QStringLiteral("-c:v"),
                                               QStringLiteral("libx264"),
                                               QStringLiteral("-preset"),
                                               QStringLiteral("ultrafast"),
                                               QStringLiteral("-tune"),
                                               QStringLiteral("zerolatency"),
                                               QStringLiteral("-pix_fmt"),
                                               QStringLiteral("yuv420p"),
                                               QStringLiteral("-movflags"),
                                               QStringLiteral("+faststart"),
                                               QStringLiteral("-y"),
                                               standbyPath_});
}

void TestCaptureController::dropStandby() {
    if (!standby_) return;
    QProcess* p = std::exchange(standby_, nullptr);
    p->kill();
    p->waitForFinished(2000);
    delete p;
    QFile::remove(standbyPath_);
}

QFuture<void> TestCaptureController::startVideoRecording() {
    if (!initialized_ || closed_) return failedFuture(tr("カメラが開いていません"));
    if (encoder_) return failedFuture(tr("録画中です"));
    launchStandby();
    if (!standby_) return failedFuture(tr("録画フォルダを作れません: %1").arg(captureFolder()));
    encoder_ = std::exchange(standby_, nullptr);
    outputPath_ = standbyPath_;
    framesWritten_ = 0;
    stopping_ = false;
    QProcess* encoder = encoder_;
    // An encoder that ends while the take runs (not asked to stop) is a
    // camera that failed: what it wrote is handed on.
    connect(encoder, &QProcess::finished, this, [this, encoder] {
        if (encoder_ != encoder || stopping_) return;
        encoder_ = nullptr;
        encoder->deleteLater();
        const QString written = QFile::exists(outputPath_) ? outputPath_ : QString();
        emit recordingFailed(tr("カメラの録画が止まりました"), written);
    });
    auto begin = [this] {
        // The clock starts once ffmpeg runs, so its start-up time is not made up with frames, and
        // the first frame is written at once.
        recordClock_.start();
        feedRecording();
    };
    if (encoder->state() == QProcess::Running) {
        begin();
        return QtFuture::makeReadyFuture();
    }
    auto promise = startedPromise<void>();
    connect(encoder, &QProcess::started, this, [begin, promise]() mutable {
        begin();
        finish(promise);
    });
    connect(encoder, &QProcess::errorOccurred, this, [this, encoder, promise](QProcess::ProcessError error) mutable {
        if (error != QProcess::FailedToStart) return;
        fail(promise, tr("録画を始められません: %1").arg(encoder->errorString()));
        if (encoder_ == encoder) encoder_ = nullptr;
        encoder->deleteLater();
    });
    // A standby that failed or ended earlier has already sent its signals, so the handlers above
    // would wait for nothing. Clearing encoder_ lets the next call start a fresh process.
    if (encoder->state() == QProcess::NotRunning) {
        fail(promise, tr("録画を始められません: %1").arg(encoder->errorString()));
        encoder_ = nullptr;
        encoder->deleteLater();
    }
    return promise->future();
}

QFuture<QString> TestCaptureController::stopVideoRecording() {
    if (!encoder_ || encoder_->state() != QProcess::Running) return failedFuture<QString>(tr("録画していません"));
    if (stopping_) return failedFuture<QString>(tr("録画を止めています"));
    feedRecording(); // the frames up to this moment
    // Set after the last feed: from here on onTick() writes no more frames, and the handler
    // connected at the start of the take no longer reports a failure.
    stopping_ = true;
    auto promise = startedPromise<QString>();
    QProcess* encoder = encoder_;
    auto* limit = new QTimer(encoder);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, [this, encoder, promise]() mutable {
        fail(promise, tr("録画を保存できません: ffmpeg が終わりません"));
        encoder->kill();
    });
    connect(encoder, &QProcess::finished, this, [this, encoder, promise](int code, QProcess::ExitStatus status) mutable {
        if (encoder_ == encoder) encoder_ = nullptr;
        stopping_ = false;
        encoder->deleteLater();
        // This changes standbyPath_ only, so outputPath_ below still names the take just ended.
        launchStandby(); // for the next take
        if (status == QProcess::NormalExit && code == 0 && QFile::exists(outputPath_))
            finish(promise, outputPath_);
        else
            fail(promise, tr("録画を保存できません: %1").arg(QString::fromLocal8Bit(encoder->readAllStandardError()).trimmed()));
    });
    limit->start(encoderFinishMs);
    // End of input makes ffmpeg complete the MP4 file and exit; QProcess sends the frames still
    // buffered before it closes the channel.
    encoder->closeWriteChannel();
    return promise->future();
}

void TestCaptureController::dropRecording() {
    if (!encoder_) return;
    QProcess* encoder = encoder_;
    encoder_ = nullptr;
    // Disconnecting before the kill keeps the finished handlers from reporting a broken camera or
    // handing on the file removed below.
    encoder->disconnect(this);
    encoder->kill();
    encoder->waitForFinished(2000);
    delete encoder;
    QFile::remove(outputPath_);
}

QFuture<void> TestCaptureController::close() {
    // Set first, so a decoder that ends later is turned away and no new standby starts.
    closed_ = true;
    tick_.stop();
    dropRecording();
    dropStandby();
    if (initialized_) {
        initialized_ = false;
        emit initializedChanged();
    }
    return QtFuture::makeReadyFuture();
}

} // namespace tavlo::camera

// A camera take in the program's own window under Xvfb, with the test
// camera: the probe program (camera_program_probe) opens the player page on
// a generated lesson, counts down, records and stores the take; the test
// reads what it wrote (the take file through ffprobe, the row) and closes the
// window through the window manager, also while a take is recording.

#include "probe_program.h"
#include "test_media.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace probetest;

namespace {
// The program's first lines come once it has started, opened the lesson and
// the camera: on a loaded machine that alone can take most of a minute.
constexpr int startedMs = 120000;
} // namespace

class TestCameraWindow : public QObject {
    Q_OBJECT
    QTemporaryDir media_;
    QString clip_;

private slots:
    void initTestCase() {
        clip_ = media_.filePath(QStringLiteral("lesson.mp4"));
        QString error;
        QVERIFY2(tavlo::testmedia::makeClip(clip_, {.seconds = 20, .fastPreset = true}, &error), qPrintable(error));
    }

    void countdownTakeAndPauseStoreTheTake() {
        Program p;
        QVERIFY(p.seed(clip_));
        p.start(QStringLiteral("take"));
        const auto countdown = p.line(QStringLiteral("COUNTDOWN"), startedMs);
        QVERIFY2(countdown, qPrintable(p.lines.join('\n')));
        QCOMPARE(*countdown, QStringLiteral("5,4,3,2,1"));
        const auto start = p.line(QStringLiteral("START"), 5000);
        QVERIFY(start);
        const auto stored = p.line(QStringLiteral("STORED"), 20000);
        QVERIFY2(stored, qPrintable(p.lines.join('\n')));
        QVERIFY(!p.line(QStringLiteral("ERROR"), 0));

        // One take file, rec_<13 digits>.mp4, of H.264 lasting the take.
        const QStringList files = p.takeFiles();
        QCOMPARE(files.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^rec_\\d{13}\\.mp4$")).match(files.first()).hasMatch(),
                 qPrintable(files.first()));
        QCOMPARE(*stored, p.recordings() + QLatin1Char('/') + files.first());
        const Probe media = probe(*stored);
        QCOMPARE(media.codec, QStringLiteral("h264"));
        QVERIFY2(media.seconds > 2.6 && media.seconds < 3.8, qPrintable(QString::number(media.seconds)));

        // Its row: this video, from where the lesson stood, for the take's length.
        const auto resumed = p.line(QStringLiteral("RESUMED"), 10000);
        QVERIFY(resumed);
        const QList<Row> rows = p.rows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().videoId, p.videoId);
        QCOMPARE(rows.first().path, *stored);
        // The lesson stood still there (a late position report may move it by a frame or two).
        QVERIFY2(qAbs(rows.first().startMs - start->toLongLong()) < 200, qPrintable(*start));
        QVERIFY2(qAbs(rows.first().durationMs / 1000.0 - media.seconds) < 0.4,
                 qPrintable(QStringLiteral("%1 ms, file %2 s").arg(rows.first().durationMs).arg(media.seconds)));
        // The lesson plays again from the take's start.
        QVERIFY2(qAbs(resumed->toLongLong() - rows.first().startMs) < 1500, qPrintable(*resumed));

        p.closeWindow();
        QVERIFY(p.process.waitForFinished(10000));
        QCOMPARE(p.process.exitCode(), 0);
    }

    // After a take, the camera panel shows its strip; a tap plays the take
    // in the box, mirrored, and the take's thumbnail lies beside it.
    void aTapOnTheStripPlaysTheTake() {
        Program p;
        QVERIFY(p.seed(clip_));
        QVERIFY(p.setSettings({{QStringLiteral("recording_countdown_seconds"), QStringLiteral("0")},
                               {QStringLiteral("recording_pip_layout"), QStringLiteral("overlay")}}));
        p.start(QStringLiteral("pip"));
        const auto stored = p.line(QStringLiteral("STORED"), startedMs);
        QVERIFY2(stored, qPrintable(p.lines.join('\n')));
        const auto pip = p.line(QStringLiteral("PIP"), 40000);
        QVERIFY2(pip, qPrintable(p.lines.join('\n')));
        const QStringList f = pip->split(QLatin1Char(' '));
        QCOMPARE(f.value(0), QStringLiteral("playback"));
        QCOMPARE(f.value(1), QStringLiteral("1"));           // the take plays
        QCOMPARE(f.value(2), QStringLiteral("1"));           // mirrored
        QVERIFY2(f.value(3).toInt() >= 3, qPrintable(*pip)); // and moves on
        const auto thumb = p.line(QStringLiteral("THUMB"), 30000);
        QVERIFY2(thumb, qPrintable(p.lines.join('\n')));
        QCOMPARE(*thumb, *stored + QStringLiteral(".jpg"));
        QVERIFY(p.takeFiles().contains(QFileInfo(*thumb).fileName()));
        QImage image;
        QVERIFY(image.load(*thumb, "JPG"));
        QVERIFY(!image.isNull());
        // The box over the video's corner, then in the left half after the toggle.
        const auto boxes = p.line(QStringLiteral("BOXES"), 20000);
        QVERIFY2(boxes, qPrintable(p.lines.join('\n')));
        const QStringList overlay = boxes->split(QLatin1Char(' ')).value(0).split(QLatin1Char(','));
        const QStringList side = boxes->split(QLatin1Char(' ')).value(1).split(QLatin1Char(','));
        QCOMPARE(overlay.value(0), QStringLiteral("8"));
        QVERIFY2(overlay.value(1).toDouble() >= 8, qPrintable(*boxes));
        QVERIFY2(side.value(2).toDouble() > overlay.value(2).toDouble(), qPrintable(*boxes));
        // Over the video, the box leaves the top bar (in its row or floating) free.
        const auto top = p.line(QStringLiteral("OVERLAYTOP"), 5000);
        QVERIFY2(top && top->split(QLatin1Char(' ')).size() == 2, qPrintable(p.lines.join('\n')));
        auto rect = [](const QString& text) {
            const QStringList v = text.split(QLatin1Char(','));
            return QRectF(v.value(0).toDouble(), v.value(1).toDouble(), v.value(2).toDouble(), v.value(3).toDouble());
        };
        const QRectF box = rect(top->split(QLatin1Char(' ')).at(0));
        const QRectF bar = rect(top->split(QLatin1Char(' ')).at(1));
        QVERIFY2(!box.intersects(bar) && box.top() >= bar.bottom(), qPrintable(*top));
        // The delete question: "やめる" and dismissing keep the take, "けす"
        // deletes its row, file and thumbnail.
        const auto dialog = p.line(QStringLiteral("DIALOG"), 20000);
        QVERIFY2(dialog, qPrintable(p.lines.join('\n')));
        QVERIFY2(dialog->startsWith(QStringLiteral("いま見ている区間の録画クリップ（")) &&
                     dialog->endsWith(QStringLiteral("秒）を削除します。")),
                 qPrintable(*dialog));
        const auto deleted = p.line(QStringLiteral("DELETE"), 20000);
        QVERIFY2(deleted, qPrintable(p.lines.join('\n')));
        QCOMPARE(*deleted, QStringLiteral("kept kept gone nothumb"));
        QVERIFY(p.takeFiles().isEmpty());
        QVERIFY(!p.line(QStringLiteral("ERROR"), 0));
        {
            AppDatabase db(p.data.filePath(QStringLiteral("tavlo/stelvan.sqlite")));
            QCOMPARE(tavlo::db::await(db.run(
                         [](SqlConnection& c) { return c.query(QStringLiteral("SELECT id FROM recording_chunks")).rowCount(); })),
                     0);
            QCOMPARE(tavlo::db::await(db.getSetting(QStringLiteral("recording_pip_layout"))),
                     std::optional<QString>(QStringLiteral("sideBySide")));
            QVERIFY(db.close());
        }
        p.closeWindow();
        QVERIFY(p.process.waitForFinished(10000));
    }

    // Leaving the player page ends the running take: it is stored under its
    // video for the span recorded until the page went, and nothing records
    // with no page on screen. While it records, the capture is written in
    // a folder only the user may enter, inside the data folder.
    void leavingThePageDuringATakeStoresIt() {
        Program p;
        QVERIFY(p.seed(clip_));
        QVERIFY(p.setSettings({{QStringLiteral("recording_countdown_seconds"), QStringLiteral("0")}}));
        p.start(QStringLiteral("leave"));
        const auto start = p.line(QStringLiteral("START"), startedMs);
        QVERIFY2(start, qPrintable(p.lines.join('\n')));
        QVERIFY2(p.line(QStringLiteral("RECORDING"), 20000), qPrintable(p.lines.join('\n')));
        const QFileInfo captures(p.captures());
        QVERIFY(captures.isDir());
        // Nobody but the user: no rights for the group or others.
        QCOMPARE(captures.permissions() & QFileDevice::Permissions(0x0077), QFileDevice::Permissions());
        QVERIFY(captures.permissions().testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(p.captures()).entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty(), 10000);
        const auto left = p.line(QStringLiteral("LEFT"), 20000);
        QVERIFY2(left, qPrintable(p.lines.join('\n')));
        const auto span = p.line(QStringLiteral("SPAN"), 20000);
        QVERIFY2(span, qPrintable(p.lines.join('\n')));
        const auto stored = p.line(QStringLiteral("STORED"), 20000);
        QVERIFY2(stored, qPrintable(p.lines.join('\n')));
        QCOMPARE(p.line(QStringLiteral("RECORDING_AFTER"), 5000), std::optional<QString>(QStringLiteral("0")));
        QVERIFY(!p.line(QStringLiteral("ERROR"), 0));
        const QList<Row> rows = p.rows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().videoId, p.videoId);
        QCOMPARE(rows.first().path, *stored);
        QVERIFY2(qAbs(rows.first().startMs - start->toLongLong()) < 200, qPrintable(*start));
        // The span until another page was asked for (the page stays on
        // screen until the next one stands), not until this one went.
        QVERIFY2(rows.first().durationMs >= 1500 && rows.first().durationMs <= left->toLongLong() + 300,
                 qPrintable(QStringLiteral("%1 ms, left after %2 ms, stored after %3 ms more")
                                .arg(rows.first().durationMs)
                                .arg(*left)
                                .arg(*span)));
        QCOMPARE(probe(*stored).codec, QStringLiteral("h264"));
        p.closeWindow();
        QVERIFY(p.process.waitForFinished(15000));
        QCOMPARE(p.process.exitCode(), 0);
        QCOMPARE(p.rows().size(), 1);
    }

    // Leaving the page during the countdown cancels it: the next page plays
    // on, longer than the countdown would have run, and nothing records.
    void leavingThePageDuringACountdownCancelsIt() {
        Program p;
        QVERIFY(p.seed(clip_));
        QVERIFY(p.setSettings({{QStringLiteral("recording_countdown_seconds"), QStringLiteral("3")}}));
        p.start(QStringLiteral("leavecountdown"));
        QVERIFY2(p.line(QStringLiteral("COUNTING"), startedMs), qPrintable(p.lines.join('\n')));
        QCOMPARE(p.line(QStringLiteral("LEFT"), 5000), std::optional<QString>(QStringLiteral("none")));
        const auto next = p.line(QStringLiteral("NEXTPAGE"), 40000);
        QVERIFY2(next, qPrintable(p.lines.join('\n')));
        QCOMPARE(*next, QStringLiteral("0 0"));
        QVERIFY(!p.line(QStringLiteral("RECORDING"), 0));
        QVERIFY(p.takeFiles().isEmpty());
        p.closeWindow();
        QVERIFY(p.process.waitForFinished(15000));
        QCOMPARE(p.rows().size(), 0);
    }

    // A run killed during a take: at the next start the take is found in
    // the capture folder and stored under its video, from where it began.
    void aTakeCutByAKillIsStoredAtTheNextStart() {
        Program p;
        QVERIFY(p.seed(clip_));
        QVERIFY(p.setSettings({{QStringLiteral("recording_countdown_seconds"), QStringLiteral("0")}}));
        p.start(QStringLiteral("close"));
        const auto start = p.line(QStringLiteral("START"), startedMs);
        QVERIFY2(start, qPrintable(p.lines.join('\n')));
        QVERIFY2(p.line(QStringLiteral("RECORDING"), 20000), qPrintable(p.lines.join('\n')));
        // Some of the take written, then the program is killed.
        const QDir captures(p.captures());
        QTRY_VERIFY_WITH_TIMEOUT(!captures.entryList({QStringLiteral("*.take")}, QDir::Files).isEmpty(), 10000);
        const QString note = captures.filePath(captures.entryList({QStringLiteral("*.take")}, QDir::Files).first());
        const QString capture = note.chopped(5);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(capture).size() > 20000, 20000);
        p.process.kill();
        QVERIFY(p.process.waitForFinished(10000));
        QCOMPARE(p.process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(p.rows().size(), 0);
        // The encoder the program left finishes its file once its input ends
        // (late on a loaded machine).
        qint64 lastSize = -1;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const qint64 size = QFileInfo(capture).size();
                const bool settled = size == lastSize && probe(capture).seconds > 0.5;
                lastSize = size;
                return settled;
            }(),
            startedMs);
        p.lines.clear();
        p.start(QStringLiteral("idle"));
        const auto takes = p.line(QStringLiteral("TAKES"), startedMs);
        QVERIFY2(takes, qPrintable(p.lines.join('\n')));
        QCOMPARE(*takes, QStringLiteral("1"));
        const QList<Row> rows = p.rows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().videoId, p.videoId);
        QVERIFY2(qAbs(rows.first().startMs - start->toLongLong()) < 200, qPrintable(*start));
        QVERIFY2(rows.first().durationMs >= 500, qPrintable(QString::number(rows.first().durationMs)));
        QCOMPARE(QFileInfo(rows.first().path).absolutePath(), QFileInfo(p.recordings()).absoluteFilePath());
        QCOMPARE(probe(rows.first().path).codec, QStringLiteral("h264"));
        // Nothing of it is left in the capture folder.
        QVERIFY(!QFile::exists(capture));
        QVERIFY(!QFile::exists(note));
        p.closeWindow();
        QVERIFY(p.process.waitForFinished(15000));
        QCOMPARE(p.rows().size(), 1);
    }

    void closingDuringATakeSavesItFirst() {
        Program p;
        QVERIFY(p.seed(clip_));
        QVERIFY(p.setSettings({{QStringLiteral("recording_countdown_seconds"), QStringLiteral("0")}}));
        p.start(QStringLiteral("close"));
        QVERIFY2(p.line(QStringLiteral("RECORDING"), startedMs), qPrintable(p.lines.join('\n')));
        QTest::qWait(1500);
        QElapsedTimer closing;
        closing.start();
        p.closeWindow();
        QVERIFY(p.process.waitForFinished(15000));
        const qint64 took = closing.elapsed();
        QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.process.exitCode(), 0);
        // Bounded by the close's own waits (5 s for the take, 0.6 s to leave
        // the player), with room for a loaded machine; a close that hung on
        // the recorder would take the whole 15 s.
        QVERIFY2(took < 9000, qPrintable(QString::number(took)));

        // The overlay covered the window while the take was saved.
        const auto overlay = p.line(QStringLiteral("OVERLAY"), 0);
        QVERIFY2(overlay, qPrintable(p.lines.join('\n')));
        const QStringList rgb = overlay->split(QLatin1Char(' '));
        QCOMPARE(rgb.size(), 3);
        for (const QString& c : rgb)
            QVERIFY2(c.toInt() < 60, qPrintable(p.lines.join(QLatin1Char('\n'))));

        // The take is kept.
        const QStringList files = p.takeFiles();
        QCOMPARE(files.size(), 1);
        const QList<Row> rows = p.rows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().path, p.recordings() + QLatin1Char('/') + files.first());
        QVERIFY(rows.first().durationMs >= 1500);
        QCOMPARE(probe(rows.first().path).codec, QStringLiteral("h264"));
    }
};

QTEST_GUILESS_MAIN(TestCameraWindow)
#include "tst_camera_window.moc"

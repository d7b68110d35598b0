// A camera take in the program's own window under Xvfb, with the test
// camera: the probe program (camera_program_probe) opens the player page on
// a generated lesson, counts down, records and stores the take; the test
// reads what it wrote (the take file through ffprobe, the row) and closes the
// window through the window manager, also while a take is recording.

#include "core/db/app_database.h"
#include "test_media.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using tavlo::db::AppDatabase;
using tavlo::db::SqlConnection;

namespace {

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

struct Probe {
    QString codec;
    double seconds = 0;
};

Probe probe(const QString& path) {
    const QString out =
        run(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
             QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name:format=duration"), QStringLiteral("-of"),
             QStringLiteral("default=nw=1"), path});
    Probe p;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("codec_name="))) p.codec = line.mid(11);
        if (line.startsWith(QLatin1String("duration="))) p.seconds = line.mid(9).toDouble();
    }
    return p;
}

struct Row {
    qint64 videoId, startMs, durationMs;
    QString path;
};

/// The program with its own data folder, a lesson and a profile.
struct Program {
    QTemporaryDir data;
    QTemporaryDir runtime;
    QProcess process;
    QStringList lines;
    qint64 videoId = 0;
    qint64 profileId = 0;

    bool seed(const QString& clip) {
        AppDatabase db(data.filePath(QStringLiteral("tavlo/stelvan.sqlite")));
        const auto ids = tavlo::db::await(db.run([clip](SqlConnection& c) {
            auto v = tavlo::db::VideosCompanion::insert(QStringLiteral("レッスン"), QStringLiteral("local"));
            v.filePath = clip;
            const qint64 video = c.insert(v);
            const auto profile = c.selectOne<tavlo::db::Profile>(QStringLiteral("ORDER BY id"));
            return std::pair<qint64, qint64>(video, profile->id);
        }));
        videoId = ids.first;
        profileId = ids.second;
        return db.close();
    }
    void start(const QString& mode) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("TAVLO_TEST_CAMERA"), QStringLiteral("テストカメラ:front"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setReadChannel(QProcess::StandardOutput);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).trimmed();
        });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                         [this] { std::fputs(process.readAllStandardError().constData(), stderr); });
        process.start(QStringLiteral(TAVLO_CAMERA_PROBE), {mode, QString::number(videoId), QString::number(profileId)});
    }
    /// The value of the first line starting with `key`, waiting up to `ms`.
    std::optional<QString> line(const QString& key, int ms) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            for (const QString& l : std::as_const(lines))
                if (l == key || l.startsWith(key + QLatin1Char(' '))) return l.mid(key.size()).trimmed();
            if (t.elapsed() >= ms || process.state() == QProcess::NotRunning) return std::nullopt;
            QTest::qWait(20);
        }
    }
    void closeWindow() {
        const QString ids = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                            QStringLiteral("--name"), QStringLiteral("^Tavlo$")});
        const QString id = ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
        run(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), id});
    }
    QString recordings() const { return data.filePath(QStringLiteral("tavlo/recordings")); }
    QStringList takeFiles() const { return QDir(recordings()).entryList(QDir::Files, QDir::Name); }
    QList<Row> rows() {
        AppDatabase db(data.filePath(QStringLiteral("tavlo/stelvan.sqlite")));
        return tavlo::db::await(db.run([](SqlConnection& c) {
            const auto r = c.query(
                QStringLiteral("SELECT video_id, video_start_ms, duration_ms, file_path FROM recording_chunks ORDER BY id"));
            QList<Row> out;
            for (int i = 0; i < r.rowCount(); ++i)
                out.append({r.at(i, 0).toLongLong(), r.at(i, 1).toLongLong(), r.at(i, 2).toLongLong(), r.at(i, 3).toString()});
            return out;
        }));
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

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
        const auto countdown = p.line(QStringLiteral("COUNTDOWN"), 40000);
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
        {
            AppDatabase db(p.data.filePath(QStringLiteral("tavlo/stelvan.sqlite")));
            tavlo::db::await(db.setSetting(QStringLiteral("recording_countdown_seconds"), QStringLiteral("0")));
            tavlo::db::await(db.setSetting(QStringLiteral("recording_pip_layout"), QStringLiteral("overlay")));
            QVERIFY(db.close());
        }
        p.start(QStringLiteral("pip"));
        const auto stored = p.line(QStringLiteral("STORED"), 60000);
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
        QCOMPARE(overlay.value(1), QStringLiteral("8"));
        QVERIFY2(side.value(2).toDouble() > overlay.value(2).toDouble(), qPrintable(*boxes));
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

    void closingDuringATakeSavesItFirst() {
        Program p;
        QVERIFY(p.seed(clip_));
        {
            AppDatabase db(p.data.filePath(QStringLiteral("tavlo/stelvan.sqlite")));
            tavlo::db::await(db.setSetting(QStringLiteral("recording_countdown_seconds"), QStringLiteral("0")));
            QVERIFY(db.close());
        }
        p.start(QStringLiteral("close"));
        QVERIFY2(p.line(QStringLiteral("RECORDING"), 40000), qPrintable(p.lines.join('\n')));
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

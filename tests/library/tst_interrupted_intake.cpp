// An intake of 20 files killed at random points, 20 times: once the next
// start has run, every file in the media folder belongs to a video row, and
// every video is queued for its thumbnail (and, in some rounds, waited for).

#include "library_test_support.h"

#include "features/library/library_repository.h"

#include <QProcess>
#include <QRandomGenerator>

#include <clocale>

using namespace tavlo;
using namespace tavlo::test;

class TstInterruptedIntake : public QObject {
    Q_OBJECT

    QTemporaryDir sources;
    QStringList files;

private slots:
    void initTestCase() {
        std::setlocale(LC_NUMERIC, "C");
        const QByteArray clip = readFile(QStringLiteral(TAVLO_LIBRARY_TEST_DATA "/clip.mp4"));
        QVERIFY(!clip.isEmpty());
        // Twenty different files (each its own content hash) of one small clip.
        for (int i = 0; i < 20; ++i) {
            const QString path = sources.filePath(QStringLiteral("clip%1.mp4").arg(i));
            writeFile(path, clip + QByteArray(i + 1, 'x'));
            files << path;
        }
    }

    void killedIntakeLeavesNoStrayFile() {
        auto* random = QRandomGenerator::global();
        for (int round = 0; round < 20; ++round) {
            TestLibraryDb t;
            const qint64 playlist = t.addPlaylist(t.addProfile(), QStringLiteral("L"));
            QProcess probe;
            probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            probe.start(QStringLiteral(TAVLO_INTAKE_PROBE),
                        QStringList{t.dir.filePath(QStringLiteral("stelvan.sqlite")), t.supportDir(), QString::number(playlist)} +
                            files);
            QVERIFY(probe.waitForStarted());
            // Somewhere in the copies and the first thumbnails.
            const int killAfterMs = 50 + int(random->bounded(1200));
            if (!probe.waitForFinished(killAfterMs)) {
                probe.kill();
                QVERIFY(probe.waitForFinished(5000));
            }

            // The next start.
            ThumbnailLog log;
            RecordingPushService push(t.db.get());
            library::LibraryRepository repo(t.db.get(), &push, t.supportDir());
            await(repo.recoverAtStart());
            const QDir media(t.supportDir() + QStringLiteral("/media"));
            const QStringList left = media.entryList(QDir::Files | QDir::Hidden);
            const QList<db::Video> videos =
                t.run([](db::SqlConnection& c) { return c.select<db::Video>(QStringLiteral("ORDER BY id")); });
            QSet<QString> rowFiles;
            for (const db::Video& v : videos)
                rowFiles << QFileInfo(*v.filePath).fileName();
            for (const QString& name : left)
                QVERIFY2(rowFiles.contains(name),
                         qPrintable(
                             QStringLiteral("round %1 (kill after %2 ms): %3 has no row").arg(round).arg(killAfterMs).arg(name)));
            QCOMPARE(left.size(), videos.size()); // and every row has its file
            // Each video without a thumbnail file is queued.
            for (const db::Video& v : videos) {
                const bool hasPicture = v.thumbnailPath && QFileInfo::exists(*v.thumbnailPath);
                const bool queued = !log.matching(QStringLiteral("[Thumbnail] enqueue id=%1 ").arg(v.id)).isEmpty();
                QVERIFY2(hasPicture != queued, qPrintable(QStringLiteral("round %1: video %2").arg(round).arg(v.id)));
            }
            if (round % 10 == 0) {
                await(repo.thumbnailQueueTail());
                for (const db::Video& v : t.run([](db::SqlConnection& c) { return c.select<db::Video>(); }))
                    QVERIFY2(v.thumbnailPath && QFileInfo::exists(*v.thumbnailPath), qPrintable(v.title));
            }
        }
    }
};

QTEST_MAIN(TstInterruptedIntake)
#include "tst_interrupted_intake.moc"

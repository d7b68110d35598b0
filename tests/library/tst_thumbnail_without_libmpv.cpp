// A thumbnail job when libmpv cannot be loaded (LIBMPV_LIBRARY_PATH names a
// missing file): the job fails before any player exists, nothing is
// disposed, the failure is logged and the queue goes on.

#include "library_test_support.h"

#include "features/library/library_repository.h"

using namespace tavlo;
using namespace tavlo::test;

class TstThumbnailWithoutLibmpv : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("LIBMPV_LIBRARY_PATH", "/nonexistent/libmpv.so.2"); }

    void jobFailsWithoutPlayer() {
        TestLibraryDb t;
        RecordingPushService push(t.db.get());
        library::LibraryRepository repo(t.db.get(), &push, t.supportDir());
        ThumbnailLog log;
        const qint64 first = t.addVideo(QStringLiteral("a"), QStringLiteral("/x/a.mp4"));
        const qint64 second = t.addVideo(QStringLiteral("b"), QStringLiteral("/x/b.mp4"));
        repo._enqueueThumbnail(QStringLiteral("/x/a.mp4"), first);
        repo._enqueueThumbnail(QStringLiteral("/x/b.mp4"), second);
        await(repo.thumbnailQueueTail());

        const QStringList failed = log.matching(QStringLiteral("[Thumbnail] generation FAILED"));
        QCOMPARE(failed.size(), 2);
        QVERIFY2(failed[0].startsWith(QStringLiteral("[Thumbnail] generation FAILED id=%1: libmpv cannot be loaded").arg(first)),
                 qPrintable(failed[0]));
        QVERIFY(failed[1].startsWith(QStringLiteral("[Thumbnail] generation FAILED id=%1: ").arg(second)));
        QVERIFY(log.matching(QStringLiteral("[Thumbnail] player")).isEmpty());
        QCOMPARE(log.matching(QStringLiteral("[Thumbnail] thumbPath=")).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TstThumbnailWithoutLibmpv)
#include "tst_thumbnail_without_libmpv.moc"

// A drop onto a full disk: the data folder is a small tmpfs of its own. The
// file that does not fit is reported as "空き容量が足りません", its partial
// copy is gone, and the files added before and after it stay.
//
// Mounting needs root (or a user namespace of our own, into which the test
// runs itself again when a plain mount is refused).

#include "library_test_support.h"

#include "features/library/library_repository.h"
#include "features/library/widgets/drop_target_area_controller.h"

#include <QSignalSpy>

#include <sys/mount.h>
#include <unistd.h>

using namespace tavlo;
using namespace tavlo::test;

namespace {

bool mountTmpfs(const QString& dir, const char* size) {
    const QByteArray options = QByteArray("size=") + size;
    return ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, options.constData()) == 0;
}

} // namespace

class TstFullDisk : public QObject {
    Q_OBJECT

    QTemporaryDir mountPoint;
    QTemporaryDir sources;
    bool mounted = false;

private slots:
    void initTestCase() {
        mounted = mountTmpfs(mountPoint.path(), "3m");
        if (!mounted) QSKIP("a tmpfs cannot be mounted here (neither as root nor in a user namespace)");
    }
    void cleanupTestCase() {
        if (mounted) ::umount2(QFile::encodeName(mountPoint.path()).constData(), MNT_DETACH);
    }

    void dropOntoAFullDisk() {
        const QString support = mountPoint.path() + QStringLiteral("/tavlo");
        QVERIFY(QDir().mkpath(support));
        db::AppDatabase database(support + QStringLiteral("/stelvan.sqlite"));
        await(database.ensureOpen());
        RecordingPushService push(&database);
        library::LibraryRepository repo(&database, &push, support);
        const qint64 playlist = *await(database.getUncategorizedPlaylistId());

        const QString small = sources.filePath(QStringLiteral("small.mp3"));
        const QString big = sources.filePath(QStringLiteral("big.mp3"));
        const QString after = sources.filePath(QStringLiteral("after.mp3"));
        writeFile(small, QByteArray(200 * 1024, 's'));
        writeFile(big, QByteArray(8 * 1024 * 1024, 'b'));
        writeFile(after, QByteArray(100 * 1024, 'a'));

        library::DropTargetAreaController area;
        area.setRepository(&repo);
        area.setPlaylistId(playlist);
        QSignalSpy messages(&area, &library::DropTargetAreaController::snackbarRequested);
        await(area.dropPaths({small, big, after}));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).at(0).toString(),
                 QStringLiteral("2件 追加しました。空き容量が足りません（1件 追加できませんでした）"));

        // What stays: the two copies that fit, with their rows, and nothing else.
        QStringList left = QDir(support + QStringLiteral("/media")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QCOMPARE(left, (QStringList{QStringLiteral("after.mp3"), QStringLiteral("small.mp3")}));
        const auto titles = await(database.run([](db::SqlConnection& c) {
            QStringList out;
            for (const db::Video& v : c.select<db::Video>(QStringLiteral("ORDER BY id")))
                out << v.title;
            return out;
        }));
        QCOMPARE(titles, (QStringList{QStringLiteral("small"), QStringLiteral("after")}));
        database.close();
    }
};

int main(int argc, char** argv) {
    // Without the right to mount, run again inside a user namespace of our
    // own, where we may (once: the variable marks the second run).
    if (!qEnvironmentVariableIsSet("TAVLO_MOUNT_NAMESPACE")) {
        QTemporaryDir probe;
        const bool canMount = mountTmpfs(probe.path(), "64k");
        if (canMount) ::umount2(QFile::encodeName(probe.path()).constData(), MNT_DETACH);
        if (!canMount) {
            qputenv("TAVLO_MOUNT_NAMESPACE", "1");
            std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-rm")};
            for (int i = 0; i < argc; ++i)
                args.push_back(argv[i]);
            args.push_back(nullptr);
            ::execvp("unshare", args.data()); // on failure go on: the test skips
        }
    }
    QCoreApplication app(argc, argv);
    TstFullDisk test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_full_disk.moc"

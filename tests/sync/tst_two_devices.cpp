// Two fresh devices of one family, each with its own database and engine,
// against one stand-in service, through the engines' own tick order: the
// seed profile "みんな" and its "未分類" stay as a fresh database has them.

#include "sync_devices.h"

#include <QtTest>

using namespace tavlo;
using tavlo::testing::Device;
using tavlo::testing::SyncWorld;

class TestTwoDevices : public QObject {
    Q_OBJECT

    std::unique_ptr<SyncWorld> world_;
    int accounts_ = 0;

    QString newEmail() { return QStringLiteral("family%1@tavlo.test").arg(++accounts_); }

private slots:
    void initTestCase() {
        world_ = std::make_unique<SyncWorld>();
        QVERIFY(world_->start());
    }
    void cleanupTestCase() { world_.reset(); }

    void aPlaylistOfOneDeviceReachesTheCloud() {
        Device a(QStringLiteral("A"));
        QVERIFY(a.start());
        QVERIFY(a.registerAccount(newEmail()));
        const qint64 lesson = a.createPlaylist(QStringLiteral("発表会"));
        QVERIFY(lesson);
        QVERIFY(a.addFiles(lesson, {a.writeFile("turn.mp4", QByteArray(40000, 't')),
                                    a.writeFile("jump.mp4", QByteArray(50000, 'j'))}));
        QVERIFY(a.settlePushes());
        QVERIFY(a.tick());
        QCOMPARE(a.libraryLines(), QStringList({"みんな/未分類/", "みんな/発表会/turn", "みんな/発表会/jump"}));
        QCOMPARE(world_->cloudNames(a.userUid(), "profiles"), QStringList({"みんな"}));
        QCOMPARE(world_->cloudNames(a.userUid(), "playlists"), QStringList({"未分類", "発表会"}));
        QCOMPARE(world_->cloudLibrary(a.userUid()).value("playlistVideos").toObject().size(), 2);
    }

};

QTEST_GUILESS_MAIN(TestTwoDevices)
#include "tst_two_devices.moc"

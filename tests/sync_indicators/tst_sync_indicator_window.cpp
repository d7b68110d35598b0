// The sync indicator in the program's own window (Xvfb), signed in with the
// fake service: opening the library asks for a tick, a tap on the indicator
// starts one, and while the fake holds a slow download of the one video only
// in the cloud, the library's indicator shows the light-blue ring and "1/1";
// that video's row and its sync button open its status dialog instead of the
// player.

#include "app/app_plugins.h"
#include "app/app_process.h"
#include "app/app_services.h"

#include "core/db/app_database.h"
#include "core/theme/theme_setup.h"
#include "features/player/engine/mpv_engine.h"
#include "program_window.h"
#include "signed_in_service.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

using tavlo::db::await;

namespace {
// Software rendering under load is slow; every wait is for a condition.
constexpr int uiTimeoutMs = 30000;
} // namespace

class TestSyncIndicatorWindow : public QObject {
    Q_OBJECT

    tavlo::testing::SignedInService service_;
    tavlo::testing::ProgramWindow program_;

    QQuickItem* item(const QString& name, QQuickItem* root = nullptr) const { return program_.item(name, root); }
    void click(QQuickItem* target) {
        QVERIFY(target);
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(program_.window, Qt::LeftButton, {}, centre);
    }
    QString topPage() const { return program_.topPage(); }
    tavlo::sync::SyncEngine* engine() const { return program_.services->syncEngine(); }
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!engine()->isTicking(), uiTimeoutMs); }

private slots:
    void initTestCase();
    void cleanupTestCase() { program_.stop(); }
    void indicatorShowsASlowDownload();
};

void TestSyncIndicatorWindow::initTestCase() {
    QString error;
    QVERIFY2(tavlo::player::MpvEngine::loadLibrary(&error), qPrintable(error));
    tavlo::theme::applyApplicationTheme();
    {
        // The session is stored before the program starts, as a signed-in start finds it.
        tavlo::db::AppDatabase seeded;
        await(seeded.ensureOpen());
        const QString signInError = service_.start(&seeded);
        QVERIFY2(signInError.isEmpty(), qPrintable(signInError));
        seeded.close();
    }
    QVERIFY(service_.fake().setState(
        {{"snapshot", QJsonObject()}, {"snapshotLastModified", ""}, {"syncVersion", 1}, {"changes", QJsonArray()}}));
    QVERIFY(program_.start());
    QSignalSpy revealed(program_.services->root(), &tavlo::StelvanApp::revealed);
    program_.services->root()->start();
    QTRY_VERIFY_WITH_TIMEOUT(revealed.count() == 1, uiTimeoutMs);
    QVERIFY(QTest::qWaitForWindowExposed(program_.window));
}

void TestSyncIndicatorWindow::indicatorShowsASlowDownload() {
    auto& fake = service_.fake();
    QTRY_COMPARE_WITH_TIMEOUT(topPage(), QStringLiteral("ProfileSelectorPage"), uiTimeoutMs);
    // The cloud start's first tick has ended.
    QTRY_VERIFY_WITH_TIMEOUT(engine()->ticksRun() >= 1, uiTimeoutMs);
    waitIdle();

    // Opening the library asks for a tick.
    int before = engine()->ticksRun();
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("profileCard")) != nullptr, uiTimeoutMs);
    click(item(QStringLiteral("profileCard")));
    QTRY_COMPARE_WITH_TIMEOUT(topPage(), QStringLiteral("LibraryPage"), uiTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(engine()->ticksRun() > before, uiTimeoutMs);
    waitIdle();
    QQuickItem* indicator = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((indicator = item(QStringLiteral("syncIndicator"))) != nullptr, uiTimeoutMs);
    // Idle with nothing pending: the light-blue check mark, no ring.
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("syncIndicatorIcon"), indicator) != nullptr, uiTimeoutMs);
    QCOMPARE(item(QStringLiteral("syncIndicatorIcon"), indicator)->property("color").value<QColor>().rgba(), 0xFF4FC3F7u);

    // A video another device sent; its file comes from the fake a few bytes at a time.
    const QString userUid = program_.services->authRepository()->session()->userUid;
    QJsonObject libraries = fake.state().value(QStringLiteral("libraries")).toObject();
    QJsonObject library = libraries.value(userUid).toObject();
    QJsonArray cloudVideos = library.value(QStringLiteral("videos")).toArray();
    cloudVideos.append(
        QJsonObject{{"id", "cv-slow"}, {"title", "from the cloud"}, {"status", "ready"}, {"file", "videos/cv-slow"}});
    library.insert(QStringLiteral("videos"), cloudVideos);
    libraries.insert(userUid, library);
    QVERIFY(fake.setState({{"libraries", libraries}}));
    QVERIFY(fake.putBlob(QStringLiteral("videos/cv-slow"), QByteArray(4096, 'v')));
    QVERIFY(fake.addFault({{"method", "GET"},
                           {"path", "/storage/videos/cv-slow"},
                           {"bodySize", 4'000'000},
                           {"contentType", "video/mp4"},
                           {"dripBytes", 64},
                           {"dripIntervalMs", 200}}));
    const qint64 profile = *program_.services->activeProfile()->id();
    const qint64 videoId = await(program_.database->run([profile](tavlo::db::SqlConnection& c) {
        c.execute(QStringLiteral("INSERT INTO videos (title, kind, file_path, cloud_video_id, sync_state) "
                                 "VALUES ('from the cloud', 'local', NULL, 'cv-slow', 'synced')"));
        const qint64 id = c.lastInsertRowId();
        const qint64 list =
            c.query(QStringLiteral("SELECT id FROM playlists WHERE profile_id = ? AND is_uncategorized = 1"), {profile})
                .at(0, 0)
                .toLongLong();
        c.execute(QStringLiteral("INSERT INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (?, ?, 0)"), {list, id});
        c.mark(QStringLiteral("videos"), tavlo::db::ChangeKind::Insert);
        c.mark(QStringLiteral("playlist_videos"), tavlo::db::ChangeKind::Insert);
        return id;
    }));
    QVERIFY(videoId > 0);

    // A tap syncs now: the download starts and the indicator shows it.
    before = engine()->ticksRun();
    click(indicator);
    QTRY_VERIFY_WITH_TIMEOUT(engine()->ticksRun() > before, uiTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(engine()->activity().downloadTotal, 1, uiTimeoutMs);
    QQuickItem* ring = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((ring = item(QStringLiteral("syncIndicatorRing"), indicator)) != nullptr, uiTimeoutMs);
    QCOMPARE(ring->property("color").value<QColor>().rgba(), 0xFF0288D1u);
    QVERIFY(!item(QStringLiteral("syncIndicatorIcon"), indicator));
    QQuickItem* text = item(QStringLiteral("syncIndicatorText"), indicator);
    QVERIFY(text);
    QCOMPARE(text->property("text").toString(), QStringLiteral("1/1"));
    QCOMPARE(text->property("color").value<QColor>().rgba(), 0xFF0288D1u);
    QTRY_VERIFY_WITH_TIMEOUT(!fake.requestsTo(QStringLiteral("/api/videos/cv-slow/url")).isEmpty(), uiTimeoutMs);
    // Still downloading a moment later: the fake holds it.
    QTRY_VERIFY_WITH_TIMEOUT(engine()->activity().downloadIndex == 1 && engine()->isTicking(), uiTimeoutMs);

    // Its playlist: the compact indicator (no text) and the row; a tap on the
    // row opens the video's status dialog, not the player.
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("playlistTile")) != nullptr, uiTimeoutMs);
    click(item(QStringLiteral("playlistTile")));
    QTRY_COMPARE_WITH_TIMEOUT(topPage(), QStringLiteral("PlaylistDetailPage"), uiTimeoutMs);
    // The library page stays shown until the playlist page stands: the
    // indicator shown then is the playlist's compact one.
    QQuickItem* compact = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((compact = item(QStringLiteral("syncIndicator"))) != nullptr &&
                                 item(QStringLiteral("syncIndicatorRing"), compact) != nullptr &&
                                 !item(QStringLiteral("syncIndicatorText"), compact),
                             uiTimeoutMs);
    QQuickItem* button = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((button = item(QStringLiteral("videoSyncButton"))) != nullptr, uiTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(item(QStringLiteral("videoSyncShortTitle"), button)->property("text").toString(),
                              QStringLiteral("じゅんび中"), uiTimeoutMs);
    QQuickItem* row = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((row = item(QStringLiteral("readOnlyVideoRow"))) != nullptr ||
                                 (row = item(QStringLiteral("dragVideoRow"))) != nullptr,
                             uiTimeoutMs);
    // On the row's title, away from its buttons.
    click(item(QStringLiteral("videoRowTitle"), row));
    QQuickItem* heading = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((heading = item(QStringLiteral("syncStatusHeading"))) != nullptr, uiTimeoutMs);
    QCOMPARE(heading->property("text").toString(), QStringLiteral("この端末に取り込んでいます"));
    QVERIFY(item(QStringLiteral("syncStatusProgress")));
    QCOMPARE(topPage(), QStringLiteral("PlaylistDetailPage"));
    click(item(QStringLiteral("syncStatusCloseButton")));
    QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("syncStatusHeading")), uiTimeoutMs);

    // The row's sync button opens the same dialog.
    click(button);
    QTRY_VERIFY_WITH_TIMEOUT((heading = item(QStringLiteral("syncStatusHeading"))) != nullptr, uiTimeoutMs);
    QCOMPARE(heading->property("text").toString(), QStringLiteral("この端末に取り込んでいます"));
    click(item(QStringLiteral("syncStatusCloseButton")));
    QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("syncStatusHeading")), uiTimeoutMs);
    QVERIFY(fake.clearFaults());
}

int main(int argc, char** argv) {
    tavlo::prepareProcess();
    QGuiApplication app(argc, argv);
    tavlo::configureApplication();
    TestSyncIndicatorWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sync_indicator_window.moc"

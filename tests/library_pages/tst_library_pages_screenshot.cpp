// The library pages in a real window with the application's theme: the
// library home (unlocked), a playlist page with its side pane (unlocked) and
// the favourites page, each grabbed to a PNG below screenshots/ in the build
// folder, with a check that the pages drew their tiles and rows.

#include "page_properties.h"

#include "core/theme/theme_setup.h"
#include "core/widgets/ui_plugins.h"
#include "features/library/pages/library_page_controller.h"
#include "features/library/pages/playlist_detail_controller.h"

#include <QDir>
#include <QImage>
#include <QtQml/qqmlextensionplugin.h>

// Fills one Graph with a profile, playlists and videos, then loads three QML pages over it, each
// in its own scope so that one window is gone before the next opens. All data is written before
// the first load, so the counts expected on the later pages follow from the rows added at the top.
// A picture is taken only after a check has seen the tiles, rows or dialog field it should show.
// Flows started through a controller are cancelled or declined and then awaited, which leaves the
// data unchanged for the next picture.
Q_IMPORT_QML_PLUGIN(Tavlo_LibraryPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_ProfilesPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_SettingsPlugin)

using namespace pagestest;

namespace {

// The white band covers the top quarter (60 of 240 rows), so a turned or cropped thumbnail can be
// told from an upright one in the pictures.
QImage colouredThumb(QColor colour) {
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(colour);
    for (int x = 0; x < 320; ++x)
        for (int y = 0; y < 60; ++y)
            image.setPixel(x, y, qRgb(255, 255, 255));
    return image;
}

// Returns false when the grab is empty or the file can't be written; the callers turn that into a
// test failure with QVERIFY.
bool save(LoadedPage& p, const QString& name) {
    // Waiting runs the event loop, which lets transitions and late images finish; a grab at once
    // could catch a half-open dialog.
    QTest::qWait(300);
    const QImage shot = p.window.grabWindow();
    if (shot.isNull()) return false;
    // QImage::save does not create folders, so the path has to exist first; mkpath also succeeds
    // when it already does.
    QDir().mkpath(QStringLiteral(TAVLO_SCREENSHOT_DIR));
    const QString file = QStringLiteral(TAVLO_SCREENSHOT_DIR "/") + name;
    qInfo().noquote() << "[Screenshot]" << file;
    return shot.save(file);
}

} // namespace

class TestLibraryPagesScreenshot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { tavlo::theme::applyApplicationTheme(); }
    void pages();
};

void TestLibraryPagesScreenshot::pages() {
    Graph g;
    const qint64 profile = g.addProfile(QStringLiteral("はなこ"), 0xFFFF9FC3);
    // The id is kept because this playlist gets the videos and is opened on its own page further
    // down.
    const qint64 lessons = g.addPlaylist(profile, QStringLiteral("ジャズ基礎"), 0, 0xFF6BBFF0);
    g.addPlaylist(profile, QStringLiteral("発表会"), 1, 0xFFFFD93D);
    // Markup in a name shows in the picture whether the page draws names as plain text.
    g.addPlaylist(profile, QStringLiteral("<b>ストレッチ</b>"), 2, 0xFF8FD9A8);
    const QString thumbs = g.dir.filePath(QStringLiteral("thumbs"));
    QDir().mkpath(thumbs);
    QList<qint64> ids;
    const QList<std::pair<QString, QColor>> videos{
        {QStringLiteral("ステップ練習 1"), QColor("#3F51B5")},
        {QStringLiteral("ターンの基本（とても長いタイトルが二行で切れるかどうかを見るための動画）"), QColor("#009688")},
        {QStringLiteral("<i>YouTube</i> お手本"), QColor("#E91E63")}};
    // The index serves as thumbnail file name, list position and selector for the special cases
    // below.
    for (int i = 0; i < videos.size(); ++i) {
        Graph::VideoSpec spec{videos[i].first};
        spec.thumbnail = thumbs + QStringLiteral("/%1.jpg").arg(i);
        QVERIFY(colouredThumb(videos[i].second).save(*spec.thumbnail));
        if (i == 2) {
            spec.kind = QStringLiteral("youtube_embed");
            spec.filePath.reset();
        }
        // Videos 0 and 2 become favourites, which gives the 2 rows expected on the favourites
        // page.
        spec.favorite = i != 1;
        ids << g.addVideo(spec);
        g.addMember(lessons, ids.last(), i);
    }
    // A video with a cloud id but no file; it is the fourth member, so the playlist page must show
    // 4 rows.
    Graph::VideoSpec cloud{QStringLiteral("クラウドにだけある動画")};
    cloud.filePath.reset();
    cloud.cloudId = QStringLiteral("c-9");
    ids << g.addVideo(cloud);
    g.addMember(lessons, ids.last(), 3);
    // Turns the second video through its state row; an UPDATE adds no row, so this relies on
    // addVideo having made one.
    g.exec(QStringLiteral("UPDATE video_states SET rotation = 1 WHERE video_id = ?"), {ids[1]});
    g.setSetting(QStringLiteral("last_played_video_id"), QString::number(ids[0]));
    g.setSetting(QStringLiteral("last_played_playlist_id"), QString::number(lessons));
    g.active.setId(profile);
    g.setLocked(false);

    {
        LoadedPage p;
        QVERIFY(p.load(QStringLiteral("LibraryPage.qml"), libraryPageProperties(g), {1280, 800}));
        // Three playlists were added above, so the page is expected to show one tile more than
        // this test creates.
        QTRY_COMPARE(p.items(QStringLiteral("playlistTile")).size(), 4);
        QTRY_VERIFY(p.item(QStringLiteral("resumeBanner"))->isVisible());
        QVERIFY(save(p, QStringLiteral("library_home.png")));

        auto* controller = qvariant_cast<tavlo::library::LibraryPageController*>(p.page->property("controller"));
        // The flow stays pending while its dialog is open, so the future is kept and awaited after
        // cancel().
        auto create = controller->requestCreatePlaylist();
        QTRY_VERIFY(!p.visibleItems(QStringLiteral("playlistNameField")).isEmpty());
        QVERIFY(save(p, QStringLiteral("library_create_dialog.png")));
        controller->createDialog()->cancel();
        await(create);
        QTRY_VERIFY(p.visibleItems(QStringLiteral("playlistNameField")).isEmpty()); // closing transition over

        p.click(p.item(QStringLiteral("profileChip")));
        QTRY_COMPARE(p.visibleItems(QStringLiteral("profileEntry")).size(), 1);
        QVERIFY(save(p, QStringLiteral("library_profile_dialog.png")));
    }
    {
        LoadedPage p;
        QVERIFY(p.load(QStringLiteral("PlaylistDetailPage.qml"), playlistPageProperties(g, lessons), {1280, 800}));
        auto* controller = qvariant_cast<tavlo::library::PlaylistDetailController*>(p.page->property("controller"));
        controller->toggleSidePane();
        QTRY_COMPARE(p.visibleItems(QStringLiteral("dragVideoRow")).size(), 4);
        // One row for each playlist added above, the open one included.
        QTRY_COMPARE(p.visibleItems(QStringLiteral("sideOtherRow")).size(), 3);
        QVERIFY(save(p, QStringLiteral("playlist_page.png")));

        auto remove = controller->requestRemove(ids[0]);
        QTRY_VERIFY(!p.visibleItems(QStringLiteral("deleteConfirm")).isEmpty());
        QVERIFY(save(p, QStringLiteral("playlist_delete_dialog.png")));
        // Declining keeps the first video, which the favourites page still needs for its count of
        // 2.
        controller->deleteDialog()->answer(false);
        await(remove);
        auto rename = controller->requestRename(ids[1]);
        QTRY_VERIFY(!p.visibleItems(QStringLiteral("renameField")).isEmpty());
        QVERIFY(save(p, QStringLiteral("playlist_rename_dialog.png")));
        controller->renameDialog()->cancel();
        await(rename);
    }
    {
        LoadedPage p;
        QVERIFY(p.load(QStringLiteral("FavoritesPage.qml"), favoritesPageProperties(g), {1280, 800}));
        QTRY_COMPARE(p.visibleItems(QStringLiteral("favoriteVideoRow")).size(), 2);
        QVERIFY(save(p, QStringLiteral("favorites_page.png")));
    }
}

QTEST_MAIN(TestLibraryPagesScreenshot)
#include "tst_library_pages_screenshot.moc"

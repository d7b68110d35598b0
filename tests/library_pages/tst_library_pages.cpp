// The library pages loaded from their QML module with the real repository
// and models: what they show, what the edit lock hides, and where taps lead.

#include "page_properties.h"

#include "features/library/pages/playlist_detail_controller.h"
#include "features/library/widgets/drop_target_area_controller.h"

#include "core/widgets/ui_plugins.h"

#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tavlo_LibraryPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_ProfilesPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_SettingsPlugin)

using namespace pagestest;

class TestLibraryPages : public QObject {
    Q_OBJECT
private slots:
    void libraryShowsTheProfilesPlaylists();
    void playlistRowOpensThePlayer();
    void libraryLockRules_data();
    void libraryLockRules();
    void playlistLockRules_data();
    void playlistLockRules();
    void outsideTextsShowAsPlainText();
    void longNamesLeaveTheButtonsInPlace();
    void droppedFilesGoThroughTheArea();
    void favoritesPageContents();
    void profileSwitchThroughTheDialog();
    void renameAndDeleteDialogs();
    void draggingRowsReordersAndMoves();
    void dragKeepsTheListInPlace();
    void draggingTiles();
    void placesForTheOtherSides();
    void pagesAnnounceTheirOpeningToTheirCreator_data();
    void pagesAnnounceTheirOpeningToTheirCreator();
    void fileDialogFromTheAddMenu();
};

void TestLibraryPages::libraryShowsTheProfilesPlaylists() {
    Graph g;
    const qint64 profile = g.addProfile();
    const qint64 other = g.addProfile(QStringLiteral("Other"));
    const qint64 b = g.addPlaylist(profile, QStringLiteral("B"), 1);
    const qint64 a = g.addPlaylist(profile, QStringLiteral("A"), 0);
    g.addPlaylist(other, QStringLiteral("not mine"));
    g.active.setId(profile);

    LoadedPage p;
    QVERIFY(p.load(QStringLiteral("LibraryPage.qml"), libraryPageProperties(g)));
    const QString uncategorizedKey = QStringLiteral("header-1");
    QTRY_VERIFY(p.item(QStringLiteral("pl-%1").arg(b)));
    QVERIFY(p.item(QStringLiteral("header-0")));
    QVERIFY(p.item(uncategorizedKey));
    QVERIFY(p.item(QStringLiteral("pl-%1").arg(a)));
    QCOMPARE(p.items(QStringLiteral("tileName")).size(), 2); // one per ordinary playlist tile
    auto* grid = p.item(QStringLiteral("playlistGrid"));
    QVERIFY(grid);
    QCOMPARE(grid->property("count").toInt(), 4); // favourites, uncategorized, A, B
    // The uncategorized tile reads "未分類" whatever its stored name.
    QQuickItem* uncategorizedTile = p.item(uncategorizedKey);
    bool labelled = false;
    for (QQuickItem* l : p.visibleItems(QStringLiteral("tileUncategorizedName")))
        labelled = labelled || uncategorizedTile->isAncestorOf(l);
    QVERIFY(labelled);

    // Tiles lead to their pages.
    g.router.go(QStringLiteral("/library"));
    p.click(p.item(QStringLiteral("pl-%1").arg(a)));
    QCOMPARE(g.router.location(), QStringLiteral("/library/%1").arg(a));
    p.click(p.item(QStringLiteral("header-0")));
    QCOMPARE(g.router.location(), QStringLiteral("/library/favorites"));
    QCOMPARE(p.item(QStringLiteral("favoritesTileCount"))->property("text").toString(), QStringLiteral("まだありません"));
    QVERIFY2(p.warnings.isEmpty(), qPrintable(p.firstWarning()));
}

void TestLibraryPages::playlistRowOpensThePlayer() {
    Graph g;
    const qint64 profile = g.addProfile();
    const qint64 list = g.addPlaylist(profile, QStringLiteral("Lessons"));
    const QList<qint64> ids = g.fill(list, {QStringLiteral("one"), QStringLiteral("two")});
    g.active.setId(profile);
    g.router.go(QStringLiteral("/library/%1").arg(list));

    LoadedPage p;
    QVERIFY(p.load(QStringLiteral("PlaylistDetailPage.qml"), playlistPageProperties(g, list)));
    QTRY_COMPARE(p.visibleItems(QStringLiteral("readOnlyVideoRow")).size(), 2);
    p.click(p.visibleItems(QStringLiteral("readOnlyVideoRow")).at(1));
    QCOMPARE(g.router.location(), QStringLiteral("/player/%1?playlistId=%2").arg(ids[1]).arg(list));
    QVERIFY2(p.warnings.isEmpty(), qPrintable(p.firstWarning()));
}

namespace {
int visibleCount(const LoadedPage& p, const QString& name) {
    return int(p.visibleItems(name).size());
}
/// Closed popups take their items out of the window: absent counts as hidden.
bool shown(const LoadedPage& p, const QString& name) {
    return visibleCount(p, name) > 0;
}
} // namespace

void TestLibraryPages::libraryLockRules_data() {
    QTest::addColumn<bool>("locked");
    QTest::newRow("locked") << true;
    QTest::newRow("unlocked") << false;
}

void TestLibraryPages::libraryLockRules() {
    QFETCH(bool, locked);
    Graph g;
    const qint64 profile = g.addProfile();
    const qint64 busy = g.addProfile(QStringLiteral("busy"));
    g.addPlaylist(profile, QStringLiteral("A"));
    g.addPlaylist(profile, QStringLiteral("B"));
    const qint64 v = g.fill(g.uncategorizedOf(busy), {QStringLiteral("last")}).first();
    g.setSetting(QStringLiteral("last_played_video_id"), QString::number(v));
    g.setLocked(locked);
    g.active.setId(profile);
    g.router.go(QStringLiteral("/library"));

    LoadedPage p;
    QVERIFY(p.load(QStringLiteral("LibraryPage.qml"), libraryPageProperties(g)));
    QTRY_COMPARE(p.items(QStringLiteral("playlistTile")).size(), 3);
    // Available in both states: creating, the profile chip, the banner.
    QVERIFY(p.item(QStringLiteral("createPlaylistButton"))->isVisible());
    QTRY_VERIFY(p.item(QStringLiteral("profileChip"))->isVisible());
    QTRY_VERIFY(p.item(QStringLiteral("resumeBanner"))->isVisible());
    // Rename and delete only on the ordinary tiles, and only unlocked.
    QCOMPARE(visibleCount(p, QStringLiteral("tileEditButtons")), locked ? 0 : 2);

    // The profile dialog: badges and the add entry only unlocked.
    p.click(p.item(QStringLiteral("profileChip")));
    QTRY_COMPARE(visibleCount(p, QStringLiteral("profileEntry")), 2);
    QTRY_VERIFY(g.counts.ready());
    QCOMPARE(visibleCount(p, QStringLiteral("profileDeleteBadge")), locked ? 0 : 1); // the profile without videos
    QCOMPARE(visibleCount(p, QStringLiteral("profileAddEntry")), locked ? 0 : 1);

    // The banner opens the video.
    auto* dialog = p.page->findChild<QObject*>(QStringLiteral("profileSwitchDialog"));
    QVERIFY(dialog);
    QMetaObject::invokeMethod(dialog, "close");
    QTRY_VERIFY(!dialog->property("visible").toBool());
    p.click(p.item(QStringLiteral("resumeBanner")));
    QCOMPARE(g.router.location(), QStringLiteral("/player/%1").arg(v));
    QVERIFY2(p.warnings.isEmpty(), qPrintable(p.firstWarning()));
}

void TestLibraryPages::playlistLockRules_data() {
    QTest::addColumn<bool>("locked");
    QTest::newRow("locked") << true;
    QTest::newRow("unlocked") << false;
}

void TestLibraryPages::playlistLockRules() {
    QFETCH(bool, locked);
    Graph g;
    const qint64 profile = g.addProfile();
    const qint64 list = g.addPlaylist(profile, QStringLiteral("L"));
    g.addPlaylist(profile, QStringLiteral("Other"));
    g.fill(list, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    g.setLocked(locked);
    g.active.setId(profile);

    LoadedPage p;
    QVERIFY(p.load(QStringLiteral("PlaylistDetailPage.qml"), playlistPageProperties(g, list)));
    const QString rows = locked ? QStringLiteral("readOnlyVideoRow") : QStringLiteral("dragVideoRow");
    QTRY_COMPARE(visibleCount(p, rows), 3);
    QCOMPARE(p.item(QStringLiteral("readOnlyList"))->isVisible(), locked);
    QCOMPARE(p.item(QStringLiteral("editableList"))->isVisible(), !locked);
    QCOMPARE(visibleCount(p, QStringLiteral("videoRowRename")), locked ? 0 : 3);
    QCOMPARE(visibleCount(p, QStringLiteral("videoRowDelete")), locked ? 0 : 3);
    QCOMPARE(visibleCount(p, QStringLiteral("videoRowDragHandle")), locked ? 0 : 3);
    QCOMPARE(visibleCount(p, QStringLiteral("videoRowIndex")), 3);
    // Adding files stays in both states; no YouTube entry until its dialog is given.
    QVERIFY(p.item(QStringLiteral("addButton"))->isVisible());
    QVERIFY(p.item(QStringLiteral("dropTargetArea"))->isVisible());
    p.click(p.item(QStringLiteral("addButton")));
    QTRY_VERIFY(shown(p, QStringLiteral("addFromFile")));
    QVERIFY(!shown(p, QStringLiteral("addFromYoutube")));

    // The side pane: open it, its rows take videos only unlocked.
    auto* controller = qvariant_cast<library::PlaylistDetailController*>(p.page->property("controller"));
    QVERIFY(controller);
    QVERIFY(!p.item(QStringLiteral("sidePane"))->isVisible());
    controller->toggleSidePane();
    QTRY_VERIFY(p.item(QStringLiteral("sidePane"))->isVisible());
    QTRY_COMPARE(visibleCount(p, QStringLiteral("sideOtherRow")), 2);
    QCOMPARE(controller->sidePaneEditable(), !locked);

    // Switching the lock elsewhere switches the list at once.
    await(g.lock.setLocked(!locked));
    const QString otherRows = locked ? QStringLiteral("dragVideoRow") : QStringLiteral("readOnlyVideoRow");
    QTRY_COMPARE(visibleCount(p, otherRows), 3);
    QVERIFY2(p.warnings.isEmpty(), qPrintable(p.firstWarning()));
}

void TestLibraryPages::outsideTextsShowAsPlainText() {
    Graph g;
    const QString markup = QStringLiteral("<b>x</b>");
    const qint64 profile = g.addProfile(QStringLiteral("<u>kid</u>"));
    const qint64 list = g.addPlaylist(profile, markup);
    const qint64 v = g.fill(list, {markup}).first();
    g.setSetting(QStringLiteral("last_played_video_id"), QString::number(v));
    g.active.setId(profile);
    g.setLocked(false);

    auto checkPlain = [](QQuickItem* text, const QString& expected) {
        QVERIFY(text);
        QCOMPARE(text->property("text").toString(), expected);
        QCOMPARE(text->property("textFormat").toInt(), 0); // Text.PlainText
    };

    {
        LoadedPage p;
        QVERIFY(p.load(QStringLiteral("LibraryPage.qml"), libraryPageProperties(g)));
        QTRY_VERIFY(p.item(QStringLiteral("pl-%1").arg(list)));
        QQuickItem* tile = p.item(QStringLiteral("pl-%1").arg(list));
        QQuickItem* name = nullptr;
        for (QQuickItem* t : p.items(QStringLiteral("tileName")))
            if (tile->isAncestorOf(t)) name = t;
        checkPlain(name, markup);
        QTRY_VERIFY(p.item(QStringLiteral("resumeBanner"))->isVisible());
        checkPlain(p.item(QStringLiteral("resumeTitle")), markup);
        QTRY_COMPARE(p.item(QStringLiteral("profileChipName"))->property("text").toString(), QStringLiteral("<u>kid</u>"));
        checkPlain(p.item(QStringLiteral("profileChipName")), QStringLiteral("<u>kid</u>"));
    }
    {
        LoadedPage p;
        QVERIFY(p.load(QStringLiteral("PlaylistDetailPage.qml"), playlistPageProperties(g, list)));
        QTRY_COMPARE(visibleCount(p, QStringLiteral("videoRowTitle")), 1);
        checkPlain(p.visibleItems(QStringLiteral("videoRowTitle")).first(), markup);
        QTRY_VERIFY(p.item(QStringLiteral("playlistNameText"))->isVisible());
        checkPlain(p.item(QStringLiteral("playlistNameText")), markup);
        auto* controller = qvariant_cast<library::PlaylistDetailController*>(p.page->property("controller"));
        controller->toggleSidePane();
        QTRY_VERIFY(!p.visibleItems(QStringLiteral("sidePlaylistName")).isEmpty());
        checkPlain(p.visibleItems(QStringLiteral("sidePlaylistName")).first(), markup);

        // The delete question repeats the title as it is.
        auto remove = controller->requestRemove(v);
        QTRY_VERIFY(shown(p, QStringLiteral("deleteDialogTitle")));
        checkPlain(p.item(QStringLiteral("deleteDialogTitle")), markup);
        controller->deleteDialog()->answer(false);
        await(remove);
    }
}

// Names from a share or a snapshot may be of any length: a profile, a
// playlist and a video named with 100,000 characters are cut with an
// ellipsis, and every button of the app bars stays inside the window.
void TestLibraryPages::longNamesLeaveTheButtonsInPlace() {
    Graph g;
    const QString huge(100000, QChar(u'あ'));
    const qint64 profile = g.addProfile(huge);
    g.addProfile(huge + QStringLiteral("2"));
    const qint64 list = g.addPlaylist(profile, huge);
    g.fill(list, {huge});
    g.active.setId(profile);
    g.setLocked(false);
    const auto within = [](const LoadedPage& p, QQuickItem* item) {
        if (!item || !item->isVisible() || item->width() <= 0) return false;
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        return r.left() >= 0 && r.right() <= p.window.width() + 0.5;
    };
    const auto inside = [&within](const LoadedPage& p, const QString& name) { return within(p, p.item(name)); };
    {
        LoadedPage p;
        QVERIFY(p.load(QStringLiteral("LibraryPage.qml"), libraryPageProperties(g)));
        QTRY_COMPARE(p.item(QStringLiteral("profileChipName"))->property("text").toString(), huge);
        for (const QString& name : {QStringLiteral("profileChip"), QStringLiteral("createPlaylistButton"),
                                    QStringLiteral("editLockButton"), QStringLiteral("kioskButton")})
            QTRY_VERIFY2(inside(p, name), qPrintable(name));
        QVERIFY(p.item(QStringLiteral("profileChipName"))->property("truncated").toBool());
        p.click(p.item(QStringLiteral("profileChip")));
        QTRY_COMPARE(p.visibleItems(QStringLiteral("profileEntry")).size(), 2);
        for (QQuickItem* entry : p.visibleItems(QStringLiteral("profileEntry"))) {
            const QRectF r = entry->mapRectToScene(QRectF(0, 0, entry->width(), entry->height()));
            QVERIFY(r.width() < p.window.width() / 2);
        }
        QVERIFY2(p.warnings.isEmpty(), qPrintable(p.firstWarning()));
    }
    {
        LoadedPage p;
        QVERIFY(p.load(QStringLiteral("PlaylistDetailPage.qml"), playlistPageProperties(g, list)));
        QTRY_VERIFY(p.item(QStringLiteral("playlistNameText")) && p.item(QStringLiteral("playlistNameText"))->isVisible());
        QTRY_COMPARE(p.visibleItems(QStringLiteral("videoRowTitle")).size(), 1);
        QTRY_VERIFY(inside(p, QStringLiteral("addButton")));
        QTRY_VERIFY(inside(p, QStringLiteral("playlistNameText")));
        QTRY_VERIFY(within(p, p.visibleItems(QStringLiteral("videoRowTitle")).first()));
        QVERIFY2(p.warnings.isEmpty(), qPrintable(p.firstWarning()));
    }
}

void TestLibraryPages::droppedFilesGoThroughTheArea() {
    Graph g;
    const qint64 profile = g.addProfile();
    const qint64 list = g.addPlaylist(profile, QStringLiteral("L"));
    g.active.setId(profile);
    g.setLocked(true); // drops are taken whatever the lock
    const QString src = g.dir.filePath(QStringLiteral("drop"));
    QVERIFY(QDir().mkpath(src + QStringLiteral("/folder")));
    test::writeFile(src + QStringLiteral("/CLIP.MP4"), QByteArray(5000, 'v'));
    test::writeFile(src + QStringLiteral("/song.mp3"), QByteArray(5000, 's'));
    test::writeFile(src + QStringLiteral("/notes.txt"), QByteArray(100, 't'));
    test::writeFile(src + QStringLiteral("/clip.mp4.txt"), QByteArray(100, 'x'));
    auto urls = [&](const QStringList& names) {
        QList<QUrl> out;
        for (const QString& n : names)
            out << QUrl::fromLocalFile(src + QLatin1Char('/') + n);
        return out;
    };

    LoadedPage p;
    QVERIFY(p.load(QStringLiteral("PlaylistDetailPage.qml"), playlistPageProperties(g, list)));
    QQuickItem* area = p.item(QStringLiteral("dropTargetArea"));
    QVERIFY(area);
    auto* controller = qvariant_cast<library::DropTargetAreaController*>(area->property("controller"));
    QVERIFY(controller);
    QTRY_VERIFY(p.item(QStringLiteral("emptyList"))->isVisible());

    // The veil while files are over the area.
    controller->dragEntered();
    QVERIFY(p.item(QStringLiteral("fileDropVeil"))->isVisible());
    controller->dragExited();
    QVERIFY(!p.item(QStringLiteral("fileDropVeil"))->isVisible());

    // Nothing that is a media file: no intake, no message.
    QVERIFY(!controller->drop(urls({QStringLiteral("notes.txt"), QStringLiteral("clip.mp4.txt"), QStringLiteral("folder")})));
    g.drain();
    QVERIFY(!p.item(QStringLiteral("snackbar"))->isVisible());

    // A mixed drop: the two media files are taken, in their order.
    controller->dragEntered();
    QVERIFY(controller->drop(urls({QStringLiteral("notes.txt"), QStringLiteral("CLIP.MP4"), QStringLiteral("folder"),
                                   QStringLiteral("song.mp3"), QStringLiteral("clip.mp4.txt")})));
    QVERIFY(!p.item(QStringLiteral("fileDropVeil"))->isVisible());
    QTRY_VERIFY(p.item(QStringLiteral("snackbar"))->isVisible());
    QCOMPARE(p.item(QStringLiteral("snackbarText"))->property("text").toString(), QStringLiteral("2件 追加しました"));
    QCOMPARE(g.members(list).size(), 2);
    QCOMPARE(g.video(g.members(list).at(0))->title, QStringLiteral("CLIP"));
    QTRY_COMPARE(visibleCount(p, QStringLiteral("readOnlyVideoRow")), 2);

    // The same again: both are duplicates now.
    QVERIFY(controller->drop(urls({QStringLiteral("song.mp3")})));
    QTRY_COMPARE(p.item(QStringLiteral("snackbarText"))->property("text").toString(), QStringLiteral("すでに登録済み: song"));
    await(g.repo.thumbnailQueueTail());
}

void TestLibraryPages::favoritesPageContents() {
    Graph g;
    const qint64 p1 = g.addProfile();
    const qint64 p2 = g.addProfile(QStringLiteral("two"));
    g.active.setId(p1);
    g.router.go(QStringLiteral("/library/favorites"));

    {
        LoadedPage p;
        QVERIFY(p.load(QStringLiteral("FavoritesPage.qml"), favoritesPageProperties(g)));
        QTRY_VERIFY(p.item(QStringLiteral("noFavorites"))->isVisible());
        QVERIFY(!p.item(QStringLiteral("favoritesList"))->isVisible());
    }

    Graph::VideoSpec mine{QStringLiteral("mine")};
    mine.favorite = true;
    Graph::VideoSpec theirs{QStringLiteral("theirs"), QStringLiteral("youtube_embed")};
    theirs.favorite = true;
    theirs.filePath.reset();
    const qint64 a = g.addVideo(mine);
    const qint64 b = g.addVideo(theirs);
    g.addMember(g.uncategorizedOf(p1), a, 0);
    g.addMember(g.uncategorizedOf(p2), b, 0);
    g.fill(g.uncategorizedOf(p1), {QStringLiteral("plain")});
    g.setLocked(false); // read-only whatever the lock

    LoadedPage p;
    QVERIFY(p.load(QStringLiteral("FavoritesPage.qml"), favoritesPageProperties(g)));
    QTRY_COMPARE(visibleCount(p, QStringLiteral("favoriteVideoRow")), 2);
    QCOMPARE(visibleCount(p, QStringLiteral("videoRowRename")), 0);
    QCOMPARE(visibleCount(p, QStringLiteral("videoRowDelete")), 0);
    QCOMPARE(visibleCount(p, QStringLiteral("favoriteStar")), 2);
    QCOMPARE(visibleCount(p, QStringLiteral("youtubeBadge")), 1);
    QStringList titles;
    for (QQuickItem* t : p.visibleItems(QStringLiteral("videoRowTitle")))
        titles << t->property("text").toString();
    QCOMPARE(titles.size(), 2);
    QVERIFY(titles.contains(QStringLiteral("mine")) && titles.contains(QStringLiteral("theirs")));

    // A YouTube video without a file opens the player, without a playlist.
    for (QQuickItem* row : p.visibleItems(QStringLiteral("favoriteVideoRow")))
        if (row->property("title").toString() == QStringLiteral("theirs")) p.click(row);
    QCOMPARE(g.router.location(), QStringLiteral("/player/%1").arg(b));
    QVERIFY2(p.warnings.isEmpty(), qPrintable(p.firstWarning()));
}

void TestLibraryPages::profileSwitchThroughTheDialog() {
    Graph g;
    const qint64 profile = g.addProfile(QStringLiteral("first"));
    const qint64 other = g.addProfile(QStringLiteral("second"));
    g.addPlaylist(other, QStringLiteral("Theirs"));
    g.active.setId(profile);
    g.router.go(QStringLiteral("/library"));

    LoadedPage p;
    QVERIFY(p.load(QStringLiteral("LibraryPage.qml"), libraryPageProperties(g)));
    QTRY_COMPARE(p.items(QStringLiteral("playlistTile")).size(), 1);
    QTRY_COMPARE(p.item(QStringLiteral("profileChipName"))->property("text").toString(), QStringLiteral("first"));
    p.click(p.item(QStringLiteral("profileChip")));
    QTRY_COMPARE(visibleCount(p, QStringLiteral("profileEntry")), 2);
    QQuickItem* second = nullptr;
    for (QQuickItem* e : p.visibleItems(QStringLiteral("profileEntry")))
        if (e->property("name").toString() == QStringLiteral("second")) second = e;
    p.click(second);
    QCOMPARE(g.active.id(), std::optional<qint64>(other));
    auto* dialog = p.page->findChild<QObject*>(QStringLiteral("profileSwitchDialog"));
    QTRY_VERIFY(!dialog->property("opened").toBool());
    QCOMPARE(g.setting(QStringLiteral("active_profile_id")), std::optional<QString>(QString::number(other)));
    QTRY_COMPARE(p.items(QStringLiteral("playlistTile")).size(), 2);
    QTRY_COMPARE(p.item(QStringLiteral("profileChipName"))->property("text").toString(), QStringLiteral("second"));
    QVERIFY2(p.warnings.isEmpty(), qPrintable(p.firstWarning()));
}

void TestLibraryPages::renameAndDeleteDialogs() {
    Graph g;
    const qint64 profile = g.addProfile();
    const qint64 list = g.addPlaylist(profile, QStringLiteral("L"));
    const QList<qint64> ids = g.fill(list, {QStringLiteral("old"), QStringLiteral("two")});
    g.active.setId(profile);
    g.setLocked(false);

    LoadedPage p;
    QVERIFY(p.load(QStringLiteral("PlaylistDetailPage.qml"), playlistPageProperties(g, list)));
    QTRY_COMPARE(visibleCount(p, QStringLiteral("videoRowRename")), 2);

    // Rename: blank keeps the dialog open, "決定" closes it with the trimmed text.
    p.click(p.visibleItems(QStringLiteral("videoRowRename")).first());
    QTRY_VERIFY(shown(p, QStringLiteral("renameField")));
    QQuickItem* field = p.item(QStringLiteral("renameField"));
    QCOMPARE(field->property("text").toString(), QStringLiteral("old"));
    // The field is two lines high; a longer name scrolls inside it.
    QQuickItem* box = p.item(QStringLiteral("renameFieldBox"));
    QVERIFY(box);
    QTRY_VERIFY(box->height() > 2 * 18); // laid out
    const qreal twoLines = box->height();
    field->setProperty("text", QStringLiteral("とても長い名前 ").repeated(20));
    QTRY_VERIFY(field->height() > 3 * twoLines / 2);
    QCOMPARE(box->height(), twoLines);
    field->setProperty("text", QStringLiteral("   "));
    p.click(p.item(QStringLiteral("renameSubmit")));
    QTest::qWait(50);
    QVERIFY(shown(p, QStringLiteral("renameField")));
    field->setProperty("text", QStringLiteral("  new  "));
    p.click(p.item(QStringLiteral("renameSubmit")));
    QTRY_COMPARE(g.video(ids[0])->title, QStringLiteral("new"));
    QTRY_VERIFY(!shown(p, QStringLiteral("renameField")));

    // Delete: a tap outside answers nothing, "はずす" removes from this list.
    p.click(p.visibleItems(QStringLiteral("videoRowDelete")).at(1));
    QTRY_VERIFY(shown(p, QStringLiteral("deleteConfirm")));
    QCOMPARE(p.item(QStringLiteral("deleteDialogHeading"))->property("text").toString(),
             QStringLiteral("このリストから はずす？"));
    QTest::mouseClick(&p.window, Qt::LeftButton, {}, QPoint(5, 795));
    QTRY_VERIFY(!shown(p, QStringLiteral("deleteConfirm")));
    g.drain();
    QCOMPARE(g.members(list), ids);
    p.click(p.visibleItems(QStringLiteral("videoRowDelete")).at(1));
    QTRY_VERIFY(shown(p, QStringLiteral("deleteConfirm")));
    p.click(p.item(QStringLiteral("deleteConfirm")));
    QTRY_COMPARE(g.members(list), QList<qint64>{ids[0]});
    QVERIFY2(p.warnings.isEmpty(), qPrintable(p.firstWarning()));
}

namespace {
/// Presses at `from`, moves in steps to `to` and releases there.
void dragMouse(QQuickWindow* window, QPoint from, QPoint to) {
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    const int steps = 12;
    for (int i = 1; i <= steps; ++i) {
        QTest::mouseMove(window, from + (to - from) * i / steps);
        QTest::qWait(16); // as a hand would: the drop targets hear every step
    }
    QTest::mouseRelease(window, Qt::LeftButton, {}, to);
}
QPoint pointIn(QQuickItem* item, qreal fx, qreal fy) {
    return item->mapToScene(QPointF(item->width() * fx, item->height() * fy)).toPoint();
}
} // namespace

void TestLibraryPages::draggingRowsReordersAndMoves() {
    Graph g;
    const qint64 profile = g.addProfile();
    const qint64 list = g.addPlaylist(profile, QStringLiteral("L"));
    const qint64 target = g.addPlaylist(profile, QStringLiteral("Target"));
    const QList<qint64> ids = g.fill(list, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")});
    g.active.setId(profile);
    g.setLocked(false);

    LoadedPage p;
    QVERIFY(p.load(QStringLiteral("PlaylistDetailPage.qml"), playlistPageProperties(g, list)));
    QTRY_COMPARE(visibleCount(p, QStringLiteral("dragVideoRow")), 4);
    auto rowOf = [&](const QString& title) -> QQuickItem* {
        for (QQuickItem* r : p.visibleItems(QStringLiteral("dragVideoRow")))
            if (r->property("title").toString() == title) return r;
        return nullptr;
    };

    // A onto the lower half of C: B, C, A, D; the pane opened for the drag closes again.
    dragMouse(&p.window, pointIn(rowOf("A"), 0.4, 0.5), pointIn(rowOf("C"), 0.4, 0.8));
    QTRY_COMPARE(g.members(list), (QList<qint64>{ids[1], ids[2], ids[0], ids[3]}));
    QTRY_VERIFY(!p.item(QStringLiteral("sidePane"))->isVisible());

    // D onto the side pane's row of another playlist: it moves there.
    auto* controller = qvariant_cast<library::PlaylistDetailController*>(p.page->property("controller"));
    controller->toggleSidePane();
    QTRY_COMPARE(visibleCount(p, QStringLiteral("sideOtherRow")), 2);
    QQuickItem* targetRow = nullptr;
    QQuickItem* ownRow = nullptr;
    for (QQuickItem* r : p.visibleItems(QStringLiteral("sideOtherRow")))
        (r->property("name").toString() == QStringLiteral("Target") ? targetRow : ownRow) = r;
    // Laid out: the uncategorized row on top, then this playlist, then the target.
    QTRY_COMPARE(visibleCount(p, QStringLiteral("sideUncategorizedRow")), 1);
    QQuickItem* uncategorizedRow = p.item(QStringLiteral("sideUncategorizedRow"));
    QTRY_VERIFY(ownRow->mapToScene({0, 0}).y() >= uncategorizedRow->mapToScene({0, uncategorizedRow->height()}).y());
    QTRY_VERIFY(targetRow->mapToScene({0, 0}).y() >= ownRow->mapToScene({0, ownRow->height()}).y());
    QTRY_VERIFY(rowOf("D"));
    dragMouse(&p.window, pointIn(rowOf("D"), 0.4, 0.5), pointIn(targetRow, 0.5, 0.5));
    QTRY_COMPARE(g.members(target), QList<qint64>{ids[3]});
    QCOMPARE(g.members(list), (QList<qint64>{ids[1], ids[2], ids[0]}));
    QTRY_COMPARE(p.item(QStringLiteral("snackbarText"))->property("text").toString(),
                 QStringLiteral("「D」を「Target」に移しました"));
    QVERIFY(p.item(QStringLiteral("sidePane"))->isVisible()); // opened by the user: stays

    // The side pane's own rows: this playlist dragged below the target.
    QTest::qWait(2100); // the move's message is gone
    dragMouse(&p.window, pointIn(ownRow, 0.5, 0.5), pointIn(targetRow, 0.5, 0.9));
    QTRY_COMPARE(g.playlistNames(profile), (QStringList{"Target", "L"}));
    QVERIFY2(p.warnings.isEmpty(), qPrintable(p.firstWarning()));
}

// The pane that a drag opens lies over the list: the rows stay where the
// pointer took hold of them, and a row of the pane still takes the video.
void TestLibraryPages::dragKeepsTheListInPlace() {
    Graph g;
    const qint64 profile = g.addProfile();
    const qint64 list = g.addPlaylist(profile, QStringLiteral("L"));
    const qint64 target = g.addPlaylist(profile, QStringLiteral("Target"));
    const QList<qint64> ids = g.fill(list, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    g.active.setId(profile);
    g.setLocked(false);

    LoadedPage p;
    QVERIFY(p.load(QStringLiteral("PlaylistDetailPage.qml"), playlistPageProperties(g, list)));
    QTRY_COMPARE(visibleCount(p, QStringLiteral("dragVideoRow")), 3);
    auto rowOf = [&](const QString& title) -> QQuickItem* {
        for (QQuickItem* r : p.visibleItems(QStringLiteral("dragVideoRow")))
            if (r->property("title").toString() == title) return r;
        return nullptr;
    };
    auto sceneRect = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    QQuickItem* pane = p.item(QStringLiteral("sidePane"));
    QVERIFY(!pane->isVisible());
    QQuickItem* b = rowOf("B");
    const QRectF before = sceneRect(b);
    QVERIFY(before.left() < 220); // the pane's width: it would push the row

    // Held and moved past the drag threshold, not yet dropped.
    const QPoint from = pointIn(b, 0.6, 0.5);
    QTest::mousePress(&p.window, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 6; ++i) {
        QTest::mouseMove(&p.window, from + QPoint(0, 6 * i));
        QTest::qWait(16); // as a hand would
    }
    QTRY_VERIFY(pane->isVisible());
    auto* controller = qvariant_cast<library::PlaylistDetailController*>(p.page->property("controller"));
    QVERIFY(controller->paneOpenedByDrag());
    QTRY_VERIFY(pane->width() > 0 && pane->height() > 0);
    QCOMPARE(sceneRect(b), before);
    QCOMPARE(sceneRect(rowOf("A")).left(), before.left());

    // On to the pane's row of the other playlist: the video moves there and the pane goes.
    QQuickItem* targetRow = nullptr;
    QTRY_VERIFY([&] {
        for (QQuickItem* r : p.visibleItems(QStringLiteral("sideOtherRow")))
            if (r->property("name").toString() == QStringLiteral("Target")) targetRow = r;
        return targetRow != nullptr;
    }());
    const QPoint held = from + QPoint(0, 36);
    const QPoint to = pointIn(targetRow, 0.5, 0.5);
    for (int i = 1; i <= 12; ++i) {
        QTest::mouseMove(&p.window, held + (to - held) * i / 12);
        QTest::qWait(16);
    }
    QTest::mouseRelease(&p.window, Qt::LeftButton, {}, to);
    QTRY_COMPARE(g.members(target), QList<qint64>{ids[1]});
    QCOMPARE(g.members(list), (QList<qint64>{ids[0], ids[2]}));
    QTRY_VERIFY(!pane->isVisible());

    // A pane the user opens stands beside the list.
    controller->toggleSidePane();
    QTRY_VERIFY(pane->isVisible());
    QTRY_VERIFY(sceneRect(rowOf("A")).left() >= sceneRect(pane).right());
    QVERIFY2(p.warnings.isEmpty(), qPrintable(p.firstWarning()));
}

void TestLibraryPages::draggingTiles() {
    Graph g;
    const qint64 profile = g.addProfile();
    const qint64 pl = g.addPlaylist(profile, QStringLiteral("P"));
    const qint64 ql = g.addPlaylist(profile, QStringLiteral("Q"));
    const qint64 rl = g.addPlaylist(profile, QStringLiteral("R"));
    g.active.setId(profile);
    g.setLocked(false);
    g.router.go(QStringLiteral("/library"));

    LoadedPage p;
    QVERIFY(p.load(QStringLiteral("LibraryPage.qml"), libraryPageProperties(g), {1300, 800}));
    QTRY_VERIFY(p.item(QStringLiteral("pl-%1").arg(rl)));
    auto tile = [&](const QString& key) { return p.item(key); };
    QTRY_VERIFY(tile(QStringLiteral("pl-%1").arg(rl))->x() > tile(QStringLiteral("pl-%1").arg(ql))->x());

    // P dropped on R's place: Q, R, P.
    dragMouse(&p.window, pointIn(tile(QStringLiteral("pl-%1").arg(pl)), 0.5, 0.3),
              pointIn(tile(QStringLiteral("pl-%1").arg(rl)), 0.5, 0.3));
    QTRY_COMPARE(g.playlistNames(profile), (QStringList{"Q", "R", "P"}));
    // Dropped on the favourites tile: nothing changes.
    QTRY_VERIFY(tile(QStringLiteral("pl-%1").arg(pl))->x() > tile(QStringLiteral("pl-%1").arg(rl))->x());
    dragMouse(&p.window, pointIn(tile(QStringLiteral("pl-%1").arg(ql)), 0.5, 0.3),
              pointIn(tile(QStringLiteral("header-0")), 0.5, 0.3));
    g.drain();
    QCOMPARE(g.playlistNames(profile), (QStringList{"Q", "R", "P"}));
    QVERIFY2(p.warnings.isEmpty(), qPrintable(p.firstWarning()));
}

void TestLibraryPages::placesForTheOtherSides() {
    Graph g;
    const qint64 profile = g.addProfile();
    const qint64 list = g.addPlaylist(profile, QStringLiteral("L"));
    Graph::VideoSpec cloudOnly{QStringLiteral("cloud only")};
    cloudOnly.filePath.reset();
    cloudOnly.cloudId = QStringLiteral("c-1");
    const qint64 v = g.addVideo(cloudOnly);
    g.addMember(list, v, 0);
    g.active.setId(profile);
    g.router.go(QStringLiteral("/library/%1").arg(list));

    LoadedPage p;
    QQmlComponent syncButton(&p.engine);
    syncButton.setData("import QtQuick\nItem { objectName: \"fakeSyncButton\"; property var video; property bool labelled;"
                       " implicitWidth: 20; implicitHeight: 20 }",
                       QUrl::fromLocalFile(g.dir.filePath(QStringLiteral("SyncButton.qml"))));
    QQmlComponent youtube(&p.engine);
    youtube.setData(
        "import QtQuick\nimport QtQuick.Controls\nPopup { objectName: \"fakeYoutubeDialog\"; property var playlistId }",
        QUrl::fromLocalFile(g.dir.filePath(QStringLiteral("Youtube.qml"))));
    QVERIFY2(syncButton.isReady() && youtube.isReady(), qPrintable(syncButton.errorString() + youtube.errorString()));
    QVariantMap properties = playlistPageProperties(g, list);
    properties.insert(QStringLiteral("videoSyncButton"), QVariant::fromValue(&syncButton));
    properties.insert(QStringLiteral("youtubeAddDialog"), QVariant::fromValue(&youtube));
    QVERIFY(p.load(QStringLiteral("PlaylistDetailPage.qml"), properties));
    QSignalSpy opened(p.page.get(), SIGNAL(opened()));
    QSignalSpy status(p.page.get(), SIGNAL(syncStatusRequested(QVariant, QString)));

    // The sync button's place holds the given button, given the video's whole row.
    QTRY_COMPARE(visibleCount(p, QStringLiteral("fakeSyncButton")), 1);
    const auto given = qvariant_cast<tavlo::db::Video>(p.item(QStringLiteral("fakeSyncButton"))->property("video"));
    QCOMPARE(given.id, v);
    QCOMPARE(given.title, QStringLiteral("cloud only"));
    QCOMPARE(given.cloudVideoId, std::optional<QString>(QStringLiteral("c-1")));
    QCOMPARE(p.item(QStringLiteral("fakeSyncButton"))->property("labelled").toBool(), true);

    // A video only in the cloud: half opacity, a tap asks for its sync status.
    QQuickItem* row = p.visibleItems(QStringLiteral("readOnlyVideoRow")).first();
    QCOMPARE(row->opacity(), 0.5);
    p.click(row);
    QCOMPARE(status.count(), 1);
    QCOMPARE(qvariant_cast<tavlo::db::Video>(status.at(0).at(0)).id, v);
    QCOMPARE(g.router.location(), QStringLiteral("/library/%1").arg(list));

    // The YouTube entry shows once its dialog is given, and opens it for this playlist.
    p.click(p.item(QStringLiteral("addButton")));
    QTRY_VERIFY(shown(p, QStringLiteral("addFromYoutube")));
    QObject* menu = p.page->findChild<QObject*>(QStringLiteral("addMenu"));
    QVERIFY(menu);
    QTRY_VERIFY(menu->property("opened").toBool());
    QObject* dialog = nullptr;
    const auto dialogMade = [&] {
        return (dialog = p.page->findChild<QObject*>(QStringLiteral("fakeYoutubeDialog"))) != nullptr;
    };
    // On a busy machine a click can come before the open menu takes it: it
    // is given again while the menu still shows (a dead entry never opens
    // the dialog however often it is clicked).
    for (int attempt = 0; attempt < 3 && !dialogMade() && menu->property("opened").toBool(); ++attempt) {
        QQuickItem* entry = p.visibleItems(QStringLiteral("addFromYoutube")).first();
        const QPoint centre = entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint();
        QTest::mouseMove(&p.window, centre); // a menu takes the entry under the pointer, as a hand moves there first
        QTest::qWait(20);
        QTest::mouseClick(&p.window, Qt::LeftButton, {}, centre);
        QTest::qWaitFor(dialogMade, 3000);
    }
    QVERIFY(dialogMade());
    QCOMPARE(dialog->property("playlistId").toLongLong(), list);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QVERIFY2(p.warnings.isEmpty(), qPrintable(p.firstWarning()));
}

void TestLibraryPages::pagesAnnounceTheirOpeningToTheirCreator_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("library home") << QStringLiteral("LibraryPage.qml");
    QTest::newRow("playlist page") << QStringLiteral("PlaylistDetailPage.qml");
}

void TestLibraryPages::pagesAnnounceTheirOpeningToTheirCreator() {
    // The page host listens once a page is built (the sync side kicks a tick
    // then), so the page tells of its opening after its creation.
    QFETCH(QString, file);
    Graph g;
    const qint64 profile = g.addProfile();
    const qint64 list = g.addPlaylist(profile, QStringLiteral("L"));
    g.active.setId(profile);
    LoadedPage p;
    QQmlComponent component(&p.engine, QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/Library/pages/") + file));
    const QVariantMap properties =
        file.startsWith(QLatin1String("Library")) ? libraryPageProperties(g) : playlistPageProperties(g, list);
    std::unique_ptr<QObject> page(component.createWithInitialProperties(properties));
    QVERIFY2(page, qPrintable(component.errorString()));
    QSignalSpy opened(page.get(), SIGNAL(opened()));
    QCOMPARE(opened.count(), 0);
    QTRY_COMPARE(opened.count(), 1);
}

void TestLibraryPages::fileDialogFromTheAddMenu() {
    Graph g;
    const qint64 profile = g.addProfile();
    const qint64 list = g.addPlaylist(profile, QStringLiteral("L"));
    g.active.setId(profile);
    g.setLocked(true); // adding stays available under the lock

    LoadedPage p;
    QVERIFY(p.load(QStringLiteral("PlaylistDetailPage.qml"), playlistPageProperties(g, list)));
    p.click(p.item(QStringLiteral("addButton")));
    QObject* menu = p.page->findChild<QObject*>(QStringLiteral("addMenu"));
    QTRY_VERIFY(menu->property("opened").toBool());
    QQuickItem* entry = p.visibleItems(QStringLiteral("addFromFile")).first();
    const QPoint centre = entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint();
    QTest::mouseMove(&p.window, centre);
    QTest::qWait(20);
    QTest::mouseClick(&p.window, Qt::LeftButton, {}, centre);

    // The picker asks the page's file dialog, filtered to media files.
    QTRY_VERIFY(g.picker.isOpen());
    QObject* dialog = nullptr;
    for (QObject* o : p.page->findChildren<QObject*>())
        if (o->inherits("QQuickFileDialog")) dialog = o;
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("visible").toBool());
    QCOMPARE(dialog->property("nameFilters").toStringList(), g.picker.nameFilters());
    QMetaObject::invokeMethod(dialog, "reject");
    QTRY_VERIFY(!g.picker.isOpen());
    QTRY_COMPARE(p.item(QStringLiteral("snackbarText"))->property("text").toString(), QStringLiteral("キャンセルしました"));

    QVERIFY2(p.warnings.isEmpty(), qPrintable(p.firstWarning()));
}

QTEST_MAIN(TestLibraryPages)
#include "tst_library_pages.moc"

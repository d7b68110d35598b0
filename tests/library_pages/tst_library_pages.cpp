// The library pages loaded from their QML module with the real repository
// and models: what they show, what the edit lock hides, and where taps lead.

#include "page_properties.h"

#include "core/widgets/ui_plugins.h"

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
    QCOMPARE(p.items(QStringLiteral("tileName")).size(), 4); // one per tile, the favourites tile's hidden one included
    auto* grid = p.item(QStringLiteral("playlistGrid"));
    QVERIFY(grid);
    QCOMPARE(grid->property("count").toInt(), 4); // favourites, uncategorized, A, B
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

QTEST_MAIN(TestLibraryPages)
#include "tst_library_pages.moc"

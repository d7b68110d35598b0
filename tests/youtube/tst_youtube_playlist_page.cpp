// The playlist page with the YouTube add dialog in its slot, over the real
// repository and the loopback oEmbed responder: the add menu opens the
// dialog, a confirmed link shows its snack bar on the page, and the new row
// appears in the list with YouTube's title and badge without a reload.

#include "../library_pages/page_properties.h"
#include "core/config/service_config.h"
#include "core/widgets/ui_plugins.h"
#include "loopback_http_server.h"

#include <QUrlQuery>
#include <QtQml/qqmlextensionplugin.h>

// Sends mouse and key events to the page's window and reads the outcome from the items the page
// shows. The plugin imports link in statically built QML modules, which the engine could not find
// otherwise. The service addresses have to be in the environment before the dialog submits, and
// the dialog's component has to be ready before the page is loaded with it. The steps after that
// mostly poll, because popups open and links are added asynchronously.
Q_IMPORT_QML_PLUGIN(Tavlo_LibraryPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_ProfilesPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Library_YoutubePlugin)

using namespace pagestest;
using tavlo::tests::HttpAnswer;

class TestYoutubePlaylistPage : public QObject {
    Q_OBJECT

private slots:
    void addByLink() {
        // Each oEmbed request gets the same title, whatever its id. Thumbnails get a 404, which
        // does not stop the add.
        tavlo::tests::LoopbackHttpServer server([](const QUrl& url) -> HttpAnswer {
            if (url.path() == QLatin1String("/oembed")) return {200, "application/json", R"({"title":"Kizomba basics"})"};
            return {404};
        });
        QVERIFY(server.listen());
        qputenv(tavlo::config::youtubeOembedUrlVariable, server.baseUrl().toString().toUtf8() + "/oembed");
        qputenv(tavlo::config::youtubeThumbnailUrlVariable, server.baseUrl().toString().toUtf8());

        Graph g;
        const qint64 profile = g.addProfile();
        const qint64 list = g.addPlaylist(profile, QStringLiteral("L"));
        g.active.setId(profile);
        g.fill(list, {QStringLiteral("first")});
        LoadedPage p;
        // Uses the page's engine and is declared after p, so it is destroyed before that engine.
        QQmlComponent dialogComponent(&p.engine);
        dialogComponent.setData("import Tavlo.Library.Youtube\nYoutubeAddDialog {}\n", QUrl(QStringLiteral("qrc:/test/D.qml")));
        QVERIFY2(!dialogComponent.isError(), qPrintable(dialogComponent.errorString()));
        QVariantMap properties = playlistPageProperties(g, list);
        // The page receives a component, not a finished dialog: the dialog exists only from the
        // choice in the menu until it has closed.
        properties.insert(QStringLiteral("youtubeAddDialog"), QVariant::fromValue(&dialogComponent));
        QVERIFY(p.load(QStringLiteral("PlaylistDetailPage.qml"), properties));
        QTRY_COMPARE(p.visibleItems(QStringLiteral("videoRowTitle")).size(), 1);

        p.click(p.item(QStringLiteral("addButton")));
        QObject* menu = p.page->findChild<QObject*>(QStringLiteral("addMenu"));
        QVERIFY(menu);
        // opened turns true only when the enter transition is over, so the entry is not clicked
        // while still moving.
        QTRY_VERIFY(menu->property("opened").toBool());
        QQuickItem* entry = p.visibleItems(QStringLiteral("addFromYoutube")).value(0);
        QVERIFY(entry);
        const QPoint centre = entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint();
        // The pointer arrives first and gets 20 ms, so the entry can react to the hover before the
        // press.
        QTest::mouseMove(&p.window, centre);
        QTest::qWait(20);
        QTest::mouseClick(&p.window, Qt::LeftButton, {}, centre);
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = p.page->findChild<QObject*>(QStringLiteral("youtubeAddDialog"))) != nullptr);
        QTRY_VERIFY(dialog->property("opened").toBool());

        QQuickItem* field = dialog->findChild<QQuickItem*>(QStringLiteral("youtubeLinkField"));
        QVERIFY(field);
        // The Return key below goes to the window and reaches this field only while it has active
        // focus.
        QTRY_VERIFY(field->hasActiveFocus());
        field->setProperty("text", QStringLiteral("https://youtu.be/kizomba0001"));
        QTest::keyClick(&p.window, Qt::Key_Return);

        QTRY_VERIFY_WITH_TIMEOUT(p.visibleItems(QStringLiteral("snackbarText")).size() == 1, 10000);
        QCOMPARE(p.item(QStringLiteral("snackbarText"))->property("text").toString(),
                 QStringLiteral("「Kizomba basics」を追加しました"));
        // The dialog has to be destroyed, not merely hidden.
        QTRY_VERIFY_WITH_TIMEOUT(p.page->findChild<QObject*>(QStringLiteral("youtubeAddDialog")) == nullptr, 10000);
        // The new row shows YouTube's title and the badge, after the first video.
        QTRY_COMPARE_WITH_TIMEOUT(p.visibleItems(QStringLiteral("videoRowTitle")).size(), 2, 10000);
        // The lambda runs again on each poll and fetches the items anew, since the list may have
        // replaced them.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (QQuickItem* t : p.visibleItems(QStringLiteral("videoRowTitle")))
                    if (t->property("text").toString() == QLatin1String("Kizomba basics")) return true;
                return false;
            }(),
            10000);
        // Two rows but one badge: the video filled in beforehand shows none.
        QCOMPARE(p.visibleItems(QStringLiteral("youtubeBadge")).size(), 1);
        QVERIFY2(p.warnings.isEmpty(), qPrintable(p.firstWarning()));
    }
};

QTEST_MAIN(TestYoutubePlaylistPage)
#include "tst_youtube_playlist_page.moc"

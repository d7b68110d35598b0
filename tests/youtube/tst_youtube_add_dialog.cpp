// The add dialog as QML in an offscreen window, over a real database and the
// loopback oEmbed responder: what the user types reaches the controller, the
// error shows in the dialog, and a confirmed link closes it with its
// snack-bar text.

#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "core/db/records.h"
#include "core/widgets/ui_plugins.h"
#include "features/library/youtube/youtube_intake.h"
#include "loopback_http_server.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <memory>

// A statically linked QML module must be imported by name, or the linker may drop it and the
// import in openDialog() would fail.
Q_IMPORT_QML_PLUGIN(Tavlo_Library_YoutubePlugin)

using namespace tavlo;
using tavlo::db::await;
using tavlo::tests::HttpAnswer;

// One object serves the whole run, so database rows stay from test to test and each test uses its
// own video id. The member order matters: the database and the intake need the directory's path,
// and the reverse destruction removes the engine before the objects it was handed.
class TestYoutubeAddDialog : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    db::AppDatabase database{dir.filePath(QStringLiteral("stelvan.sqlite"))};
    // Stands in for the oEmbed and thumbnail services. An id of blocked0001 is refused with 403,
    // and other videos get a title with markup in it, which must come through unchanged.
    tests::LoopbackHttpServer server{[](const QUrl& url) -> HttpAnswer {
        if (url.path() == QLatin1String("/oembed")) {
            // The address of the video is itself a query value, so it is decoded first. The id is
            // then looked for in that address's own query, as in "v=blocked0001".
            const QUrl watch(QUrlQuery(url).queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded));
            if (watch.query().contains(QLatin1String("blocked0001"))) return {403, "text/plain", "no"};
            return {200, "application/json", R"({"title":"Bachata <i>2</i>"})"};
        }
        // The path holds the video id, so slowThumb01 gets its picture after 300 ms and
        // fastThumb01 at once.
        if (url.path().endsWith(QLatin1String("/hqdefault.jpg")))
            return {200, "image/jpeg", thumbnailBytes, false, url.path().contains(QLatin1String("slow")) ? 300 : 0};
        return {404};
    }};
    // Static, so the handler can use it without capturing anything, and it is ready before the
    // test object is built.
    static inline const QByteArray thumbnailBytes = QByteArray("\xff\xd8\xff\xe0 thumbnail");
    library::youtube::YoutubeIntake intake{&database, dir.path()};
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    qint64 playlistId = 0;

    // Opens a new dialog on the playlist made in initTestCase(). Without an argument the dialog
    // gets no intake; only the test that closes it early passes the long-lived one.
    QObject* openDialog(QObject* withIntake = nullptr) {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Tavlo.Library.Youtube\nYoutubeAddDialog {}\n",
                          QUrl(QStringLiteral("qrc:/test/Dialog.qml")));
        // QVERIFY returns without a value and cannot be used in a function with a result, so a
        // broken dialog ends the run here.
        if (component.isError()) qFatal("%s", qPrintable(component.errorString()));
        // Initial properties are in place before the component completes. The visual parent is
        // among them, because a popup needs a window to open in.
        QObject* dialog =
            component.createWithInitialProperties({{"playlistId", playlistId},
                                                   {"database", QVariant::fromValue<QObject*>(&database)},
                                                   {"intake", QVariant::fromValue<QObject*>(withIntake)},
                                                   {"parent", QVariant::fromValue<QObject*>(window->contentItem())}});
        if (!dialog) qFatal("%s", qPrintable(component.errorString()));
        // As when a page makes it with createObject(): it destroys itself on closing.
        QQmlEngine::setObjectOwnership(dialog, QQmlEngine::JavaScriptOwnership);
        dialog->setParent(window.get()); // kept from the collector meanwhile
        QMetaObject::invokeMethod(dialog, "open");
        return dialog;
    }
    static QQuickItem* find(QObject* dialog, const QString& name) { return dialog->findChild<QQuickItem*>(name); }

private slots:
    void initTestCase() {
        // The port is known only after listening, and the addresses below are built from it.
        QVERIFY(server.listen());
        qputenv(config::youtubeOembedUrlVariable, server.baseUrl().toString().toUtf8() + "/oembed");
        qputenv(config::youtubeThumbnailUrlVariable, server.baseUrl().toString().toUtf8());
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        const qint64 profileId = await(database.createProfile(QStringLiteral("P"), 1, QStringLiteral("🎵")));
        playlistId = await(database.run([profileId](db::SqlConnection& c) {
            return c.insert(db::PlaylistsCompanion::insert(profileId, QStringLiteral("L"), 2));
        }));
        window = std::make_unique<QQuickWindow>();
        window->resize(800, 600);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    // Takes the window down while the engine still exists, along with any dialog left as its child
    // after a failed test.
    void cleanupTestCase() { window.reset(); }

    void errorStaysInDialog_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("message");
        // This row fails on the text itself, while the next has a readable link and fails only on
        // the responder's 403.
        QTest::newRow("not a link") << "hello"
                                    << "YouTube の URL が読み取れませんでした";
        QTest::newRow("embedding refused") << "https://youtu.be/blocked0001"
                                           << "この動画は埋め込み再生が許可されていないため登録できません";
    }
    void errorStaysInDialog() {
        QFETCH(QString, link);
        QFETCH(QString, message);
        QObject* dialog = openDialog();
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 10000);
        // Turns null when the dialog is destroyed, which is how the end of the test sees it go.
        QPointer<QObject> alive = dialog;
        QQuickItem* field = find(dialog, QStringLiteral("youtubeLinkField"));
        QVERIFY(field);
        // The key press below goes to the window and reaches the field only while it has the
        // active focus.
        QTRY_VERIFY_WITH_TIMEOUT(field->hasActiveFocus(), 10000);
        field->setProperty("text", link);
        QTest::keyClick(window.get(), Qt::Key_Return);
        QQuickItem* error = find(dialog, QStringLiteral("youtubeAddError"));
        // The refusal needs a round trip to the server, so the text is waited for and not read at
        // once.
        QTRY_COMPARE_WITH_TIMEOUT(error->property("text").toString(), message, 10000);
        QVERIFY(error->isVisible());
        QVERIFY(dialog->property("visible").toBool());
        QCOMPARE(field->property("text").toString(), link); // kept for another try
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY_WITH_TIMEOUT(!alive, 10000); // closing destroys it
    }

    void confirmedLinkCloses() {
        QObject* dialog = openDialog();
        QPointer<QObject> alive = dialog;
        // The signal is declared in QML, so the spy has to name it by string.
        QSignalSpy snack(dialog, SIGNAL(snackbarRequested(QString)));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 10000);
        find(dialog, QStringLiteral("youtubeLinkField"))
            ->setProperty("text", QStringLiteral("https://www.youtube.com/watch?v=goodVideo01"));
        QQuickItem* submit = find(dialog, QStringLiteral("youtubeAddSubmit"));
        // Emits the button's signal directly, so the test does not depend on where the button
        // lies. The Return key is covered by errorStaysInDialog().
        QMetaObject::invokeMethod(submit, "clicked");
        QTRY_COMPARE_WITH_TIMEOUT(snack.size(), 1, 10000);
        // The tags must appear literally: the title is plain text and is neither stripped nor
        // escaped.
        QCOMPARE(snack.at(0).at(0).toString(), QStringLiteral("「Bachata <i>2</i>」を追加しました"));
        QTRY_VERIFY_WITH_TIMEOUT(!alive, 10000); // closed and gone
        const auto rows = await(database.run([](db::SqlConnection& c) {
            return c.select<db::Video>(QStringLiteral("WHERE youtube_id = ?"), {QStringLiteral("goodVideo01")});
        }));
        QCOMPARE(rows.size(), 1);
    }

    // The user closes the dialog right after "追加": the program's intake
    // still registers the video, gives it YouTube's title and stores its
    // thumbnail, whether the picture comes at once or later.
    void closedDialogStillCompletesTheVideo_data() {
        QTest::addColumn<QString>("youtubeId");
        QTest::newRow("thumbnail at once") << "fastThumb01";
        QTest::newRow("thumbnail after 300 ms") << "slowThumb01";
    }
    void closedDialogStillCompletesTheVideo() {
        QFETCH(QString, youtubeId);
        QObject* dialog = openDialog(&intake);
        QPointer<QObject> alive = dialog;
        // Watching starts before the link is submitted, so an early finish cannot be missed.
        QSignalSpy followUps(&intake, &library::youtube::YoutubeIntake::followUpsFinished);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 10000);
        find(dialog, QStringLiteral("youtubeLinkField"))
            ->setProperty("text", QStringLiteral("https://www.youtube.com/watch?v=") + youtubeId);
        QMetaObject::invokeMethod(find(dialog, QStringLiteral("youtubeAddSubmit")), "clicked");
        // Closing follows the click without a return to the event loop in this function, so the
        // work is still under way when the dialog goes.
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY_WITH_TIMEOUT(!alive, 10000);
        // The title and the thumbnail are read only after this signal, which also arrives for the
        // delayed picture.
        QTRY_COMPARE_WITH_TIMEOUT(followUps.size(), 1, 10000);
        QCOMPARE(followUps.at(0).at(0).toString(), youtubeId);
        const auto rows = await(database.run([youtubeId](db::SqlConnection& c) {
            return c.select<db::Video>(QStringLiteral("WHERE youtube_id = ?"), {youtubeId});
        }));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().title, QStringLiteral("Bachata <i>2</i>"));
        // For fastThumb01 this is thumbnails/yt_fastThumb01.jpg in the temporary directory. The
        // row must hold the full path, and the file the exact bytes served.
        const QString path = dir.filePath(QStringLiteral("thumbnails/yt_") + youtubeId + QStringLiteral(".jpg"));
        QCOMPARE(rows.first().thumbnailPath, std::optional<QString>(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), thumbnailBytes);
    }
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Built after the application object, which its QML engine needs, and destroyed before it.
    TestYoutubeAddDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_youtube_add_dialog.moc"

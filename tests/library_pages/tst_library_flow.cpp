// The library as a user meets it, in the program's own window (Xvfb, Mesa's
// software OpenGL): the services, Main.qml and the page host built as the
// entry routine builds them, over a fresh database. From the profile
// selector to the library home, into the empty uncategorized playlist; two
// generated clips dropped from the desktop onto the page; both rows with
// their generated thumbnails; one opened in the player, which plays it; and
// back to the playlist page.

#include "app/app_plugins.h"
#include "app/app_process.h"
#include "app/app_services.h"
#include "next_frame.h"

#include "core/db/app_database.h"
#include "core/db/records.h"
#include "core/theme/theme_setup.h"
#include "features/library/widgets/rotated_thumbnail_item.h"
#include "features/player/controller/player_controller.h"
#include "features/player/engine/mpv_engine.h"
#include "features/player/page/player_page_controller.h"
#include "signed_in_service.h"
#include "test_media.h"

#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using tavlo::db::await;

namespace {

// Software rendering under load is slow; every wait is for a condition.
constexpr int uiTimeoutMs = 30000;
constexpr int thumbnailTimeoutMs = 90000;

} // namespace

class TestLibraryFlow : public QObject {
    Q_OBJECT

    QTemporaryDir clips_;
    QString firstClip_;
    QString secondClip_;
    // Declared in the entry routine's order: the engine goes before the services.
    tavlo::testing::SignedInService service_;
    std::unique_ptr<tavlo::db::AppDatabase> database_;
    std::unique_ptr<tavlo::AppServices> services_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* window_ = nullptr;

    QList<QQuickItem*> items(const QString& name, bool visibleOnly = true) const {
        QList<QQuickItem*> found;
        QList<QQuickItem*> todo{window_->contentItem()};
        while (!todo.isEmpty()) {
            QQuickItem* it = todo.takeFirst();
            if (visibleOnly && !it->isVisible()) continue;
            if (it->objectName() == name) found << it;
            todo << it->childItems();
        }
        return found;
    }
    QQuickItem* item(const QString& name) const {
        const auto all = items(name);
        return all.isEmpty() ? nullptr : all.first();
    }
    QString topPage() const {
        const QVariantList pages = services_->router()->pagesAsVariant();
        return pages.isEmpty() ? QString() : pages.last().toMap().value(QStringLiteral("page")).toString();
    }
    /// A click in the middle of an item that shows.
    void click(QQuickItem* target) {
        QVERIFY(target);
        QVERIFY(tavlo::testing::waitForNextFrame(window_)); // laid out where it shows
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(window_, Qt::LeftButton, {}, centre);
    }
    /// Files dragged from the desktop onto `target` and dropped in its middle.
    void dropFiles(QQuickItem* target, const QStringList& paths, bool* veilShown) {
        QVERIFY(target);
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window_, &enter);
        QDragMoveEvent move(centre + QPoint(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window_, &move);
        *veilShown = item(QStringLiteral("fileDropVeil")) != nullptr;
        QDropEvent drop(QPointF(centre + QPoint(4, 4)), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window_, &drop);
    }
    /// The player page's controller while the player page shows.
    tavlo::player::PlayerPageController* playerPage() const {
        QList<QQuickItem*> todo{window_->contentItem()};
        while (!todo.isEmpty()) {
            QQuickItem* it = todo.takeFirst();
            if (auto* pc = it->property("pageController").value<tavlo::player::PlayerPageController*>()) return pc;
            todo << it->childItems();
        }
        return nullptr;
    }
    /// The texts that the page's snack bars hold.
    QStringList messages() const {
        QStringList texts;
        for (QQuickItem* t : items(QStringLiteral("snackbarText"), false))
            texts << t->property("text").toString();
        return texts;
    }
    /// The rows that show, top to bottom.
    QList<QQuickItem*> rows() const {
        QList<QQuickItem*> shown = items(QStringLiteral("dragVideoRow"));
        std::sort(shown.begin(), shown.end(),
                  [](QQuickItem* a, QQuickItem* b) { return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y(); });
        return shown;
    }
    QStringList rowTitles() const {
        QStringList titles;
        for (QQuickItem* row : rows())
            titles << row->property("title").toString();
        return titles;
    }
    /// The pictures of the rows' thumbnails that show a decoded image.
    int readyThumbnails() const {
        int ready = 0;
        for (QQuickItem* row : items(QStringLiteral("dragVideoRow"), false)) {
            auto* picture = row->findChild<tavlo::library::RotatedThumbnailItem*>(QStringLiteral("thumbnailPicture"));
            if (row->isVisible() && picture && picture->ready() && picture->isVisible()) ++ready;
        }
        return ready;
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fromEmptyLibraryToPlayerAndBack();
    void backFromPlayerKeepsTheScrolledList();
    void movingOnWhileAPageIsBuiltKeepsOnlyTheLast();
};

void TestLibraryFlow::initTestCase() {
    QVERIFY(clips_.isValid());
    firstClip_ = clips_.filePath(QStringLiteral("ステップ練習.mp4"));
    secondClip_ = clips_.filePath(QStringLiteral("turn basics.mp4"));
    QVERIFY(tavlo::testmedia::makeClip(firstClip_, {.seconds = 12}));
    QVERIFY(tavlo::testmedia::makeClip(secondClip_, {.seconds = 4}));

    QString error;
    QVERIFY2(tavlo::player::MpvEngine::loadLibrary(&error), qPrintable(error));
    tavlo::theme::applyApplicationTheme();

    // A fresh database (the seeded profile and its empty uncategorized
    // playlist); editing allowed, so leaving the player returns to the list.
    database_ = std::make_unique<tavlo::db::AppDatabase>();
    await(database_->ensureOpen());
    await(database_->setSetting(QStringLiteral("edit_locked"), QStringLiteral("false")));
    // Signed in with the fake service: the cloud start leaves the pages alone.
    const QString signInError = service_.start(database_.get());
    QVERIFY2(signInError.isEmpty(), qPrintable(signInError));

    services_ = std::make_unique<tavlo::AppServices>(database_.get());
    engine_ = std::make_unique<QQmlApplicationEngine>();
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    tavlo::AppServices::provide(engine_.get(), services_.get());
    engine_->load(QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/App/Main.qml")));
    QVERIFY(!engine_->rootObjects().isEmpty());
    window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
    QVERIFY(window_);
    services_->attachWindow(window_, std::nullopt);
    auto* w = services_->window();
    w->setPreventClose(true);
    w->setSize(QSize(1280, 800));
    w->setMinimumSize(QSize(800, 600));
    w->setTitle(QStringLiteral("Tavlo"));
    QSignalSpy revealed(services_->root(), &tavlo::StelvanApp::revealed);
    services_->root()->start();
    QTRY_VERIFY_WITH_TIMEOUT(revealed.count() == 1, uiTimeoutMs);
    QVERIFY(QTest::qWaitForWindowExposed(window_));
}

void TestLibraryFlow::cleanupTestCase() {
    engine_.reset();
    services_.reset();
    if (database_) database_->close();
    database_.reset();
}

void TestLibraryFlow::fromEmptyLibraryToPlayerAndBack() {
    // No profile is active: the selector shows; choosing the one profile
    // leads to the library home.
    QTRY_COMPARE_WITH_TIMEOUT(topPage(), QStringLiteral("ProfileSelectorPage"), uiTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(items(QStringLiteral("profileCard")).size(), 1, uiTimeoutMs);
    click(item(QStringLiteral("profileCard")));
    QTRY_COMPARE_WITH_TIMEOUT(topPage(), QStringLiteral("LibraryPage"), uiTimeoutMs);

    // The grid holds the favourites tile and the uncategorized tile only.
    QTRY_COMPARE_WITH_TIMEOUT(items(QStringLiteral("playlistTile")).size(), 1, uiTimeoutMs);
    QVERIFY(item(QStringLiteral("favoritesTile")));
    QVERIFY(item(QStringLiteral("tileUncategorizedName")));
    click(items(QStringLiteral("playlistTile")).first());
    QTRY_COMPARE_WITH_TIMEOUT(topPage(), QStringLiteral("PlaylistDetailPage"), uiTimeoutMs);
    const QString playlistPath = services_->router()->path();
    QVERIFY2(playlistPath.startsWith(QStringLiteral("/library/")), qPrintable(playlistPath));

    // The add menu offers a YouTube link too: the page was handed its dialog.
    // (The page is built between frames, after the router has moved.)
    QList<QQuickItem*> pages;
    const auto playlistPages = [&] {
        pages.clear();
        for (QList<QQuickItem*> todo{window_->contentItem()}; !todo.isEmpty();) {
            QQuickItem* it = todo.takeFirst();
            if (it->metaObject()->indexOfProperty("youtubeAddDialog") >= 0) pages << it;
            todo << it->childItems();
        }
        return pages.size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(playlistPages(), 1, uiTimeoutMs);
    QVERIFY(pages.first()->property("youtubeAddDialog").value<QObject*>() != nullptr);

    // The empty list invites a drop.
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("emptyList")), uiTimeoutMs);
    QQuickItem* area = item(QStringLiteral("dropTargetArea"));
    QVERIFY(area);
    bool veilShown = false;
    // A text file among the clips is left out.
    const QString notes = clips_.filePath(QStringLiteral("notes.txt"));
    {
        QFile f(notes);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a video");
    }
    dropFiles(area, {firstClip_, notes, secondClip_}, &veilShown);
    QVERIFY(veilShown);
    QVERIFY(!item(QStringLiteral("fileDropVeil")));
    // The page's message (read whether or not its time is already over).
    QTRY_VERIFY_WITH_TIMEOUT(messages().contains(QStringLiteral("2件 追加しました")), uiTimeoutMs);

    // Both rows, in the order dropped, each with its generated thumbnail.
    QTRY_COMPARE_WITH_TIMEOUT(rowTitles(), (QStringList{QStringLiteral("ステップ練習"), QStringLiteral("turn basics")}),
                              uiTimeoutMs);
    QVERIFY(!item(QStringLiteral("emptyList")));
    QTRY_COMPARE_WITH_TIMEOUT(readyThumbnails(), 2, thumbnailTimeoutMs);
    QCOMPARE(items(QStringLiteral("thumbnailPlaceholderIcon")).size(), 0);

    // The first row opens the player on top of the page; it plays the clip.
    click(rows().first());
    QTRY_COMPARE_WITH_TIMEOUT(topPage(), QStringLiteral("PlayerPage"), uiTimeoutMs);
    tavlo::player::PlayerPageController* pc = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((pc = playerPage()) != nullptr, uiTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(pc->player() && pc->player()->state().isPlaying(), uiTimeoutMs);
    QCOMPARE(pc->title(), QStringLiteral("ステップ練習"));
    QTRY_VERIFY_WITH_TIMEOUT(pc->player() && pc->player()->state().position() > 500, uiTimeoutMs);
    // The page shows once it is wholly built (its controller starts first).
    QQuickItem* videoArea = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((videoArea = item(QStringLiteral("videoArea"))) != nullptr, uiTimeoutMs);
    QVERIFY(tavlo::testing::waitForNextFrame(window_));
    const QRectF rect = videoArea->mapRectToScene(QRectF(0, 0, videoArea->width(), videoArea->height()));
    double share = 0;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (share = tavlo::testmedia::nonBlackShare(window_->grabWindow(), rect, window_->devicePixelRatio())) > 0.5,
        qPrintable(QStringLiteral("lit share %1").arg(share)), uiTimeoutMs);

    // Back: the playlist page again, with both rows and their pictures. The
    // controls may have hidden themselves meanwhile; moving the pointer over
    // the picture brings them back, as it does for the user.
    QTest::mouseMove(window_, rect.center().toPoint() + QPoint(37, -21));
    QQuickItem* back = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((back = item(QStringLiteral("backButton"))) != nullptr, uiTimeoutMs);
    QTest::mouseMove(window_, back->mapToScene(QPointF(back->width() / 2, back->height() / 2)).toPoint());
    click(back);
    QTRY_COMPARE_WITH_TIMEOUT(topPage(), QStringLiteral("PlaylistDetailPage"), uiTimeoutMs);
    QCOMPARE(services_->router()->path(), playlistPath);
    QTRY_VERIFY_WITH_TIMEOUT(!playerPage(), uiTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(rowTitles(), (QStringList{QStringLiteral("ステップ練習"), QStringLiteral("turn basics")}),
                              uiTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(readyThumbnails(), 2, uiTimeoutMs);
}

// A playlist page of 200 rows scrolled down; a row opens the player; back
// shows the same page with the same first visible row.
void TestLibraryFlow::backFromPlayerKeepsTheScrolledList() {
    QTRY_COMPARE_WITH_TIMEOUT(topPage(), QStringLiteral("PlaylistDetailPage"), uiTimeoutMs);
    const qint64 playlistId = services_->router()->path().section(QLatin1Char('/'), 2, 2).toLongLong();
    QVERIFY(playlistId > 0);
    await(database_->transaction([this, playlistId](tavlo::db::SqlConnection& c) {
        for (int i = 3; i <= 200; ++i) {
            auto v = tavlo::db::VideosCompanion::insert(QStringLiteral("row %1").arg(i, 3, 10, QLatin1Char('0')),
                                                        QStringLiteral("local"));
            v.filePath = std::optional<QString>(secondClip_);
            const qint64 id = c.insert(v);
            auto st = tavlo::db::VideoStatesCompanion::insert();
            st.videoId = id;
            c.insert(st);
            auto m = tavlo::db::PlaylistVideosCompanion::insert(playlistId, id);
            m.sortOrder = i;
            c.insert(m);
        }
    }));
    QQuickItem* list = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((list = item(QStringLiteral("editableList"))) != nullptr, uiTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 200, uiTimeoutMs);
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 120), Q_ARG(int, 1 /* ListView.Beginning */));
    auto firstVisible = [&list] {
        int index = -1;
        QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, 10),
                                  Q_ARG(qreal, list->property("contentY").toReal() + 1));
        return index;
    };
    // The place once the list has settled: on a loaded machine rows above
    // are still laid out (and the first visible row moves) after the jump.
    int first = -1;
    qreal contentY = -1;
    QElapsedTimer unchanged;
    unchanged.start();
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 const int f = firstVisible();
                                 const qreal y = list->property("contentY").toReal();
                                 if (f != first || y != contentY) {
                                     first = f;
                                     contentY = y;
                                     unchanged.restart();
                                 }
                                 return first > 100 && unchanged.elapsed() >= 500;
                             }()),
                             uiTimeoutMs);
    const QPointer<QQuickItem> page = list->parentItem();

    // A row wholly inside the list's box (the list also keeps rows built
    // beyond its edges).
    const QRectF box = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    QQuickItem* inside = nullptr;
    for (QQuickItem* row : rows()) {
        const QRectF r = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
        if (box.contains(r)) {
            inside = row;
            break;
        }
    }
    QVERIFY(inside);
    click(inside);
    QTRY_COMPARE_WITH_TIMEOUT(topPage(), QStringLiteral("PlayerPage"), uiTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(playerPage() != nullptr, uiTimeoutMs);
    services_->router()->pop();
    QTRY_COMPARE_WITH_TIMEOUT(topPage(), QStringLiteral("PlaylistDetailPage"), uiTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!playerPage(), uiTimeoutMs);
    // The very same page, not one built anew, at the same place.
    QVERIFY(page);
    QCOMPARE(item(QStringLiteral("editableList")), list);
    QVERIFY(list->isVisible());
    QCOMPARE(list->property("contentY").toReal(), contentY);
    QCOMPARE(firstVisible(), first);
}

// Pages are built between frames. Moving on while one is being built drops
// it: only the last location's page is left, and it shows.
void TestLibraryFlow::movingOnWhileAPageIsBuiltKeepsOnlyTheLast() {
    services_->router()->go(QStringLiteral("/library"));
    QTRY_COMPARE_WITH_TIMEOUT(topPage(), QStringLiteral("LibraryPage"), uiTimeoutMs);
    QQuickItem* stack = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((stack = item(QStringLiteral("pageStack"))) != nullptr, uiTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(stack->childItems().size(), 1, uiTimeoutMs);
    QPointer<QQuickItem> library = stack->childItems().first();

    services_->router()->go(QStringLiteral("/settings"));
    QCoreApplication::processEvents(); // its build has begun
    services_->router()->go(QStringLiteral("/library/favorites"));
    QCoreApplication::processEvents();
    services_->router()->go(QStringLiteral("/library"));
    QCOMPARE(topPage(), QStringLiteral("LibraryPage"));
    // The page shown before stays until the new one stands, then goes (the
    // library was left, so it is built anew); every build that was dropped
    // has ended and gone: one page is left, and it shows.
    QTRY_VERIFY_WITH_TIMEOUT(library.isNull(), uiTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(stack->childItems().size(), 1, uiTimeoutMs);
    QQuickItem* shown = stack->childItems().first();
    QVERIFY(shown->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("favoritesTile")) != nullptr, uiTimeoutMs);
    QVERIFY(!item(QStringLiteral("pendingPageText")));
}

int main(int argc, char** argv) {
    // As the entry routine.
    tavlo::prepareProcess();
    QGuiApplication app(argc, argv);
    tavlo::configureApplication();
    TestLibraryFlow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_library_flow.moc"

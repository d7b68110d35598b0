// The list models of the library pages over real live queries, checked by
// QAbstractItemModelTester while the database changes under them; the video
// row's rules; and the turned, rounded thumbnail.

#include "pages_fixture.h"

#include "features/library/pages/playlist_grid_model.h"
#include "features/library/pages/playlist_list_model.h"
#include "features/library/pages/video_list_model.h"
#include "features/library/widgets/rotated_thumbnail_item.h"
#include "features/library/widgets/video_row_rules.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>

using namespace pagestest;
using namespace tavlo::library;

namespace {

// Reads through data() and the role, as a view does, so the comparison covers what the model shows
// and not just what it stores.
QList<qint64> idsOf(const VideoListModel& m) {
    QList<qint64> ids;
    for (int r = 0; r < m.rowCount(); ++r)
        ids << m.data(m.index(r), VideoListModel::VideoIdRole).toLongLong();
    return ids;
}

// Two large flat areas keep their colour in the middle even after lossy JPEG saving, so single
// pixels can be tested.
QImage twoColours() {
    // Left half red, right half blue: a quarter turn puts red on top.
    QImage image(40, 20, QImage::Format_RGB32);
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 20; ++y)
            image.setPixel(x, y, x < 20 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    return image;
}

} // namespace

// The models point into the Graph of their test, so each test declares the Graph first and it
// outlives them.
class TestLibraryPageModels : public QObject {
    Q_OBJECT
private slots:
    void videoModelFollowsThePlaylist();
    void videoModelCarriesRotations();
    void playlistModelSections();
    void gridModelTilesAndCovers();
    void rowRules_data();
    void rowRules();
    void thumbnailItem();
};

void TestLibraryPageModels::videoModelFollowsThePlaylist() {
    Graph g;
    const qint64 profile = g.addProfile();
    const qint64 list = g.addPlaylist(profile, QStringLiteral("L"));
    const QList<qint64> ids = g.fill(list, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});

    VideoListModel model(&g.repo, VideoListModel::PlaylistVideos, list);
    // The tester stays attached to the end of the test and checks every signal against the model's
    // contents; a row change announced wrongly fails the test even if the final list is right.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Whether the first answer is still on its way here depends on the worker's
    // timing (the repository keeps its live queries); the end state does not.
    QTRY_COMPARE(idsOf(model), ids);
    QVERIFY(!model.loading());
    QCOMPARE(model.error(), QString());

    // A reorder is a move, not a reset: the rows keep their identity.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
    // The result shows the argument order: new index first, old index second. The video at 2 moves
    // to 0, so a, b, c becomes c, a, b.
    await(g.repo.reorderVideoInPlaylist(0, 2, list));
    QTRY_COMPARE(idsOf(model), (QList<qint64>{ids[2], ids[0], ids[1]}));
    QCOMPARE(resets.count(), 0);
    // How many moves the model uses to reach the new order is left open; it only has to use some
    // and no reset.
    QVERIFY(moves.count() >= 1);

    // Removal, rename and a new video.
    await(g.repo.removeVideoFromPlaylist(list, ids[0]));
    QTRY_COMPARE(idsOf(model), (QList<qint64>{ids[2], ids[1]}));
    await(g.repo.renameVideo(ids[1], QStringLiteral("renamed")));
    QTRY_COMPARE(model.data(model.index(1), VideoListModel::TitleRole).toString(), QStringLiteral("renamed"));
    const qint64 d = g.addVideo(QStringLiteral("d"));
    // A new video belongs to no playlist until it is appended, and it then comes last.
    await(g.repo._appendToPlaylist(list, d));
    QTRY_COMPARE(idsOf(model), (QList<qint64>{ids[2], ids[1], d}));
    QCOMPARE(model.indexOfVideo(d), 2);
    // The removed video still exists in the database, but the lookup covers only this playlist and
    // answers -1.
    QCOMPARE(model.indexOfVideo(ids[0]), -1);

    // Another playlist.
    const qint64 other = g.addPlaylist(profile, QStringLiteral("O"));
    g.addMember(other, ids[0], 0);
    // The same model is pointed at another playlist with the tester still attached, so the
    // exchange of the rows is checked too.
    model.setPlaylistId(other);
    QTRY_COMPARE(idsOf(model), QList<qint64>{ids[0]});
}

void TestLibraryPageModels::videoModelCarriesRotations() {
    Graph g;
    const qint64 list = g.addPlaylist(g.addProfile(), QStringLiteral("L"));
    const QList<qint64> ids = g.fill(list, {QStringLiteral("a"), QStringLiteral("b")});
    VideoListModel model(&g.repo, VideoListModel::PlaylistVideos, list);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTRY_COMPARE(model.count(), 2);
    QCOMPARE(model.data(model.index(0), VideoListModel::QuarterTurnsRole).toInt(), 0);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    g.run([&](db::SqlConnection& c) {
        auto s = db::VideoStatesCompanion();
        // 5 is binary 101, and its low two bits are 01, so the role below gives one quarter turn.
        s.rotation = 5; // only the low two bits count
        c.update(s, QStringLiteral("video_id = ?"), {ids[1]});
    });
    QTRY_COMPARE(model.data(model.index(1), VideoListModel::QuarterTurnsRole).toInt(), 1);
    // The new rotation must be announced as a change of data, and the other row keeps its 0.
    QVERIFY(changed.count() >= 1);
    QCOMPARE(model.data(model.index(0), VideoListModel::QuarterTurnsRole).toInt(), 0);
}

void TestLibraryPageModels::playlistModelSections() {
    Graph g;
    const qint64 p1 = g.addProfile();
    const qint64 p2 = g.addProfile(QStringLiteral("two"));
    // A is made first but has the higher sort order, so the expected order B, A proves that sort
    // order goes before id.
    const qint64 a = g.addPlaylist(p1, QStringLiteral("A"), 1);
    const qint64 b = g.addPlaylist(p1, QStringLiteral("B"), 0);
    const qint64 c = g.addPlaylist(p2, QStringLiteral("C"));
    g.active.setId(p1);

    // Both models watch the same active profile and each shows one part of its playlists, so
    // together they cover the profile without overlap.
    PlaylistListModel others(&g.repo, &g.active, PlaylistListModel::Others);
    PlaylistListModel uncategorized(&g.repo, &g.active, PlaylistListModel::Uncategorized);
    QAbstractItemModelTester t1(&others, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester t2(&uncategorized, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTRY_COMPARE(others.count(), 2);
    QCOMPARE(others.playlistAt(0)->id, b);
    QCOMPARE(others.playlistAt(1)->id, a);
    QTRY_COMPARE(uncategorized.count(), 1);
    QCOMPARE(uncategorized.playlistAt(0)->id, g.uncategorizedOf(p1));

    // The current playlist is set by id and not by row, so the mark falls on row 1, where A is.
    others.setCurrentPlaylistId(a);
    QVERIFY(others.data(others.index(1), PlaylistListModel::IsCurrentRole).toBool());
    QVERIFY(!others.data(others.index(0), PlaylistListModel::IsCurrentRole).toBool());

    // The active profile's lists follow the profile; none active (the
    // active one was deleted): no profile's playlists.
    g.active.setId(p2);
    QTRY_COMPARE(others.count(), 1);
    QCOMPARE(others.playlistAt(0)->id, c);
    g.active.clear();
    // With no active profile even the uncategorized model is empty, so a missing profile does not
    // mean "show everything".
    QTRY_COMPARE(others.count(), 0);
    QTRY_COMPARE(uncategorized.count(), 0);
}

void TestLibraryPageModels::gridModelTilesAndCovers() {
    Graph g;
    const qint64 profile = g.addProfile();
    const qint64 list = g.addPlaylist(profile, QStringLiteral("L"), 0, 0xFFFFD93D);
    g.active.setId(profile);
    const QString thumb = g.dir.filePath(QStringLiteral("cover.jpg"));
    // The file has to exist before it is used as a cover, because the model gives no URL for a
    // missing one.
    QVERIFY(twoColours().save(thumb));

    PlaylistGridModel grid;
    // Attached while the grid has no repository, so that the first filling of the model is checked
    // as well.
    QAbstractItemModelTester tester(&grid, QAbstractItemModelTester::FailureReportingMode::QtTest);
    grid.setRepository(&g.repo);
    grid.setActiveProfile(&g.active);
    QTRY_COMPARE(grid.count(), 3);
    QCOMPARE(grid.headerCount(), 2);
    // A plain QModelIndex is only good until the model changes. The checks after the database
    // changes therefore ask for index 2 again.
    const QModelIndex tile = grid.index(2);
    QCOMPARE(grid.data(tile, PlaylistGridModel::PlaylistIdRole).toLongLong(), list);
    // The light yellow gets the black foreground, which is partly transparent, so only the colour
    // bits are compared.
    QCOMPARE(grid.data(tile, PlaylistGridModel::ForegroundRole).value<QColor>().rgb() & 0xFFFFFF, 0u);
    QCOMPARE(grid.data(grid.index(1), PlaylistGridModel::ForegroundRole).value<QColor>(), QColor(Qt::white)); // grey
    // Without a video in the playlist the cover is an empty URL.
    QCOMPARE(grid.data(tile, PlaylistGridModel::CoverUrlRole).toUrl(), QUrl());

    // The first video becomes the cover, turned like the video.
    Graph::VideoSpec spec{QStringLiteral("v")};
    spec.thumbnail = thumb;
    const qint64 v = g.addVideo(spec);
    await(g.repo._appendToPlaylist(list, v));
    QTRY_COMPARE(grid.data(grid.index(2), PlaylistGridModel::CoverUrlRole).toUrl(), QUrl::fromLocalFile(thumb));
    g.exec(QStringLiteral("UPDATE video_states SET rotation = 3 WHERE video_id = ?"), {v});
    // Plain SQL does not announce itself to the live queries here, so the changed table is named
    // by hand; otherwise the wait below could run out.
    g.db.markChanged({QStringLiteral("video_states")});
    QTRY_COMPARE(grid.data(grid.index(2), PlaylistGridModel::CoverQuarterTurnsRole).toInt(), 3);

    // A deleted thumbnail file gives no cover picture.
    QVERIFY(QFile::remove(thumb));
    // Compared without waiting and with no database change: the file's existence is checked when
    // the URL is asked for, not when the row was loaded.
    QCOMPARE(grid.data(grid.index(2), PlaylistGridModel::CoverUrlRole).toUrl(), QUrl());

    // Favourites counted on the first tile.
    g.exec(QStringLiteral("UPDATE videos SET is_favorite = 1 WHERE id = ?"), {v});
    g.db.markChanged({QStringLiteral("videos")});
    QTRY_COMPARE(grid.favoritesCount(), 1);
}

void TestLibraryPageModels::rowRules_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("file");    // "" = none
    QTest::addColumn<QString>("cloudId"); // "" = none
    // Two separate rules: the first asks whether there is something to download, the second what a
    // tap on the row does. They differ for a video with neither a file nor a cloud id.
    QTest::addColumn<bool>("undownloaded");
    QTest::addColumn<bool>("opensStatus");
    QTest::addColumn<QString>("icon");

    QTest::newRow("local video file") << "local"
                                      << "/m/a.mp4"
                                      << "" << false << false << "movie";
    // The upper-case ending shows that audio files are recognised whatever the case of the
    // extension.
    QTest::newRow("local audio file") << "local"
                                      << "/m/a.MP3"
                                      << "" << false << false << "music_note";
    QTest::newRow("only in the cloud") << "local"
                                       << ""
                                       << "c1" << true << true << "movie";
    // A path that is present but empty counts as no file at all.
    QTest::newRow("empty path, cloud id") << "local"
                                          << "\x01"
                                          << "c1" << true << true << "movie";
    // Nothing can be downloaded without a cloud id, so the row is not marked as undownloaded, yet
    // a tap still opens the status because there is nothing to play.
    QTest::newRow("no file, no cloud id") << "local"
                                          << ""
                                          << "" << false << true << "movie";
    QTest::newRow("cloud id empty") << "local"
                                    << ""
                                    << "\x01" << false << true << "movie";
    // For this kind a missing file is normal, so even with a cloud id it is neither undownloaded
    // nor sent to the sync status.
    QTest::newRow("YouTube") << "youtube_embed"
                             << ""
                             << "c1" << false << false << "smart_display";
}

void TestLibraryPageModels::rowRules() {
    QFETCH(QString, kind);
    QFETCH(QString, file);
    QFETCH(QString, cloudId);
    QFETCH(bool, undownloaded);
    QFETCH(bool, opensStatus);
    QFETCH(QString, icon);
    // "\x01" stands for a present but empty text.
    auto text = [](const QString& s) -> std::optional<QString> {
        // An empty column already means "no value", so a present but empty text needs a marker of
        // its own, which the next line turns into an empty string.
        if (s.isEmpty()) return std::nullopt;
        return s == QStringLiteral("\x01") ? QString() : s;
    };
    db::Video v;
    v.kind = kind;
    v.filePath = text(file);
    v.cloudVideoId = text(cloudId);
    QCOMPARE(isUndownloaded(v), undownloaded);
    QCOMPARE(tapOpensSyncStatus(v), opensStatus);
    QCOMPARE(placeholderIconFor(v), icon);
}

void TestLibraryPageModels::thumbnailItem() {
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.jpg"));
    const QString corrupt = dir.filePath(QStringLiteral("corrupt.jpg"));
    QVERIFY(twoColours().save(good));
    test::writeFile(corrupt, QByteArray("\xff\xd8\xff\xe0 not really a jpeg", 24));

    QCOMPARE(thumbnailUrlFor(std::nullopt), QUrl());
    QCOMPARE(thumbnailUrlFor(dir.filePath(QStringLiteral("missing.jpg"))), QUrl());
    QCOMPARE(thumbnailUrlFor(good), QUrl::fromLocalFile(good));

    RotatedThumbnailItem item;
    QSignalSpy ready(&item, &RotatedThumbnailItem::readyChanged);
    QVERIFY(!item.ready());
    item.setSource(QUrl::fromLocalFile(good));
    // Checked straight after setSource, so the picture has to be decoded within that call.
    QVERIFY(item.ready());
    item.setSource(QUrl::fromLocalFile(corrupt));
    QVERIFY(!item.ready());
    item.setSource(QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.jpg"))));
    QVERIFY(!item.ready());
    // The item went from not ready to ready and back. The missing file after the corrupt one
    // changes nothing, so no third signal may come.
    QCOMPARE(ready.count(), 2);

    // A thumbnail written anew at the same path (as a regenerated one is)
    // shows its new picture, also in an item made after the first decode.
    auto centreOf = [](RotatedThumbnailItem& it) {
        // The item is drawn at the picture's own size, so the pixel at x = 30 lies in the middle
        // of the right half, blue in the first picture.
        it.setSize(QSizeF(40, 20));
        QImage canvas(40, 20, QImage::Format_ARGB32);
        // If the item paints nothing, the pixel read is black and fails both colour checks.
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        it.paint(&painter);
        painter.end();
        return QColor(canvas.pixel(30, 10)); // in the right half
    };
    RotatedThumbnailItem first;
    first.setSource(QUrl::fromLocalFile(good));
    const QColor before = centreOf(first);
    // JPEG does not keep colours exactly, so the channels are tested against wide limits.
    QVERIFY2(before.blue() > 200 && before.green() < 60, qPrintable(before.name()));
    QImage green(40, 20, QImage::Format_RGB32);
    green.fill(Qt::green);
    QVERIFY(green.save(good));
    {
        QFile f(good);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Both saves may fall within one step of the file clock. Moving the time five seconds
        // ahead makes the new file surely differ from the old one, and the block closes the file
        // before it is read again.
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }
    // A new item is used on purpose: a decoded picture shared between items by path alone would
    // give it the old blue one.
    RotatedThumbnailItem second;
    second.setSource(QUrl::fromLocalFile(good));
    QVERIFY(second.ready());
    const QColor now = centreOf(second);
    QVERIFY2(now.green() > 200 && now.blue() < 60, qPrintable(now.name()));

    // A quarter turn clockwise: the left (red) half ends on top.
    const QImage turned = RotatedThumbnailItem::turned(twoColours(), 1);
    // A quarter turn swaps the sides, so 40 x 20 becomes 20 x 40. The old left half fills rows 0
    // to 19, which makes row 5 red and row 35 blue.
    QCOMPARE(turned.size(), QSize(20, 40));
    // Compared exactly, since this picture was never saved as a JPEG.
    QCOMPARE(QColor(turned.pixel(10, 5)), QColor(Qt::red));
    QCOMPARE(QColor(turned.pixel(10, 35)), QColor(Qt::blue));
    // Four quarter turns are a full circle, so the sides are not swapped.
    QCOMPARE(RotatedThumbnailItem::turned(twoColours(), 4).size(), QSize(40, 20));
}

QTEST_MAIN(TestLibraryPageModels)
#include "tst_library_page_models.moc"

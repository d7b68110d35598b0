// The player's side list on a real database and the real library repository,
// over the real player controller (the playback engine scripted): taps,
// reordering in the library's index convention, rename and the two kinds of
// removal, the edit lock and a queue without a playlist; the player keeps
// playing through each change and writes no state row for a video deleted
// while it plays.

#include "player_test_support.h"
#include "scripted_engine.h"

#include "features/library/library_repository.h"
#include "features/player/side_panel/playlist_side_panel_controller.h"
#include "features/player/side_panel/wave_bars.h"
#include "features/settings/providers/edit_lock_notifier.h"

#include <QAbstractItemModelTester>
#include <QtTest>

using namespace playertest;
using paneltest::ScriptedEngine;
using tavlo::player::PlaylistSidePanelController;

namespace {

// Reads the order from the database, not from the player. Ties in sort_order fall back to
// video_id, so the result is the same on each run, and a playlist without rows gives an empty
// list.
QList<qint64> storedOrder(AppDatabase& db, qint64 playlistId) {
    return wait(db.run([playlistId](SqlConnection& c) {
        QList<qint64> ids;
        const auto rs =
            c.query(QStringLiteral("SELECT video_id FROM playlist_videos WHERE playlist_id = ? ORDER BY sort_order, video_id"),
                    {playlistId});
        for (int i = 0; i < rs.rowCount(); ++i)
            ids << rs.at(i, 0).toLongLong();
        return ids;
    }));
}

// The lowest id wins if several playlists carry the flag. The first row is read without a count
// check, so the database must already hold such a playlist.
qint64 uncategorizedPlaylist(AppDatabase& db) {
    return wait(db.run([](SqlConnection& c) {
        return c.query(QStringLiteral("SELECT id FROM playlists WHERE is_uncategorized = 1 ORDER BY id LIMIT 1"))
            .at(0, 0)
            .toLongLong();
    }));
}

// COUNT(*) yields one row even when nothing matches, so reading cell (0, 0) is valid for a video
// without state and gives 0.
qint64 stateRows(AppDatabase& db, qint64 videoId) {
    return wait(db.run([videoId](SqlConnection& c) {
        return c.query(QStringLiteral("SELECT COUNT(*) FROM video_states WHERE video_id = ?"), {videoId}).at(0, 0).toLongLong();
    }));
}

// The order the player holds in memory. It can lag behind storedOrder() until the player has
// re-read the playlist, which is why tests poll it through SideRig::queueIs().
QList<qint64> queueIds(const PlayerController& c) {
    QList<qint64> ids;
    for (const Video& v : c.state().queue())
        ids << v.id;
    return ids;
}

// A fresh database, player, library, edit lock and panel for one test, wired together and
// unlocked, so nothing carries over from one test to the next.
struct SideRig {
    /// Three videos 1, 2, 3 in a playlist (or in the uncategorized one), the first playing.
    explicit SideRig(bool inUncategorized = false, bool fromPlaylist = true) {
        playlistId = inUncategorized ? uncategorizedPlaylist(*rig.db) : addPlaylist(*rig.db, QStringLiteral("練習"));
        for (int i = 1; i <= 3; ++i) {
            const QString clip = paneltest::touchFile(rig.db.dir.filePath(QStringLiteral("clip%1.mp4").arg(i)));
            ids << addLocalVideo(*rig.db, QStringLiteral("動画%1").arg(i), clip);
            // Positions count from 0 in the order of ids, so right after setup storedOrder()
            // equals ids, and tests compare against ids to show that nothing changed.
            addToPlaylist(*rig.db, playlistId, ids.last(), i - 1);
        }
        // The pointer is kept so that tests can set the position with reach() and watch the
        // engine's signals; SideRig itself never deletes it.
        engine = new ScriptedEngine(10000);
        rig.make(engine);
        // Without a playlist id the queue holds just the opened video, although all three rows are
        // still stored in the playlist.
        rig.load(fromPlaylist ? std::optional<qint64>(playlistId) : std::nullopt, ids.first());
        panel.setPlayer(&rig.c());
        panel.setRepository(&library);
        panel.setEditLock(&lock);
        // Left unset for a queue without a playlist, the case in which the panel must offer no
        // removal.
        if (fromPlaylist) panel.setPlaylistId(playlistId);
        // Waited for, so that editable() is already true when the test body starts; the tests
        // check it or edit at once.
        wait(lock.setLocked(false));
    }
    PlayerController& c() { return rig.c(); }
    // Returns false on timeout instead of failing the test, so callers have to wrap it in QVERIFY.
    bool queueIs(const QList<qint64>& expected) {
        return QTest::qWaitFor([&] { return queueIds(c()) == expected; }, timeoutMs);
    }

    // Declared first and therefore destroyed last: library and lock are built on its database, and
    // panel, declared after both, is gone before the objects it points to.
    Rig rig;
    ScriptedEngine* engine = nullptr;
    tavlo::library::LibraryRepository library{rig.db.get(), &rig.push, rig.db.dir.path()};
    tavlo::settings::EditLockNotifier lock{rig.db.get()};
    PlaylistSidePanelController panel;
    qint64 playlistId = 0;
    QList<qint64> ids;
};

} // namespace

class TestSidePanel : public QObject {
    Q_OBJECT

private slots:
    void listsQueueWithPlayingHighlighted();
    void tapPlaysEntry();
    void moveFirstOfThreeToEnd();
    void reportedIndexForDrops_data();
    void reportedIndexForDrops();
    void lockOnChangesNothingButTaps();
    void noPlaylistNoDeleteAndDragsChangeNothing();
    void renameShowsNewNameOfPlayingVideo();
    void renameCancelledChangesNothing();
    void removeFromPlaylistAsksRemoveFromList();
    void removeNotConfirmedChangesNothing();
    void deletePlayingVideoForGood();
    void waveBars_data();
    void waveBars();
};

void TestSidePanel::listsQueueWithPlayingHighlighted() {
    SideRig r;
    // Checks the model's consistency on construction and on each later change, and reports a
    // violation as a failure of this test.
    QAbstractItemModelTester tester(r.panel.queue(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(r.panel.queue()->count(), 3);
    auto* model = r.panel.queue();
    QCOMPARE(model->data(model->index(1), tavlo::player::SideQueueModel::TitleRole).toString(), QStringLiteral("動画2"));
    QCOMPARE(model->data(model->index(2), tavlo::player::SideQueueModel::VideoIdRole).toLongLong(), r.ids[2]);
    QCOMPARE(r.panel.currentIndex(), 0);
    QVERIFY(r.panel.editable());
    QVERIFY(r.panel.canDelete());
}

void TestSidePanel::tapPlaysEntry() {
    SideRig r;
    // Counts the sources the engine is given, which tells a real restart from a tap that leaves
    // playback alone.
    QSignalSpy started(r.engine, &tavlo::player::PlaybackEngine::sourceChanged);
    wait(r.panel.jumpTo(2));
    QTRY_COMPARE(r.c().state().video()->id, r.ids[2]);
    QCOMPARE(r.panel.currentIndex(), 2);
    // The playing entry again: not restarted.
    started.clear();
    // Moved away from the start, so that a restart would also show up as a changed position.
    r.engine->reach(4000);
    wait(r.panel.jumpTo(2));
    QCOMPARE(started.count(), 0);
    QCOMPARE(r.c().position(), 4000);
}

void TestSidePanel::moveFirstOfThreeToEnd() {
    SideRig r;
    r.engine->reach(3000);
    QSignalSpy loads(r.engine, &tavlo::player::PlaybackEngine::sourceChanged);
    // The list reports old 0, new 3 (counted before the entry is taken out).
    wait(r.panel.moveEntry(0, 3));
    // Compared without polling because moveEntry() was waited for; the player's own queue follows
    // later and is polled below.
    QCOMPARE(storedOrder(*r.rig.db, r.playlistId), (QList<qint64>{r.ids[1], r.ids[2], r.ids[0]}));
    QVERIFY(r.queueIs({r.ids[1], r.ids[2], r.ids[0]}));
    // Still playing the same video, at the same place; the highlight follows it.
    QCOMPARE(r.c().state().video()->id, r.ids[0]);
    QCOMPARE(r.c().position(), 3000);
    QCOMPARE(loads.count(), 0);
    QCOMPARE(r.panel.currentIndex(), 2);
    auto* model = r.panel.queue();
    QCOMPARE(model->data(model->index(0), tavlo::player::SideQueueModel::VideoIdRole).toLongLong(), r.ids[1]);
}

// The expected values follow the library's convention: the new index is counted while the entry is
// still in its old place. Moving down therefore adds one to the final position, so 0 dropped at 2
// is reported as 3, while moving up leaves it as it is, so 2 dropped at 0 stays 0.
void TestSidePanel::reportedIndexForDrops_data() {
    QTest::addColumn<int>("oldIndex");
    QTest::addColumn<int>("dropPosition");
    QTest::addColumn<int>("reported");
    QTest::newRow("first to the end of three") << 0 << 2 << 3;
    QTest::newRow("one place down") << 0 << 1 << 2;
    QTest::newRow("upwards") << 2 << 0 << 0;
}

void TestSidePanel::reportedIndexForDrops() {
    QFETCH(int, oldIndex);
    QFETCH(int, dropPosition);
    QTEST(PlaylistSidePanelController::reportedNewIndex(oldIndex, dropPosition), "reported");
}

void TestSidePanel::lockOnChangesNothingButTaps() {
    SideRig r;
    QSignalSpy editable(&r.panel, &PlaylistSidePanelController::editableChanged);
    wait(r.lock.setLocked(true));
    QTRY_VERIFY(!r.panel.editable());
    QVERIFY(!editable.isEmpty());
    QVERIFY(!r.panel.canDelete());
    wait(r.panel.moveEntry(0, 3));
    auto rename = r.panel.requestRename(r.ids[1]);
    auto remove = r.panel.requestRemove(r.ids[1]);
    QVERIFY(!r.panel.renameDialog()->isOpen());
    QVERIFY(!r.panel.deleteDialog()->isOpen());
    // Lets outstanding database work finish first, so that a move written in spite of the lock
    // would be seen in the order read next.
    settle(*r.rig.db);
    QCOMPARE(storedOrder(*r.rig.db, r.playlistId), r.ids);
    wait(r.panel.jumpTo(1));
    QTRY_COMPARE(r.c().state().video()->id, r.ids[1]);
}

void TestSidePanel::noPlaylistNoDeleteAndDragsChangeNothing() {
    SideRig r(false, false);
    QCOMPARE(r.panel.queue()->count(), 1);
    QVERIFY(r.panel.editable());
    QVERIFY(!r.panel.canDelete());
    // The target lies beyond this queue of one entry, and the panel knows no playlist to write to,
    // so the stored order must stay as it was.
    wait(r.panel.moveEntry(0, 3));
    auto remove = r.panel.requestRemove(r.ids[0]);
    QVERIFY(!r.panel.deleteDialog()->isOpen());
    settle(*r.rig.db);
    QCOMPARE(storedOrder(*r.rig.db, r.playlistId), r.ids);
}

void TestSidePanel::renameShowsNewNameOfPlayingVideo() {
    SideRig r;
    r.engine->reach(2500);
    // The returned future finishes only after the dialog is answered. Waiting for it here, before
    // submit(), would block the test.
    auto rename = r.panel.requestRename(r.ids[0]);
    QVERIFY(r.panel.renameDialog()->isOpen());
    QCOMPARE(r.panel.renameDialog()->initialName(), QStringLiteral("動画1"));
    // The blanks around the name are deliberate: the title stored and shown must come out trimmed.
    QVERIFY(r.panel.renameDialog()->submit(QStringLiteral("  ターンの練習 ")));
    QVERIFY(QTest::qWaitFor([&] { return rename.isFinished(); }, timeoutMs));
    QCOMPARE(videoRow(*r.rig.db, r.ids[0])->title, QStringLiteral("ターンの練習"));
    // The shown record is replaced too (the top bar's title); playback untouched.
    QCOMPARE(r.c().state().video()->title, QStringLiteral("ターンの練習"));
    QCOMPARE(r.c().state().queue().first().title, QStringLiteral("ターンの練習"));
    QCOMPARE(r.c().position(), 2500);
    QVERIFY(r.c().isPlaying());
    auto* model = r.panel.queue();
    QCOMPARE(model->data(model->index(0), tavlo::player::SideQueueModel::TitleRole).toString(), QStringLiteral("ターンの練習"));
}

void TestSidePanel::renameCancelledChangesNothing() {
    SideRig r;
    auto rename = r.panel.requestRename(r.ids[1]);
    // Cancelling also has to finish the request, or the wait below would time out.
    r.panel.renameDialog()->cancel();
    QVERIFY(QTest::qWaitFor([&] { return rename.isFinished(); }, timeoutMs));
    QCOMPARE(videoRow(*r.rig.db, r.ids[1])->title, QStringLiteral("動画2"));
}

void TestSidePanel::removeFromPlaylistAsksRemoveFromList() {
    SideRig r;
    auto remove = r.panel.requestRemove(r.ids[1]);
    // Polled, since the dialog need not be open yet when requestRemove() returns.
    QTRY_VERIFY(r.panel.deleteDialog()->isOpen());
    QVERIFY(!r.panel.deleteDialog()->permanent());
    QCOMPARE(r.panel.deleteDialog()->title(), QStringLiteral("動画2"));
    r.panel.deleteDialog()->answer(true);
    QVERIFY(QTest::qWaitFor([&] { return remove.isFinished(); }, timeoutMs));
    QCOMPARE(storedOrder(*r.rig.db, r.playlistId), (QList<qint64>{r.ids[0], r.ids[2]}));
    // Moved into the uncategorized playlist, not deleted.
    QVERIFY(videoRow(*r.rig.db, r.ids[1]));
    QVERIFY(storedOrder(*r.rig.db, uncategorizedPlaylist(*r.rig.db)).contains(r.ids[1]));
    QVERIFY(r.queueIs({r.ids[0], r.ids[2]}));
}

void TestSidePanel::removeNotConfirmedChangesNothing() {
    SideRig r;
    auto remove = r.panel.requestRemove(r.ids[2]);
    QTRY_VERIFY(r.panel.deleteDialog()->isOpen());
    r.panel.deleteDialog()->answer(false);
    QVERIFY(QTest::qWaitFor([&] { return remove.isFinished(); }, timeoutMs));
    QCOMPARE(storedOrder(*r.rig.db, r.playlistId), r.ids);
}

void TestSidePanel::deletePlayingVideoForGood() {
    // In the uncategorized playlist there is no other list to move the video to, so the same
    // request becomes a permanent deletion.
    SideRig r(true);
    tavlo::db::VideoStatesCompanion row;
    row.videoId = r.ids[0];
    // Gives the video a state row beforehand, so that the count of 0 after the deletion shows a
    // row being removed and not one that never existed.
    putVideoState(*r.rig.db, row);
    r.engine->reach(2000);
    auto remove = r.panel.requestRemove(r.ids[0]);
    QTRY_VERIFY(r.panel.deleteDialog()->isOpen());
    QVERIFY(r.panel.deleteDialog()->permanent());
    r.panel.deleteDialog()->answer(true);
    QVERIFY(QTest::qWaitFor([&] { return remove.isFinished(); }, timeoutMs));
    QVERIFY(!videoRow(*r.rig.db, r.ids[0]));
    QCOMPARE(stateRows(*r.rig.db, r.ids[0]), 0);
    QVERIFY(r.queueIs({r.ids[1], r.ids[2]}));
    // Playback goes on with the deleted video ...
    QCOMPARE(r.c().state().video()->id, r.ids[0]);
    QVERIFY(r.c().isPlaying());
    // ... and what it stores leaves no row for a video that no longer exists.
    wait(r.c().toggleMirror());
    wait(r.c().setMetronomeEnabled(true));
    wait(r.c().setSpeed(0.5));
    settle(*r.rig.db);
    QCOMPARE(stateRows(*r.rig.db, r.ids[0]), 0);
    // A video that exists still gets its row.
    wait(r.panel.jumpTo(1));
    // The queue is now ids[1], ids[2], so index 1 is the third video.
    QTRY_COMPARE(r.c().state().video()->id, r.ids[2]);
    wait(r.c().toggleMirror());
    settle(*r.rig.db);
    // The counterpart to the count of 0 above: the same toggleMirror() call does write a row when
    // the video exists.
    QCOMPARE(stateRows(*r.rig.db, r.ids[2]), 1);
}

void TestSidePanel::waveBars_data() {
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("amplitude");
    QTest::newRow("playing, t 0") << 0.0 << 1.0;
    QTest::newRow("playing, t 0.37") << 0.37 << 1.0;
    QTest::newRow("paused ripple") << 0.37 << 0.18;
}

void TestSidePanel::waveBars() {
    QFETCH(double, t);
    QFETCH(double, amplitude);
    const double w = 260;
    const double h = 96;
    const auto bars = tavlo::player::waveBars(w, h, t, amplitude);
    QCOMPARE(bars.size(), 11);
    // The unit is one bar's width: 11 bars plus 10 gaps of 0.7 make 11 + 7 = 18 units, about 14.44
    // each at a width of 260.
    const double e = w / 18;
    // 11 bars and 10 gaps of 0.7 e fill the width exactly.
    QCOMPARE(bars.last().rect.right(), w);
    for (int i = 0; i < bars.size(); ++i) {
        const auto& bar = bars[i];
        // One bar and one gap make a step of 1.7 e, so bar 10 starts at 17 e and ends at 18 e, the
        // full width.
        QCOMPARE(bar.rect.left(), i * 1.7 * e);
        QCOMPARE(bar.rect.width(), e);
        QCOMPARE(bar.radius, e / 2);
        QCOMPARE(bar.rect.center().y(), h / 2);
        // The weights 0.6 and 0.4 add up to 1, so the sum of sines stays within -1 to 1 and is
        // mapped onto 0 to 1; the clamp only catches rounding. For bar 0 at t 0 both sines are 0
        // and f is 0.5, which at amplitude 1 gives a height of 11.52 + 0.5 * 84.48 = 53.76.
        const double f = std::clamp(
            (0.6 * std::sin(0.55 * i + 2 * M_PI * t) + 0.4 * std::sin(0.9 * i + 1.7 * 2 * M_PI * t)) * 0.5 + 0.5, 0.0, 1.0);
        QVERIFY(std::abs(bar.rect.height() - (0.12 * h + f * 0.88 * h * amplitude)) < 1e-9);
        QVERIFY(bar.rect.height() >= 0.12 * h - 1e-9);
        // Amplitude scales only the part above the 11.52 minimum: bars reach at most 96 while
        // playing and about 26.73 at the paused 0.18, and they never vanish.
        QVERIFY(bar.rect.height() <= 0.12 * h + 0.88 * h * amplitude + 1e-9);
    }
    QCOMPARE(bars[0].color, QColor::fromRgba(0xFFFF6B6B));
    // Bar 8 takes the colour of bar 0 again while bar 7 still has its own, as with a palette that
    // repeats every eight bars.
    QCOMPARE(bars[8].color, QColor::fromRgba(0xFFFF6B6B));
    QCOMPARE(bars[7].color, QColor::fromRgba(0xFF8FD9A8));
}

// Runs on a QCoreApplication without a GUI, so tests added here cannot open windows; those belong
// with the window tests.
QTEST_GUILESS_MAIN(TestSidePanel)
#include "tst_side_panel.moc"

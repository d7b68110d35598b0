// What the playlist page decides, on the real repository: reorder indices,
// moves to other playlists, removal in the right dialog form, renaming, the
// tap rule, the side pane during a drag, the side pane's reorder and the
// file-dialog intake with its messages.

#include "pages_fixture.h"

#include "features/library/pages/playlist_detail_controller.h"

#include <QSignalSpy>

using namespace pagestest;
using tavlo::library::PlaylistDetailController;

namespace {

// Runs a PlaylistDetailController over a real Graph; each test that needs data builds its own
// Detail, so nothing carries over between tests. The constructor sets lock, profile and route, the
// test adds its videos, and open() then connects the controller and waits for its lists. Actions
// return futures that are awaited before the outcome is read from the database, the recorded push
// calls, the router or a signal. Member order matters: the ids are made from g, and ctl, declared
// last, is destroyed before the graph parts it points at.
struct Detail {
    Graph g;
    qint64 profile = g.addProfile();
    qint64 uncategorized = g.uncategorizedOf(profile);
    qint64 list = g.addPlaylist(profile, QStringLiteral("Lessons"));
    PlaylistDetailController ctl;

    // Without withProfile the profile and its playlists still exist in the database; only the
    // active profile stays unset.
    explicit Detail(bool locked = false, bool withProfile = true) {
        g.setLocked(locked);
        if (withProfile) g.active.setId(profile);
        // Puts the router on this page, so that later checks can tell a new location from an
        // unchanged one.
        g.router.go(QStringLiteral("/library/%1").arg(list));
    }
    /// Builds the controller for a playlist and waits for its lists.
    bool open(qint64 playlistId) {
        // Repository, router, lock and profile go in before the playlist id, so the controller has
        // its surroundings when it learns which list to show.
        ctl.setRepository(&g.repo);
        ctl.setRouter(&g.router);
        ctl.setEditLock(&g.lock);
        ctl.setActiveProfile(&g.active);
        ctl.setPlaylistId(playlistId);
        // Three loads run independently, so all of them are awaited; after 5 seconds the result is
        // false and the caller's QVERIFY fails.
        return QTest::qWaitFor(
            [this] { return !ctl.videos()->loading() && !ctl.otherPlaylists()->loading() && ctl.playlistNameKnown(); }, 5000);
    }
    bool open() { return open(list); }
    /// Waits until the shown list has that order.
    bool shows(const QList<qint64>& ids) {
        // The list on the page follows a database write with a delay, so the order is polled
        // rather than read once.
        return QTest::qWaitFor(
            [&] {
                QList<qint64> shown;
                for (const auto& v : ctl.videos()->rows())
                    shown << v.id;
                return shown == ids;
            },
            5000);
    }
    // Counts recorded push calls by the text they start with, whatever arguments follow.
    int pushes(const QString& prefix) const {
        int n = 0;
        for (const QString& c : g.push.calls)
            if (c.startsWith(prefix)) ++n;
        return n;
    }
};

// Turns positions into ids: order {1, 2, 0, 3} over {a, b, c, d} gives {b, c, a, d}. Each position
// must lie within ids.
QList<qint64> pick(const QList<qint64>& ids, const QList<int>& order) {
    QList<qint64> out;
    for (int i : order)
        out << ids[i];
    return out;
}

} // namespace

class TestPlaylistDetail : public QObject {
    Q_OBJECT
private slots:
    void dropOnRowReordersWithInsertionIndex_data();
    void dropOnRowReordersWithInsertionIndex();
    void dropIndicatorFollowsThePointer_data();
    void dropIndicatorFollowsThePointer();
    void lockedPageChangesNothing();
    void sidePaneFollowsTheDrag();
    void moveToAnotherPlaylist();
    void movesAreRefused_data();
    void movesAreRefused();
    void removeAsksInItsForm_data();
    void removeAsksInItsForm();
    void renameTakesTheTrimmedTitle();
    void tapOpensPlayerOrSyncStatus_data();
    void tapOpensPlayerOrSyncStatus();
    void sidePaneReorderPassesInsertionIndex();
    void playlistNameInTheTitle();
    void fileDialogIntakeMessages();
};

// The indicator is -1 for a drop above the target row and 1 for one below it. The order lists the
// original positions as they should stand afterwards.
void TestPlaylistDetail::dropOnRowReordersWithInsertionIndex_data() {
    QTest::addColumn<int>("dragged");
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("indicator");
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<int>("upserts");

    // Below row 2 means insertion index 3. Taking out row 0 first moves that one down, so the
    // video lands at 2: {1, 2, 0, 3}.
    QTest::newRow("first on the lower half of the third") << 0 << 2 << 1 << QList<int>{1, 2, 0, 3} << 4;
    // Above row 1 means insertion index 1. The dragged row comes from further down, so nothing
    // shifts: {0, 3, 1, 2}.
    QTest::newRow("last on the upper half of the second") << 3 << 1 << -1 << QList<int>{0, 3, 1, 2} << 4;
    // Insertion index 1 becomes 0 once the row is taken out, so the order stays. The drop still
    // counts as a reorder and sends all 4 memberships.
    QTest::newRow("first on the upper half of the second keeps the order") << 0 << 1 << -1 << QList<int>{0, 1, 2, 3} << 4;
    // Insertion index 4 is one past the end and must be accepted; it becomes 3 after the removal.
    QTest::newRow("last on the lower half of the last") << 2 << 3 << 1 << QList<int>{0, 1, 3, 2} << 4;
    // A refused drop is told from one that keeps the order by its count of 0 pushes.
    QTest::newRow("a row refuses its own video") << 1 << 1 << 1 << QList<int>{0, 1, 2, 3} << 0;
    QTest::newRow("a video not in the list") << -1 << 2 << 1 << QList<int>{0, 1, 2, 3} << 0;
}

void TestPlaylistDetail::dropOnRowReordersWithInsertionIndex() {
    QFETCH(int, dragged);
    QFETCH(int, target);
    QFETCH(int, indicator);
    QFETCH(QList<int>, order);
    QFETCH(int, upserts);

    Detail d;
    const auto ids = d.g.fill(d.list, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")});
    QVERIFY(d.open());
    QVERIFY(d.shows(ids));
    // Starts the record afresh, so that the upserts counted below come from the drop alone.
    d.g.push.calls.clear();

    // A negative position in the data stands for an id outside the list, here 999.
    await(d.ctl.dropOnRow(dragged < 0 ? 999 : ids[dragged], target, indicator));
    // The database is checked first, then the page's own list, which has to catch up with it.
    QCOMPARE(d.g.members(d.list), pick(ids, order));
    QCOMPARE(d.pushes(QStringLiteral("membershipUpsert")), upserts);
    QVERIFY(d.shows(pick(ids, order)));
}

void TestPlaylistDetail::dropIndicatorFollowsThePointer_data() {
    QTest::addColumn<qreal>("y");
    QTest::addColumn<qreal>("height");
    QTest::addColumn<int>("indicator");
    // The limit is half the height: with 64 it is 32, so 31.9 still points above while 32.0
    // already points below.
    QTest::newRow("upper half") << 10.0 << 64.0 << -1;
    QTest::newRow("just above half") << 31.9 << 64.0 << -1;
    QTest::newRow("exactly half goes below") << 32.0 << 64.0 << 1;
    QTest::newRow("lower half") << 60.0 << 64.0 << 1;
    // A height of 0 gives no half to compare with, so the answer is 0, neither above nor below.
    QTest::newRow("not laid out: unchanged") << 5.0 << 0.0 << 0;
}

void TestPlaylistDetail::dropIndicatorFollowsThePointer() {
    QFETCH(qreal, y);
    QFETCH(qreal, height);
    QFETCH(int, indicator);
    // A static function of two numbers, so this test needs neither a controller nor a database.
    QCOMPARE(PlaylistDetailController::indicatorFor(y, height), indicator);
}

// The actions are called directly, so the refusal has to come from the controller and not merely
// from disabled controls on the page.
void TestPlaylistDetail::lockedPageChangesNothing() {
    Detail d(true);
    const qint64 target = d.g.addPlaylist(d.profile, QStringLiteral("Target"));
    const auto ids = d.g.fill(d.list, {QStringLiteral("A"), QStringLiteral("B")});
    QVERIFY(d.open());
    QVERIFY(d.shows(ids));
    QVERIFY(!d.ctl.editable());
    QVERIFY(!d.ctl.sidePaneEditable());
    QVERIFY(!d.ctl.acceptsMoveTo(target));

    // A refused action must still finish its future, otherwise await would not get through.
    await(d.ctl.dropOnRow(ids[0], 1, 1));
    await(d.ctl.moveToPlaylist(ids[0], target));
    await(d.ctl.sidePlaylistDropped(0, 1));
    // Both flows have to end by themselves, since no dialog opens that could be answered.
    auto rename = d.ctl.requestRename(ids[0]);
    auto remove = d.ctl.requestRemove(ids[0]);
    QVERIFY(!d.ctl.renameDialog()->isOpen());
    QVERIFY(!d.ctl.deleteDialog()->isOpen());
    await(rename);
    await(remove);
    QCOMPARE(d.g.members(d.list), ids);
    // The record was not cleared here, so this also shows that filling the playlists pushes
    // nothing.
    QVERIFY(d.g.push.calls.isEmpty());

    // Unlocking elsewhere makes the page editable at once.
    QSignalSpy editable(&d.ctl, &PlaylistDetailController::editableChanged);
    await(d.g.lock.setLocked(false));
    // At least one notification is required; the exact number is left open.
    QVERIFY(editable.count() >= 1);
    QVERIFY(d.ctl.editable());
    QVERIFY(d.ctl.sidePaneEditable());
}

// Two facts are followed side by side: whether the pane is open, and whether a drag opened it.
// Only a pane that still carries the drag's mark closes when the drag ends.
void TestPlaylistDetail::sidePaneFollowsTheDrag() {
    Detail d;
    QVERIFY(d.open());
    auto* drag = d.ctl.drag();

    // Closed: a drag opens the pane and its end closes it again.
    drag->setDragging(true);
    QVERIFY(d.ctl.paneOpen());
    QVERIFY(d.ctl.paneOpenedByDrag());
    d.ctl.pointerOverSidePane(true);
    QVERIFY(drag->inLeftPane());
    // The end of a drag also resets the pointer's place over the pane, so the next drag does not
    // start with it set.
    drag->setDragging(false);
    QVERIFY(!drag->inLeftPane());
    QVERIFY(!d.ctl.paneOpen());

    // Pointer moves outside a drag change nothing.
    d.ctl.pointerOverSidePane(true);
    QVERIFY(!drag->inLeftPane());

    // Opened by the user: it stays open after a drag.
    d.ctl.toggleSidePane();
    QVERIFY(d.ctl.paneOpen());
    drag->setDragging(true);
    drag->setDragging(false);
    QVERIFY(d.ctl.paneOpen());

    // The button clears the drag's mark: a pane the user reopened stays.
    d.ctl.toggleSidePane();
    // The pane was closed by the toggle just before, so this drag opens it and sets the mark
    // again.
    drag->setDragging(true);
    QVERIFY(d.ctl.paneOpenedByDrag());
    d.ctl.toggleSidePane(); // closes it
    d.ctl.toggleSidePane(); // opens it, by the user now
    // The pane was opened by this drag at first, but the two toggles removed the mark, so ending
    // the drag leaves it open.
    drag->setDragging(false);
    QVERIFY(d.ctl.paneOpen());
    QVERIFY(!d.ctl.paneOpenedByDrag());

    // One notification per real change.
    QSignalSpy changed(drag, &tavlo::library::DragController::changed);
    // Both setters are given the value already held, so neither may emit.
    drag->setDragging(false);
    drag->setInLeftPane(false);
    QCOMPARE(changed.count(), 0);
}

void TestPlaylistDetail::moveToAnotherPlaylist() {
    Detail d;
    const qint64 target = d.g.addPlaylist(d.profile, QStringLiteral("<i>Target</i>"));
    const auto ids = d.g.fill(d.list, {QStringLiteral("one"), QStringLiteral("two")});
    QVERIFY(d.open());
    QVERIFY(d.shows(ids));
    // The target has to be in the loaded list of playlists before the move is tried.
    QTRY_VERIFY(d.ctl.otherPlaylists()->playlistById(target).has_value());
    QVERIFY(d.ctl.acceptsMoveTo(target));
    // The uncategorized playlist is a valid target too, though it is kept in a list apart from the
    // others.
    QVERIFY(d.ctl.acceptsMoveTo(d.uncategorized));

    QSignalSpy message(&d.ctl, &PlaylistDetailController::snackbarRequested);
    await(d.ctl.moveToPlaylist(ids[0], target));
    // A move is checked from both sides: gone from the source and present in the target.
    QCOMPARE(d.g.members(d.list), QList<qint64>{ids[1]});
    QCOMPARE(d.g.members(target), QList<qint64>{ids[0]});
    QTRY_COMPARE(message.count(), 1);
    // Title and playlist name go into the message unchanged, markup included.
    QCOMPARE(message.at(0).at(0).toString(), QStringLiteral("「one」を「<i>Target</i>」に移しました"));
    QCOMPARE(message.at(0).at(1).toInt(), 2000);
    QVERIFY(d.shows({ids[1]}));

    // Into a playlist that already holds the video: it only leaves this one.
    d.g.addMember(target, ids[1], 5);
    // The video sits in the target at position 5, behind the one moved before. The move must not
    // add it twice, so the target ends as {ids[0], ids[1]}.
    await(d.ctl.moveToPlaylist(ids[1], target));
    QCOMPARE(d.g.members(d.list), QList<qint64>{});
    // The extra brackets keep the comma in the braces from splitting the macro's arguments.
    QCOMPARE(d.g.members(target), (QList<qint64>{ids[0], ids[1]}));
}

// Each row holds a single reason for refusal, so a failure points at the rule that broke.
void TestPlaylistDetail::movesAreRefused_data() {
    QTest::addColumn<bool>("withProfile");
    QTest::addColumn<bool>("toCurrent");
    QTest::newRow("the current playlist's own row") << true << true;
    QTest::newRow("no active profile") << false << false;
}

void TestPlaylistDetail::movesAreRefused() {
    QFETCH(bool, withProfile);
    QFETCH(bool, toCurrent);
    Detail d(false, withProfile);
    const qint64 target = d.g.addPlaylist(d.profile, QStringLiteral("Target"));
    const auto ids = d.g.fill(d.list, {QStringLiteral("one")});
    QVERIFY(d.open());
    QVERIFY(d.shows(ids));
    const qint64 to = toCurrent ? d.list : target;
    QVERIFY(!d.ctl.acceptsMoveTo(to));
    // The side pane can be edited only with an active profile; being on the current playlist's row
    // does not affect it.
    QCOMPARE(d.ctl.sidePaneEditable(), withProfile);
    // The move is tried although acceptsMoveTo() said no, because the action has to apply the same
    // rule itself.
    await(d.ctl.moveToPlaylist(ids[0], to));
    QCOMPARE(d.g.members(d.list), ids);
    QVERIFY(d.g.push.calls.isEmpty());
}

void TestPlaylistDetail::removeAsksInItsForm_data() {
    QTest::addColumn<bool>("fromUncategorized");
    QTest::addColumn<int>("answer"); // 1 yes, 0 no, -1 dismissed
    QTest::addColumn<bool>("removed");

    QTest::newRow("ordinary playlist, confirmed") << false << 1 << true;
    QTest::newRow("ordinary playlist, cancelled") << false << 0 << false;
    QTest::newRow("ordinary playlist, dismissed") << false << -1 << false;
    QTest::newRow("uncategorized, confirmed") << true << 1 << true;
    QTest::newRow("uncategorized, dismissed") << true << -1 << false;
}

void TestPlaylistDetail::removeAsksInItsForm() {
    QFETCH(bool, fromUncategorized);
    QFETCH(int, answer);
    QFETCH(bool, removed);

    Detail d;
    const qint64 from = fromUncategorized ? d.uncategorized : d.list;
    // The second video has to survive, which shows that only the requested one is taken out.
    const auto ids = d.g.fill(from, {QStringLiteral("<b>x</b>"), QStringLiteral("keep")});
    QVERIFY(d.open(from));
    QVERIFY(d.shows(ids));

    auto flow = d.ctl.requestRemove(ids[0]);
    auto* dialog = d.ctl.deleteDialog();
    // No waiting here: the dialog must be open by the time requestRemove() returns.
    QVERIFY(dialog->isOpen());
    // The form depends on the list the video is removed from: from the uncategorized one it is
    // deleted for good, from any other it is only taken out.
    QCOMPARE(dialog->permanent(), fromUncategorized);
    QCOMPARE(dialog->title(), QStringLiteral("<b>x</b>"));
    QCOMPARE(dialog->heading(), fromUncategorized ? QStringLiteral("けすよ？") : QStringLiteral("このリストから はずす？"));
    QCOMPARE(dialog->confirmText(), fromUncategorized ? QStringLiteral("けす") : QStringLiteral("はずす"));
    // Dismissing takes another call than answering no, yet both must leave the list as it was.
    if (answer < 0)
        dialog->dismiss();
    else
        dialog->answer(answer == 1);
    QVERIFY(!dialog->isOpen());
    await(flow);

    if (!removed) {
        QCOMPARE(d.g.members(from), ids);
        return;
    }
    QCOMPARE(d.g.members(from), QList<qint64>{ids[1]});
    if (fromUncategorized) {
        QVERIFY(!d.g.video(ids[0]).has_value()); // deleted for good
    } else {
        // A video taken out of its playlist is not lost but turns up in the uncategorized one.
        QCOMPARE(d.g.members(d.uncategorized), QList<qint64>{ids[0]});
    }
}

void TestPlaylistDetail::renameTakesTheTrimmedTitle() {
    Detail d;
    const auto ids = d.g.fill(d.list, {QStringLiteral("old")});
    QVERIFY(d.open());
    QVERIFY(d.shows(ids));
    auto* dialog = d.ctl.renameDialog();

    auto flow = d.ctl.requestRename(ids[0]);
    QVERIFY(dialog->isOpen());
    QCOMPARE(dialog->initialName(), QStringLiteral("old"));
    // A name of blanks only is refused: submit() returns false, the dialog stays open and the flow
    // goes on waiting.
    QVERIFY(!dialog->submit(QStringLiteral("   ")));
    QVERIFY(dialog->isOpen());
    // Spaces and the line break are stripped from both ends, while the space between the words
    // stays.
    QVERIFY(dialog->submit(QStringLiteral("  new title \n")));
    await(flow);
    QCOMPARE(d.g.video(ids[0])->title, QStringLiteral("new title"));

    auto cancelled = d.ctl.requestRename(ids[0]);
    dialog->cancel();
    await(cancelled);
    QCOMPARE(d.g.video(ids[0])->title, QStringLiteral("new title"));
    // Of two requests only the submitted one is pushed; cancelling sends nothing.
    QCOMPARE(d.pushes(QStringLiteral("videoRename")), 1);
}

// A local video needs its file to be played, whereas a YouTube one opens the player without any.
// The cloud id does not change where a tap leads.
void TestPlaylistDetail::tapOpensPlayerOrSyncStatus_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("hasFile");
    QTest::addColumn<bool>("hasCloudId");
    QTest::addColumn<bool>("opensPlayer");

    QTest::newRow("local video with its file") << "local" << true << false << true;
    QTest::newRow("local video only in the cloud") << "local" << false << true << false;
    QTest::newRow("local video with neither file nor cloud id") << "local" << false << false << false;
    QTest::newRow("YouTube video without a file") << "youtube_embed" << false << true << true;
}

void TestPlaylistDetail::tapOpensPlayerOrSyncStatus() {
    QFETCH(QString, kind);
    QFETCH(bool, hasFile);
    QFETCH(bool, hasCloudId);
    QFETCH(bool, opensPlayer);

    Detail d;
    Graph::VideoSpec spec{QStringLiteral("v"), kind};
    // The file path has to be removed explicitly, as a fresh spec comes with one.
    if (!hasFile) spec.filePath.reset();
    if (hasCloudId) spec.cloudId = QStringLiteral("cloud-1");
    const qint64 id = d.g.addVideo(spec);
    d.g.addMember(d.list, id, 0);
    QVERIFY(d.open());
    QVERIFY(d.shows({id}));

    QSignalSpy status(&d.ctl, &PlaylistDetailController::syncStatusRequested);
    d.ctl.openVideo(id);
    if (opensPlayer) {
        // The player's route carries the playlist as well as the video, so it can tell which list
        // the video was opened from.
        QCOMPARE(d.g.router.location(), QStringLiteral("/player/%1?playlistId=%2").arg(id).arg(d.list));
        QCOMPARE(d.g.router.pages().size(), 3); // the player on top of the library and this page
        QCOMPARE(status.count(), 0);
    } else {
        // The location is still the one set by the constructor, so the tap did not navigate.
        QCOMPARE(d.g.router.location(), QStringLiteral("/library/%1").arg(d.list));
        QCOMPARE(status.count(), 1);
        // The whole row goes with the request, for the dialog to show.
        const auto row = qvariant_cast<tavlo::db::Video>(status.at(0).at(0));
        QCOMPARE(row.id, id);
        QCOMPARE(row.kind, kind);
        QCOMPARE(row.cloudVideoId.has_value(), hasCloudId);
        // The status goes along as a second argument and is "pending" with or without a cloud id.
        QCOMPARE(status.at(0).at(1).toString(), QStringLiteral("pending"));
    }
}

void TestPlaylistDetail::sidePaneReorderPassesInsertionIndex() {
    Detail d;
    // Positions 1 to 3 place these behind "Lessons", which the fixture added first.
    d.g.addPlaylist(d.profile, QStringLiteral("P"), 1);
    d.g.addPlaylist(d.profile, QStringLiteral("Q"), 2);
    d.g.addPlaylist(d.profile, QStringLiteral("R"), 3);
    QVERIFY(d.open());
    // The calls below work with row numbers, so all four rows have to be loaded before the first
    // drop.
    QTRY_COMPARE(d.ctl.otherPlaylists()->count(), 4); // Lessons, P, Q, R
    QCOMPARE(d.ctl.uncategorizedPlaylists()->count(), 1);

    // Moving down, the row has to land behind the target: P from row 1 dropped on row 3 gives
    // insertion index 4, which is 3 once P is taken out.
    await(d.ctl.sidePlaylistDropped(1, 3)); // P dropped where R is
    QCOMPARE(d.g.playlistNames(d.profile), (QStringList{"Lessons", "Q", "R", "P"}));
    // Here the first number is the destination and the second the source: in {Lessons, Q, R, P}
    // row 2 goes to 0 and the others move down by one.
    await(d.ctl.reorderSidePlaylists(0, 2)); // R to the front, the list's own indices
    QCOMPARE(d.g.playlistNames(d.profile), (QStringList{"R", "Lessons", "Q", "P"}));
    // The database is already right at this point; the page's list may follow a little later.
    QTRY_COMPARE(d.ctl.otherPlaylists()->playlistAt(0)->name, QStringLiteral("R"));
}

void TestPlaylistDetail::playlistNameInTheTitle() {
    Detail d;
    QVERIFY(d.open());
    QCOMPARE(d.ctl.playlistName(), QStringLiteral("Lessons"));

    // This controller gets only a repository and an id, which is enough for the name to be looked
    // up.
    PlaylistDetailController missing;
    missing.setRepository(&d.g.repo);
    missing.setPlaylistId(4242);
    // The answer for an unknown id arrives from the worker (possibly before
    // this line runs); once known, it is "no such playlist".
    QTRY_VERIFY(missing.playlistNameKnown());
    // An empty name alone could also mean that the answer is still to come, so playlistNameKnown()
    // has to be true first.
    QCOMPARE(missing.playlistName(), QString());
    // With no such playlist the harmless form is the default, so nothing is offered for deletion
    // for good.
    QVERIFY(!missing.deleteIsPermanent());
}

void TestPlaylistDetail::fileDialogIntakeMessages() {
    Detail d;
    QVERIFY(d.open());
    const QString src = d.g.dir.filePath(QStringLiteral("src"));
    QVERIFY(QDir().mkpath(src));
    // The three files differ in name, but the first two hold the same bytes, so a duplicate can be
    // recognised by content only.
    test::writeFile(src + QStringLiteral("/first.mp3"), QByteArray(4000, 'a'));
    test::writeFile(src + QStringLiteral("/again.mp3"), QByteArray(4000, 'a')); // same content as first
    test::writeFile(src + QStringLiteral("/second.m4a"), QByteArray(4000, 'b'));
    QSignalSpy message(&d.ctl, &PlaylistDetailController::snackbarRequested);
    auto urls = [&](const QStringList& names) {
        QList<QUrl> out;
        for (const QString& n : names)
            out << QUrl::fromLocalFile(src + QLatin1Char('/') + n);
        return out;
    };

    // Cancelled.
    auto cancelled = d.ctl.addFromPicker();
    // The picker must be open as soon as addFromPicker() returns, since the next lines answer it
    // directly.
    QVERIFY(d.g.picker.isOpen());
    // Each letter is matched in both cases, so MP4 and mp4 files are offered alike by a dialog
    // that compares case.
    QVERIFY(d.g.picker.nameFilters().first().contains(QStringLiteral("*.[mM][pP]4")));
    d.g.picker.reject();
    await(cancelled);
    QTRY_COMPARE(message.count(), 1);
    QCOMPARE(message.last().at(0).toString(), QStringLiteral("キャンセルしました"));
    QCOMPARE(message.last().at(1).toInt(), 4000);

    // One new file.
    auto first = d.ctl.addFromPicker();
    // The same picker serves all three rounds, so each flow is awaited before the next one opens
    // it.
    d.g.picker.accept(urls({QStringLiteral("first.mp3")}));
    await(first);
    QTRY_COMPARE(message.count(), 2);
    QCOMPARE(message.last().at(0).toString(), QStringLiteral("1件 追加しました"));

    // One new and one already in the library.
    auto mixed = d.ctl.addFromPicker();
    d.g.picker.accept(urls({QStringLiteral("second.m4a"), QStringLiteral("again.mp3")}));
    await(mixed);
    QTRY_COMPARE(message.count(), 3);
    // The message counts the one new file and names the duplicate by the title already in the
    // library, "first", rather than by the picked file "again".
    QCOMPARE(message.last().at(0).toString(), QStringLiteral("1件 追加(重複スキップ: first)"));
    // Three files were picked over the two rounds, but the duplicate adds no second membership.
    QCOMPARE(d.g.members(d.list).size(), 2);
}

QTEST_MAIN(TestPlaylistDetail)
#include "tst_playlist_detail.moc"

// What the library home and the favourites page decide, on the real
// repository: tile reorder indices, creating, renaming and deleting
// playlists, the resume banner, the profile switch, and the favourites list.

#include "pages_fixture.h"

#include "features/library/pages/favorites_page_controller.h"
#include "features/library/pages/library_page_controller.h"
#include "features/library/pages/playlist_list_model.h"
#include "features/library/pages/profile_switch_controller.h"

#include <QSignalSpy>

using namespace pagestest;
using namespace tavlo::library;

namespace {

// The members are built in this order and destroyed in reverse: profile is created through g, and
// ctl goes away before the repository, router, lock and active profile it points to. Moving g
// below either of them breaks that.
struct Home {
    Graph g;
    qint64 profile = g.addProfile();
    LibraryPageController ctl;

    // The controller stays unconnected until open(), so a test can add playlists and settings
    // first. Without withProfile the profile still exists in the database; it is just not the
    // active one.
    explicit Home(bool locked = false, bool withProfile = true) {
        g.setLocked(locked);
        if (withProfile) g.active.setId(profile);
        g.router.go(QStringLiteral("/library"));
    }
    // Gives up after five seconds and returns false, so callers wrap it in QVERIFY. Later changes
    // to the grid arrive asynchronously, and tests wait for those with QTRY_COMPARE.
    bool open() {
        ctl.setRepository(&g.repo);
        ctl.setRouter(&g.router);
        ctl.setEditLock(&g.lock);
        ctl.setActiveProfile(&g.active);
        return QTest::qWaitFor([this] { return !ctl.grid()->loading(); }, 5000);
    }
    /// The grid's tile keys in order.
    QStringList keys() const {
        // A fixed tile reads "header-0" or "header-1", a playlist "pl-" and its id, so comparing
        // the list checks identity and order together.
        QStringList out;
        for (int r = 0; r < ctl.grid()->rowCount(); ++r)
            out << ctl.grid()->data(ctl.grid()->index(r), PlaylistGridModel::TileKeyRole).toString();
        return out;
    }
};

} // namespace

// The slots share no state: each one that needs a database builds its own Home. A slot whose name
// ends in _data supplies the rows for the slot named before it.
class TestLibraryHome : public QObject {
    Q_OBJECT
private slots:
    void tileDropReordersPlaylists_data();
    void tileDropReordersPlaylists();
    void tilesWithoutProfileOrLockChangeNothing();
    void gridPositionUnderThePointer_data();
    void gridPositionUnderThePointer();
    void gridTilesAndEditableFlags();
    void createPlaylist();
    void renameAndDeletePlaylist();
    void tileColourRule_data();
    void tileColourRule();
    void resumeBannerConditions_data();
    void resumeBannerConditions();
    void resumeBannerFollowsTheVideo();
    void profileSwitch();
    void profileDialogRules();
    void favoritesListEveryProfile();
    void deletingTheActiveProfileShowsNoOtherPlaylists();
};

void TestLibraryHome::tileDropReordersPlaylists_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<bool>("writes");

    // Positions: 0 favourites, 1 uncategorized, then P, Q, R at 2, 3, 4.
    QTest::newRow("P onto R's position") << 2 << 4 << QStringList{"Q", "R", "P"} << true;
    // Less the two fixed tiles this moves index 2 to index 0. R is taken out and put in front,
    // giving R, P, Q; an exchange of R and P would give R, Q, P.
    QTest::newRow("R onto P's position") << 4 << 2 << QStringList{"R", "P", "Q"} << true;
    QTest::newRow("P one towards the end swaps") << 2 << 3 << QStringList{"Q", "P", "R"} << true;
    QTest::newRow("Q one towards the front swaps") << 3 << 2 << QStringList{"Q", "P", "R"} << true;
    // P is already the first playlist, so the order alone could not tell an ignored drop from one
    // moved up to position 2. The push count adds that no playlist was written.
    QTest::newRow("P onto the favourites tile") << 2 << 0 << QStringList{"P", "Q", "R"} << false;
    QTest::newRow("P onto the uncategorized tile") << 2 << 1 << QStringList{"P", "Q", "R"} << false;
    // Position 1 less the two fixed tiles is -1, which is no playlist index, so the drag must end
    // before anything is reordered.
    QTest::newRow("the uncategorized tile dragged") << 1 << 4 << QStringList{"P", "Q", "R"} << false;
    QTest::newRow("the favourites tile dragged") << 0 << 3 << QStringList{"P", "Q", "R"} << false;
}

void TestLibraryHome::tileDropReordersPlaylists() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QStringList, order);
    QFETCH(bool, writes);

    // Unlocked and with an active profile: a reorder needs both, as the next test shows.
    Home h;
    h.g.addPlaylist(h.profile, QStringLiteral("P"));
    h.g.addPlaylist(h.profile, QStringLiteral("Q"));
    h.g.addPlaylist(h.profile, QStringLiteral("R"));
    QVERIFY(h.open());
    // The positions in the data rows hold only while exactly two fixed tiles come first.
    QCOMPARE(h.ctl.grid()->headerCount(), 2);
    // Emptied after the setup so that the count below belongs to the drop alone.
    h.g.push.calls.clear();

    await(h.ctl.tileDropped(from, to));
    QCOMPARE(h.g.playlistNames(h.profile), order);
    // All three playlists are written even when one keeps its place, as R does when P goes from 2
    // to 3.
    QCOMPARE(h.g.push.calls.size(), writes ? 3 : 0); // one upsert per reordered playlist
}

void TestLibraryHome::tilesWithoutProfileOrLockChangeNothing() {
    // Each pass breaks one condition and keeps the other, so neither guard can cover for a failure
    // of its partner.
    for (const bool locked : {true, false}) {
        Home h(locked, locked); // locked with a profile, unlocked without one
        // The playlists belong to h.profile in both passes, so their order can be read back even
        // when that profile is not active.
        h.g.addPlaylist(h.profile, QStringLiteral("P"));
        h.g.addPlaylist(h.profile, QStringLiteral("Q"));
        QVERIFY(h.open());
        await(h.ctl.tileDropped(2, 3));
        QCOMPARE(h.g.playlistNames(h.profile), (QStringList{"P", "Q"}));
        // The calls are not cleared in this test, so the setup must not push anything either.
        QVERIFY(h.g.push.calls.isEmpty());
    }
}

void TestLibraryHome::gridPositionUnderThePointer_data() {
    QTest::addColumn<qreal>("x");
    QTest::addColumn<qreal>("y");
    QTest::addColumn<int>("position");
    // Three columns of 100 x 100, seven tiles.
    QTest::newRow("first cell") << 10.0 << 10.0 << 0;
    // Column 250 / 100 = 2 and row 150 / 100 = 1, so the position is 1 * 3 + 2 = 5.
    QTest::newRow("second row, third column") << 250.0 << 150.0 << 5;
    // Row 2, column 2 would be 2 * 3 + 2 = 8, but seven tiles end at position 6, so the result is
    // held there.
    QTest::newRow("empty cell after the last tile") << 250.0 << 250.0 << 6;
    // The column is held at 0 and the row is still 1, giving 1 * 3 + 0 = 3. A pointer outside the
    // grid gets the nearest position, not an error value.
    QTest::newRow("left of the grid") << -40.0 << 150.0 << 3;
    // Row 9, column 0 would be 27, which is again held at the last tile, 6.
    QTest::newRow("below the grid") << 50.0 << 900.0 << 6;
}

void TestLibraryHome::gridPositionUnderThePointer() {
    QFETCH(qreal, x);
    QFETCH(qreal, y);
    QFETCH(int, position);
    QCOMPARE(LibraryPageController::gridPositionFor(x, y, 100, 100, 3, 7), position);
}

void TestLibraryHome::gridTilesAndEditableFlags() {
    Home h(true);
    const qint64 other = h.g.addProfile(QStringLiteral("other"));
    // B is made before A, so id order and alphabetical order differ and the check below can tell
    // them apart.
    const qint64 b = h.g.addPlaylist(h.profile, QStringLiteral("B"));
    const qint64 a = h.g.addPlaylist(h.profile, QStringLiteral("A"));
    h.g.addPlaylist(other, QStringLiteral("theirs"));
    QVERIFY(h.open());
    // Equal sort orders show in id order.
    QTRY_COMPARE(h.keys(), (QStringList{"header-0", "header-1", QStringLiteral("pl-%1").arg(b), QStringLiteral("pl-%1").arg(a)}));
    auto editable = [&](int row) {
        return h.ctl.grid()->data(h.ctl.grid()->index(row), PlaylistGridModel::EditableRole).toBool();
    };
    // Row 2 is the first real playlist, the kind of tile that does become editable once the lock
    // is off.
    QVERIFY(!editable(2));

    // The lock changes under a grid that is already open; the same model must answer differently
    // without being opened again.
    await(h.g.lock.setLocked(false));
    QVERIFY(!editable(0));
    QVERIFY(!editable(1)); // the uncategorized tile never
    QVERIFY(editable(2));
    QVERIFY(editable(3));

    // A new playlist after a reorder takes 0 and shows after the others with 0.
    await(h.ctl.tileDropped(2, 3));
    // The drop leaves A with sort order 0 and B with 1. C also gets 0 but has a later id than A,
    // so it lands between them: A, C, B.
    const qint64 c = await(h.g.repo.createPlaylist(0xffff6b6b, QStringLiteral("C"), h.profile));
    QTRY_COMPARE(h.keys().mid(2),
                 (QStringList{QStringLiteral("pl-%1").arg(a), QStringLiteral("pl-%1").arg(c), QStringLiteral("pl-%1").arg(b)}));

    // The grid follows the active profile.
    h.g.active.setId(other);
    // The other profile shows the two fixed tiles and its single playlist, so the count also
    // proves that A, B and C are gone.
    QTRY_COMPARE(h.keys().size(), 3);
    QCOMPARE(h.ctl.grid()->data(h.ctl.grid()->index(2), PlaylistGridModel::NameRole).toString(), QStringLiteral("theirs"));
}

void TestLibraryHome::createPlaylist() {
    Home h(true); // creating works whatever the lock
    QVERIFY(h.open());
    auto* dialog = h.ctl.createDialog();

    // The request opens the dialog at once and finishes only when the dialog is answered. The
    // result is therefore kept, the dialog driven, and only then awaited; awaiting first would
    // wait for an answer that never comes.
    auto cancelled = h.ctl.requestCreatePlaylist();
    QVERIFY(dialog->isOpen());
    dialog->cancel();
    await(cancelled);

    auto flow = h.ctl.requestCreatePlaylist();
    QCOMPARE(dialog->selectedIndex(), 0);
    QCOMPARE(dialog->selectedColor(), 0xFFFF6B6B); // the default colour
    // A name of spaces only is refused and the dialog stays open, so the same request is still
    // waiting and the next submit can complete it.
    QVERIFY(!dialog->submit(QStringLiteral("   ")));
    QVERIFY(dialog->isOpen());
    dialog->selectColor(4);
    // The spaces around the name are cut off before it is stored, and the colour chosen by index 4
    // is checked in the row read below.
    QVERIFY(dialog->submit(QStringLiteral("  Dance  ")));
    await(flow);
    // The exact list also shows that the cancelled request and the refused blank name left no
    // playlist behind.
    QCOMPARE(h.g.playlistNames(h.profile), QStringList{"Dance"});
    const auto rows =
        h.g.run([&](db::SqlConnection& c) { return c.select<db::Playlist>(QStringLiteral("WHERE name = 'Dance'")); });
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().color, 0xFF6BBFF0);
    QCOMPARE(rows.first().profileId, h.profile);

    // The next opening starts with the first colour again.
    auto again = h.ctl.requestCreatePlaylist();
    QCOMPARE(dialog->selectedIndex(), 0);
    dialog->cancel();
    await(again);

    // Without an active profile nothing is created.
    h.g.active.clear();
    auto none = h.ctl.requestCreatePlaylist();
    // The result of submit is not checked here; what counts is that the database below is
    // unchanged.
    dialog->submit(QStringLiteral("Lost"));
    await(none);
    QCOMPARE(h.g.playlistNames(h.profile), QStringList{"Dance"});
}

void TestLibraryHome::renameAndDeletePlaylist() {
    Home h;
    const qint64 list = h.g.addPlaylist(h.profile, QStringLiteral("Old"));
    const qint64 uncategorized = h.g.uncategorizedOf(h.profile);
    // The video ids are kept to prove at the end that deleting the playlist moves its videos and
    // does not delete them.
    const auto ids = h.g.fill(list, {QStringLiteral("v")});
    QVERIFY(h.open());
    // The dialog's initial name is checked straight after the request, without waiting, so the
    // grid has to know the playlist beforehand.
    QTRY_VERIFY(h.ctl.grid()->playlistById(list).has_value());

    auto rename = h.ctl.requestRenamePlaylist(list);
    QCOMPARE(h.ctl.renameDialog()->initialName(), QStringLiteral("Old"));
    h.ctl.renameDialog()->submit(QStringLiteral(" New "));
    await(rename);
    QCOMPARE(h.g.playlistNames(h.profile), QStringList{"New"});

    // The uncategorized playlist is neither renamed nor deleted.
    auto refused = h.ctl.requestRenamePlaylist(uncategorized);
    // Checked before the await: the refusal comes without any question, and the request still has
    // to finish by itself.
    QVERIFY(!h.ctl.renameDialog()->isOpen());
    await(refused);

    // The delete dialog puts the playlist's name in its title, so the rename must have reached the
    // grid before the title is compared.
    QTRY_COMPARE(h.ctl.grid()->playlistById(list)->name, QStringLiteral("New"));
    auto cancelled = h.ctl.requestDeletePlaylist(list);
    auto* dialog = h.ctl.deleteDialog();
    QVERIFY(dialog->permanent());
    // The second line tells the user that the videos inside move to the uncategorized playlist,
    // which the last check of this test confirms.
    QCOMPARE(dialog->title(), QStringLiteral("New\n（中の動画は「未分類」へ移動します）"));
    dialog->answer(false);
    await(cancelled);
    QCOMPARE(h.g.playlistNames(h.profile), QStringList{"New"});

    auto confirmed = h.ctl.requestDeletePlaylist(list);
    dialog->answer(true);
    await(confirmed);
    QCOMPARE(h.g.playlistNames(h.profile), QStringList{});
    QCOMPARE(h.g.members(uncategorized), ids);
}

void TestLibraryHome::tileColourRule_data() {
    // An opaque colour such as 0xFFFFB347 is larger than a signed 32-bit int can hold, hence the
    // 64-bit column.
    QTest::addColumn<qint64>("argb");
    QTest::addColumn<bool>("black");
    QTest::newRow("FFB347") << qint64(0xFFFFB347) << true;
    QTest::newRow("FFD93D") << qint64(0xFFFFD93D) << true;
    // By the usual sRGB luminance formula this is about 0.034 + 0.446 + 0.029 = 0.509, the lowest
    // of the rows that get black text.
    QTest::newRow("6FCFAA") << qint64(0xFF6FCFAA) << true;
    QTest::newRow("8FD9A8") << qint64(0xFF8FD9A8) << true;
    QTest::newRow("FF6B6B") << qint64(0xFFFF6B6B) << false;
    QTest::newRow("6BBFF0") << qint64(0xFF6BBFF0) << false;
    QTest::newRow("B084EE") << qint64(0xFFB084EE) << false;
    QTest::newRow("FF9FC3 just below the threshold") << qint64(0xFFFF9FC3) << false;
    // With equal channels the luminance is simply the linear value of one channel, about 0.43 for
    // B0, so the text is white.
    QTest::newRow("uncategorized grey") << qint64(0xFFB0B0B0) << false;
}

void TestLibraryHome::tileColourRule() {
    QFETCH(qint64, argb);
    QFETCH(bool, black);
    const QColor fg = tileForegroundFor(argb);
    if (black) {
        // rgb() reports the colour as opaque whatever its alpha, so the top byte is masked off and
        // the alpha is compared separately, with room for rounding.
        QCOMPARE(fg.rgb() & 0xFFFFFF, 0u);
        QVERIFY(qAbs(fg.alphaF() - 0.87) < 0.01);
    } else {
        QCOMPARE(fg, QColor(Qt::white));
    }
    // This colour sits so close to the limit that a slightly different formula would turn its text
    // black. The number itself is checked to show which way a failure went.
    if (argb == 0xFFFF9FC3) QVERIFY(qAbs(relativeLuminance(argb) - 0.49996) < 0.0001);
}

void TestLibraryHome::resumeBannerConditions_data() {
    QTest::addColumn<QString>("resume");   // "" = missing
    QTest::addColumn<QString>("video");    // "" = missing, "*" = the video's id
    QTest::addColumn<QString>("playlist"); // "" = missing, "*" = the playlist's id
    QTest::addColumn<bool>("deleteVideo");
    QTest::addColumn<bool>("shown");
    // Read only when the banner is shown: it says whether the opened location carries the playlist
    // id.
    QTest::addColumn<bool>("withPlaylist");

    QTest::newRow("resume on, video and playlist") << "true"
                                                   << "*"
                                                   << "*" << false << true << true;
    QTest::newRow("resume missing counts as on") << ""
                                                 << "*"
                                                 << "*" << false << true << true;
    QTest::newRow("no playlist id: the video alone") << "true"
                                                     << "*"
                                                     << "" << false << true << false;
    // A bad playlist id costs only the playlist part of the link, while a bad video id, further
    // down, hides the banner.
    QTest::newRow("playlist id not a number") << "true"
                                              << "*"
                                              << "abc" << false << true << false;
    QTest::newRow("resume off") << "false"
                                << "*"
                                << "*" << false << false << false;
    QTest::newRow("no video id") << "true"
                                 << ""
                                 << "*" << false << false << false;
    QTest::newRow("video id not a number") << "true"
                                           << "x1"
                                           << "*" << false << false << false;
    // The setting still names the video's id, so the banner has to look the video up and not rely
    // on the number alone.
    QTest::newRow("video no longer exists") << "true"
                                            << "*"
                                            << "*" << true << false << false;
}

void TestLibraryHome::resumeBannerConditions() {
    QFETCH(QString, resume);
    QFETCH(QString, video);
    QFETCH(QString, playlist);
    QFETCH(bool, deleteVideo);
    QFETCH(bool, shown);
    QFETCH(bool, withPlaylist);

    Home h(true);
    const qint64 list = h.g.addPlaylist(h.profile, QStringLiteral("L"));
    // The title contains markup on purpose: the banner must hand it on character for character,
    // neither stripped nor escaped.
    const qint64 id = h.g.fill(list, {QStringLiteral("<b>last</b>")}).first();
    if (deleteVideo) h.g.exec(QStringLiteral("DELETE FROM videos WHERE id = ?"), {id});
    // An empty column leaves the setting unwritten, which is a different case from storing an
    // empty text.
    if (!resume.isEmpty()) h.g.setSetting(QStringLiteral("resume_enabled"), resume);
    if (!video.isEmpty()) h.g.setSetting(QStringLiteral("last_played_video_id"), video == "*" ? QString::number(id) : video);
    if (!playlist.isEmpty())
        h.g.setSetting(QStringLiteral("last_played_playlist_id"), playlist == "*" ? QString::number(list) : playlist);
    QVERIFY(h.open());
    auto* banner = h.ctl.resume();
    // A hidden banner may pass the wait at once simply because no answer has arrived yet. Pending
    // work is drained before and after, and the state compared again, so that a banner showing
    // late is caught.
    h.g.drain();
    QTRY_COMPARE(banner->shown(), shown);
    h.g.drain();
    QCOMPARE(banner->shown(), shown);
    if (!shown) return;
    QCOMPARE(banner->title(), QStringLiteral("<b>last</b>"));
    banner->open();
    // For video 7 in playlist 3 the location is "/player/7?playlistId=3", and without a usable
    // playlist id just "/player/7".
    QCOMPARE(h.g.router.location(),
             withPlaylist ? QStringLiteral("/player/%1?playlistId=%2").arg(id).arg(list) : QStringLiteral("/player/%1").arg(id));
    QCOMPARE(h.g.router.pages().size(), 2); // pushed on top of the library
}

void TestLibraryHome::resumeBannerFollowsTheVideo() {
    Home h;
    const qint64 first = h.g.addVideo(QStringLiteral("first"));
    const qint64 second = h.g.addVideo(QStringLiteral("second"));
    h.g.setSetting(QStringLiteral("last_played_video_id"), QString::number(first));
    QVERIFY(h.open());
    auto* banner = h.ctl.resume();
    QTRY_VERIFY(banner->shown());
    QCOMPARE(banner->title(), QStringLiteral("first"));

    // From here on everything changes while the banner is live; it has to follow the setting, the
    // video's title and the video's removal without being opened again.
    h.g.setSetting(QStringLiteral("last_played_video_id"), QString::number(second));
    QTRY_COMPARE(banner->title(), QStringLiteral("second"));
    await(h.g.repo.renameVideo(second, QStringLiteral("renamed")));
    QTRY_COMPARE(banner->title(), QStringLiteral("renamed"));
    // The setting goes on naming the deleted video, so it is the missing row that hides the
    // banner.
    await(h.g.repo._hardDeleteVideo(second));
    QTRY_VERIFY(!banner->shown());
    // Resume is switched off before the setting points at an existing video again. In the other
    // order the banner could show for a moment, and the check after the drain would no longer be
    // about the switch alone.
    h.g.setSetting(QStringLiteral("resume_enabled"), QStringLiteral("false"));
    h.g.setSetting(QStringLiteral("last_played_video_id"), QString::number(first));
    h.g.drain();
    QVERIFY(!banner->shown());
}

void TestLibraryHome::profileSwitch() {
    Home h(true); // the switch works whatever the lock
    const qint64 other = h.g.addProfile(QStringLiteral("other"));
    h.g.addPlaylist(other, QStringLiteral("theirs"));
    // Stored beforehand so that the check below can show that choosing a profile by hand leaves
    // this setting alone.
    h.g.setSetting(QStringLiteral("profile_auto_select"), QStringLiteral("true"));
    QVERIFY(h.open());
    QTRY_COMPARE(h.keys().size(), 2);

    ProfileSwitchController sw;
    sw.setRepository(&h.g.repo);
    sw.setProfiles(&h.g.profiles);
    sw.setCounts(&h.g.counts);
    sw.setEditLock(&h.g.lock);
    sw.setActiveProfile(&h.g.active);
    sw.setActions(&h.g.actions);
    QSignalSpy stored(&sw, &ProfileSwitchController::selectionStored);
    auto select = sw.select(other);
    // The active profile changes before the selection is stored, so the pages can follow without
    // waiting for the database. The await is needed only for the stored setting and the signal.
    QCOMPARE(h.g.active.id(), std::optional<qint64>(other)); // at once
    await(select);
    QCOMPARE(stored.count(), 1);
    QCOMPARE(h.g.setting(QStringLiteral("active_profile_id")), std::optional<QString>(QString::number(other)));
    QCOMPARE(h.g.setting(QStringLiteral("profile_auto_select")), std::optional<QString>(QStringLiteral("true")));
    QTRY_COMPARE(h.keys().size(), 3);
    QCOMPARE(h.ctl.grid()->data(h.ctl.grid()->index(2), PlaylistGridModel::NameRole).toString(), QStringLiteral("theirs"));

    // New playlists are made for the new profile.
    auto create = h.ctl.requestCreatePlaylist();
    h.ctl.createDialog()->submit(QStringLiteral("new one"));
    await(create);
    QCOMPARE(h.g.playlistNames(other), (QStringList{"theirs", "new one"}));

    // The active profile again: stored again, the dialog closes.
    auto same = sw.select(other);
    await(same);
    // Choosing the active profile is not skipped as a change of nothing: without the second signal
    // a dialog that closes on it would stay open.
    QCOMPARE(stored.count(), 2);
}

void TestLibraryHome::profileDialogRules() {
    Home h(true);
    const qint64 busy = h.g.addProfile(QStringLiteral("busy"));
    // One video is enough to keep a profile from being deleted, even when it lies in the
    // uncategorized playlist.
    h.g.fill(h.g.uncategorizedOf(busy), {QStringLiteral("v")});
    ProfileSwitchController sw;
    sw.setProfiles(&h.g.profiles);
    sw.setCounts(&h.g.counts);
    sw.setEditLock(&h.g.lock);
    sw.setActiveProfile(&h.g.active);
    sw.setActions(&h.g.actions);
    // The badge depends on the video counts. Before they are ready, a missing badge would say
    // nothing about the lock or the videos.
    QTRY_VERIFY(h.g.counts.ready() && h.g.profiles.count() == 2);
    auto badge = [&](qint64 id) {
        // The row is looked up in the profile list and used in the entries, so both must keep the
        // same order.
        const int row = h.g.profiles.rowOf(id);
        return sw.entries()->data(sw.entries()->index(row, 0), ProfileSwitchEntries::ShowsDeleteBadgeRole).toBool();
    };
    auto active = [&](qint64 id) {
        const int row = h.g.profiles.rowOf(id);
        return sw.entries()->data(sw.entries()->index(row, 0), ProfileSwitchEntries::IsActiveRole).toBool();
    };

    // While locked there is no way to add a profile, and not even the empty profile has a delete
    // badge.
    QVERIFY(!sw.addEntryVisible());
    QVERIFY(!badge(h.profile));
    QVERIFY(!badge(busy));
    QVERIFY(active(h.profile));
    QVERIFY(!active(busy));

    // A view repaints its badges only when the model announces a change, so unlocking has to emit
    // dataChanged as well as change the answers.
    QSignalSpy changed(sw.entries(), &QAbstractItemModel::dataChanged);
    await(h.g.lock.setLocked(false));
    QVERIFY(changed.count() >= 1);
    QVERIFY(sw.addEntryVisible());
    QVERIFY(badge(h.profile)); // the active profile too, when it has no video
    QVERIFY(!badge(busy));

    // The badge asks, then deletes; a refused question deletes nothing.
    auto refused = sw.requestDelete(h.profile);
    // The question is open as soon as requestDelete returns, and it must be answered before the
    // await or the request never ends.
    QVERIFY(h.g.actions.deleteConfirmationPending());
    h.g.actions.answerDeleteConfirmation(false);
    await(refused);
    QCOMPARE(h.g.profiles.count(), 2);
    auto busyRefused = sw.requestDelete(busy);
    // A profile with videos is refused without a question, so there is nothing to answer here.
    QVERIFY(!h.g.actions.deleteConfirmationPending());
    await(busyRefused);

    auto confirmed = sw.requestDelete(h.profile);
    h.g.actions.answerDeleteConfirmation(true);
    await(confirmed);
    QTRY_COMPARE(h.g.profiles.count(), 1);
    // The remaining profile does not become active by itself; the user has to choose one.
    QVERIFY(!h.g.active.isSet());
}

// The active profile deleted from the library: until a profile is chosen
// the grid and the side list show none of the other profile's playlists.
void TestLibraryHome::deletingTheActiveProfileShowsNoOtherPlaylists() {
    Home h(false);
    const qint64 other = h.g.addProfile(QStringLiteral("other"));
    h.g.addPlaylist(other, QStringLiteral("theirs"));
    QVERIFY(h.open());
    PlaylistListModel side;
    side.setRepository(&h.g.repo);
    side.setActiveProfile(&h.g.active);
    QTRY_COMPARE(h.keys().size(), 2); // favourites and the active profile's uncategorized
    // The side list has no favourites entry, so it counts only the uncategorized playlist where
    // the grid counts two tiles.
    QTRY_COMPARE(side.count(), 1);

    ProfileSwitchController sw;
    sw.setProfiles(&h.g.profiles);
    sw.setCounts(&h.g.counts);
    sw.setEditLock(&h.g.lock);
    sw.setActiveProfile(&h.g.active);
    sw.setActions(&h.g.actions);
    QTRY_VERIFY(h.g.counts.ready() && h.g.profiles.count() == 2);
    auto deleted = sw.requestDelete(h.profile);
    QVERIFY(h.g.actions.deleteConfirmationPending());
    h.g.actions.answerDeleteConfirmation(true);
    await(deleted);
    QTRY_VERIFY(!h.g.active.isSet());
    // With all pending work done, the counts are compared once and without waiting, so the other
    // profile's playlists arriving late would fail the test.
    h.g.drain();
    QCOMPARE(h.keys().size(), 1); // the favourites tile alone
    QCOMPARE(side.count(), 0);

    // Choosing the other profile fills both again: two fixed tiles and one playlist in the grid,
    // the uncategorized playlist and "theirs" in the side list.
    h.g.active.setId(other);
    QTRY_COMPARE(h.keys().size(), 3);
    QTRY_COMPARE(side.count(), 2);
}

void TestLibraryHome::favoritesListEveryProfile() {
    Home h;
    const qint64 other = h.g.addProfile(QStringLiteral("other"));
    const qint64 mine = h.g.fill(h.g.uncategorizedOf(h.profile), {QStringLiteral("mine")}).first();
    const qint64 theirs = h.g.fill(h.g.uncategorizedOf(other), {QStringLiteral("theirs")}).first();
    // This one shares a playlist with a favourite, so the list must select by the flag and not by
    // the playlist.
    h.g.fill(h.g.uncategorizedOf(other), {QStringLiteral("not a favourite")});
    // Fixed times make the order certain: 200 comes before 100, although the video with 200
    // belongs to the profile that is not active.
    h.g.exec(QStringLiteral("UPDATE videos SET is_favorite = 1, updated_at = 100 WHERE id = ?"), {mine});
    h.g.exec(QStringLiteral("UPDATE videos SET is_favorite = 1, updated_at = 200 WHERE id = ?"), {theirs});
    // The flags were set with plain SQL, so the live queries are told by hand which table changed.
    h.g.db.markChanged({QStringLiteral("videos")});

    FavoritesPageController fav;
    fav.setRepository(&h.g.repo);
    fav.setRouter(&h.g.router);
    QTRY_COMPARE(fav.videos()->count(), 2);
    QCOMPARE(fav.videos()->rows().at(0).id, theirs); // newest change first
    QCOMPARE(fav.videos()->rows().at(1).id, mine);

    QVERIFY(h.open());
    QTRY_COMPARE(h.ctl.grid()->favoritesCount(), 2);

    h.g.router.go(QStringLiteral("/library/favorites"));
    fav.openVideo(theirs);
    QCOMPARE(h.g.router.location(), QStringLiteral("/player/%1").arg(theirs));
    // Going back from here ends at the library home, not at the favourites location the player was
    // opened from.
    fav.goBack();
    QCOMPARE(h.g.router.location(), QStringLiteral("/library"));
}

// The class is declared in a .cpp file, so its moc output is included right below; without it the
// program does not link.
QTEST_MAIN(TestLibraryHome)
#include "tst_library_home.moc"

// The library repository over a real database: playlists, their order,
// moves and removals, the uncategorized playlist, permanent deletion, the
// pushes that follow each change, and the live queries.

#include "library_test_support.h"

#include "features/library/library_repository.h"
#include "features/library/list_move.h"

using namespace tavlo;
using namespace tavlo::test;
using library::LibraryRepository;

// Each test gets an empty library of its own from init. Rows are laid through t, which pushes
// nothing, so push->calls holds just what the repository calls under test have pushed, in order.
// Tests that make several such calls clear the list in between.
class TstLibraryRepository : public QObject {
    Q_OBJECT

    std::unique_ptr<TestLibraryDb> t;
    std::unique_ptr<RecordingPushService> push;
    std::unique_ptr<LibraryRepository> repo;

    /// Waits for the live query's first answer.
    template <class Q> void settle(Q* query) { QTRY_VERIFY(query->hasValue()); }

private slots:
    void init() {
        t = std::make_unique<TestLibraryDb>();
        push = std::make_unique<RecordingPushService>(t->db.get());
        repo = std::make_unique<LibraryRepository>(t->db.get(), push.get(), t->supportDir());
    }
    void cleanup() {
        // The repository holds pointers to the push service and the database, and the push service
        // one to the database, so they are released in the reverse of the order init builds them.
        repo.reset();
        push.reset();
        t.reset();
    }

    void listMove_data() {
        QTest::addColumn<int>("oldIndex");
        QTest::addColumn<int>("newIndex");
        QTest::addColumn<QString>("expected"); // empty: no move
        // The new index names a gap in the list as it was before the move. B leaves index 1,
        // everything behind it shifts up by one, and gap 3 becomes index 2: A C B D E.
        QTest::newRow("down: 1 to 3 lands at 2") << 1 << 3 << "ACBDE";
        QTest::newRow("up: 3 to 1") << 3 << 1 << "ADBCE";
        // Gaps 2 and 3 lie on either side of C itself, so this row and the next one both give back
        // the unchanged list. That is still an answer, unlike a refused move.
        QTest::newRow("same index keeps the order") << 2 << 2 << "ABCDE";
        QTest::newRow("next index keeps the order") << 2 << 3 << "ABCDE";
        QTest::newRow("first to end") << 0 << 5 << "BCDEA";
        // New indexes are limited to 0 through 5, the length of the list: 99 acts as 5 and puts B
        // last, and -4 in the next row acts as 0. Old indexes are not limited but refused.
        QTest::newRow("new index past the end goes last") << 1 << 99 << "ACDEB";
        QTest::newRow("negative new index goes first") << 3 << -4 << "DABCE";
        QTest::newRow("old index -1 is outside") << -1 << 2 << "";
        // With five items the last valid old index is 4, so 5 is the first one outside.
        QTest::newRow("old index n is outside") << 5 << 0 << "";
    }
    void listMove() {
        QFETCH(int, oldIndex);
        QFETCH(int, newIndex);
        QFETCH(QString, expected);
        const QList<QChar> list{u'A', u'B', u'C', u'D', u'E'};
        const auto moved = library::listMove(list, oldIndex, newIndex);
        // A refused move gives no list at all, so a caller can tell it from a move that leaves the
        // order as it was.
        if (expected.isEmpty()) {
            QVERIFY(!moved);
        } else {
            QVERIFY(moved);
            QCOMPARE(QString(moved->constData(), moved->size()), expected);
        }
    }

    void reorderVideoInPlaylist_data() {
        QTest::addColumn<int>("newIndex");
        QTest::addColumn<int>("oldIndex");
        QTest::addColumn<QString>("expected"); // empty: nothing written or pushed
        // C is at index 2, and its lower half means the gap behind it, 3. Once A has left index 0
        // that gap is index 2, which gives B C A D.
        QTest::newRow("A on the lower half of C") << 3 << 0 << "BCAD";
        QTest::newRow("D on the upper half of B") << 1 << 3 << "ADBC";
        // Gap 1 is right behind A, so nothing changes place. The move still counts as valid, so
        // the orders 5, 7, 9, 11 are rewritten as 0 to 3 and all four memberships are pushed.
        QTest::newRow("A on the upper half of B: same order, renumbered") << 1 << 0 << "ABCD";
        QTest::newRow("new index past the end") << 10 << 1 << "ACDB";
        // Four videos have the indexes 0 to 3, so 4 is refused although the new index is valid.
        QTest::newRow("old index past the end") << 0 << 4 << "";
        QTest::newRow("negative old index") << 2 << -1 << "";
    }
    void reorderVideoInPlaylist() {
        QFETCH(int, newIndex);
        QFETCH(int, oldIndex);
        QFETCH(QString, expected);
        const qint64 profile = t->addProfile();
        const qint64 pl = t->addPlaylist(profile, QStringLiteral("L"));
        QHash<qint64, QChar> names;
        // Gapped orders, as removals leave them.
        for (int i = 0; i < 4; ++i) {
            const qint64 v = t->addVideo(QString(QChar(u'A' + i)));
            names.insert(v, QChar(u'A' + i));
            // Gives the orders 5, 7, 9 and 11, so a renumbering shows even when the videos keep
            // their sequence.
            t->addMember(pl, v, 5 + 2 * i);
        }
        // The new index comes before the old one here, the reverse of listMove. Both are plain
        // integers, so swapped arguments would still compile.
        await(repo->reorderVideoInPlaylist(newIndex, oldIndex, pl));

        QString order;
        for (qint64 v : t->members(pl))
            order += names.value(v);
        // For a refused move the stored orders are compared too: a method that renumbered first
        // and checked the index later would keep ABCD but lose the gaps.
        if (expected.isEmpty()) {
            QCOMPARE(order, QStringLiteral("ABCD"));
            QCOMPARE(t->memberOrders(pl), (QList<qint64>{5, 7, 9, 11}));
            QVERIFY(push->calls.isEmpty());
            return;
        }
        QCOMPARE(order, expected);
        QCOMPARE(t->memberOrders(pl), (QList<qint64>{0, 1, 2, 3}));
        QStringList pushes;
        const QList<qint64> ids = t->members(pl);
        // Each member is expected once, in the new display order and with its position as the sort
        // value, including videos that did not change place.
        for (int i = 0; i < ids.size(); ++i)
            pushes << QStringLiteral("membershipUpsert %1/%2 sort=%3").arg(pl).arg(ids[i]).arg(i);
        QCOMPARE(push->calls, pushes);
    }

    void reorderPlaylistsLeavesUncategorizedOut() {
        const qint64 profile = t->addProfile();
        const qint64 other = t->addProfile(QStringLiteral("Other"));
        const qint64 unc = t->uncategorizedOf(profile);
        // Never reordered: all at 0, shown in id order.
        const qint64 p1 = t->addPlaylist(profile, QStringLiteral("1"));
        const qint64 p2 = t->addPlaylist(profile, QStringLiteral("2"));
        const qint64 p3 = t->addPlaylist(profile, QStringLiteral("3"));
        const qint64 foreign = t->addPlaylist(other, QStringLiteral("x"));

        // The indexes count the profile's ordinary playlists only: 0, 1, 2 are p1, p2, p3, so old
        // index 2 takes p3 to the front. Were the uncategorized playlist counted, index 2 would be
        // p2.
        await(repo->reorderPlaylists(0, 2, profile));
        auto orderOf = [&](qint64 id) {
            return t->run(
                [&](db::SqlConnection& c) { return c.selectOne<db::Playlist>(QStringLiteral("WHERE id = ?"), {id})->sortOrder; });
        };
        QCOMPARE(orderOf(p3), 0);
        QCOMPARE(orderOf(p1), 1);
        QCOMPARE(orderOf(p2), 2);
        QCOMPARE(orderOf(unc), 0);
        QCOMPARE(orderOf(foreign), 0);
        QCOMPARE(push->calls, (QStringList{QStringLiteral("playlistUpsert %1 sort=0").arg(p3),
                                           QStringLiteral("playlistUpsert %1 sort=1").arg(p1),
                                           QStringLiteral("playlistUpsert %1 sort=2").arg(p2)}));

        // A playlist made afterwards takes 0 and shows right after the other 0.
        push->calls.clear();
        // The new playlist shares order 0 with the uncategorized one and p3. The id settles the
        // tie, so these three show in the order they were made, followed by p1 at 1 and p2 at 2.
        const qint64 p4 = await(repo->createPlaylist(0xff445566, QStringLiteral("4"), profile));
        QCOMPARE(push->calls, QStringList{QStringLiteral("playlistUpsert %1 sort=0").arg(p4)});
        auto* stream = repo->playlistsStreamProvider(profile);
        settle(stream);
        QList<qint64> shown;
        for (const auto& p : *stream->value())
            shown << p.id;
        QCOMPARE(shown, (QList<qint64>{unc, p3, p4, p1, p2}));

        // An old index outside the list writes and pushes nothing.
        push->calls.clear();
        // There are now four ordinary playlists, so index 4 is just past the end. If the
        // uncategorized playlist were counted, index 4 would be p2, and the check of its order
        // below would notice the move.
        await(repo->reorderPlaylists(0, 4, profile));
        QVERIFY(push->calls.isEmpty());
        QCOMPARE(orderOf(p2), 2);
    }

    void playlistsStreamWithoutProfileListsAll() {
        const qint64 a = t->addProfile(QStringLiteral("A"));
        const qint64 b = t->addProfile(QStringLiteral("B"));
        auto* all = repo->playlistsStreamProvider(std::nullopt);
        auto* onlyB = repo->playlistsStreamProvider(b);
        // Asking again with the same profile must return the same object, so callers share one
        // live query.
        QCOMPARE(repo->playlistsStreamProvider(b), onlyB);
        settle(all);
        settle(onlyB);
        // The two rows are the uncategorized playlists that addProfile made, one for each profile;
        // no other playlist exists here.
        QCOMPARE(all->value()->size(), 2);
        QCOMPARE(onlyB->value()->size(), 1);
        QCOMPARE(onlyB->value()->first().id, t->uncategorizedOf(b));
        Q_UNUSED(a);
    }

    // Playlist names keep their outer spaces, whereas renameVideo trims titles. A rename of an id
    // without a row ends without an error and without a push.
    void renamePlaylistKeepsTextAsGiven() {
        const qint64 profile = t->addProfile();
        const qint64 pl = t->addPlaylist(profile, QStringLiteral("old"));
        await(repo->renamePlaylist(pl, QStringLiteral(" new ")));
        const auto row =
            t->run([&](db::SqlConnection& c) { return c.selectOne<db::Playlist>(QStringLiteral("WHERE id = ?"), {pl}); });
        QCOMPARE(row->name, QStringLiteral(" new "));
        QCOMPARE(push->calls, QStringList{QStringLiteral("playlistUpsert %1 sort=0").arg(pl)});

        push->calls.clear();
        await(repo->renamePlaylist(9999, QStringLiteral("x")));
        QVERIFY(push->calls.isEmpty());
    }

    void deletePlaylistThatMustStay_data() {
        QTest::addColumn<bool>("uncategorized");
        QTest::newRow("the uncategorized playlist") << true;
        QTest::newRow("profile without an uncategorized playlist") << false;
    }
    void deletePlaylistThatMustStay() {
        QFETCH(bool, uncategorized);
        qint64 pl = 0;
        if (uncategorized) {
            pl = t->uncategorizedOf(t->addProfile());
        } else {
            // Inserted as a bare row instead of through createProfile, which would add an
            // uncategorized playlist. Without one the videos of L have nowhere to go, so the
            // deletion must be refused.
            const qint64 bare =
                t->run([](db::SqlConnection& c) { return c.insert(db::ProfilesCompanion::insert(QStringLiteral("bare"), 1)); });
            pl = t->addPlaylist(bare, QStringLiteral("L"));
        }
        const qint64 v = t->addVideo(QStringLiteral("v"));
        t->addMember(pl, v, 0);
        await(repo->deletePlaylist(pl));
        // A refusal has to come before any write: the playlist row, its membership and the push
        // list are all checked to be untouched.
        QCOMPARE(t->count(QStringLiteral("playlists"), QStringLiteral("id = ?"), {pl}), 1);
        QCOMPARE(t->members(pl), QList<qint64>{v});
        QVERIFY(push->calls.isEmpty());
    }

    void videoInTwoPlaylistsSurvivesTheirRemoval() {
        const qint64 profile = t->addProfile();
        const qint64 unc = t->uncategorizedOf(profile);
        const qint64 a = t->addPlaylist(profile, QStringLiteral("A"));
        const qint64 b = t->addPlaylist(profile, QStringLiteral("B"));
        // Only A gets a cloud id. The push for its deletion must name this id, not the row id.
        t->exec(QStringLiteral("UPDATE playlists SET cloud_playlist_id = 'cloud-a' WHERE id = ?"), {a});
        const qint64 v = t->addVideo(QStringLiteral("v"));
        const qint64 home = t->addVideo(QStringLiteral("already home"));
        t->addMember(a, v, 0);
        t->addMember(b, v, 0);
        t->addMember(a, home, 1);
        // Order 4 leaves a gap on purpose: the next append must take 5, one past the largest
        // order, and not 1, the number of members.
        t->addMember(unc, home, 4);

        await(repo->deletePlaylist(a));
        QCOMPARE(t->count(QStringLiteral("playlists"), QStringLiteral("id = ?"), {a}), 0);
        QCOMPARE(t->count(QStringLiteral("playlist_videos"), QStringLiteral("playlist_id = ?"), {a}), 0);
        QCOMPARE(t->members(b), QList<qint64>{v});
        QCOMPARE(t->members(unc), (QList<qint64>{home, v}));
        // Only v is pushed as a new member, since the other video was already in the uncategorized
        // playlist. That v is still in B does not keep it from being added there. The membership
        // push comes before the playlist deletion.
        QCOMPARE(push->calls, (QStringList{QStringLiteral("membershipUpsert %1/%2 sort=5").arg(unc).arg(v),
                                           QStringLiteral("playlistDelete cloud-a")}));

        // Out of B as well: it stays in the uncategorized playlist once, and
        // the re-homing append is pushed although nothing was inserted.
        push->calls.clear();
        await(repo->removeVideoFromPlaylist(b, v));
        QVERIFY(t->members(b).isEmpty());
        QCOMPARE(t->members(unc), (QList<qint64>{home, v}));
        // The largest order in the uncategorized playlist is now 5, held by v itself, so the push
        // carries 6. Here the deletion comes first and the append second.
        QCOMPARE(push->calls, (QStringList{QStringLiteral("membershipDelete %1/%2").arg(b).arg(v),
                                           QStringLiteral("membershipUpsert %1/%2 sort=6").arg(unc).arg(v)}));
    }

    // Two profiles on one database: a video taken out of the second
    // profile's playlist, or left by its deleted playlist, lands in the
    // second profile's uncategorized playlist, never in the first one's.
    void rehomingStaysInThePlaylistsProfile_data() {
        QTest::addColumn<bool>("deletePlaylist");
        QTest::newRow("removed from the playlist") << false;
        QTest::newRow("playlist deleted") << true;
    }
    void rehomingStaysInThePlaylistsProfile() {
        QFETCH(bool, deletePlaylist);
        // The first profile is made before the one under test, so a lookup that ignored the
        // profile and took the first uncategorized playlist would land here and fail the test.
        const qint64 first = t->addProfile(QStringLiteral("first"));
        const qint64 second = t->addProfile(QStringLiteral("second"));
        const qint64 pl = t->addPlaylist(second, QStringLiteral("L"));
        const qint64 v = t->addVideo(QStringLiteral("v"));
        t->addMember(pl, v, 0);
        if (deletePlaylist)
            await(repo->deletePlaylist(pl));
        else
            await(repo->removeVideoFromPlaylist(pl, v));
        const qint64 home = t->uncategorizedOf(second);
        QCOMPARE(t->members(home), QList<qint64>{v});
        QVERIFY(t->members(t->uncategorizedOf(first)).isEmpty());
        // Looks for the one line instead of comparing the whole list, because a removal also
        // pushes the deletion of the old membership.
        QVERIFY(push->calls.contains(QStringLiteral("membershipUpsert %1/%2 sort=0").arg(home).arg(v)));
    }

    // A statement that fails between the unlink and the re-homing (here the
    // insert into the uncategorized playlist) undoes the unlink as well:
    // no video is left in no playlist, and nothing is pushed.
    void failedRehomingUndoesTheUnlink_data() { rehomingStaysInThePlaylistsProfile_data(); }
    void failedRehomingUndoesTheUnlink() {
        QFETCH(bool, deletePlaylist);
        t->addProfile(QStringLiteral("first"));
        const qint64 second = t->addProfile(QStringLiteral("second"));
        const qint64 home = t->uncategorizedOf(second);
        const qint64 pl = t->addPlaylist(second, QStringLiteral("L"));
        const qint64 v = t->addVideo(QStringLiteral("v"));
        const qint64 w = t->addVideo(QStringLiteral("w"));
        t->addMember(pl, v, 0);
        t->addMember(pl, w, 1);
        // The id is written into the text because a trigger body cannot take bound parameters.
        // ABORT undoes just the failing statement and leaves the transaction open, so the earlier
        // unlink disappears only if the repository rolls the whole transaction back.
        t->exec(QStringLiteral("CREATE TRIGGER fail_rehome BEFORE INSERT ON playlist_videos WHEN NEW.playlist_id = %1 "
                               "BEGIN SELECT RAISE(ABORT, 'injected failure'); END")
                    .arg(home));
        // The future is kept instead of awaited: the loop below lets it finish, and
        // waitForFinished then throws the stored error where the test expects it.
        auto op = deletePlaylist ? repo->deletePlaylist(pl) : repo->removeVideoFromPlaylist(pl, v);
        QTRY_VERIFY(op.isFinished());
        QVERIFY_THROWS_EXCEPTION(db::DbError, op.waitForFinished());
        QCOMPARE(t->count(QStringLiteral("playlists"), QStringLiteral("id = ?"), {pl}), 1);
        // Both videos must be back at their old places. When the playlist is deleted two videos
        // need a new home, so this also covers a playlist with more than one member.
        QCOMPARE(t->members(pl), (QList<qint64>{v, w}));
        QCOMPARE(t->count(QStringLiteral("videos"), QStringLiteral("id NOT IN (SELECT video_id FROM playlist_videos)")), 0);
        QVERIFY(push->calls.isEmpty());
    }

    // Only a file inside the program's own media folder is deleted with its
    // video; any other path keeps its file.
    void hardDeleteRemovesOnlyOwnMedia_data() {
        QTest::addColumn<QString>("pathForm");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("inside media") << "media/v.mp4" << true;
        QTest::newRow("outside media") << "outside/v.mp4" << false;
        QTest::newRow("symbolic link in media to a file outside") << "media/link.mp4" << false;
        QTest::newRow("media folder reached through a symbolic link out of it") << "media/up/outside/v.mp4" << false;
        QTest::newRow("dot-dot segments out of media") << "media/../outside/v.mp4" << false;
        // The path resolves to the file inside media, yet the file must stay. So the resolved
        // location alone does not decide; a path with dot-dot segments is not taken as one of the
        // program's own.
        QTest::newRow("dot-dot segments back into media") << "media/../media/v.mp4" << false;
    }
    void hardDeleteRemovesOnlyOwnMedia() {
        QFETCH(QString, pathForm);
        QFETCH(bool, deleted);
        const QString root = t->supportDir();
        QDir().mkpath(root + QStringLiteral("/media"));
        QDir().mkpath(root + QStringLiteral("/outside"));
        writeFile(root + QStringLiteral("/media/v.mp4"), "inside");
        writeFile(root + QStringLiteral("/outside/v.mp4"), "outside");
        QVERIFY(QFile::link(root + QStringLiteral("/outside/v.mp4"), root + QStringLiteral("/media/link.mp4")));
        // This link leads from media back to its parent folder, so media/up/outside/v.mp4 begins
        // like a media path but is really the file in outside.
        QVERIFY(QFile::link(root, root + QStringLiteral("/media/up")));
        const QString path = root + QLatin1Char('/') + pathForm;
        // Resolved before the deletion, because canonicalFilePath returns an empty string once the
        // file is gone.
        const QString target = QFileInfo(path).canonicalFilePath();
        QVERIFY(QFileInfo::exists(target));
        const qint64 v = t->addVideo(QStringLiteral("v"), path);
        await(repo->_hardDeleteVideo(v));
        // The row goes in each case; the form of the path only decides about the file.
        QVERIFY(!t->video(v));
        // The path and its target are checked separately, so neither the link nor the file behind
        // it can vanish unnoticed in the cases that must keep them.
        QCOMPARE(!QFileInfo::exists(path), deleted);
        QCOMPARE(!QFileInfo::exists(target), deleted);
        // The file the other rows name is always left alone.
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/outside/v.mp4")));
    }

    void removalWithoutAnyUncategorizedPlaylistOnlyUnlinks() {
        const qint64 bare =
            t->run([](db::SqlConnection& c) { return c.insert(db::ProfilesCompanion::insert(QStringLiteral("bare"), 1)); });
        const qint64 pl = t->addPlaylist(bare, QStringLiteral("L"));
        const qint64 v = t->addVideo(QStringLiteral("v"));
        t->addMember(pl, v, 0);
        await(repo->removeVideoFromPlaylist(pl, v));
        // The video row survives without being in any playlist: with no uncategorized playlist
        // there is no append, and so no upsert is pushed either.
        QCOMPARE(t->count(QStringLiteral("playlist_videos")), 0);
        QVERIFY(t->video(v));
        QCOMPARE(push->calls, QStringList{QStringLiteral("membershipDelete %1/%2").arg(pl).arg(v)});

        push->calls.clear();
        // No playlist has this id. The call must end quietly and push no deletion for a membership
        // that never existed.
        await(repo->removeVideoFromPlaylist(4242, v));
        QVERIFY(push->calls.isEmpty());
    }

    void removalFromUncategorizedDeletesForGood() {
        const qint64 profile = t->addProfile();
        const qint64 unc = t->uncategorizedOf(profile);
        const qint64 other = t->addPlaylist(profile, QStringLiteral("L"));
        QDir().mkpath(t->supportDir() + QStringLiteral("/media"));
        QDir().mkpath(t->supportDir() + QStringLiteral("/thumbnails"));
        const QString media = t->supportDir() + QStringLiteral("/media/v.mp4");
        const QString thumb = t->supportDir() + QStringLiteral("/thumbnails/1.jpg");
        writeFile(media, "video");
        writeFile(thumb, "jpeg");
        const qint64 v = t->addVideo(QStringLiteral("v"), media);
        const qint64 keep = t->addVideo(QStringLiteral("keep"));
        // Both cloud ids are needed for the check of the pending keys at the end, which are built
        // from them and not from the row ids.
        t->exec(QStringLiteral("UPDATE videos SET cloud_video_id = 'cv', thumbnail_path = ? WHERE id = ?"), {thumb, v});
        t->exec(QStringLiteral("UPDATE playlists SET cloud_playlist_id = 'cp' WHERE id = ?"), {other});
        t->addMember(unc, v, 0);
        t->addMember(other, v, 0);
        t->addMember(unc, keep, 1);

        // Removal from the uncategorized playlist takes the video away everywhere: its membership
        // in the other playlist, its state row and its media file go too. The second video shows
        // that the deletion stays limited to one id.
        await(repo->removeVideoFromPlaylist(unc, v));
        QVERIFY(!t->video(v));
        QCOMPARE(t->count(QStringLiteral("playlist_videos"), QStringLiteral("video_id = ?"), {v}), 0);
        QCOMPARE(t->count(QStringLiteral("video_states"), QStringLiteral("video_id = ?"), {v}), 0);
        QVERIFY(t->video(keep));
        QCOMPARE(t->count(QStringLiteral("video_states"), QStringLiteral("video_id = ?"), {keep}), 1);
        QVERIFY(!QFile::exists(media));
        // The thumbnail file is left on disk although the row that named it is gone.
        QVERIFY(QFile::exists(thumb));
        // No push is made directly. The cloud learns of the deletion through the pending keys read
        // below, which name the video, or the playlist and then the video for a membership.
        QVERIFY(push->calls.isEmpty());
        // The triggers queued the cloud deletions, the membership while its
        // playlist and video still existed.
        const QSet<QString> pending = await(t->db->pendingDeletionKeys());
        QVERIFY(pending.contains(QStringLiteral("video:cv")));
        QVERIFY(pending.contains(QStringLiteral("membership:cp:cv")));
    }

    // Neither the file nor its folder exists. A media file that is already missing must not keep
    // the row from being deleted.
    void hardDeleteIgnoresMissingFile() {
        const qint64 v = t->addVideo(QStringLiteral("v"), t->supportDir() + QStringLiteral("/media/gone.mp4"));
        await(repo->_hardDeleteVideo(v));
        QVERIFY(!t->video(v));
        await(repo->_hardDeleteVideo(v)); // already gone: nothing happens
    }

    void appendContinuesAfterLargestOrder() {
        const qint64 profile = t->addProfile();
        const qint64 pl = t->addPlaylist(profile, QStringLiteral("L"));
        const qint64 a = t->addVideo(QStringLiteral("a"));
        const qint64 b = t->addVideo(QStringLiteral("b"));
        const qint64 c = t->addVideo(QStringLiteral("c"));
        await(repo->_appendToPlaylist(pl, a));
        await(repo->_appendToPlaylist(pl, b));
        QCOMPARE(t->memberOrders(pl), (QList<qint64>{0, 1}));
        // Leaves b alone at order 1. The next append must take 2, one past the largest order;
        // counting the members would give 1 and tie with b.
        t->exec(QStringLiteral("DELETE FROM playlist_videos WHERE video_id = ?"), {a});
        await(repo->_appendToPlaylist(pl, c));
        QCOMPARE(t->memberOrders(pl), (QList<qint64>{1, 2}));
        await(repo->_appendToPlaylist(pl, b)); // already there: stays, still pushed
        QCOMPARE(t->members(pl), (QList<qint64>{b, c}));
        // The push carries 3, one past c at 2, while the row of b keeps order 1 and so still comes
        // first.
        QCOMPARE(push->calls.last(), QStringLiteral("membershipUpsert %1/%2 sort=3").arg(pl).arg(b));
    }

    void renameVideo_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("pushed");
        QTest::newRow("spaces around are trimmed") << "  Salsa basic  "
                                                   << "Salsa basic" << true;
        QTest::newRow("only spaces change nothing") << "   "
                                                    << "old" << false;
        QTest::newRow("empty changes nothing") << ""
                                               << "old" << false;
    }
    void renameVideo() {
        QFETCH(QString, input);
        QFETCH(QString, stored);
        QFETCH(bool, pushed);
        const qint64 v = t->addVideo(QStringLiteral("old"));
        // An old time stamp, so that a rename, which sets a current one, is told apart from a call
        // that changed nothing.
        t->exec(QStringLiteral("UPDATE videos SET updated_at = 1000 WHERE id = ?"), {v});
        await(repo->renameVideo(v, input));
        const auto row = t->video(v);
        QCOMPARE(row->title, stored);
        QCOMPARE(row->updatedAt.toSecsSinceEpoch() > 1000, pushed);
        // The marker %2 stands twice and both places get the stored title: the row handed to the
        // push must already hold the trimmed text, not the old title.
        QCOMPARE(push->calls,
                 pushed ? QStringList{QStringLiteral("videoRename %1 row=%2 title=%2").arg(v).arg(stored)} : QStringList{});
    }

    void moveVideoToPlaylist_data() {
        QTest::addColumn<bool>("sameTarget");
        QTest::addColumn<bool>("alreadyInTarget");
        QTest::newRow("into another playlist") << false << false;
        QTest::newRow("into a playlist that holds it") << false << true;
        QTest::newRow("onto its own playlist") << true << false;
    }
    void moveVideoToPlaylist() {
        QFETCH(bool, sameTarget);
        QFETCH(bool, alreadyInTarget);
        const qint64 profile = t->addProfile();
        const qint64 src = t->addPlaylist(profile, QStringLiteral("S"));
        // With the same target both names mean one playlist. A move that added and then unlinked
        // would lose the video from it, so this case has to end before any write.
        const qint64 dst = sameTarget ? src : t->addPlaylist(profile, QStringLiteral("T"));
        const qint64 v = t->addVideo(QStringLiteral("v"));
        const qint64 w = t->addVideo(QStringLiteral("w"));
        t->addMember(src, v, 0);
        if (!sameTarget) t->addMember(dst, w, 3);
        if (alreadyInTarget) t->addMember(dst, v, 1);

        await(repo->moveVideoToPlaylist(src, dst, v));
        if (sameTarget) {
            QCOMPARE(t->members(src), QList<qint64>{v});
            QVERIFY(push->calls.isEmpty());
            return;
        }
        QVERIFY(t->members(src).isEmpty());
        if (alreadyInTarget) {
            QCOMPARE(t->members(dst), (QList<qint64>{v, w}));
            // The target already holds the video at order 1 and keeps it there, ahead of w at 3.
            // Nothing is added, so only the removal from the source is pushed.
            QCOMPARE(push->calls, QStringList{QStringLiteral("membershipDelete %1/%2").arg(src).arg(v)});
        } else {
            QCOMPARE(t->members(dst), (QList<qint64>{w, v}));
            QCOMPARE(t->memberOrders(dst), (QList<qint64>{3, 4}));
            // The video goes behind w, at 3 + 1 = 4. The new membership is pushed before the old
            // one is deleted.
            QCOMPARE(push->calls, (QStringList{QStringLiteral("membershipUpsert %1/%2 sort=4").arg(dst).arg(v),
                                               QStringLiteral("membershipDelete %1/%2").arg(src).arg(v)}));
        }
    }

    void videosInPlaylistFollowChanges() {
        const qint64 profile = t->addProfile();
        const qint64 pl = t->addPlaylist(profile, QStringLiteral("L"));
        const qint64 a = t->addVideo(QStringLiteral("a"));
        const qint64 b = t->addVideo(QStringLiteral("b"));
        const qint64 c = t->addVideo(QStringLiteral("c"));
        t->addMember(pl, b, 0);
        t->addMember(pl, a, 0); // same order: video id decides
        auto* list = repo->videosInPlaylistProvider(pl);
        auto* first = repo->playlistFirstVideoProvider(pl);
        QCOMPARE(repo->videosInPlaylistProvider(pl), list);
        settle(list);
        settle(first);
        // Reads the live value anew on each call, which the retrying comparison below needs to see
        // a later answer.
        auto ids = [&] {
            QList<qint64> out;
            for (const auto& v : *list->value())
                out << v.id;
            return out;
        };
        QCOMPARE(ids(), (QList<qint64>{a, b}));
        // The outer value says that the query has answered, the inner one that the playlist has a
        // first video. The tie at order 0 goes to the lower id here too.
        QCOMPARE((*first->value())->id, a);

        await(repo->_appendToPlaylist(pl, c));
        QTRY_COMPARE(ids(), (QList<qint64>{a, b, c}));
        // A rename changes the videos table and no membership, so the list has to follow both
        // tables.
        await(repo->renameVideo(c, QStringLiteral("C")));
        QTRY_COMPARE(list->value()->last().title, QStringLiteral("C"));

        auto* empty = repo->playlistFirstVideoProvider(t->addPlaylist(profile, QStringLiteral("E")));
        settle(empty);
        // An empty playlist still answers, with an empty inner value, so waiting for the first
        // answer ends here as well.
        QVERIFY(!empty->value()->has_value());
    }

    void playlistByIdIsOnePerIdAndFollowsTheRow() {
        const qint64 profile = t->addProfile();
        const qint64 pl = t->addPlaylist(profile, QStringLiteral("L"));
        auto* byId = repo->playlistByIdProvider(pl);
        QCOMPARE(repo->playlistByIdProvider(pl), byId);
        settle(byId);
        QCOMPARE((*byId->value())->name, QStringLiteral("L"));
        QVERIFY(!(*byId->value())->isUncategorized);

        await(repo->renamePlaylist(pl, QStringLiteral("M")));
        QTRY_COMPARE((*byId->value())->name, QStringLiteral("M"));
        await(repo->deletePlaylist(pl));
        // The same object stays usable after its playlist is deleted: its value turns empty
        // instead of keeping the last row.
        QTRY_VERIFY(!byId->value()->has_value());

        auto* unc = repo->playlistByIdProvider(t->uncategorizedOf(profile));
        settle(unc);
        QVERIFY((*unc->value())->isUncategorized);
        // An id that never had a row must also get an answer; otherwise a caller could not tell a
        // missing playlist from one still loading.
        auto* missing = repo->playlistByIdProvider(777);
        settle(missing);
        QVERIFY(!missing->value()->has_value());
    }

    void favoritesNewestFirstAcrossProfiles() {
        const qint64 a = t->addVideo(QStringLiteral("a"));
        const qint64 b = t->addVideo(QStringLiteral("b"));
        const qint64 c = t->addVideo(QStringLiteral("c"));
        t->exec(QStringLiteral("UPDATE videos SET is_favorite = 1, updated_at = 100 WHERE id = ?"), {a});
        t->exec(QStringLiteral("UPDATE videos SET is_favorite = 1, updated_at = 300 WHERE id = ?"), {b});
        // The newest of the three but no favorite, so it shows that the filter works apart from
        // the sorting. None of these videos is in a playlist, so the query cannot depend on
        // membership.
        t->exec(QStringLiteral("UPDATE videos SET is_favorite = 0, updated_at = 900 WHERE id = ?"), {c});
        auto* fav = repo->favoritesStreamProvider();
        settle(fav);
        QCOMPARE(fav->value()->size(), 2);
        QCOMPARE(fav->value()->at(0).id, b);
        QCOMPARE(fav->value()->at(1).id, a);
    }

    void lastPlayed_data() {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("videoId");
        QTest::addColumn<qint64>("playlistId"); // -1: none
        QTest::newRow("resume missing counts as on")
            << QVariantMap{{"last_played_video_id", "7"}, {"last_played_playlist_id", "3"}} << true << qint64(7) << qint64(3);
        QTest::newRow("resume on, no playlist")
            << QVariantMap{{"resume_enabled", "true"}, {"last_played_video_id", "7"}} << true << qint64(7) << qint64(-1);
        // An unreadable playlist id costs only the playlist: the video is still offered. An
        // unreadable video id, in the last row, leaves nothing to resume.
        QTest::newRow("playlist not a number")
            << QVariantMap{{"last_played_video_id", "7"}, {"last_played_playlist_id", "x"}} << true << qint64(7) << qint64(-1);
        QTest::newRow("resume off") << QVariantMap{{"resume_enabled", "false"}, {"last_played_video_id", "7"}} << false
                                    << qint64(0) << qint64(-1);
        QTest::newRow("no video") << QVariantMap{{"last_played_playlist_id", "3"}} << false << qint64(0) << qint64(-1);
        QTest::newRow("video not a number") << QVariantMap{{"last_played_video_id", "seven"}} << false << qint64(0) << qint64(-1);
    }
    void lastPlayed() {
        QFETCH(QVariantMap, settings);
        QFETCH(bool, present);
        QFETCH(qint64, videoId);
        QFETCH(qint64, playlistId);
        // Removed so that the cases without this key really run without it; the cases that need it
        // write it again below.
        t->exec(QStringLiteral("DELETE FROM app_settings WHERE key = 'resume_enabled'")); // seeded as "true"
        for (auto it = settings.begin(); it != settings.end(); ++it)
            await(t->db->setSetting(it.key(), it.value().toString()));
        auto* last = repo->lastPlayedProvider();
        settle(last);
        const std::optional<library::LastPlayed> value = *last->value();
        QCOMPARE(value.has_value(), present);
        if (!present) return;
        QCOMPARE(value->videoId, videoId);
        // Turns a missing playlist into -1, the mark the data rows use for none.
        QCOMPARE(value->playlistId.value_or(-1), playlistId);
    }

    // A new database has no last-played video, so the first answer is empty. Writing the setting
    // afterwards must reach the same object without asking the repository again.
    void lastPlayedFollowsSettings() {
        auto* last = repo->lastPlayedProvider();
        settle(last);
        QVERIFY(!last->value()->has_value());
        await(t->db->setSetting(QStringLiteral("last_played_video_id"), QStringLiteral("12")));
        QTRY_VERIFY(last->value()->has_value());
        QCOMPARE((*last->value())->videoId, 12);
    }

    void videoRotationsKeepLowTwoBits() {
        const qint64 none = t->addVideo(QStringLiteral("0"));
        const qint64 five = t->addVideo(QStringLiteral("5"));
        const qint64 four = t->addVideo(QStringLiteral("4"));
        const qint64 three = t->addVideo(QStringLiteral("3"));
        t->exec(QStringLiteral("UPDATE video_states SET rotation = 5 WHERE video_id = ?"), {five});
        t->exec(QStringLiteral("UPDATE video_states SET rotation = 4 WHERE video_id = ?"), {four});
        t->exec(QStringLiteral("UPDATE video_states SET rotation = 3 WHERE video_id = ?"), {three});
        auto* rotations = repo->videoRotationsProvider();
        settle(rotations);
        // 5 keeps its low two bits as 1 and 3 stays 3. 4 becomes 0 and is left out like the video
        // that was never turned, so a missing entry means no rotation.
        const QHash<qint64, int> expected{{five, 1}, {three, 3}};
        QCOMPARE(*rotations->value(), expected);
        Q_UNUSED(none);
    }
};

// Runs with a core application and no GUI. The retrying checks keep its event loop turning, so
// that answers of the live queries can arrive.
QTEST_GUILESS_MAIN(TstLibraryRepository)
#include "tst_library_repository.moc"

// What the profile selector decides and does: which badges and cards show
// under the edit lock, selecting, creating and deleting profiles, over real
// SQLite files.

#include "profiles_fixture.h"

#include "features/profiles/add_profile_form.h"

#include "../support/small_mount.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace profilestest;

// Drives the profile selector's controller, actions and form against a real database and checks
// the card models, router path, recorded pushes and stored rows. A test usually builds a Graph and
// waits for settle(), because the lock, list and counts are read asynchronously. Changes written
// through the Graph helpers reach the live models later, so the tests wait with QTRY_ macros
// before they look up rows or badges. To show that something did not happen, they call drain()
// first or check right after the call that must have had no effect.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestProfileSelector : public QObject {
    Q_OBJECT
private slots:
    void visibility_data();
    void visibility();
    void lockSwitchActsAtOnce();
    void badgeAppearsWhenTheLastEntryGoes();
    void countsNotReadYetCountAsZero();
    void deleteProfile_data();
    void deleteProfile();
    void badgeTapAsksOnlyForDeletableProfiles();
    void createProfile_data();
    void createProfile();
    void doubleTapCreatesOneProfile();
    void failedInsertKeepsTheDialogOpen();
    void formStartsAfresh();
    void selection_data();
    void selection();
    void selectionAfterTheSelectorWasLeft();
    void selectionInAReadOnlyFolder();
};

namespace {
// Id of the one profile a new database already holds. It has no playlist entries, so only the lock
// decides about its badge, and the row counts below include it.
constexpr qint64 seedId = 1;

// Reads the badge through the model role, the way a card does, and not through showsDeleteBadge().
// The list must already hold the id, so callers wait for the profile count first.
bool badgeRole(const Graph& g, qint64 id) {
    const int row = g.profiles.rowOf(id);
    return g.controller.cards()->data(g.controller.cards()->index(row, 0), ProfileCardModel::ShowsDeleteBadgeRole).toBool();
}

// Returns once the new lock state is stored, so later steps do not race with that write.
void unlock(Graph& g) {
    db::await(g.lock.setLocked(false));
}
} // namespace

// The expected values follow two rules: the add card shows when unlocked or when the list is
// empty, and a badge needs an unlocked list. The badge column is not compared in the rows that
// empty the list.
void TestProfileSelector::visibility_data() {
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("emptyList");
    QTest::addColumn<bool>("addCard");
    QTest::addColumn<bool>("badgeWithoutEntries");

    QTest::newRow("locked: selection only") << true << false << false << false;
    QTest::newRow("unlocked: add card and badge") << false << false << true << true;
    QTest::newRow("locked without profiles: add card still shows") << true << true << true << false;
    QTest::newRow("unlocked without profiles") << false << true << true << false;
}

void TestProfileSelector::visibility() {
    QFETCH(bool, locked);
    QFETCH(bool, emptyList);
    QFETCH(bool, addCard);
    QFETCH(bool, badgeWithoutEntries);

    Graph g;
    // Created before the rows change, so it checks the model's signals and indexes during every
    // insert and removal below and aborts on the first inconsistency.
    QAbstractItemModelTester tester(g.controller.cards(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QVERIFY(g.settle());
    QVERIFY(g.lock.locked()); // a new database is seeded locked
    QVERIFY(!g.controller.addCardVisible());
    db::await(g.lock.setLocked(locked));

    // One profile with an entry stands beside the seeded one without, so both outcomes of the
    // badge rule are seen in the same lock state.
    const qint64 busy = g.addProfile(QStringLiteral("busy"));
    const qint64 playlist = g.addPlaylist(busy);
    g.addEntry(playlist, g.addVideo());
    // List and counts are separate live queries. Both must have arrived, because a count that is
    // still missing reads as 0 and would give the busy profile a badge.
    QTRY_COMPARE(g.counts.countFor(busy), 1);
    QTRY_COMPARE(g.profiles.count(), 2);
    if (emptyList) {
        // Emptying the list at runtime shows that the add card follows the list and not only the
        // lock: while locked it is hidden at first and appears when the count reaches 0.
        g.removeProfileRows();
        QTRY_COMPARE(g.profiles.count(), 0);
    } else {
        // The model role and the controller's own answer are compared separately, so the two
        // cannot drift apart.
        QCOMPARE(badgeRole(g, seedId), badgeWithoutEntries);
        QCOMPARE(g.controller.showsDeleteBadge(seedId), badgeWithoutEntries);
        QVERIFY(!badgeRole(g, busy)); // a profile with entries never shows one
    }
    QCOMPARE(g.controller.addCardVisible(), addCard);
}

// The futures from setLocked() are ignored and no event loop runs before the comparisons. The
// lock's change signal must therefore reach the controller and the cards synchronously.
void TestProfileSelector::lockSwitchActsAtOnce() {
    Graph g;
    QVERIFY(g.settle());
    QSignalSpy addCard(&g.controller, &ProfileSelectorController::addCardVisibleChanged);
    QSignalSpy rows(g.controller.cards(), &QAbstractItemModel::dataChanged);

    g.lock.setLocked(false); // no waiting: the state changes at once
    QCOMPARE(g.controller.addCardVisible(), true);
    QCOMPARE(addCard.count(), 1);
    // Only the seeded card exists, so one dataChanged is expected. It names just the badge role,
    // which keeps the cards from refreshing their other values.
    QCOMPARE(rows.count(), 1);
    QCOMPARE(rows.first().at(2).value<QList<int>>(), QList<int>{ProfileCardModel::ShowsDeleteBadgeRole});
    QVERIFY(badgeRole(g, seedId));

    g.lock.setLocked(true);
    QCOMPARE(g.controller.addCardVisible(), false);
    QVERIFY(!badgeRole(g, seedId));
    QCOMPARE(addCard.count(), 2);
}

void TestProfileSelector::badgeAppearsWhenTheLastEntryGoes() {
    Graph g;
    QVERIFY(g.settle());
    unlock(g);
    const qint64 aki = g.addProfile(QStringLiteral("Aki"));
    const qint64 playlist = g.addPlaylist(aki);
    const qint64 video = g.addVideo();
    g.addEntry(playlist, video);
    QTRY_COMPARE(g.counts.countFor(aki), 1);
    QTRY_COMPARE(g.profiles.count(), 2);
    QVERIFY(!badgeRole(g, aki));

    // Created after the setup has settled, so the changes recorded here come from the removal and
    // not from adding the profile.
    QSignalSpy rows(g.controller.cards(), &QAbstractItemModel::dataChanged);
    g.removeEntry(playlist, video);
    QTRY_VERIFY(badgeRole(g, aki));
    QVERIFY(!rows.isEmpty()); // the card is told, not only asked

    // A profile without any playlist counts 0 and can be deleted.
    const qint64 bare = g.addProfile(QStringLiteral("bare"));
    QTRY_COMPARE(g.profiles.count(), 3);
    QVERIFY(badgeRole(g, bare));
}

// Pins what the badge does between opening the selector and the first result of the count query.
void TestProfileSelector::countsNotReadYetCountAsZero() {
    Graph g;
    QVERIFY(g.settle());
    unlock(g);
    const qint64 aki = g.addProfile(QStringLiteral("Aki"));
    g.addEntry(g.addPlaylist(aki), g.addVideo());

    // The Graph's own counts are ready after settle(), so a second set and a second controller are
    // built. No event loop runs before the next two checks, which keeps the query result from
    // arriving early.
    ProfileVideoCounts counts(&g.db);
    ProfileSelectorController controller(&g.profiles, &counts, &g.lock, &g.active, g.settings, &g.actions, &g.router);
    QVERIFY(!counts.ready());
    // Aki has one entry, yet the missing count reads as 0 and the badge shows. Once the count of 1
    // arrives, it goes.
    QVERIFY(controller.showsDeleteBadge(aki));
    QTRY_VERIFY(counts.ready());
    QVERIFY(!controller.showsDeleteBadge(aki));
}

// The active profile lives in memory and the stored id in the settings, so the rows combine them
// independently. The last row answers no and expects everything unchanged.
void TestProfileSelector::deleteProfile_data() {
    QTest::addColumn<bool>("deleteTheActive"); // else another profile is deleted
    QTest::addColumn<bool>("storedIsTheDeleted");
    QTest::addColumn<bool>("yes");

    QTest::newRow("active and stored profile") << true << true << true;
    QTest::newRow("active, another one stored") << true << false << true;
    QTest::newRow("stored, another one active") << false << true << true;
    QTest::newRow("neither active nor stored") << false << false << true;
    QTest::newRow("refused") << true << true << false;
}

void TestProfileSelector::deleteProfile() {
    QFETCH(bool, deleteTheActive);
    QFETCH(bool, storedIsTheDeleted);
    QFETCH(bool, yes);

    Graph g;
    QVERIFY(g.settle());
    const qint64 aki = g.addProfile(QStringLiteral("Aki"));
    const qint64 akiList = g.addPlaylist(aki);
    // profileById() is dereferenced further down, so the list must hold Aki by then.
    QTRY_COMPARE(g.profiles.count(), 2);
    const qint64 doomed = aki;
    const qint64 other = seedId;

    g.active.setId(deleteTheActive ? doomed : other);
    db::await(g.settings.setActiveProfileId(storedIsTheDeleted ? doomed : other));

    // The call only opens the question. Its future stays unfinished until
    // answerDeleteConfirmation() is called, with either answer, so awaiting it before the answer
    // would hang.
    QFuture<void> done = g.actions.confirmAndDeleteProfile(*g.profiles.profileById(doomed));
    QVERIFY(g.actions.deleteConfirmationPending());
    QCOMPARE(g.actions.deleteConfirmationName(), QStringLiteral("Aki"));
    QVERIFY(!done.isFinished());
    g.actions.answerDeleteConfirmation(yes);
    QVERIFY(!g.actions.deleteConfirmationPending());
    db::await(done);

    const QList<db::Profile> left = g.storedProfiles();
    QCOMPARE(left.size(), yes ? 1 : 2);
    // The profile's playlist must go with it, and must stay when the answer is no.
    const auto playlists = db::await(g.db.run(
        [akiList](db::SqlConnection& c) { return c.select<db::Playlist>(QStringLiteral("WHERE id = ?"), {akiList}).size(); }));
    QCOMPARE(playlists, yes ? 0 : 1);

    const bool cleared = yes;
    // Only the deleted profile's own id is cleared. With "stored, another one active" the active
    // id stays 1 while the stored one is emptied.
    QCOMPARE(g.active.id(),
             (deleteTheActive && cleared) ? std::nullopt : std::optional<qint64>(deleteTheActive ? doomed : other));
    const QString storedText = QString::number(storedIsTheDeleted ? doomed : other);
    // After clearing, the setting still exists with an empty text. A removed key would give
    // nullopt and fail here.
    QCOMPARE(g.stored(QStringLiteral("active_profile_id")),
             std::optional<QString>((storedIsTheDeleted && cleared) ? QString() : storedText));
    QTRY_COMPARE(g.profiles.count(), yes ? 1 : 2);
    QCOMPARE(g.router.path(), QStringLiteral("/profiles")); // nothing navigates
}

// requestDelete() applies the badge rule again itself, so a call for a card without a badge opens
// no question.
void TestProfileSelector::badgeTapAsksOnlyForDeletableProfiles() {
    Graph g;
    QVERIFY(g.settle());
    const qint64 busy = g.addProfile(QStringLiteral("busy"));
    g.addEntry(g.addPlaylist(busy), g.addVideo());
    QTRY_COMPARE(g.counts.countFor(busy), 1);
    QTRY_COMPARE(g.profiles.count(), 2);

    g.controller.requestDelete(seedId); // locked: no badge, no question
    QVERIFY(!g.actions.deleteConfirmationPending());
    unlock(g);
    g.controller.requestDelete(busy);
    QVERIFY(!g.actions.deleteConfirmationPending());
    g.controller.requestDelete(seedId);
    QVERIFY(g.actions.deleteConfirmationPending());
    QCOMPARE(g.actions.deleteConfirmationName(), QStringLiteral("みんな"));

    // Closing the dialog any other way answers no: nothing is deleted.
    g.actions.answerDeleteConfirmation(false);
    // There is no signal to wait for when nothing happens, so queued jobs are run to the end
    // before the rows are counted.
    g.drain();
    QCOMPARE(g.storedProfiles().size(), 2);
    QCOMPARE(g.active.id(), std::nullopt);
}

// A missing stored value means submit() must refuse the name. Trimming also removes the
// ideographic space U+3000, so a name made only of those counts as empty.
void TestProfileSelector::createProfile_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<std::optional<QString>>("stored");

    QTest::newRow("plain") << QStringLiteral("Aki") << std::optional<QString>(QStringLiteral("Aki"));
    QTest::newRow("padded") << QStringLiteral("  Aki \t") << std::optional<QString>(QStringLiteral("Aki"));
    QTest::newRow("inner blanks kept") << QStringLiteral(" あき ちゃん ")
                                       << std::optional<QString>(QStringLiteral("あき ちゃん"));
    QTest::newRow("markup is just text") << QStringLiteral("<b>Mio</b>") << std::optional<QString>(QStringLiteral("<b>Mio</b>"));
    QTest::newRow("empty") << QString() << std::optional<QString>();
    QTest::newRow("only blanks") << QStringLiteral("   \t ") << std::optional<QString>();
    QTest::newRow("only ideographic spaces") << QStringLiteral("\u3000\u3000") << std::optional<QString>();
}

void TestProfileSelector::createProfile() {
    QFETCH(QString, typed);
    QFETCH(std::optional<QString>, stored);

    Graph g;
    QVERIFY(g.settle());
    AddProfileForm form;
    form.setActions(&g.actions);
    // Indexes count from 0: emoji 2 is the unicorn and colour 3 is 0xFFFFBE0B, the values compared
    // with the stored row below.
    form.chooseEmoji(2);
    form.chooseColor(3);
    QSignalSpy close(&form, &AddProfileForm::closeRequested);

    const bool started = form.submit(typed);
    // submit() tells synchronously whether a creation was started; the result of the insert comes
    // later through closeRequested.
    QCOMPARE(started, stored.has_value());
    if (!stored) {
        g.drain();
        QCOMPARE(g.storedProfiles().size(), 1);
        QCOMPARE(close.count(), 0);
        QVERIFY(g.push.profiles.isEmpty());
        return;
    }
    QTRY_COMPARE(close.count(), 1);
    QVERIFY(!g.actions.creating());

    const QList<db::Profile> rows = g.storedProfiles();
    QCOMPARE(rows.size(), 2);
    // Rows are ordered by id, so the newest profile is the last one.
    const db::Profile made = rows.last();
    QCOMPARE(made.name, *stored);
    QCOMPARE(made.emoji, QStringLiteral("🦄"));
    QCOMPARE(made.color, qint64(0xFFFFBE0B));
    QCOMPARE(made.sortOrder, qint64(0));
    // The pushed profile must equal the row as stored, including the id the database gave it.
    QCOMPARE(g.push.profiles, QList<db::Profile>{made});
    // Creating a profile also creates its uncategorized playlist, and that is pushed too, with the
    // new profile's id.
    QCOMPARE(g.push.playlists.size(), 1);
    QCOMPARE(g.push.playlists.first().profileId, made.id);
    QVERIFY(g.push.playlists.first().isUncategorized);
    QCOMPARE(g.push.playlists.first().name, QStringLiteral("未分類"));
    QCOMPARE(g.active.id(), std::nullopt); // the new profile is not made active
    QTRY_COMPARE(g.profiles.count(), 2);   // it shows through the live list
}

// creating() turns true inside submit(), before any database work is done, and that is what
// refuses a second call in the same turn.
void TestProfileSelector::doubleTapCreatesOneProfile() {
    Graph g;
    QVERIFY(g.settle());
    AddProfileForm form;
    form.setActions(&g.actions);
    QSignalSpy close(&form, &AddProfileForm::closeRequested);

    QVERIFY(form.submit(QStringLiteral("Mio")));
    QVERIFY(g.actions.creating());
    QVERIFY(!form.submit(QStringLiteral("Mio"))); // the second tap of a double tap
    QTRY_COMPARE(close.count(), 1);
    // Gives a wrongly queued second insert time to show up: 2 rows are the seeded profile and one
    // Mio.
    g.drain();
    QCOMPARE(g.storedProfiles().size(), 2);
    QCOMPARE(g.push.profiles.size(), 1);

    // Once done, the next creation goes ahead.
    QVERIFY(form.submit(QStringLiteral("Mio")));
    QTRY_COMPARE(close.count(), 2);
    QCOMPARE(g.storedProfiles().size(), 3);
}

void TestProfileSelector::failedInsertKeepsTheDialogOpen() {
    Graph g;
    QVERIFY(g.settle());
    // The trigger makes SQLite itself refuse the insert, so the error takes the real path from the
    // database to creationFailed.
    db::await(g.db.run([](db::SqlConnection& c) {
        c.execute(QStringLiteral(
            "CREATE TRIGGER refuse_profiles BEFORE INSERT ON profiles BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
    }));
    AddProfileForm form;
    form.setActions(&g.actions);
    QSignalSpy close(&form, &AddProfileForm::closeRequested);
    QSignalSpy failed(&g.actions, &ProfileActions::creationFailed);

    QVERIFY(form.submit(QStringLiteral("Aki")));
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(failed.first().first().toString().contains(QStringLiteral("disk says no")));
    // The guard is released after a failure as well; otherwise no further attempt could start.
    QVERIFY(!g.actions.creating());
    QCOMPARE(close.count(), 0);
    QVERIFY(g.push.profiles.isEmpty());
    QVERIFY(g.push.playlists.isEmpty());
    QCOMPARE(g.storedProfiles().size(), 1);
}

void TestProfileSelector::formStartsAfresh() {
    AddProfileForm form;
    QCOMPARE(form.emojiChoices(), (QStringList{"🌟", "🎵", "🦄", "🐬", "🦊", "🐼", "🐸", "🦁", "🎀", "🚀"}));
    QCOMPARE(AddProfileForm::colorList(),
             (QList<qint64>{0xFFFF6B9D, 0xFF6C63FF, 0xFF4ECDC4, 0xFFFFBE0B, 0xFFFF6B35, 0xFF06D6A0, 0xFFEF476F, 0xFF118AB2}));
    QCOMPARE(form.emoji(), QStringLiteral("🌟"));
    QCOMPARE(form.argb(), qint64(0xFFFF6B9D));
    // The last valid choices, 9 of ten emoji and 7 of eight colours. Index 8 is one past the
    // colours and leaves the choice at 7.
    form.chooseEmoji(9);
    form.chooseColor(7);
    form.chooseColor(8); // not a choice: ignored
    QCOMPARE(form.emoji(), QStringLiteral("🚀"));
    QCOMPARE(form.argb(), qint64(0xFF118AB2));
    form.reset();
    QCOMPARE(form.emoji(), QStringLiteral("🌟"));
    // The colour is the first list value, 0xFFFF6B9D, split into red, green and blue; its top byte
    // is full opacity.
    QCOMPARE(form.color(), QColor(0xFF, 0x6B, 0x9D));
}

void TestProfileSelector::selection_data() {
    QTest::addColumn<bool>("locked");
    QTest::newRow("edit lock on") << true;
    QTest::newRow("edit lock off") << false;
}

// Selecting does not depend on the edit lock. The order matters: the active id changes inside
// select(), while navigation waits until the id is stored.
void TestProfileSelector::selection() {
    QFETCH(bool, locked);
    Graph g;
    QVERIFY(g.settle());
    db::await(g.lock.setLocked(locked));
    const qint64 aki = g.addProfile(QStringLiteral("Aki"));
    QCOMPARE(g.router.path(), QStringLiteral("/profiles"));

    QSignalSpy stored(&g.controller, &ProfileSelectorController::selectionStored);
    g.controller.select(aki);
    QCOMPARE(g.active.id(), std::optional<qint64>(aki));    // at once
    QCOMPARE(g.router.path(), QStringLiteral("/profiles")); // not before the id is stored
    QTRY_COMPARE(g.router.path(), QStringLiteral("/library"));
    QCOMPARE(stored.count(), 1);
    QCOMPARE(g.stored(QStringLiteral("active_profile_id")), std::optional<QString>(QString::number(aki)));
    QCOMPARE(db::await(g.settings.getActiveProfileId()), std::optional<qint64>(aki));
}

// The store still finishes and is reported, but navigation to the library happens only if the
// selector is still the current page.
void TestProfileSelector::selectionAfterTheSelectorWasLeft() {
    Graph g;
    QVERIFY(g.settle());
    QSignalSpy stored(&g.controller, &ProfileSelectorController::selectionStored);
    g.controller.select(seedId);
    g.router.go(QStringLiteral("/settings")); // another page took over before the id was stored
    QTRY_COMPARE(stored.count(), 1);
    QCOMPARE(g.router.path(), QStringLiteral("/settings"));
}

// A tap in a read-only data folder: the database opens and reads, but the
// choice cannot be stored, so nothing changes, and the page says why.
void TestProfileSelector::selectionInAReadOnlyFolder() {
    tavlo::testmount::SmallMount mount(4096);
    // Skips where such a mount cannot be made, so the test does not fail for reasons outside the
    // program.
    if (!mount.ok()) QSKIP(qPrintable(mount.error()));
    qint64 aki = 0;
    {
        db::AppDatabase before(mount.filePath(QStringLiteral("stelvan.sqlite")));
        aki = db::await(before.createProfile(QStringLiteral("Aki"), 0xFF112233, QStringLiteral("🎵")));
        QVERIFY(before.close());
    }
    QVERIFY(mount.setReadOnly(true));
    // Opens the prepared file instead of one in a fresh folder. Declared after the mount, it is
    // destroyed first, so the database is gone before the mount is.
    Graph g(mount.path());
    QVERIFY(g.settle());
    QSignalSpy stored(&g.controller, &ProfileSelectorController::selectionStored);
    QSignalSpy notice(&g.controller, &ProfileSelectorController::noticeChanged);
    g.controller.select(aki);
    QTRY_COMPARE(stored.count(), 1);
    // The second signal argument says whether the id was stored.
    QCOMPARE(stored.first().at(1).toBool(), false);
    QCOMPARE(notice.count(), 1);
    QVERIFY(g.controller.notice().contains(QStringLiteral("保存先に書き込めない")));
    // The active id set at the tap is taken back when storing fails.
    QCOMPARE(g.active.id(), std::optional<qint64>());
    QCOMPARE(g.router.path(), QStringLiteral("/profiles"));

    // The next tap that is taken (the first store may still be finishing)
    // starts without the old notice.
    QTRY_VERIFY([&] {
        g.controller.select(aki);
        return g.controller.notice().isEmpty();
    }());
    QTRY_VERIFY(stored.count() >= 2);
    QTRY_VERIFY(!g.controller.notice().isEmpty());
}

// No window or item is created here, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestProfileSelector)
#include "tst_profile_selector.moc"

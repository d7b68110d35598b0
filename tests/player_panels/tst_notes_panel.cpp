// Time memos on a real database file: the rules for the position text, the
// memo the entry button edits and the memo the telop shows; the panel's
// adding, editing and deleting with what it hands to the sync push service;
// a failing database.

#include "player_test_support.h"

#include "features/player/notes/notes_logic.h"
#include "features/player/notes/notes_panel_controller.h"

#include <QAbstractItemModelTester>
#include <QtTest>

using namespace playertest;
using tavlo::db::VideoNote;
using tavlo::player::NotesPanelController;
namespace notes = tavlo::player::notes;

namespace {

/// The real push service without a session; it writes down the memo hand-offs.
class NotePushRecorder final : public tavlo::sync::SyncPushService {
public:
    // Both arguments go on to the real service, which works as usual on the test's database; the
    // overrides below only add the record.
    NotePushRecorder(AppDatabase* db, const tavlo::auth::SessionSource* sessions) : SyncPushService(db, sessions) {}
    // The memo is noted before the real push runs, so the list shows what the panel handed over
    // whatever becomes of the push.
    QFuture<void> pushNoteUpsert(VideoNote note) override {
        upserts.append(note);
        return SyncPushService::pushNoteUpsert(note);
    }
    QFuture<void> pushNoteDelete(QString cloudNoteId) override {
        deletes.append(cloudNoteId);
        return SyncPushService::pushNoteDelete(cloudNoteId);
    }
    QList<VideoNote> upserts;
    QStringList deletes;
};

// Builds memos in memory for the pure rules, with ids counting from 1 in the order given. The
// tables below list positions in ascending order, as the panel's list has them.
QList<VideoNote> notesAt(const QList<qint64>& positions) {
    QList<VideoNote> out;
    qint64 id = 1;
    for (qint64 p : positions) {
        VideoNote n;
        n.id = id++;
        n.positionMs = p;
        n.body = QStringLiteral("memo %1").arg(p);
        out.append(n);
    }
    return out;
}

// Writes a memo straight to the database, past the panel, so the push recorder does not see it.
// Returns the new row's id. The lambda copies its values, body and cloud id included, so it does
// not depend on the caller's references.
qint64 addNote(AppDatabase& db, qint64 videoId, qint64 positionMs, const QString& body,
               std::optional<QString> cloudId = std::nullopt) {
    return wait(db.run([=](SqlConnection& c) {
        auto row = tavlo::db::VideoNotesCompanion::insert(videoId, body);
        row.positionMs = positionMs;
        row.cloudNoteId = cloudId;
        return c.insert(row);
    }));
}

// Reads the table itself and not the panel's list, so a check on it proves what was saved. The id
// settles the order of memos at the same position.
QList<VideoNote> storedNotes(AppDatabase& db, qint64 videoId) {
    return wait(db.run([videoId](SqlConnection& c) {
        return c.select<VideoNote>(QStringLiteral("WHERE video_id = ? ORDER BY position_ms, id"), {videoId});
    }));
}

// COUNT yields one row even when nothing matches, so the first cell can be read without checking
// for an empty result.
qint64 pendingDeletions(AppDatabase& db, const QString& cloudId) {
    return wait(db.run([cloudId](SqlConnection& c) {
        return c
            .query(QStringLiteral("SELECT COUNT(*) FROM pending_sync_deletions WHERE entity_type = 'note' AND cloud_id = ?"),
                   {cloudId})
            .at(0, 0)
            .toLongLong();
    }));
}

// Member order matters: `push` is built from `db` and `sessions`, and the panel is given both the
// database and `push`. Being declared last, the panel is destroyed first, while everything it was
// given still exists.
struct PanelRig {
    PanelRig() {
        videoId = addVideo(*db, {.title = QStringLiteral("レッスン")});
        panel.setDatabaseObject(db.get());
        panel.setSyncPush(&push);
        // The video is set last, when the panel already has its database and its push service.
        panel.setVideoId(videoId);
    }
    // An empty list has a count of 0 before loading as well as after, so tests on a video without
    // memos wait for this flag and not for a count. False means the time ran out.
    bool loaded() {
        return QTest::qWaitFor([&] { return !panel.notes()->loading(); }, timeoutMs);
    }
    /// Waits until the live list shows `count` memos.
    bool shows(int count) {
        // The list follows the database with a delay, so a finished write does not mean the list
        // has it. Tests that go on to use the current memo wait here first.
        return QTest::qWaitFor([&] { return panel.notes()->count() == count; }, timeoutMs);
    }

    TempDatabase db;
    NoSession sessions;
    NotePushRecorder push{db.get(), &sessions};
    qint64 videoId = 0;
    NotesPanelController panel;
};

} // namespace

// Each test that touches the database makes its own `PanelRig` with its own temporary file; the
// three table-driven tests need none.
class TestNotesPanel : public QObject {
    Q_OBJECT

private slots:
    void formatMs_data();
    void formatMs();
    void currentNote_data();
    void currentNote();
    void activeNote_data();
    void activeNote();
    void liveListInPositionOrder();
    void addStoresPositionAtSaveTime();
    void blankMemoNotStored();
    void cancelDiscardsText();
    void editChangesOnlyBody();
    void entryButtonFollowsCurrentMemo();
    void deleteWithCloudIdPushesAndQueues();
    void deleteWithoutCloudIdSendsNothing();
    void savingMemoDeletedElsewhereChangesNothing();
    void databaseErrorKeepsFormOpen();
};

// Whole seconds are cut and not rounded: 75,999 ms is 75 s, so "01:15". Minutes never turn into
// hours: 3,725 s is 62 × 60 + 5, so "62:05", and the minutes grow to three digits when needed.
void TestNotesPanel::formatMs_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00");
    QTest::newRow("fraction dropped") << qint64(75999) << QStringLiteral("01:15");
    QTest::newRow("75,000") << qint64(75000) << QStringLiteral("01:15");
    QTest::newRow("600,000") << qint64(600000) << QStringLiteral("10:00");
    QTest::newRow("3,725,000") << qint64(3725000) << QStringLiteral("62:05");
    QTest::newRow("6,000,000: minutes past 99") << qint64(6000000) << QStringLiteral("100:00");
}

void TestNotesPanel::formatMs() {
    QFETCH(qint64, ms);
    QTEST(notes::formatMs(ms), "text");
}

// A memo counts as current up to 1,500 ms before or after the position, both ends included; the
// nearest wins. At 10,000 the memos at 9,000 and 11,000 are both 1,000 away, and the tie goes to
// 11,000.
void TestNotesPanel::currentNote_data() {
    QTest::addColumn<QList<qint64>>("positions");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<qint64>("expected"); // -1: none
    QTest::newRow("equal distance: the later wins") << QList<qint64>{9000, 11000} << qint64(10000) << qint64(11000);
    QTest::newRow("exactly 1,500 away counts") << QList<qint64>{11500} << qint64(10000) << qint64(11500);
    QTest::newRow("1,501 away does not") << QList<qint64>{11501} << qint64(10000) << qint64(-1);
    QTest::newRow("distance 0 beats 500") << QList<qint64>{11000, 11500} << qint64(11000) << qint64(11000);
    QTest::newRow("none") << QList<qint64>{} << qint64(5000) << qint64(-1);
}

void TestNotesPanel::currentNote() {
    QFETCH(QList<qint64>, positions);
    QFETCH(qint64, at);
    QFETCH(qint64, expected);
    const auto found = notes::findCurrentNote(notesAt(positions), at);
    // No memo in the table has a negative position, so -1 can stand for "none" without being
    // mistaken for a result.
    QCOMPARE(found ? found->positionMs : -1, expected);
}

// The rows fit a window that includes its start and excludes its end, 5,000 ms later: 17,000 -
// 12,300 = 4,700 is still shown, 17,000 - 12,000 = 5,000 is not. Unlike the current memo, one that
// lies ahead does not count.
void TestNotesPanel::activeNote_data() {
    QTest::addColumn<QList<qint64>>("positions");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<qint64>("expected"); // -1: none
    QTest::newRow("12,300 not yet at 12,000") << QList<qint64>{12300} << qint64(12000) << qint64(-1);
    QTest::newRow("12,300 shown at 13,000") << QList<qint64>{12300} << qint64(13000) << qint64(12300);
    QTest::newRow("12,300 shown at 17,000") << QList<qint64>{12300} << qint64(17000) << qint64(12300);
    QTest::newRow("12,300 hidden at 18,000") << QList<qint64>{12300} << qint64(18000) << qint64(-1);
    QTest::newRow("12,000 shown at 12,000") << QList<qint64>{12000} << qint64(12000) << qint64(12000);
    QTest::newRow("12,000 hidden at 17,000") << QList<qint64>{12000} << qint64(17000) << qint64(-1);
    QTest::newRow("0 shown from the start") << QList<qint64>{0} << qint64(0) << qint64(0);
    QTest::newRow("0 hidden at 5,000") << QList<qint64>{0} << qint64(5000) << qint64(-1);
    // At 13,000 both memos are within their 5,000 ms, at 3,000 and 1,000 past; the one passed last
    // takes the place of the other.
    QTest::newRow("the later passed memo replaces") << QList<qint64>{10000, 12000} << qint64(13000) << qint64(12000);
    QTest::newRow("the last passed memo only, even when expired") << QList<qint64>{1000, 10000} << qint64(16000) << qint64(-1);
}

void TestNotesPanel::activeNote() {
    QFETCH(QList<qint64>, positions);
    QFETCH(qint64, at);
    QFETCH(qint64, expected);
    const auto found = notes::activeNote(notesAt(positions), at);
    QCOMPARE(found ? found->positionMs : -1, expected);
}

void TestNotesPanel::liveListInPositionOrder() {
    PanelRig r;
    // Attached before the memos are added, so the model's signals are checked on each live change;
    // a broken model rule fails the test.
    QAbstractItemModelTester tester(r.panel.notes(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The later position is inserted first, so a list in order of insertion would fail. The markup
    // in the second body must come out as typed.
    addNote(*r.db, r.videoId, 9000, QStringLiteral("b"));
    addNote(*r.db, r.videoId, 2000, QStringLiteral("<b>a</b>"));
    const qint64 other = addVideo(*r.db, {.title = QStringLiteral("別")});
    addNote(*r.db, other, 1000, QStringLiteral("other"));
    // A memo of another video is in the table by now, so a list that ignored the video would show
    // three.
    QVERIFY(r.shows(2));
    auto* model = r.panel.notes();
    QCOMPARE(model->data(model->index(0), tavlo::player::NotesByVideoModel::BodyRole).toString(), QStringLiteral("<b>a</b>"));
    QCOMPARE(model->data(model->index(0), tavlo::player::NotesByVideoModel::TimeTextRole).toString(), QStringLiteral("00:02"));
    QCOMPARE(model->data(model->index(1), tavlo::player::NotesByVideoModel::PositionMsRole).toLongLong(), 9000);
}

void TestNotesPanel::addStoresPositionAtSaveTime() {
    PanelRig r;
    QVERIFY(r.loaded());
    r.panel.setPositionMs(3000);
    r.panel.openForm();
    QVERIFY(r.panel.formOpen());
    QVERIFY(!r.panel.editing());
    QCOMPARE(r.panel.formPrefix(), QStringLiteral("00:03 "));
    r.panel.setText(QStringLiteral("  次はターン \n"));
    // The video plays on while the memo is typed.
    r.panel.setPositionMs(5000);
    // For a new memo the prefix follows the video, and the position when saving is stored: 5,000
    // and not the 3,000 at which the form was opened.
    QCOMPARE(r.panel.formPrefix(), QStringLiteral("00:05 "));
    wait(r.panel.save());
    QVERIFY(!r.panel.formOpen());
    QVERIFY(r.panel.text().isEmpty());
    const auto stored = storedNotes(*r.db, r.videoId);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().positionMs, 5000);
    // Spaces and line breaks around the text are cut before it is stored.
    QCOMPARE(stored.first().body, QStringLiteral("次はターン"));
    QCOMPARE(r.push.upserts.size(), 1);
    // The memo is handed to the push service with the id the database gave it, so the insert has
    // to come before the push.
    QCOMPARE(r.push.upserts.first().id, stored.first().id);
    QVERIFY(r.shows(1));
}

void TestNotesPanel::blankMemoNotStored() {
    PanelRig r;
    QVERIFY(r.loaded());
    r.panel.openForm();
    r.panel.setText(QStringLiteral("  \n "));
    // Saving a blank text still completes its future, but it leaves the form open and the typed
    // blanks as they were, so nothing is lost.
    wait(r.panel.save());
    QVERIFY(r.panel.formOpen());
    QCOMPARE(r.panel.text(), QStringLiteral("  \n "));
    QVERIFY(storedNotes(*r.db, r.videoId).isEmpty());
    QVERIFY(r.push.upserts.isEmpty());
}

void TestNotesPanel::cancelDiscardsText() {
    PanelRig r;
    QVERIFY(r.loaded());
    r.panel.openForm();
    r.panel.setText(QStringLiteral("途中"));
    r.panel.cancelForm();
    QVERIFY(!r.panel.formOpen());
    QVERIFY(r.panel.text().isEmpty());
    // A write set off by mistake could still be on its way; settling first makes the empty table
    // mean something.
    settle(*r.db);
    QVERIFY(storedNotes(*r.db, r.videoId).isEmpty());
}

void TestNotesPanel::editChangesOnlyBody() {
    PanelRig r;
    const qint64 id = addNote(*r.db, r.videoId, 12000, QStringLiteral("前"), QStringLiteral("cloud-1"));
    QVERIFY(r.shows(1));
    // Taken before the edit, to compare the creation time afterwards.
    const VideoNote before = storedNotes(*r.db, r.videoId).first();
    // 13,000 is 1,000 ms from the memo at 12,000, within the 1,500 ms limit, so opening the form
    // edits that memo and does not add one.
    r.panel.setPositionMs(13000);
    QVERIFY(r.panel.hasCurrentNote());
    r.panel.openForm();
    QVERIFY(r.panel.editing());
    QCOMPARE(r.panel.text(), QStringLiteral("前"));
    QCOMPARE(r.panel.formPrefix(), QStringLiteral("00:12 "));
    // The prefix keeps the memo's own time while the video plays on.
    r.panel.setPositionMs(14000);
    // At 14,000 the memo is 2,000 ms away and no longer current. The form has to keep the memo it
    // was opened with, or the save would go to the wrong place.
    QCOMPARE(r.panel.formPrefix(), QStringLiteral("00:12 "));
    r.panel.setText(QStringLiteral("後"));
    wait(r.panel.save());
    const auto after = storedNotes(*r.db, r.videoId);
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.first().id, id);
    QCOMPARE(after.first().body, QStringLiteral("後"));
    QCOMPARE(after.first().positionMs, 12000);
    QCOMPARE(after.first().createdAt, before.createdAt);
    // The cloud id must survive an edit: a later delete goes by it to decide whether there is
    // anything to send.
    QCOMPARE(after.first().cloudNoteId, std::optional<QString>(QStringLiteral("cloud-1")));
    QCOMPARE(r.push.upserts.size(), 1);
    QCOMPARE(r.push.upserts.first().body, QStringLiteral("後"));
}

void TestNotesPanel::entryButtonFollowsCurrentMemo() {
    PanelRig r;
    addNote(*r.db, r.videoId, 12300, QStringLiteral("メモ"));
    QVERIFY(r.shows(1));
    // 12,300 - 9,000 = 3,300 is too far, so the button offers a new memo; from 11,000 the distance
    // is 1,300 and it offers a change.
    r.panel.setPositionMs(9000);
    QVERIFY(!r.panel.hasCurrentNote());
    QCOMPARE(r.panel.entryText(), QStringLiteral("今の時刻(00:09)に\nメモ追加"));
    r.panel.setPositionMs(11000);
    QVERIFY(r.panel.hasCurrentNote());
    // The memo's own time, not the position.
    QCOMPARE(r.panel.entryText(), QStringLiteral("今の時刻(00:12)の\nメモ変更"));
}

void TestNotesPanel::deleteWithCloudIdPushesAndQueues() {
    PanelRig r;
    const qint64 id = addNote(*r.db, r.videoId, 1000, QStringLiteral("x"), QStringLiteral("note-cloud-7"));
    QVERIFY(r.shows(1));
    wait(r.panel.deleteNote(id));
    QVERIFY(storedNotes(*r.db, r.videoId).isEmpty());
    QCOMPARE(r.push.deletes, QStringList{QStringLiteral("note-cloud-7")});
    // Handing over the cloud id is not the only trace: the deletion is also queued in the
    // database, and without a session that row is still there.
    QCOMPARE(pendingDeletions(*r.db, QStringLiteral("note-cloud-7")), 1);
    QVERIFY(r.shows(0));
}

void TestNotesPanel::deleteWithoutCloudIdSendsNothing() {
    PanelRig r;
    const qint64 id = addNote(*r.db, r.videoId, 1000, QStringLiteral("x"));
    // The optional holds an empty string here, unlike the missing cloud id above; both count as a
    // memo the cloud does not know.
    const qint64 empty = addNote(*r.db, r.videoId, 2000, QStringLiteral("y"), QString());
    wait(r.panel.deleteNote(id));
    wait(r.panel.deleteNote(empty));
    // A memo that is already gone: nothing at all.
    wait(r.panel.deleteNote(id));
    QVERIFY(storedNotes(*r.db, r.videoId).isEmpty());
    QVERIFY(r.push.deletes.isEmpty());
    // Counts the whole table with no filter, so a queued row of any type or id would show.
    const qint64 queued = wait(r.db->run([](SqlConnection& c) {
        return c.query(QStringLiteral("SELECT COUNT(*) FROM pending_sync_deletions")).at(0, 0).toLongLong();
    }));
    QCOMPARE(queued, 0);
}

void TestNotesPanel::savingMemoDeletedElsewhereChangesNothing() {
    PanelRig r;
    const qint64 id = addNote(*r.db, r.videoId, 4000, QStringLiteral("元"));
    QVERIFY(r.shows(1));
    r.panel.setPositionMs(4000);
    r.panel.openForm();
    QVERIFY(r.panel.editing());
    // Another device deletes it meanwhile.
    wait(r.db->run([id](SqlConnection& c) { c.deleteWhere(tavlo::db::schema::videoNotes(), QStringLiteral("id = ?"), {id}); }));
    r.panel.setText(QStringLiteral("新"));
    wait(r.panel.save());
    // The save must neither bring the memo back as a new row nor push a memo that no longer
    // exists, although the form was still open on it.
    QVERIFY(storedNotes(*r.db, r.videoId).isEmpty());
    QVERIFY(r.push.upserts.isEmpty());
}

void TestNotesPanel::databaseErrorKeepsFormOpen() {
    PanelRig r;
    QVERIFY(r.loaded());
    const qint64 id = addNote(*r.db, r.videoId, 1000, QStringLiteral("x"), QStringLiteral("c-1"));
    // The table goes away under the panel: every statement on it fails.
    wait(r.db->run([](SqlConnection& c) { c.execute(QStringLiteral("ALTER TABLE video_notes RENAME TO video_notes_gone")); }));
    // 20,000 is far from the memo at 1,000, so the form opens for a new memo.
    r.panel.setPositionMs(20000);
    r.panel.openForm();
    QVERIFY(!r.panel.editing());
    r.panel.setText(QStringLiteral("保存できない"));
    // The expected warning has to be announced before the call that causes it; Qt Test also fails
    // the test if the message never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Notes\\] saving a memo failed")));
    auto saving = r.panel.save();
    // Only the end of the save is waited for: a failing database must still let the future finish.
    QVERIFY(QTest::qWaitFor([&] { return saving.isFinished(); }, timeoutMs));
    QVERIFY(r.panel.formOpen());
    QCOMPARE(r.panel.text(), QStringLiteral("保存できない"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Notes\\] deleting a memo failed")));
    auto deleting = r.panel.deleteNote(id);
    QVERIFY(QTest::qWaitFor([&] { return deleting.isFinished(); }, timeoutMs));
    QVERIFY(r.push.upserts.isEmpty());
    // The memo has a cloud id, so a delete that worked would have been pushed. Nothing is handed
    // over when the database refuses.
    QVERIFY(r.push.deletes.isEmpty());
    // A later save, once the table is back, works from the open form.
    wait(r.db->run([](SqlConnection& c) { c.execute(QStringLiteral("ALTER TABLE video_notes_gone RENAME TO video_notes")); }));
    wait(r.panel.save());
    QVERIFY(!r.panel.formOpen());
    const auto rows = storedNotes(*r.db, r.videoId);
    // The failed delete left the memo at 1,000 in place, and the repeated save added the one at
    // 20,000, which comes last in position order.
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.last().body, QStringLiteral("保存できない"));
    QCOMPARE(rows.last().positionMs, 20000);
}

// The panel's controller and list model are tested without a view, so the application is started
// without a GUI.
QTEST_GUILESS_MAIN(TestNotesPanel)
#include "tst_notes_panel.moc"

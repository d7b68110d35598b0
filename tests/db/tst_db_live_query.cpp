// Live queries: which writes re-run them, how often, and where their values
// arrive.

#include "core/db/live_query.h"
#include "db_test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QThread>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

using namespace tavlo::db;
using namespace dbtest;

using Write = std::function<void(SqlConnection&)>;
// Lets the test tables below have a column of this type, so that each data row carries its own
// write to QFETCH.
Q_DECLARE_METATYPE(Write)

namespace {

/// A live query that counts the rows of one table.
std::unique_ptr<LiveQuery<qint64>> countingQuery(AppDatabase& db, const QString& table) {
    // The name is captured by value because the query runs again long after this function has
    // returned. The count is the value shown, but the tests count announcements: an update that
    // leaves the count as it was must still announce a run.
    return std::make_unique<LiveQuery<qint64>>(&db, QSet<QString>{table}, [table](SqlConnection& c) {
        return c.query(QStringLiteral("SELECT COUNT(*) FROM ") + table).at(0, 0).toLongLong();
    });
}

// No id is set, so the database assigns one. Tests that want a clash or an update set it
// themselves.
VideosCompanion video(const char* title) { return VideosCompanion::insert(QString::fromUtf8(title), QStringLiteral("local")); }

} // namespace

// Checks live queries by counting their signals. Most tests attach a QSignalSpy, let the first
// value arrive with settle(), do one write and settle again; the count is then 1 for the first
// value plus the re-runs. A slot whose name ends in _data fills the table for the slot of the same
// name.
class TestDbLiveQuery : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row, so a row may delete video
    // 1 or profile 1 without touching the next one.
    void init();
    void cleanup();

    void runsAtOnceAndDeliversOnTheUiThread();
    void firstValueIsAnnouncedAfterConstruction();
    void reRunsOncePerCommitThatChangedARow_data();
    void reRunsOncePerCommitThatChangedARow();
    void deletesSpreadToDependentTables_data();
    void deletesSpreadToDependentTables();
    void syncTablesNotificationReachesDependentTables_data();
    void syncTablesNotificationReachesDependentTables();
    void rapidWritesEndWithTheLatestValue();
    void failedRunReportsTheError();

private:
    // Declared before the database so that it is destroyed after it, the same order that cleanup()
    // follows.
    std::unique_ptr<QTemporaryDir> tmp_;
    std::unique_ptr<AppDatabase> db_;
};

void TestDbLiveQuery::init() {
    tmp_ = std::make_unique<QTemporaryDir>();
    db_ = std::make_unique<AppDatabase>(tmp_->filePath(QStringLiteral("stelvan.sqlite")));
    // Two videos, one in the seed playlist with a saved state and a note.
    await(db_->run([](SqlConnection& c) {
        // In a new file the two videos get the ids 1 and 2, which the data rows below use as fixed
        // numbers.
        const qint64 a = c.insert(video("a"));
        c.insert(video("b"));
        c.insert(PlaylistVideosCompanion::insert(1, a));
        auto state = VideoStatesCompanion::insert();
        state.videoId = a;
        c.insert(state);
        c.insert(VideoNotesCompanion::insert(a, QStringLiteral("note")));
        // Hangs on profile 1, which is not made here but comes with a new file, as playlist 1
        // does.
        c.insert(SurveyResponsesCompanion::insert(1, QStringLiteral("yes")));
    }));
}

void TestDbLiveQuery::cleanup() {
    // The database has to let go of its file before the directory around it is removed.
    db_.reset();
    tmp_.reset();
}

void TestDbLiveQuery::runsAtOnceAndDeliversOnTheUiThread() {
    LiveQuery<QList<Video>> q(db_.get(), {QStringLiteral("videos")},
                              [](SqlConnection& c) { return c.select<Video>(QStringLiteral("ORDER BY id")); });
    QThread* deliveredOn = nullptr;
    connect(&q, &LiveQueryBase::updated, this, [&] { deliveredOn = QThread::currentThread(); });
    // The constructor only starts the run. The value is set when this thread's event loop delivers
    // it, and that has not run yet.
    QVERIFY(!q.hasValue());
    // No events are processed between construction and this line, so the spy still sees the first
    // announcement.
    QSignalSpy updated(&q, &LiveQueryBase::updated);
    QVERIFY(updated.wait(5000));
    QCOMPARE(deliveredOn, QThread::currentThread());
    QVERIFY(q.hasValue());
    QCOMPARE(q.value()->size(), 2);

    await(db_->run([](SqlConnection& c) { c.insert(video("c")); }));
    // The write's future is done before the re-run has been delivered, so a check without settling
    // could still see two videos.
    settle(*db_);
    // One announcement for the first value and one for the insert.
    QCOMPARE(updated.size(), 2);
    QCOMPARE(q.value()->size(), 3);
    QCOMPARE(q.value()->last().title, QStringLiteral("c"));
    QCOMPARE(deliveredOn, QThread::currentThread());
}

void TestDbLiveQuery::firstValueIsAnnouncedAfterConstruction() {
    // The worker may answer before the constructor returns; the first value
    // must still reach a listener that connects right after construction.
    // With the UI thread and the worker on one CPU the worker, once woken,
    // tends to run its job before the constructor gets the CPU back.
#ifdef Q_OS_LINUX
    cpu_set_t saved;
    // A pid of 0 means the calling thread, here and in the call that sets the mask.
    sched_getaffinity(0, sizeof saved, &saved);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    // QVERIFY2 leaves the function at once on failure. The guard gives the thread its CPUs back in
    // that case too, so the remaining tests are not held to one.
    auto restore = qScopeGuard([&] { sched_setaffinity(0, sizeof saved, &saved); });
#endif
    // Opened after pinning, because a thread started from here inherits the mask. One that was
    // already running would keep its own.
    AppDatabase db(tmp_->filePath(QStringLiteral("pinned.sqlite")));
    await(db.ensureOpen());
    // The order of the two threads is a matter of chance, so the attempt is repeated. Each run
    // returns its own number, so a value from another run would be noticed.
    for (int i = 0; i < 300; ++i) {
        LiveQuery<int> q(&db, {QStringLiteral("videos")}, [i](SqlConnection&) { return i; });
        // Connected after the constructor, as a caller would do. An announcement sent from within
        // the constructor would be missed and the count would be 0.
        QSignalSpy updated(&q, &LiveQueryBase::updated);
        // Two rounds are enough here: nothing is written, so there is a first run and its delivery
        // but no mark to follow.
        settle(db, 2);
        QVERIFY2(updated.size() == 1, qPrintable(QStringLiteral("run %1: %2 announcements").arg(i).arg(updated.size())));
        QCOMPARE(q.value(), std::optional<int>(i));
    }
}

void TestDbLiveQuery::reRunsOncePerCommitThatChangedARow_data() {
    QTest::addColumn<Write>("write");
    // Announcements expected beyond the first value.
    QTest::addColumn<int>("reRuns");
    const QString missing = QStringLiteral("id = 999");
    QTest::newRow("typed insert") << Write([](SqlConnection& c) { c.insert(video("x")); }) << 1;
    // The row count stays 2, yet a re-run is expected: what counts is that a row was written, not
    // that the result differs.
    QTest::newRow("typed update") << Write([](SqlConnection& c) {
        auto v = VideosCompanion();
        v.isFavorite = true;
        c.update(v, QStringLiteral("id = 1"));
    }) << 1;
    QTest::newRow("typed delete") << Write([](SqlConnection& c) { c.deleteWhere(schema::videos(), QStringLiteral("id = 2")); }) << 1;
    QTest::newRow("insert or update of an existing row") << Write([](SqlConnection& c) {
        auto v = video("renamed");
        v.id = qint64(1);
        c.insertOrUpdate(v);
    }) << 1;
    // Two inserts, one delete and one update, and the net effect is a single new row 'z'. They
    // share one commit, so they must share one re-run.
    QTest::newRow("transaction with several writes") << Write([](SqlConnection& c) {
        c.transaction([](SqlConnection& tx) {
            tx.insert(video("x"));
            tx.insert(video("y"));
            tx.deleteWhere(schema::videos(), QStringLiteral("title = 'x'"));
            auto v = VideosCompanion();
            v.title = QStringLiteral("z");
            tx.update(v, QStringLiteral("title = 'y'"));
        });
    }) << 1;
    // No transaction is opened here; the writes still have to be folded together because they
    // belong to the same job.
    QTest::newRow("several writes in one job") << Write([](SqlConnection& c) {
        c.insert(video("x"));
        c.insert(video("y"));
    }) << 1;
    // The inner write becomes final with the outer commit, so both inserts are reported together.
    QTest::newRow("nested transaction") << Write([](SqlConnection& c) {
        c.transaction([](SqlConnection& tx) {
            tx.insert(video("x"));
            tx.transaction([](SqlConnection& inner) { inner.insert(video("y")); });
        });
    }) << 1;
    // execute() does not mark tables by itself, as the raw SQL row below shows, so the job has to
    // name the table it changed.
    QTest::newRow("hand-made mark") << Write([](SqlConnection& c) {
        c.execute(QStringLiteral("INSERT INTO videos (title, kind) VALUES ('raw', 'local')"));
        c.mark(QStringLiteral("videos"), ChangeKind::Insert);
    }) << 1;
    QTest::newRow("update matching no row") << Write([missing](SqlConnection& c) {
        auto v = VideosCompanion();
        v.title = QStringLiteral("nobody");
        c.update(v, missing);
    }) << 0;
    // Row 1 matches, but a companion with nothing set leaves nothing to write.
    QTest::newRow("update setting no column") << Write([](SqlConnection& c) { c.update(VideosCompanion(), QStringLiteral("id = 1")); })
                                             << 0;
    QTest::newRow("delete of nothing") << Write([missing](SqlConnection& c) { c.deleteWhere(schema::videos(), missing); }) << 0;
    QTest::newRow("raw SQL") << Write([](SqlConnection& c) {
        c.execute(QStringLiteral("INSERT INTO videos (title, kind) VALUES ('raw', 'local')"));
        c.execute(QStringLiteral("DELETE FROM videos WHERE id = 1"));
    }) << 0;
    QTest::newRow("write to another table") << Write([](SqlConnection& c) {
        c.insert(AppSettingsCompanion::insert(QStringLiteral("k"), QStringLiteral("v")));
    }) << 0;
    // Id 1 is taken, so the insert throws and the job fails. The test function catches that error.
    QTest::newRow("failed insert") << Write([](SqlConnection& c) {
        auto v = video("dup");
        v.id = qint64(1);
        c.insert(v);
    }) << 0;
    // The error is caught inside the job, so the job succeeds. The mark left by the insert must
    // vanish with the rollback.
    QTest::newRow("rolled-back transaction") << Write([](SqlConnection& c) {
        try {
            c.transaction([](SqlConnection& tx) {
                tx.insert(video("x"));
                throw DbError(QStringLiteral("changed my mind"));
            });
        } catch (const DbError&) {
        }
    }) << 0;
    // The outer transaction does commit, but the table it changed is not the watched one. The mark
    // for videos belongs to the inner part and must be dropped with it, not carried out by the
    // outer commit.
    QTest::newRow("rolled-back savepoint, outer commit") << Write([](SqlConnection& c) {
        c.transaction([](SqlConnection& tx) {
            tx.insert(AppSettingsCompanion::insert(QStringLiteral("k"), QStringLiteral("v")));
            try {
                tx.transaction([](SqlConnection& inner) {
                    inner.insert(video("x"));
                    throw DbError(QStringLiteral("not this one"));
                });
            } catch (const DbError&) {
            }
        });
    }) << 0;
}

void TestDbLiveQuery::reRunsOncePerCommitThatChangedARow() {
    QFETCH(Write, write);
    QFETCH(int, reRuns);
    auto q = countingQuery(*db_, QStringLiteral("videos"));
    QSignalSpy updated(q.get(), &LiveQueryBase::updated);
    settle(*db_);
    // Fixes the starting point: one announcement, for the first value.
    QCOMPARE(updated.size(), 1);
    const qint64 before = *q->value();

    try {
        await(db_->run(write));
    } catch (const DbError&) {
        // A failing write is one of the cases.
    }
    settle(*db_);
    QCOMPARE(updated.size() - 1, reRuns);
    // Whatever was re-run or not, a fresh run agrees with the shown value unless nothing marked it.
    const qint64 now = await(db_->run([](SqlConnection& c) { return c.query(QStringLiteral("SELECT COUNT(*) FROM videos")).at(0, 0).toLongLong(); }));
    // After a re-run the shown value must match the file. Without one it must be the old value,
    // even if the file has changed.
    if (reRuns) QCOMPARE(*q->value(), now);
    else QCOMPARE(*q->value(), before);
}

void TestDbLiveQuery::deletesSpreadToDependentTables_data() {
    QTest::addColumn<Write>("write");
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("reRun");
    // Video 1 is the one that init() gave a state, a note and a place in a playlist.
    const Write deleteVideo = [](SqlConnection& c) { c.deleteWhere(schema::videos(), QStringLiteral("id = 1")); };
    const Write insertVideo = [](SqlConnection& c) { c.insert(video("x")); };
    const Write deleteProfile = [](SqlConnection& c) { c.deleteWhere(schema::profiles(), QStringLiteral("id = 1")); };
    const Write deletePlaylist = [](SqlConnection& c) { c.deleteWhere(schema::playlists(), QStringLiteral("id = 1")); };
    QTest::newRow("video deleted: video_states") << deleteVideo << "video_states" << true;
    QTest::newRow("video deleted: playlist_videos") << deleteVideo << "playlist_videos" << true;
    QTest::newRow("video deleted: video_notes") << deleteVideo << "video_notes" << true;
    // A playlist does not depend on its videos, so the deletion must not reach it.
    QTest::newRow("video deleted: playlists") << deleteVideo << "playlists" << false;
    // Inserting a parent cannot remove or change rows elsewhere, so inserts do not spread.
    QTest::newRow("video inserted: video_states") << insertVideo << "video_states" << false;
    QTest::newRow("profile deleted: playlists") << deleteProfile << "playlists" << true;
    QTest::newRow("profile deleted: survey_responses") << deleteProfile << "survey_responses" << true;
    // init() puts no rows into profile_settings or shares. The re-run is expected because those
    // tables depend on profiles, whether or not rows went with it.
    QTest::newRow("profile deleted: profile_settings") << deleteProfile << "profile_settings" << true;
    QTest::newRow("profile deleted: shares") << deleteProfile << "shares" << true;
    // Two steps away: deleting a profile removes its playlists, and those take their entries in
    // playlist_videos with them.
    QTest::newRow("profile deleted, through playlists: playlist_videos") << deleteProfile << "playlist_videos" << true;
    QTest::newRow("profile deleted: videos") << deleteProfile << "videos" << false;
    QTest::newRow("playlist deleted: playlist_videos") << deletePlaylist << "playlist_videos" << true;
    // Spreading goes from parent to child and not back up.
    QTest::newRow("playlist deleted: profiles") << deletePlaylist << "profiles" << false;
}

void TestDbLiveQuery::deletesSpreadToDependentTables() {
    QFETCH(Write, write);
    QFETCH(QString, table);
    QFETCH(bool, reRun);
    // Watches the dependent table alone, so a re-run can come only through the spreading and not
    // from the written table itself.
    auto q = countingQuery(*db_, table);
    QSignalSpy updated(q.get(), &LiveQueryBase::updated);
    settle(*db_);
    QCOMPARE(updated.size(), 1);
    await(db_->run(write));
    settle(*db_);
    QCOMPARE(updated.size(), reRun ? 2 : 1);
}

void TestDbLiveQuery::syncTablesNotificationReachesDependentTables_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("reRun");
    for (const char* t : {"videos", "video_states", "video_notes", "playlists", "playlist_videos", "profiles", "profile_settings",
                          "practice_days", "survey_responses", "shares"})
        QTest::newRow(t) << t << true;
    // The counterpart to the list above: this table must stay out of the notification.
    QTest::newRow("app_settings") << "app_settings" << false;
}

void TestDbLiveQuery::syncTablesNotificationReachesDependentTables() {
    QFETCH(QString, table);
    QFETCH(bool, reRun);
    auto q = countingQuery(*db_, table);
    QSignalSpy updated(q.get(), &LiveQueryBase::updated);
    settle(*db_);
    QCOMPARE(updated.size(), 1);
    // No row is changed. The notification alone has to bring the re-run, and one call must not
    // bring two for the same query.
    db_->notifySyncTablesChanged();
    settle(*db_);
    QCOMPARE(updated.size(), reRun ? 2 : 1);
}

void TestDbLiveQuery::rapidWritesEndWithTheLatestValue() {
    auto q = countingQuery(*db_, QStringLiteral("videos"));
    QSignalSpy updated(q.get(), &LiveQueryBase::updated);
    settle(*db_);
    QList<QFuture<void>> writes;
    // The writes are queued without waiting in between, so marks can arrive while an earlier
    // re-run is still under way.
    for (int i = 0; i < 20; ++i) writes << db_->run([](SqlConnection& c) { c.insert(video("x")); });
    for (auto& w : writes) await(w);
    settle(*db_);
    // Two videos from init() and twenty from here. The number of runs may vary with timing, but
    // the last one must have seen every write. The upper limit below is the first value plus one
    // run for each write, 1 + 20.
    QCOMPARE(*q->value(), 22);
    // Marks that arrive while a run is on its way are folded into one more run.
    QVERIFY2(updated.size() <= 21, qPrintable(QString::number(updated.size())));
}

void TestDbLiveQuery::failedRunReportsTheError() {
    LiveQuery<qint64> q(db_.get(), {QStringLiteral("videos")}, [](SqlConnection& c) {
        return c.query(QStringLiteral("SELECT COUNT(*) FROM no_such_table")).at(0, 0).toLongLong();
    });
    QSignalSpy failed(&q, &LiveQueryBase::failed);
    // The error arrives through the event loop, like a value would, so the test has to wait for
    // the signal.
    QVERIFY(failed.wait(5000));
    QVERIFY2(q.error().contains(QLatin1String("no_such_table")), qPrintable(q.error()));
    // No run has succeeded yet, so there is an error text but still no value.
    QVERIFY(!q.hasValue());
    // It keeps following its tables.
    await(db_->run([](SqlConnection& c) { c.insert(video("x")); }));
    settle(*db_);
    // One failure from the first run and one from the re-run after the insert. A query that gave
    // up after its first error would stay at 1.
    QCOMPARE(failed.size(), 2);
}

// Sets up an application object without a display. The deliveries and the waiting spies need its
// event loop.
QTEST_GUILESS_MAIN(TestDbLiveQuery)
#include "tst_db_live_query.moc"

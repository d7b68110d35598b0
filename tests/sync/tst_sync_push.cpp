// The sync push service against the fake service, over a real database
// file: the per-edit change records with their stamps, the pending-metadata
// push, the initial full push, what happens without a session, and the
// stamps that keep a local edit against an older remote one in the merge.

#include "core/config/service_config.h"
#include "features/auth/auth_repository.h"
#include "features/library/library_repository.h"
#include "features/profiles/active_profile.h"
#include "features/profiles/profile_actions.h"
#include "features/settings/providers/settings_repository.h"
#include "features/sync/sync_engine.h"
#include "features/sync/sync_push_service.h"
#include "features/sync/time_text.h"
#include "features/sync/upload_service.h"
#include "support/fake_service_process.h"
#include "support/log_capture.h"
#include "support/map_token_store.h"
#include "sync_test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUuid>
#include <QtTest>

#include <functional>

using namespace tavlo;
using sync::SyncEngine;
using sync::SyncPushService;
using tavlo::testing::FakeServiceProcess;
using tavlo::testing::LogCapture;
using tavlo::testing::SyncDb;

namespace {

/// No account session.
class NoSession final : public auth::SessionSource {
public:
    // An empty optional is what a push sees when nobody is signed in and there is not even an
    // anonymous device session. Nothing else about the source differs from a working one, so a
    // test that uses it isolates the session check.
    std::optional<auth::AuthSession> session() const override { return std::nullopt; }
};

// Three fraction digits are required and three more are optional, kept in capture group 1. So
// "2026-03-01T10:00:00.123Z" and "2026-03-01T10:00:00.123456Z" match, while a text without a
// fraction or with an offset in place of Z does not.
const QRegularExpression kTimeForm(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?Z$"));

// The text is wrapped in brackets because a JSON document is parsed here as an array, which lets
// an object, a number or null be read the same way. Text that does not parse yields an undefined
// value and no error, so a typo in an expected payload only shows up in the comparison.
QJsonValue parseJson(const QString& text) {
    return QJsonDocument::fromJson(("[" + text + "]").toUtf8()).array().at(0);
}

} // namespace

// Drives the push service with a real engine as its sink, so what is checked is the request body
// that arrives at the fake service and the rows left in the database. The fake process is shared
// by the whole run; database, tokens, session, engine and service are rebuilt for each test by
// init().
class TestSyncPush : public QObject {
    Q_OBJECT

    FakeServiceProcess fake_;
    // The members below are declared in dependency order. The auth repository is given pointers to
    // the database and the token store, and the engine and the push service are given pointers to
    // the database and the auth repository, so these must outlive what is built on them.
    std::unique_ptr<SyncDb> d_;
    testing::MapTokenStore tokens_;
    std::unique_ptr<auth::AuthRepository> auth_;
    std::unique_ptr<SyncEngine> engine_;
    std::unique_ptr<SyncPushService> push_;

    // Blocks the test until the future is done and hands back its result. The tests rely on this
    // to read the database and the request list only after an operation has finished.
    template <class T> T wait(QFuture<T> f) { return db::await(std::move(f)); }

    /// The record lists of every change request the fake received, in order.
    QList<QJsonArray> posted() {
        // The fake keeps each body as text, so it is parsed again here. Requests that were
        // answered with a fault are in the list too, which lets a test count a refused slice. A
        // body without a "changes" array gives an empty list, not a skipped entry.
        QList<QJsonArray> out;
        for (const QJsonObject& r : fake_.requestsTo("/api/sync/changes"))
            out << QJsonDocument::fromJson(r.value("body").toString().toUtf8()).object().value("changes").toArray();
        return out;
    }
    // Flattens the requests into one sequence in sending order. The borders between requests are
    // lost, so a test that cares about slicing must look at requestSizes() as well.
    QList<QJsonObject> postedRecords() {
        QList<QJsonObject> out;
        for (const QJsonArray& list : posted())
            for (const QJsonValue& v : list)
                out << v.toObject();
        return out;
    }
    QStringList postedTypes() {
        QStringList out;
        for (const QJsonObject& r : postedRecords())
            out << r.value("type").toString();
        return out;
    }
    // One number for each request, so 101 records sent in slices of at most 100 read as 100, 1. An
    // empty list means that no request was made at all.
    QList<qsizetype> requestSizes() {
        QList<qsizetype> out;
        for (const QJsonArray& list : posted())
            out << list.size();
        return out;
    }
    // The row id is read in the same database job as the insert, since it belongs to the last
    // insert on that connection and a job in between could change it. SQL and parameters are
    // captured by value because the job runs outside this call.
    qint64 insert(const QString& sql, const QVariantList& params = {}) {
        return wait(d_->db().run([=](db::SqlConnection& c) {
            c.execute(sql, params);
            return c.lastInsertRowId();
        }));
    }
    // Reads the row as it is at the time of the call, so edits and ids written before are
    // included. The result is dereferenced without a check: the id must exist in the table of R.
    template <class R> R row(qint64 id) {
        return *wait(d_->db().run([id](db::SqlConnection& c) { return c.selectOne<R>(QStringLiteral("WHERE id = ?"), {id}); }));
    }
    // A NULL column and an empty text both come back as an empty string. Where the difference
    // matters, the tests ask d_->value() for isNull() or let the SQL decide.
    QString text(const QString& sql) { return d_->value(sql).toString(); }
    /// Every column that a push may write: cloud ids, stamps, states, settings.
    QStringList syncColumns() {
        // Each row starts with a literal naming its table, so rows from different tables cannot be
        // mistaken for each other in a comparison. Taken before and after an operation, two equal
        // lists show that no id, stamp, state or setting was touched; columns such as names are
        // not covered.
        return d_->rows("SELECT 'profile', id, cloud_profile_id, updated_at_iso FROM profiles") +
               d_->rows("SELECT 'playlist', id, cloud_playlist_id, updated_at_iso FROM playlists") +
               d_->rows("SELECT 'video', id, cloud_video_id, sync_state, updated_at_iso, title_updated_at, "
                        "favorite_updated_at FROM videos") +
               d_->rows("SELECT 'state', video_id, updated_at_iso FROM video_states") +
               d_->rows("SELECT 'note', id, cloud_note_id, updated_at_iso FROM video_notes") +
               d_->rows("SELECT 'setting', key, value FROM app_settings");
    }
    QString deviceUid() const { return auth_->session()->deviceUid; }
    // The flag of the initial push carries the user id, so a second account on the same database
    // has its own flag. Like deviceUid(), this dereferences the session and may only be called
    // while there is one.
    QString initialKey() const { return QStringLiteral("sync.initial_pushed.") + auth_->session()->userUid; }

    /// Profile 1 "Mika" (no cloud id), playlist 1 "Basics" of it (no cloud
    /// id), video 1 with cloud id "vc1" and its state, video 2 without, both
    /// in the playlist, note 1 on video 1 and note 2 on video 2 (no cloud ids).
    void seedEditFixture() {
        // The colours here and in the playlist below have their top byte set: 4283215696 is
        // 0xFF4CAF50 and 4294901760 is 0xFFFF0000. Both exceed the signed 32-bit range, so the
        // payload comparisons would catch a colour that turned negative on its way.
        insert("INSERT INTO profiles (id, name, color, emoji, sort_order) VALUES (1, 'Mika', 4283215696, '🐰', 0)");
        insert("INSERT INTO playlists (id, profile_id, name, color, sort_order, is_uncategorized, loop_checked) "
               "VALUES (1, 1, 'Basics', 4294901760, 2, 0, 1)");
        // Video 1 is the one the service already knows. Operations on it produce a record, while
        // the same operations on video 2, which has no cloud id, show what happens when there is
        // nothing to address the record to.
        insert("INSERT INTO videos (id, title, kind, file_path, cloud_video_id, sync_state) "
               "VALUES (1, 'Step one', 'local', '/m/1.mp4', 'vc1', 'synced')");
        insert("INSERT INTO videos (id, title, kind, file_path) VALUES (2, 'Step two', 'local', '/m/2.mp4')");
        insert("INSERT INTO video_states (video_id) VALUES (1)");
        insert("INSERT INTO video_states (video_id) VALUES (2)");
        insert("INSERT INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (1, 1, 0), (1, 2, 1)");
        insert("INSERT INTO video_notes (id, video_id, position_ms, body) VALUES (1, 1, 1500, 'turn')");
        insert("INSERT INTO video_notes (id, video_id, position_ms, body) VALUES (2, 2, 800, 'jump')");
    }

    /// Runs one per-edit operation by name on the edit fixture.
    void runOperation(SyncPushService& push, const QString& op) {
        // The table is static and built once, while a new database is made for every test. The
        // lambdas therefore capture nothing and get the test object and the service as arguments,
        // and rows are read when the operation runs, after any preparing SQL. The template keyword
        // is needed because the type of t is deduced.
        static const QHash<QString, std::function<QFuture<void>(TestSyncPush&, SyncPushService&)>> ops{
            {"profile upsert", [](auto& t, auto& p) { return p.pushProfileUpsert(t.template row<db::Profile>(1)); }},
            {"playlist upsert", [](auto& t, auto& p) { return p.pushPlaylistUpsert(t.template row<db::Playlist>(1)); }},
            {"playlist delete", [](auto&, auto& p) { return p.pushPlaylistDelete("lc9"); }},
            {"membership upsert", [](auto&, auto& p) { return p.pushPlaylistVideoUpsert(1, 1, 3); }},
            {"membership upsert, video without id", [](auto&, auto& p) { return p.pushPlaylistVideoUpsert(1, 2, 1); }},
            {"membership delete", [](auto&, auto& p) { return p.pushPlaylistVideoDelete(1, 1); }},
            {"rename", [](auto& t, auto& p) { return p.pushVideoRename(t.template row<db::Video>(1), "Step 1"); }},
            {"rename, video without id", [](auto& t, auto& p) { return p.pushVideoRename(t.template row<db::Video>(2), "2"); }},
            {"favourite", [](auto& t, auto& p) { return p.pushVideoFavorite(t.template row<db::Video>(1), true); }},
            {"state", [](auto&, auto& p) { return p.pushVideoState(1, {.mirrored = true, .metronomeBpm = 90}); }},
            {"state without values", [](auto&, auto& p) { return p.pushVideoState(1, {}); }},
            {"A-B set", [](auto&, auto& p) { return p.pushAbRange(1, 1000, 5000); }},
            {"A-B cleared", [](auto&, auto& p) { return p.pushAbRange(1, std::nullopt, std::nullopt); }},
            {"note upsert", [](auto& t, auto& p) { return p.pushNoteUpsert(t.template row<db::VideoNote>(1)); }},
            {"note upsert, video without id",
             [](auto& t, auto& p) { return p.pushNoteUpsert(t.template row<db::VideoNote>(2)); }},
            {"note delete", [](auto&, auto& p) { return p.pushNoteDelete("nc9"); }},
            {"practice day", [](auto&, auto& p) { return p.pushPracticeDay(1, QDate(2026, 3, 1), 600, true); }},
        };
        // A failed check inside a helper marks the test as failed but returns only from the
        // helper, so the caller goes on. What matters here is that an unknown name does not reach
        // the call below, where the looked-up function would be empty.
        QVERIFY2(ops.contains(op), qPrintable(op));
        wait(ops.value(op)(*this, push));
    }

    /// Replaces "$P", "$L" and "$N" by the cloud ids of profile 1, playlist 1
    /// and note 1 as stored now.
    QString withIds(QString s) {
        // Must be called after the operation, because many of the ids are made by it. With
        // playlist id "abc" stored, "$L:vc1" becomes "abc:vc1"; an id that is still NULL is
        // replaced by an empty text and leaves ":vc1".
        return s.replace("$P", text("SELECT cloud_profile_id FROM profiles WHERE id = 1"))
            .replace("$L", text("SELECT cloud_playlist_id FROM playlists WHERE id = 1"))
            .replace("$N", text("SELECT cloud_note_id FROM video_notes WHERE id = 1"));
    }

private slots:
    // The process is started once, so state, faults and recorded requests would carry over from
    // one test to the next if init() did not reset them.
    void initTestCase() { QVERIFY(fake_.start()); }
    void init() {
        // The address has to be in the environment before the auth repository, the engine and the
        // push service are built and used, since none of them is given it as an argument.
        qputenv(config::serviceUrlVariable, fake_.baseUrl().toUtf8());
        QVERIFY(fake_.clearFaults());
        // Puts the fake back to an empty account state with version 1. Tests that serve a snapshot
        // of their own raise the version to 2.
        QVERIFY(fake_.setState({{"snapshot", QJsonObject()},
                                {"snapshotLastModified", ""},
                                {"syncVersion", 1},
                                {"changes", QJsonArray()},
                                {"libraries", QJsonObject()}}));
        d_ = std::make_unique<SyncDb>();
        // Each test builds its own library.
        d_->exec("DELETE FROM playlists");
        // The tests insert rows with fixed ids such as 1 and read tables without a WHERE clause,
        // so rows that a new database already contains would clash with them or be read in their
        // place.
        d_->exec("DELETE FROM profiles");
        // The store is emptied by assignment, so the object and its address stay the same while
        // the tokens of the previous test are gone before the next auth repository is given the
        // pointer.
        tokens_ = testing::MapTokenStore();
        auth_ = std::make_unique<auth::AuthRepository>(&d_->db(), &tokens_, [] {});
        QVERIFY(db::await(auth_->bootstrap()).has_value()); // an anonymous device session
        engine_ = std::make_unique<SyncEngine>(auth_.get(), &d_->db(), d_->dir() + "/media");
        push_ = std::make_unique<SyncPushService>(&d_->db(), auth_.get());
        // The sink is the way out: the service builds and stamps the records, and the engine posts
        // them. A service without a sink still writes its stamps locally, which the merge test at
        // the end makes use of.
        push_->setChangeSink(engine_.get());
        // Comes last so that requests made while the session was set up are not counted by the
        // tests.
        QVERIFY(fake_.clearRequests());
    }
    void cleanup() {
        // Users go before what they use: the push service holds the engine as its sink, both hold
        // the auth repository, and all three hold the database. Another order would leave one of
        // them with a dangling pointer for a moment.
        push_.reset();
        engine_.reset();
        auth_.reset();
        d_.reset();
        qunsetenv(config::serviceUrlVariable);
    }

    void timeTextsHaveTheServiceForm() {
        // The time is taken fifty times because the microsecond digits are optional, so a single
        // sample would probably exercise just one of the two forms.
        for (int i = 0; i < 50; ++i) {
            const QString t = SyncPushService::_nowIso();
            const QRegularExpressionMatch m = kTimeForm.match(t);
            QVERIFY2(m.hasMatch(), qPrintable(t));
            // The microsecond digits appear only when they are not zero.
            if (m.capturedLength(1)) QVERIFY2(m.captured(1) != "000", qPrintable(t));
            // The first 23 characters are date, time and milliseconds, as in
            // "2026-03-01T10:00:00.123". Cutting there drops the Z and any microsecond digits, so
            // one format string fits both forms.
            const QDateTime parsed = QDateTime::fromString(t.left(23), "yyyy-MM-ddTHH:mm:ss.zzz");
            QVERIFY2(parsed.isValid(), qPrintable(t));
            // Without the Z the parsed value counts as local time. It is rebuilt from the same
            // date and clock reading as UTC; otherwise the difference to now would include the
            // offset of the machine's time zone. A minute of slack covers a slow run.
            QVERIFY(qAbs(QDateTime(parsed.date(), parsed.time(), Qt::UTC).msecsTo(QDateTime::currentDateTimeUtc())) < 60000);
        }
        QCOMPARE(SyncPushService::dayText(QDate(2026, 3, 1)), QString("2026-03-01"));
        // A year below 1000 is padded to four digits, which keeps the day text at a fixed width.
        QCOMPARE(SyncPushService::dayText(QDate(987, 12, 9)), QString("0987-12-09"));
    }

    void withoutSessionNothingIsSentOrWritten_data() {
        QTest::addColumn<QString>("op");
        // These names are keys of the table in runOperation(). The two pushes added after the loop
        // are not in that table and are started by the test itself.
        for (const char* op : {"profile upsert", "playlist upsert", "playlist delete", "membership upsert", "membership delete",
                               "rename", "favourite", "state", "A-B set", "note upsert", "note delete", "practice day"})
            QTest::newRow(op) << QString(op);
        QTest::newRow("pending metadata") << QString("pending metadata");
        QTest::newRow("initial push") << QString("initial push");
    }
    void withoutSessionNothingIsSentOrWritten() {
        QFETCH(QString, op);
        seedEditFixture();
        // The sink would send: only the service's own session check stops it.
        NoSession none;
        // A separate service is built because push_ was given the auth repository, which does hold
        // a session. The engine that serves as its sink has that session as well, so a record
        // handed over by mistake would really arrive at the fake.
        SyncPushService push(&d_->db(), &none);
        push.setChangeSink(engine_.get());
        const QStringList before = syncColumns();
        if (op == "pending metadata")
            wait(push.pushPendingMetadata());
        else if (op == "initial push")
            wait(push.pushInitialStateIfNeeded());
        else
            runOperation(push, op);
        // One more empty job goes through the database before the columns are read, so that a
        // write which was started but not waited for has a chance to show up in the comparison.
        wait(d_->db().run([](db::SqlConnection&) { return 0; }));
        QCOMPARE(syncColumns(), before);
        QVERIFY(fake_.requestsTo("/api/sync/changes").isEmpty());
    }

    // Each row names an operation, the record it must produce and the trace it must leave. The "$"
    // placeholders stand for ids that do not exist yet when the table is built; they are filled in
    // after the operation has run. An empty payload means that the key must be missing, which is
    // different from a null.
    void perEditRecords_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("prep"); // SQL run first, or empty
        QTest::addColumn<QString>("type"); // empty: nothing is sent
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("payload"); // JSON text, or empty for none
        QTest::addColumn<QString>("stamp");   // SQL reading the stamp stored, or empty
        QTest::addColumn<QString>("after");   // SQL that must answer 1 afterwards, or empty

        QTest::newRow("profile upsert gives the profile an id")
            << "profile upsert"
            << ""
            << "profile.upsert"
            << "$P"
            << R"({"name":"Mika","emoji":"🐰","color":4283215696,"sortOrder":0})"
            << "SELECT updated_at_iso FROM profiles WHERE id = 1"
            << "SELECT cloud_profile_id <> '' FROM profiles";
        // The old stamp is there to be replaced. The test compares the stored stamp with the time
        // in the record, so a push that sent a new time but left 2020 in the row would fail.
        QTest::newRow("profile upsert with an id stamps the row")
            << "profile upsert"
            << "UPDATE profiles SET cloud_profile_id = 'pc', updated_at_iso = '2020-01-01T00:00:00.000Z'"
            << "profile.upsert"
            << "pc"
            << R"({"name":"Mika","emoji":"🐰","color":4283215696,"sortOrder":0})"
            << "SELECT updated_at_iso FROM profiles WHERE id = 1"
            << "";
        // The payload refers to the profile by its cloud id, and the fixture's profile has none.
        // The push therefore has to make and store one for the profile too; "$P" is read back from
        // the table, so an id that was sent but not stored does not match.
        QTest::newRow("playlist upsert gives playlist and profile ids")
            << "playlist upsert"
            << ""
            << "playlist.upsert"
            << "$L"
            << R"({"profileId":"$P","name":"Basics","color":4294901760,"sortOrder":2,"isUncategorized":false,"loopChecked":true})"
            << "SELECT updated_at_iso FROM playlists WHERE id = 1"
            << "SELECT cloud_profile_id <> '' FROM profiles";
        // An empty text in the id column must be treated like NULL, or the record would go out
        // without a usable id. The length 36 is that of a UUID with hyphens and without braces.
        QTest::newRow("playlist upsert, empty id counts as none")
            << "playlist upsert"
            << "UPDATE playlists SET cloud_playlist_id = ''"
            << "playlist.upsert"
            << "$L"
            << R"({"profileId":"$P","name":"Basics","color":4294901760,"sortOrder":2,"isUncategorized":false,"loopChecked":true})"
            << "SELECT updated_at_iso FROM playlists WHERE id = 1"
            << "SELECT length(cloud_playlist_id) = 36 FROM playlists";
        // A delete is given the cloud id itself, not a row, because the row may be gone by then.
        // No playlist in the fixture has the id "lc9", and the record is sent all the same, with
        // no payload.
        QTest::newRow("playlist delete") << "playlist delete"
                                         << ""
                                         << "playlist.delete"
                                         << "lc9"
                                         << ""
                                         << ""
                                         << "";
        // A membership has no id of its own: playlist id and video id are joined by a colon. The
        // sort order 3 comes from the argument, while the stored row still says 0.
        QTest::newRow("membership upsert gives the playlist an id") << "membership upsert"
                                                                    << ""
                                                                    << "playlist_video.upsert"
                                                                    << "$L:vc1"
                                                                    << R"({"playlistId":"$L","videoId":"vc1","sortOrder":3})"
                                                                    << ""
                                                                    << "SELECT cloud_playlist_id <> '' FROM playlists";
        // The playlist gets its id even though the video then turns out to have none and no record
        // is sent. A change in the order of these two lookups would show here.
        QTest::newRow("membership upsert, video without id: nothing, playlist id kept")
            << "membership upsert, video without id"
            << ""
            << ""
            << ""
            << ""
            << ""
            << "SELECT cloud_playlist_id <> '' FROM playlists";
        // The upsert makes an id for a playlist that lacks one; the delete must not. Without an id
        // the playlist was never announced under one, so there is no membership to take back.
        QTest::newRow("membership delete, playlist without id: nothing, no id made")
            << "membership delete"
            << ""
            << ""
            << ""
            << ""
            << ""
            << "SELECT cloud_playlist_id IS NULL FROM playlists";
        QTest::newRow("membership delete") << "membership delete"
                                           << "UPDATE playlists SET cloud_playlist_id = 'lc1'"
                                           << "playlist_video.delete"
                                           << "lc1:vc1"
                                           << R"({"playlistId":"lc1","videoId":"vc1"})"
                                           << ""
                                           << "";
        // The row still says "Step one" when the push runs, so "Step 1" in the payload shows that
        // the title is taken from the argument and not from the row.
        QTest::newRow("rename") << "rename"
                                << ""
                                << "video.rename"
                                << "vc1"
                                << R"({"title":"Step 1"})"
                                << "SELECT title_updated_at FROM videos WHERE id = 1"
                                << "";
        // Nothing is sent, but the rename keeps its time for the video's
        // announcement, where it meets a record of the same file made elsewhere.
        QTest::newRow("rename, video without id: nothing sent, its time kept")
            << "rename, video without id"
            << ""
            << ""
            << ""
            << ""
            << ""
            << "SELECT title_updated_at IS NOT NULL FROM videos WHERE id = 2";
        QTest::newRow("favourite") << "favourite"
                                   << ""
                                   << "video.favorite"
                                   << "vc1"
                                   << R"({"isFavorite":true})"
                                   << "SELECT favorite_updated_at FROM videos WHERE id = 1"
                                   << "";
        // Keys that were not given must be absent, not null or default. Here the record holds two
        // keys, so a change of the mirror setting and the tempo says nothing about, for example,
        // the A-B marks.
        QTest::newRow("state: only the values given") << "state"
                                                      << ""
                                                      << "video.state.update"
                                                      << "vc1"
                                                      << R"({"mirrored":true,"metronomeBpm":90})"
                                                      << "SELECT updated_at_iso FROM video_states WHERE video_id = 1"
                                                      << "";
        // Not even the stamp may be written. A newer stamp on an unchanged state would make it win
        // over a remote change that is really later.
        QTest::newRow("state without values: nothing") << "state without values"
                                                       << ""
                                                       << ""
                                                       << ""
                                                       << ""
                                                       << ""
                                                       << "SELECT updated_at_iso IS NULL FROM video_states WHERE video_id = 1";
        QTest::newRow("A-B set") << "A-B set"
                                 << ""
                                 << "video.state.update"
                                 << "vc1"
                                 << R"({"abStartMs":1000,"abEndMs":5000})"
                                 << "SELECT updated_at_iso FROM video_states WHERE video_id = 1"
                                 << "";
        // Clearing must be spelled out as null for both marks, because a missing key means that
        // the value was not part of the edit.
        QTest::newRow("A-B cleared: two nulls") << "A-B cleared"
                                                << ""
                                                << "video.state.update"
                                                << "vc1"
                                                << R"({"abStartMs":null,"abEndMs":null})"
                                                << "SELECT updated_at_iso FROM video_states WHERE video_id = 1"
                                                << "";
        QTest::newRow("note upsert gives the note an id") << "note upsert"
                                                          << ""
                                                          << "note.upsert"
                                                          << "$N"
                                                          << R"({"videoId":"vc1","positionMs":1500,"body":"turn"})"
                                                          << "SELECT updated_at_iso FROM video_notes WHERE id = 1"
                                                          << "";
        QTest::newRow("note upsert with an id stamps the row")
            << "note upsert"
            << "UPDATE video_notes SET cloud_note_id = 'nc1', updated_at_iso = '2020-01-01T00:00:00.000Z'"
            << "note.upsert"
            << "nc1"
            << R"({"videoId":"vc1","positionMs":1500,"body":"turn"})"
            << "SELECT updated_at_iso FROM video_notes WHERE id = 1"
            << "";
        // Id and stamp are stored although no record can be sent, since the payload would need the
        // video's cloud id. The note thus keeps the time of its edit for a later push.
        QTest::newRow("note on a video without id: an id, nothing sent")
            << "note upsert, video without id"
            << ""
            << ""
            << ""
            << ""
            << ""
            << "SELECT length(cloud_note_id) = 36 AND updated_at_iso IS NOT NULL FROM video_notes WHERE id = 2";
        QTest::newRow("note delete") << "note delete"
                                     << ""
                                     << "note.delete"
                                     << "nc9"
                                     << ""
                                     << ""
                                     << "";
        // The record id is the profile's cloud id and the day joined by a colon, so one profile
        // has one record per day and another push for that day addresses the same record. The
        // local profile id 1 does not appear in it.
        QTest::newRow("practice day") << "practice day"
                                      << ""
                                      << "practice_day.upsert"
                                      << "$P:2026-03-01"
                                      << R"({"profileId":"$P","date":"2026-03-01","totalSeconds":600,"goalReached":true})"
                                      << ""
                                      << "";
    }
    void perEditRecords() {
        QFETCH(QString, op);
        QFETCH(QString, prep);
        QFETCH(QString, type);
        QFETCH(QString, id);
        QFETCH(QString, payload);
        QFETCH(QString, stamp);
        QFETCH(QString, after);
        seedEditFixture();
        if (!prep.isEmpty()) d_->exec(prep);
        // Taken right before the operation as a lower bound for the record's time. A stamp left
        // over from an earlier edit or from the preparing SQL would fall below it.
        const QString before = SyncPushService::_nowIso();
        runOperation(*push_, op);
        const QList<QJsonObject> records = postedRecords();
        if (!after.isEmpty()) QCOMPARE(d_->value(after).toInt(), 1);
        // Rows without a type end here: no record may have been sent, and the database part was
        // already checked above.
        if (type.isEmpty()) {
            QVERIFY(records.isEmpty());
            return;
        }
        // A single edit makes one request with one record. A second record, for instance for a
        // profile that was given its id on the way, would fail here.
        QCOMPARE(requestSizes(), QList<qsizetype>{1});
        const QJsonObject r = records.first();
        QCOMPARE(r.value("type").toString(), type);
        QCOMPARE(r.value("id").toString(), withIds(id));
        QVERIFY2(!r.value("id").toString().isEmpty(), "an id is sent");
        QCOMPARE(r.value("deviceUid").toString(), deviceUid());
        const QString at = r.value("updatedAt").toString();
        QVERIFY2(kTimeForm.match(at).hasMatch(), qPrintable(at));
        // Compared as instants because the texts do not sort by time when their lengths differ.
        // "10:00:00.123Z" is earlier than "10:00:00.123456Z", yet it sorts after it, since Z comes
        // after the digit 4.
        QVERIFY(sync::timeTextInstant(at) >= sync::timeTextInstant(before));
        if (payload.isEmpty())
            QVERIFY(!r.contains("payload"));
        else
            QCOMPARE(r.value("payload"), parseJson(withIds(payload)));
        // The row and the record must carry the same text. If each took the time for itself, the
        // merge would see two different times for one edit.
        if (!stamp.isEmpty()) QCOMPARE(text(stamp), at);
    }

    void singleRecordsGoOutInTheOrderOfTheEdits() {
        seedEditFixture();
        d_->exec("UPDATE playlists SET cloud_playlist_id = 'lc1'");
        // Started together, not awaited, as the callers do.
        QList<QFuture<void>> all{push_->pushProfileUpsert(row<db::Profile>(1)), push_->pushPlaylistUpsert(row<db::Playlist>(1)),
                                 push_->pushPlaylistVideoUpsert(1, 1, 0), push_->pushNoteDelete("nc9"),
                                 push_->pushVideoRename(row<db::Video>(1), "A")};
        for (auto& f : all)
            wait(f);
        QCOMPARE(postedTypes(),
                 (QStringList{"profile.upsert", "playlist.upsert", "playlist_video.upsert", "note.delete", "video.rename"}));
    }

    void aDatabaseErrorIsLoggedNotRaised() {
        seedEditFixture();
        LogCapture log;
        // With the table gone, storing the stamp for the state must fail inside the push. This is
        // a real database error and needs no special hook in the service.
        d_->exec("DROP TABLE video_states");
        QFuture<void> state = push_->pushVideoState(1, {.mirrored = true});
        wait(state);
        QVERIFY(!state.isCanceled());
        bool raised = false;
        // An exception stored in a future is thrown again by waitForFinished(), so this shows
        // whether the push let the error through. Callers start pushes without waiting, so nobody
        // would be there to catch it.
        try {
            state.waitForFinished();
        } catch (...) {
            raised = true;
        }
        QVERIFY(!raised);
        QVERIFY(fake_.requestsTo("/api/sync/changes").isEmpty());
        QCOMPARE(log.linesStartingWith("[SyncPush] video state failed: ").size(), 1);
    }

    // --- the pending-metadata push ---------------------------------------------------

    void pendingVideosGoAHundredATick() {
        insert("INSERT INTO profiles (id, name, color) VALUES (1, 'P', 1)");
        insert("INSERT INTO playlists (id, profile_id, name, color, cloud_playlist_id) VALUES (1, 1, 'Cloud', 1, 'la')");
        insert("INSERT INTO playlists (id, profile_id, name, color, cloud_playlist_id) VALUES (2, 1, 'Empty id', 1, '')");
        insert("INSERT INTO playlists (id, profile_id, name, color) VALUES (3, 1, 'No id', 1)");
        // Makes 101 local videos, one more than a tick takes. Every tenth has an empty text as
        // cloud id and the others have NULL, because a CASE without ELSE gives NULL; both must
        // count as not yet announced.
        d_->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 101) "
                 "INSERT INTO videos (id, title, kind, file_path, cloud_video_id) "
                 "SELECT i, 'v' || i, 'local', '/m/' || i, CASE WHEN i % 10 = 0 THEN '' END FROM n");
        // The playlists with an empty or missing cloud id hold all the videos, so a membership
        // sent for either of them would add up to a hundred records. Only the membership of video
        // 7 in playlist 1 has a playlist id to refer to.
        d_->exec("INSERT INTO playlist_videos (playlist_id, video_id, sort_order) SELECT 2, id, id FROM videos");
        d_->exec("INSERT INTO playlist_videos (playlist_id, video_id, sort_order) SELECT 3, id, id FROM videos");
        d_->exec("INSERT INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (1, 7, 4)");
        // A video of another kind is never announced.
        insert("INSERT INTO videos (id, title, kind) VALUES (500, 'other', 'camera_take')");

        LogCapture log;
        wait(push_->pushPendingMetadata());
        // 100 videos and the one membership of a playlist with a cloud id: 101 records.
        QCOMPARE(requestSizes(), (QList<qsizetype>{100, 1}));
        // Of the 101 local videos one is left without an id. The limit of a tick counts videos,
        // not records: the membership came on top and is what spilled over into the second
        // request.
        QCOMPARE(
            d_->count("SELECT COUNT(*) FROM videos WHERE kind = 'local' AND (cloud_video_id IS NULL OR cloud_video_id = '')"), 1);
        const QList<QJsonObject> records = postedRecords();
        QStringList memberships;
        for (const QJsonObject& r : records)
            if (r.value("type") == "playlist_video.upsert") memberships << r.value("id").toString();
        QCOMPARE(memberships, QStringList{"la:" + text("SELECT cloud_video_id FROM videos WHERE id = 7")});
        // For each announced video the id in the record must be found on exactly one row, so an id
        // that was sent but not stored, or given to two videos, fails.
        for (const QJsonObject& r : records) {
            if (r.value("type") != "video.meta_upsert") continue;
            const QString cloudId = r.value("id").toString();
            QCOMPARE(cloudId.size(), 36);
            QCOMPARE(d_->count("SELECT COUNT(*) FROM videos WHERE cloud_video_id = ?", {cloudId}), 1);
        }
        QCOMPARE(log.linesStartingWith("[SyncPush] metadata pushed (101)").size(), 1);

        QVERIFY(fake_.clearRequests());
        // The second tick takes the video left over. The membership of video 7 is not repeated,
        // because video 7 already has its id and is no longer pending.
        wait(push_->pushPendingMetadata());
        QCOMPARE(requestSizes(), QList<qsizetype>{1});
        QCOMPARE(postedTypes(), QStringList{"video.meta_upsert"});
        QVERIFY(d_->value("SELECT cloud_video_id FROM videos WHERE id = 500").isNull());

        QVERIFY(fake_.clearRequests());
        // With nothing pending, no request is made, not even an empty one.
        wait(push_->pushPendingMetadata());
        QVERIFY(posted().isEmpty());
    }

    void announcedVideosState_data() {
        QTest::addColumn<QString>("fileSync");
        QTest::addColumn<QString>("localState");
        // The setting matters only for the video that has a file. The embed has nothing to upload,
        // so it counts as synced as soon as its record is accepted, in both rows.
        QTest::newRow("file sync on: the local video waits for its upload") << "true"
                                                                            << "pending";
        QTest::newRow("file sync off: the local video is metadata only") << "false"
                                                                         << "meta_only";
    }
    void announcedVideosState() {
        QFETCH(QString, fileSync);
        QFETCH(QString, localState);
        d_->exec("INSERT INTO app_settings (key, value) VALUES ('video_file_sync', ?)", {fileSync});
        insert("INSERT INTO videos (id, title, kind, youtube_id) VALUES (1, 'Embed', 'youtube_embed', 'yt123')");
        insert("INSERT INTO videos (id, title, kind, file_path, duration_ms, content_hash) "
               "VALUES (2, 'Local', 'local', '/m/2.mp4', 61000, 'h2')");
        wait(push_->pushPendingMetadata());
        QCOMPARE(d_->rows("SELECT id, sync_state FROM videos ORDER BY id"), (QStringList{"1|synced", "2|" + localState}));
        const QList<QJsonObject> records = postedRecords();
        QCOMPARE(records.size(), 2);
        // Unknown duration and hash are sent as explicit nulls. The key "youtubeId" is present for
        // the embed and absent from the local video's payload below, where it is not sent as null.
        QCOMPARE(
            records.at(0).value("payload"),
            parseJson(R"({"title":"Embed","durationMs":null,"contentHash":null,"kind":"youtube_embed","youtubeId":"yt123"})"));
        QCOMPARE(records.at(1).value("payload"),
                 parseJson(R"({"title":"Local","durationMs":61000,"contentHash":"h2","kind":"local"})"));
    }

    void aMetadataOnlyVideoIsUploadedOnceFileSyncIsOn() {
        d_->exec("INSERT INTO app_settings (key, value) VALUES ('video_file_sync', 'false')");
        QDir().mkpath(d_->dir() + "/media");
        const QString path = d_->dir() + "/media/lesson.mp4";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(testing::tinyMp4(4096));
        file.close();
        insert("INSERT INTO videos (id, title, kind, file_path) VALUES (1, 'Lesson', 'local', ?)", {path});
        // The first push runs with file sync off, so the video is announced and parked as metadata
        // only. It has its cloud id from here on and is therefore no longer pending for the
        // metadata push.
        wait(push_->pushPendingMetadata());
        QCOMPARE(text("SELECT sync_state FROM videos WHERE id = 1"), QString("meta_only"));

        d_->exec("UPDATE app_settings SET value = 'true' WHERE key = 'video_file_sync'");
        QVERIFY(fake_.clearRequests());
        sync::UploadService uploads(auth_.get(), &d_->db(), d_->dir());
        // The engine made by init() has no upload service, so a second one is built for this test.
        // Its tick has to pick up the parked video by itself once the setting allows it.
        SyncEngine engine(auth_.get(), &d_->db(), &uploads, d_->dir() + "/media");
        engine.pushPendingMetadata = [this] { return push_->pushPendingMetadata(); };
        wait(engine.kick());
        // A request for a signed upload shows that the tick has started on the file. The test asks
        // only that the state has left "meta_only" and does not fix the state in which the upload
        // ends.
        QVERIFY(!fake_.requestsTo("/api/uploads/sign").isEmpty());
        QVERIFY(text("SELECT sync_state FROM videos WHERE id = 1") != QString("meta_only"));
    }

    void aRefusedSliceStopsThePendingPush() {
        insert("INSERT INTO videos (id, title, kind, youtube_id) VALUES (1, 'Embed', 'youtube_embed', 'yt1')");
        // The fault is used up by one request, so the first post is refused with a 500 and a later
        // one would get through.
        QVERIFY(fake_.addFault({{"method", "POST"}, {"path", "/api/sync/changes"}, {"status", 500}, {"times", 1}}));
        LogCapture log;
        wait(push_->pushPendingMetadata());
        // The id stays, the state does not change, no success is logged.
        QCOMPARE(d_->rows("SELECT length(cloud_video_id), sync_state FROM videos"), QStringList{"36|pending"});
        QVERIFY(log.linesStartingWith("[SyncPush] metadata pushed").isEmpty());
    }

    // --- the initial full push ------------------------------------------------------

    void initialPushSendsTheWholeLibraryOnce() {
        insert("INSERT INTO profiles (id, name, color, emoji, sort_order) VALUES (1, 'Mika', 1, 'a', 0)");
        insert("INSERT INTO profiles (id, name, color, emoji, sort_order, cloud_profile_id) VALUES (2, 'Ken', 2, 'b', 1, 'pk')");
        insert("INSERT INTO playlists (id, profile_id, name, color) VALUES (1, 1, 'Basics', 1)");
        insert("INSERT INTO playlists (id, profile_id, name, color, cloud_playlist_id) VALUES (2, 2, 'Kens', 1, 'lk')");
        // The favourite has a stamp of its own from 2025. The record must carry that time and not
        // the time of the push, or an old choice would beat a newer one made on another device.
        insert("INSERT INTO videos (id, title, kind, file_path, is_favorite, favorite_updated_at) "
               "VALUES (1, 'Fav', 'local', '/m/1', 1, '2025-05-05T05:05:05.005Z')");
        insert(
            "INSERT INTO videos (id, title, kind, youtube_id, cloud_video_id) VALUES (2, 'Plain', 'youtube_embed', 'y', 'vc2')");
        insert("INSERT INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (1, 1, 0), (2, 2, 0)");
        insert("INSERT INTO video_notes (id, video_id, position_ms, body) VALUES (1, 1, 10, 'new note')");
        insert("INSERT INTO video_notes (id, video_id, position_ms, body, cloud_note_id, updated_at_iso) "
               "VALUES (2, 2, 20, 'old note', 'nc2', '2024-01-01T00:00:00.000Z')");
        insert("INSERT INTO profile_settings (profile_id, key, value, updated_at_iso) "
               "VALUES (1, 'daily_goal_minutes', '20', '2024-02-02T00:00:00.000Z')");
        // This key belongs to the device. It has no stamp and must not show up among the records,
        // unlike the daily goal above.
        insert("INSERT INTO profile_settings (profile_id, key, value) VALUES (2, 'kiosk_mode', 'true')");
        // Days are stored as the seconds of local midnight, so the push has to turn them back in
        // local time. Read as UTC on a machine east of Greenwich, the midnight of 2 January would
        // fall on 1 January.
        insert("INSERT INTO practice_days (date, total_seconds, goal_reached) VALUES (?, 300, 0)",
               {QDateTime(QDate(2026, 1, 2), QTime(0, 0)).toSecsSinceEpoch()});
        insert("INSERT INTO practice_days (date, total_seconds, goal_reached) VALUES (?, 900, 1)",
               {QDateTime(QDate(2026, 1, 3), QTime(0, 0)).toSecsSinceEpoch()});

        LogCapture log;
        wait(push_->pushInitialStateIfNeeded());
        const QString p1 = text("SELECT cloud_profile_id FROM profiles WHERE id = 1");
        const QString l1 = text("SELECT cloud_playlist_id FROM playlists WHERE id = 1");
        const QString v1 = text("SELECT cloud_video_id FROM videos WHERE id = 1");
        const QString n1 = text("SELECT cloud_note_id FROM video_notes WHERE id = 1");
        QCOMPARE(p1.size(), 36);
        QCOMPARE(v1.size(), 36);
        // Only the year of each time is kept, which is enough to tell stored stamps of 2024 and
        // 2025 from times taken during the push.
        QStringList got;
        for (const QJsonObject& r : postedRecords())
            got << r.value("type").toString() + " " + r.value("id").toString() + " " + r.value("updatedAt").toString().left(4);
        const QString year = SyncPushService::_nowIso().left(4);
        // The order is part of the contract: profiles come before the playlists that name them,
        // and videos and playlists before the memberships and notes that refer to them. The count
        // is 2 profiles, 3 video records, 2 playlists, 2 memberships, 2 notes, 1 setting and 2
        // days, which gives 14.
        QCOMPARE(got, (QStringList{
                          "profile.upsert " + p1 + " " + year,
                          "profile.upsert pk " + year,
                          "video.meta_upsert " + v1 + " " + year,
                          "video.favorite " + v1 + " 2025", // the row's own stamp
                          "video.meta_upsert vc2 " + year,  // not a favourite: no video.favorite
                          "playlist.upsert " + l1 + " " + year,
                          "playlist.upsert lk " + year,
                          "playlist_video.upsert " + l1 + ":" + v1 + " " + year,
                          "playlist_video.upsert lk:vc2 " + year,
                          "note.upsert " + n1 + " " + year,
                          "note.upsert nc2 2024",
                          "settings.upsert " + p1 + ":daily_goal_minutes 2024", // kiosk_mode stays on the device
                          "practice_day.upsert " + p1 + ":2026-01-02 " + year,  // all under the first profile
                          "practice_day.upsert " + p1 + ":2026-01-03 " + year,
                      }));
        const QJsonObject day = postedRecords().last();
        QCOMPARE(day.value("payload"),
                 parseJson(QString(R"({"profileId":"%1","date":"2026-01-03","totalSeconds":900,"goalReached":true})").arg(p1)));
        // The flag is what stops the second call below. It is stored under the account's user id
        // once the whole push has been accepted.
        QCOMPARE(d_->value("SELECT value FROM app_settings WHERE key = ?", {initialKey()}).toString(), QString("true"));
        QCOMPARE(log.linesStartingWith("[SyncPush] initial full push done (14 changes)").size(), 1);

        // Once per account.
        QVERIFY(fake_.clearRequests());
        wait(push_->pushInitialStateIfNeeded());
        QVERIFY(posted().isEmpty());
    }

    void initialPushWithoutProfilesSendsNoPracticeDay() {
        insert("INSERT INTO practice_days (date, total_seconds, goal_reached) VALUES (?, 300, 0)",
               {QDateTime(QDate(2026, 1, 2), QTime(0, 0)).toSecsSinceEpoch()});
        // The embed is there so that something is sent. A practice day needs a profile id for its
        // own id and payload; with no profile it is left out and the rest of the push goes on.
        insert("INSERT INTO videos (id, title, kind, youtube_id) VALUES (1, 'Embed', 'youtube_embed', 'y')");
        wait(push_->pushInitialStateIfNeeded());
        QCOMPARE(postedTypes(), QStringList{"video.meta_upsert"});
    }

    void anEmptyInitialPushStoresTheFlagWithoutARequest() {
        // No rows means no records, and this counts as done and not as a failure. Otherwise every
        // tick on an empty library would try again.
        wait(push_->pushInitialStateIfNeeded());
        QVERIFY(posted().isEmpty());
        QCOMPARE(d_->value("SELECT value FROM app_settings WHERE key = ?", {initialKey()}).toString(), QString("true"));
    }

    void aRefusedSliceLeavesTheFlagUnsetAndEverythingIsSentAgain() {
        insert("INSERT INTO profiles (id, name, color) VALUES (1, 'P', 1)");
        // With the one profile this makes 151 records, enough for two slices, so a push that went
        // on after the first refusal would be seen as a second request.
        d_->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
                 "INSERT INTO videos (id, title, kind, youtube_id) SELECT i, 'v' || i, 'youtube_embed', 'y' || i FROM n");
        QVERIFY(fake_.addFault({{"method", "POST"}, {"path", "/api/sync/changes"}, {"status", 503}, {"times", 1}}));
        LogCapture log;
        wait(push_->pushInitialStateIfNeeded());
        QCOMPARE(fake_.requestsTo("/api/sync/changes").size(), 1); // stopped at the refused slice
        // The flag may be set only when all slices were accepted. Were it set here, the library
        // would never be sent, since the flag ends later calls at once.
        QVERIFY(d_->value("SELECT value FROM app_settings WHERE key = ?", {initialKey()}).isNull());
        QCOMPARE(log.linesStartingWith("[SyncPush] initial push incomplete; will retry next tick").size(), 1);
        QVERIFY(log.linesStartingWith("[SyncPush] initial full push done").isEmpty());

        // The next tick builds and sends all of it again, with the ids stored.
        const QStringList ids = d_->rows("SELECT cloud_video_id FROM videos ORDER BY id");
        // The ids of all 150 videos are stored although the service accepted none of them. They
        // are compared again after the retry, because new ids would turn each video into a second
        // one for any service that had kept the first slice.
        QCOMPARE(d_->count("SELECT COUNT(*) FROM videos WHERE length(cloud_video_id) = 36"), 150);
        QVERIFY(fake_.clearRequests());
        wait(push_->pushInitialStateIfNeeded());
        QCOMPARE(requestSizes(), (QList<qsizetype>{100, 51}));
        QCOMPARE(d_->rows("SELECT cloud_video_id FROM videos ORDER BY id"), ids);
        QCOMPARE(d_->value("SELECT value FROM app_settings WHERE key = ?", {initialKey()}).toString(), QString("true"));
    }

    // --- a new profile, playlist and video, as the program makes them -----------

    void aNewProfilePlaylistAndVideoReachTheServiceInOrder() {
        profiles::ActiveProfile active;
        profiles::ProfileActions actions(&d_->db(), settings::SettingsRepository(&d_->db()), &active, push_.get());
        // The spy has to be in place before createProfile() is called, since it records only
        // signals that come after it. The signal's first argument is the new row id.
        QSignalSpy created(&actions, &profiles::ProfileActions::profileCreated);
        QVERIFY(actions.createProfile("Mika", 0xff6c63ff, "🐰"));
        QTRY_COMPARE_WITH_TIMEOUT(created.size(), 1, 20000);
        const qint64 profileId = created.at(0).at(0).toLongLong();

        library::LibraryRepository library(&d_->db(), push_.get(), d_->dir() + "/support");
        const qint64 playlistId = wait(library.createPlaylist(0xffff0000, "Basics", profileId));
        const QString source = d_->dir() + "/lesson.mp3";
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2048, 'a'));
        file.close();
        QCOMPARE(wait(library.addLocalFiles(playlistId, {source})).addedCount, 1);
        // The new video has no cloud id: the next tick's pending push announces it.
        engine_->pushInitialStateIfNeeded = [this] { return push_->pushInitialStateIfNeeded(); };
        // The engine calls the pushes through these hooks and does not know the service. Both are
        // set before the tick, so it can send the full push as well as the pending metadata.
        engine_->pushPendingMetadata = [this] { return push_->pushPendingMetadata(); };
        // The library's own pushes are not handed back to the caller, so the test polls until both
        // playlist records have arrived. Only then does the tick start, which keeps the records of
        // the edits ahead of those of the tick.
        QTRY_VERIFY_WITH_TIMEOUT(postedTypes().count("playlist.upsert") == 2, 20000); // the uncategorized one and Basics
        wait(engine_->kick());

        const QString profileCloudId = text("SELECT cloud_profile_id FROM profiles");
        const QString playlistCloudId =
            d_->value("SELECT cloud_playlist_id FROM playlists WHERE id = ?", {playlistId}).toString();
        // Read without a WHERE clause, as the profile id is above: init() left no profiles, and
        // this test adds one profile and one video.
        const QString videoCloudId = text("SELECT cloud_video_id FROM videos");
        QStringList wanted;
        for (const QJsonObject& r : postedRecords()) {
            const QString type = r.value("type").toString();
            const QString id = r.value("id").toString();
            // Keeps the records about the three new objects and drops others, such as the
            // uncategorized playlist or the video's own announcement, whose place in the sequence
            // is not the subject here.
            if (!(type == "profile.upsert" && id == profileCloudId) && !(type == "playlist.upsert" && id == playlistCloudId) &&
                !(type == "playlist_video.upsert" && id == playlistCloudId + ":" + videoCloudId))
                continue;
            wanted << type;
            QCOMPARE(r.value("deviceUid").toString(), deviceUid());
            QVERIFY2(kTimeForm.match(r.value("updatedAt").toString()).hasMatch(), qPrintable(r.value("updatedAt").toString()));
        }
        // The tick's initial push may announce the same rows again; the first of each counts.
        wanted.removeDuplicates();
        QCOMPARE(wanted, (QStringList{"profile.upsert", "playlist.upsert", "playlist_video.upsert"}));
    }

    // --- another device of the account ---------------------------------------------

    void anotherDeviceSeesTheEditsInItsNextPull() {
        // The address is random because the fake process lives through the whole run, and a fixed
        // one could meet an account registered earlier. Both devices need the same account, which
        // the anonymous session from init() cannot give.
        const QString email = QUuid::createUuid().toString(QUuid::WithoutBraces) + "@tavlo.test";
        // The call yields an error or nothing, so the negation means success. The same holds for
        // the sign-in of the second device below.
        QVERIFY(!wait(auth_->registerWithEmail(email, "dance2024")));
        seedEditFixture();
        wait(push_->pushInitialStateIfNeeded());

        // The second device has a database, token store and session of its own; the fake service
        // is the only thing the two share. What it shows after a pull must have gone through the
        // service.
        SyncDb other;
        testing::MapTokenStore otherTokens;
        auth::AuthRepository otherAuth(&other.db(), &otherTokens, [] {});
        QVERIFY(wait(otherAuth.bootstrap()).has_value());
        QVERIFY(!wait(otherAuth.signInWithEmail(email, "dance2024")));
        SyncEngine otherEngine(&otherAuth, &other.db(), other.dir() + "/media");
        wait(otherEngine.pullSnapshot());
        // Videos are found by title and playlists by name, since row ids are given out by each
        // device for itself. The last column counts memberships in "Basics" alone, so other
        // playlists of the second database do not disturb the result.
        const QString mine =
            "SELECT v.title, s.mirrored, (SELECT group_concat(body) FROM video_notes n WHERE n.video_id = v.id), "
            "(SELECT COUNT(*) FROM playlist_videos pv JOIN playlists p ON p.id = pv.playlist_id "
            "WHERE pv.video_id = v.id AND p.name = 'Basics') FROM videos v "
            "LEFT JOIN video_states s ON s.video_id = v.id ORDER BY v.title";
        QCOMPARE(other.rows(mine), (QStringList{"Step one|0|turn|1", "Step two|0|jump|1"}));

        // Edits on this device, each written first and then pushed.
        d_->exec("UPDATE videos SET title = 'Step 1' WHERE id = 1");
        d_->exec("UPDATE video_states SET mirrored = 1 WHERE video_id = 1");
        d_->exec("UPDATE video_notes SET body = 'spin' WHERE id = 1");
        d_->exec("DELETE FROM playlist_videos WHERE playlist_id = 1 AND video_id = 2");
        // The rows are read after the updates above, so the note record carries "spin". The four
        // pushes are started together and then waited for, so the second pull cannot run ahead of
        // them.
        QList<QFuture<void>> pushes{push_->pushVideoRename(row<db::Video>(1), "Step 1"),
                                    push_->pushVideoState(1, {.mirrored = true}), push_->pushNoteUpsert(row<db::VideoNote>(1)),
                                    push_->pushPlaylistVideoDelete(1, 2)};
        for (auto& f : pushes)
            wait(f);
        wait(otherEngine.pullSnapshot());
        // All four edits show up: new title, mirror on, new note text, and the second video out of
        // the playlist. That video itself stays, because only its membership was deleted.
        QCOMPARE(other.rows(mine), (QStringList{"Step 1|1|spin|1", "Step two|0|jump|0"}));
    }

    // --- stamps against an older remote change -------------------------------------

    void aLocalEditOutlivesAnOlderRemoteChange_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("remote"); // the snapshot, "$OLD" for the older stamp
        QTest::addColumn<QString>("readBack");
        QTest::addColumn<QString>("expected");
        // A fragment without outer braces, so each row can add its own list before closing the
        // object. It names the same cloud ids as the local rows, and its names differ from the
        // local "Mine", so a remote win is visible.
        const QString base = R"("profiles":[{"id":"pc","name":"Mika","emoji":"🐰","color":1,"sortOrder":0,"updatedAt":"$OLD"}],
            "videos":[{"id":"vc1","title":"Step one","status":"ready"},{"id":"vc2","title":"Step two","status":"ready"}],
            "playlists":[{"id":"lc","profileId":"pc","name":"Basics","color":1,"sortOrder":2,"loopChecked":true,"updatedAt":"$OLD"}])";
        QTest::newRow("mirror") << "state"
                                << "{" + base + R"(,"videoStates":[{"videoId":"vc1","mirrored":false,"updatedAt":"$OLD"}]})"
                                << "SELECT mirrored FROM video_states WHERE video_id = 1"
                                << "1";
        // The remote marks 7 and 9 are unlike the local 1000 and 5000, and both are read back as
        // one text. A merge that took one mark from each side would fail as well.
        QTest::newRow("A-B marks") << "A-B set"
                                   << "{" + base +
                                          R"(,"videoStates":[{"videoId":"vc1","abStartMs":7,"abEndMs":9,"updatedAt":"$OLD"}]})"
                                   << "SELECT ab_start_ms || '-' || ab_end_ms FROM video_states WHERE video_id = 1"
                                   << "1000-5000";
        QTest::newRow("note")
            << "note upsert"
            << "{" + base + R"(,"videoNotes":[{"id":"nc1","videoId":"vc1","positionMs":1,"body":"old","updatedAt":"$OLD"}]})"
            << "SELECT body FROM video_notes WHERE id = 1"
            << "mine";
        QTest::newRow("playlist") << "playlist upsert"
                                  << "{" + base + "}"
                                  << "SELECT name FROM playlists WHERE id = 1"
                                  << "Mine";
        QTest::newRow("profile") << "profile upsert"
                                 << "{" + base + "}"
                                 << "SELECT name FROM profiles WHERE id = 1"
                                 << "Mine";
    }
    void aLocalEditOutlivesAnOlderRemoteChange() {
        QFETCH(QString, op);
        QFETCH(QString, remote);
        QFETCH(QString, readBack);
        QFETCH(QString, expected);
        seedEditFixture();
        // The local rows get the ids used in the snapshot. Without them the merge would have no
        // reason to match the rows and could add new ones beside them, and the local values would
        // survive without any comparison of stamps.
        d_->exec("UPDATE profiles SET cloud_profile_id = 'pc'");
        d_->exec("UPDATE playlists SET cloud_playlist_id = 'lc'");
        d_->exec("UPDATE videos SET cloud_video_id = 'vc2' WHERE id = 2");
        d_->exec("UPDATE video_notes SET cloud_note_id = 'nc1' WHERE id = 1");
        // Another device's change, made before the local one, reaches the
        // service only afterwards.
        const QString older = SyncPushService::_nowIso();
        // Waits until the clock has moved on. If both stamps were equal, the result would depend
        // on how the merge breaks a tie and not on which edit is newer.
        QTRY_VERIFY(sync::timeTextInstant(SyncPushService::_nowIso()) > sync::timeTextInstant(older));
        // The local edits as their owners make them: the row first, then the push.
        d_->exec("UPDATE video_states SET mirrored = 1, ab_start_ms = 1000, ab_end_ms = 5000 WHERE video_id = 1");
        d_->exec("UPDATE video_notes SET body = 'mine' WHERE id = 1");
        d_->exec("UPDATE playlists SET name = 'Mine'");
        d_->exec("UPDATE profiles SET name = 'Mine'");
        // Sent nowhere: the other device's older change is what the snapshot holds.
        SyncPushService localOnly(&d_->db(), auth_.get());
        runOperation(localOnly, op);
        // The replacement is done on the fetched copy, so the table's text keeps its "$OLD". The
        // version goes to 2, above the 1 set in init(), as it would after a change by another
        // device.
        QVERIFY(fake_.setState(
            {{"snapshot", QJsonDocument::fromJson(remote.replace("$OLD", older).toUtf8()).object()}, {"syncVersion", 2}}));
        wait(engine_->pullSnapshot());
        // Guards the comparison below: a pull that failed or was skipped would leave the local
        // value in place too, and the test would pass without any merge.
        QVERIFY(engine_->snapshotApplied());
        QCOMPARE(text(readBack), expected);
    }
};

// Runs the tests in a program with an event loop but without a GUI. The generated moc file is
// included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestSyncPush)
#include "tst_sync_push.moc"

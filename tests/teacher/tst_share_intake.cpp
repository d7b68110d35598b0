// The share intake against the fake service and a real database file.

#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "features/teacher/share_intake_repository.h"
#include "support/fake_service_process.h"
#include "support/process_memory.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>

using tavlo::IntakeResult;
using tavlo::ShareIntakeRepository;
using tavlo::testing::FakeServiceProcess;
namespace db = tavlo::db;

namespace {

// The tables whose row counts are compared around a failed intake; a table left out of this list
// would not be watched. The names are joined straight into the SQL in counts(), so they have to be
// plain table names.
const QStringList tables = {"profiles",        "playlists",        "videos",      "video_states",
                            "playlist_videos", "profile_settings", "app_settings"};

// Makes one share as the fake service keeps it. An empty passphrase leaves the key out altogether,
// which is how a share without a passphrase is described.
QJsonObject share(const QJsonObject& manifest, const QString& passphrase = {}, bool revoked = false) {
    QJsonObject s{{"manifest", manifest}, {"revoked", revoked}};
    if (!passphrase.isEmpty()) s.insert("passphrase", passphrase);
    return s;
}

// The title goes in last, so it wins over a title in the extra fields.
QJsonObject video(const QString& title, const QJsonObject& extra = {}) {
    QJsonObject v = extra;
    v.insert("title", title);
    return v;
}

} // namespace

// Each test puts its shares into the fake service, adds a fault if it needs one, runs an intake
// and checks both the result and the tables. The service process is shared by the tests, while
// init() gives each of them a new folder, database and repository. The failure tests take counts()
// before and after, because a refused share must leave no rows behind.
class TestShareIntake : public QObject {
    Q_OBJECT

    FakeServiceProcess fake_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<db::AppDatabase> db_;
    // Works on the database through a plain pointer, so it has to go before db_ does; cleanup()
    // keeps that order.
    std::unique_ptr<ShareIntakeRepository> repo_;

    // Turns the callback of the intake into a return value, so that a test can read as a plain
    // sequence of calls.
    IntakeResult intake(const QString& input, const std::optional<QString>& passphrase = std::nullopt) {
        std::optional<IntakeResult> result;
        repo_->intake(input, passphrase, [&result](const IntakeResult& r) { result = r; });
        // The macro leaves its function with a bare return when it fails, which a function
        // returning a value cannot have, hence the lambda. After a timeout the test is already
        // marked as failed and the caller gets a default result.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000); }();
        return result.value_or(IntakeResult{});
    }
    // A failed check here ends only this helper; the failure is recorded, but the calling test
    // goes on.
    void putShares(const QJsonObject& shares) { QVERIFY(fake_.setState({{"shares", shares}})); }
    // Reads the counts in one database job and keys them by table name, so two snapshots can be
    // compared as a whole.
    QHash<QString, int> counts() {
        return db::await(db_->run([](db::SqlConnection& c) {
            QHash<QString, int> out;
            for (const QString& t : tables)
                out.insert(t, c.query("SELECT COUNT(*) FROM " + t).at(0, 0).toInt());
            return out;
        }));
    }
    db::ResultSet rows(const QString& sql, const QVariantList& params = {}) {
        return db::await(db_->run([sql, params](db::SqlConnection& c) { return c.query(sql, params); }));
    }

private slots:
    void initTestCase() { QVERIFY(fake_.start()); }
    void init() {
        // Set anew before each test, because noTokenAndOfflineFailPlainly leaves the variable
        // pointing at a port where nobody answers.
        qputenv(tavlo::config::serviceUrlVariable, fake_.baseUrl().toUtf8());
        dir_ = std::make_unique<QTemporaryDir>();
        db_ = std::make_unique<db::AppDatabase>(dir_->filePath("stelvan.sqlite"));
        db::await(db_->ensureOpen());
        repo_ = std::make_unique<ShareIntakeRepository>(db_.get());
        // Faults and recorded requests live in the shared process, so those of the previous test
        // would otherwise spoil this one's answers and request counts.
        QVERIFY(fake_.clearFaults());
        QVERIFY(fake_.clearRequests());
    }
    void cleanup() {
        // The repository goes first, as it points at the database, which is then closed before it
        // is destroyed. The folder stays until the next init() replaces it, when no connection to
        // its file is open any more.
        repo_.reset();
        db_->close();
        db_.reset();
    }

    // The info request's and the manifest's answers, each with its message.
    void statuses_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("message");
        // An intake asks for the share's information first and for the manifest second. A fault on
        // the first path ends it before the manifest; a fault on the second comes after a good
        // first answer.
        const QString info = "/api/shares/abc123";
        const QString manifest = "/api/shares/abc123/manifest";
        QTest::newRow("info 404") << info << QJsonObject{{"status", 404}, {"body", "{}"}}
                                  << "共有が見つかりません（停止された可能性）";
        QTest::newRow("info 500") << info << QJsonObject{{"status", 500}, {"body", "{}"}}
                                  << "サーバーから情報を取得できませんでした (500)";
        // Valid JSON of the wrong shape is treated like no answer at all, so the user sees the
        // same message as for a dropped connection.
        QTest::newRow("info not an object") << info << QJsonObject{{"status", 200}, {"body", "[1]"}}
                                            << "オフラインのようです。接続を確認してください";
        QTest::newRow("info dropped") << info << QJsonObject{{"drop", true}} << "オフラインのようです。接続を確認してください";
        // 401 and 403 both read as a wrong passphrase; other failing statuses show their number
        // instead.
        QTest::newRow("manifest 401") << manifest << QJsonObject{{"status", 401}, {"body", "{}"}} << "合言葉が違うようです";
        QTest::newRow("manifest 403") << manifest << QJsonObject{{"status", 403}, {"body", "{}"}} << "合言葉が違うようです";
        QTest::newRow("manifest 500") << manifest << QJsonObject{{"status", 500}, {"body", "{}"}} << "manifest 取得失敗 (500)";
        QTest::newRow("manifest not JSON") << manifest << QJsonObject{{"status", 200}, {"body", "nope"}}
                                           << "manifest の取得に失敗しました";
        // 4194305 bytes, one more than the limit of 4 MiB.
        QTest::newRow("manifest over 4 MiB")
            << manifest << QJsonObject{{"status", 200}, {"bodySize", 4 * 1024 * 1024 + 1}} << "manifest の取得に失敗しました";
        QJsonArray many;
        // An empty object is an acceptable playlist by itself, as
        // playlistsVideosAndSettingsAreWritten shows, so it is the number of them that gets this
        // manifest refused.
        for (int i = 0; i < 1001; ++i)
            many.append(QJsonObject{});
        QTest::newRow("manifest with 1001 playlists")
            << manifest
            << QJsonObject{{"status", 200}, {"body", QString::fromUtf8(QJsonDocument(QJsonObject{{"playlists", many}}).toJson())}}
            << "manifest の取得に失敗しました";
    }
    void statuses() {
        QFETCH(QString, path);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, message);
        // The share itself is open and valid, so the fault is the one thing that can make the
        // intake fail.
        putShares({{"abc123", share({})}});
        fault.insert("path", path);
        QVERIFY(fake_.addFault(fault));
        const QHash<QString, int> before = counts();
        const IntakeResult r = intake("abc123");
        QVERIFY(!r.ok);
        QCOMPARE(r.message.value_or(QString()), message);
        // Whichever request failed, no profile, playlist or setting may have been written.
        QCOMPARE(counts(), before);
    }

    void noTokenAndOfflineFailPlainly() {
        // Text that yields no token is refused before the network is touched, which the empty
        // request list confirms.
        QCOMPARE(intake("abc").message.value_or(QString()), QString("共有コード/URL の形式が正しくありません"));
        QVERIFY(fake_.requests().isEmpty());
        // The repository already exists at this point, so this also requires that the address is
        // read at the intake and not when the repository is made.
        qputenv(tavlo::config::serviceUrlVariable, "http://127.0.0.1:1");
        QCOMPARE(intake("abc123").message.value_or(QString()), QString("オフラインのようです。接続を確認してください"));
    }

    void revokedWinsOverAPassphrase() {
        // The passphrase given is the right one, so the refusal can come only from the share being
        // revoked.
        putShares({{"abc123", share({}, "pw", true)}});
        const IntakeResult r = intake("abc123", QString("pw"));
        // The user must not be asked for a passphrase that would not help.
        QVERIFY(!r.ok && !r.needsPassphrase);
        QCOMPARE(r.message.value_or(QString()), QString("この共有は停止されています"));
        // The first answer settles it, so the manifest is not asked for.
        QVERIFY(fake_.requestsTo("/api/shares/abc123/manifest").isEmpty());
    }

    void passphraseAskedWrongAndRight() {
        putShares({{"abc123", share({{"profileName", "K"}}, "pw")}});
        IntakeResult r = intake("abc123");
        // A missing passphrase is a question to the user and not an error, so there is no message
        // to show.
        QVERIFY(r.needsPassphrase && !r.ok && !r.message);
        // An empty passphrase counts as none: the question comes again, not the message about a
        // wrong one.
        r = intake("abc123", QString(""));
        QVERIFY(r.needsPassphrase);
        r = intake("abc123", QString("nope"));
        QCOMPARE(r.message.value_or(QString()), QString("合言葉が違うようです"));
        // Drops the requests of the three earlier tries, so the count below belongs to the last
        // intake alone.
        QVERIFY(fake_.clearRequests());
        // The app's own link form leads to the same token as the bare code.
        r = intake("tavlo://join/abc123", QString("pw"));
        QVERIFY(r.ok);
        const auto sent = fake_.requestsTo("/api/shares/abc123/manifest");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().value("headers").toObject().value("x-passphrase-hash").toString(),
                 QString("30c952fab122c3f9759f02a6d95c3758b246b4fee239957b2d4fee46e26170c4")); // printf %s pw | sha256sum
        // Nothing of the token or the passphrase goes further than the requests.
        QVERIFY(fake_.requestsTo("/api/shares/abc123").first().value("headers").toObject().value("authorization").isUndefined());
    }

    void noHashHeaderWithoutAPassphraseOnTheShare() {
        putShares({{"abc123", share({})}});
        // The share asks for no passphrase, so a typed one is neither an error nor sent on as a
        // hash.
        QVERIFY(intake("abc123", QString("typed anyway")).ok);
        const auto sent = fake_.requestsTo("/api/shares/abc123/manifest");
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().value("headers").toObject().value("x-passphrase-hash").isUndefined());
    }

    void emptyManifestTakesTheDefaults() {
        // One share has no fields at all, the other has fields that are blank or padded. The first
        // takes the defaults; the second shows that a field which is there is trimmed and then
        // kept.
        putShares({{"abc123", share({})}, {"blank01", share({{"profileName", "   "}, {"profileEmoji", " ⭐ "}})}});
        // The token is the part after /s/ and before the question mark, so this link means abc123,
        // the value found in app_settings below.
        const IntakeResult r = intake("https://x.test/s/abc123?ref=1");
        QVERIFY(r.ok);
        const auto p = rows("SELECT name, emoji, color FROM profiles WHERE id = ?", {*r.profileId});
        QCOMPARE(p.value(0, "name").toString(), QString("先生からのプロファイル"));
        QCOMPARE(p.value(0, "emoji").toString(), QString("🎓"));
        // Colours with a full top byte are above the signed 32-bit range (this one is 4294941738),
        // so they are read and compared as 64-bit numbers.
        QCOMPARE(p.value(0, "color").toLongLong(), qint64(0xFFFF9C2A));
        const auto lists = rows("SELECT name, color, is_uncategorized FROM playlists WHERE profile_id = ?", {*r.profileId});
        // Even an empty manifest gives the profile its uncategorized playlist.
        QCOMPARE(lists.rowCount(), 1);
        QCOMPARE(lists.value(0, "name").toString(), QString("未分類"));
        QCOMPARE(lists.value(0, "color").toLongLong(), qint64(0xFFB0B0B0));
        // The token is kept under a key that ends in the profile's id, so a profile with id 2 has
        // it under intake_token_2.
        QCOMPARE(rows("SELECT value FROM app_settings WHERE key = ?", {QString("intake_token_%1").arg(*r.profileId)})
                     .value(0, "value")
                     .toString(),
                 QString("abc123"));

        const IntakeResult blank = intake("blank01");
        QVERIFY(blank.ok);
        const auto b = rows("SELECT name, emoji FROM profiles WHERE id = ?", {*blank.profileId});
        // Three spaces are trimmed to an empty name and stored like that; the default name is for
        // a missing field only.
        QCOMPARE(b.value(0, "name").toString(), QString(""));
        QCOMPARE(b.value(0, "emoji").toString(), QString("⭐"));
    }

    void playlistsVideosAndSettingsAreWritten() {
        // Good and odd values are mixed on purpose: a repeated video, an unknown kind, a malformed
        // YouTube id, a fractional duration, an empty playlist and a setting that is not an
        // object. Each is repaired or left out without refusing the share.
        const QJsonObject manifest{
            {"profileName", "バレエ"},
            {"profileColor", 4278190335.7},
            {"playlists",
             QJsonArray{QJsonObject{{"name", " 基礎 "},
                                    {"videos", QJsonArray{video("A", {{"kind", "youtube_embed"}, {"youtubeId", "dQw4w9WgXcQ"}}),
                                                          video("A", {{"kind", "youtube_embed"}, {"youtubeId", "dQw4w9WgXcQ"}}),
                                                          video("B", {{"kind", "script"},
                                                                      {"youtubeId", "bad"},
                                                                      {"contentHash", "h1"},
                                                                      {"durationMs", 1500.9}})}}},
                        QJsonObject{}}},
            {"settings", QJsonObject{{"speed", QJsonObject{{"value", "0.8"}}}, {"skipped", 5}}}};
        putShares({{"abc123", share(manifest)}});
        const IntakeResult first = intake("abc123");
        QVERIFY(first.ok);
        // The uncategorized playlist is made for the profile itself and is not in the manifest, so
        // it is kept out of the count.
        const auto lists = rows("SELECT name, color FROM playlists WHERE profile_id = ? AND is_uncategorized = 0 ORDER BY id",
                                {*first.profileId});
        QCOMPARE(lists.rowCount(), 2);
        // Unlike the profile's name, a playlist's name keeps its outer spaces.
        QCOMPARE(lists.value(0, "name").toString(), QString(" 基礎 "));
        // The empty object becomes a playlist with the default name and colour.
        QCOMPARE(lists.value(1, "name").toString(), QString("無題"));
        QCOMPARE(lists.value(1, "color").toLongLong(), qint64(0xFF94D82D));
        // Ordered by id, which follows the order of the manifest: rows 0 and 1 are the two A
        // entries and row 2 is B.
        const auto vids = rows("SELECT v.title, v.kind, v.youtube_id, v.content_hash, v.duration_ms FROM videos v "
                               "JOIN playlist_videos pv ON pv.video_id = v.id ORDER BY v.id");
        QCOMPARE(vids.rowCount(), 3); // the same video twice is two rows
        QCOMPARE(vids.value(1, "youtube_id").toString(), QString("dQw4w9WgXcQ"));
        // The kind "script" is not one that can be stored, so the video becomes a local one.
        QCOMPARE(vids.value(2, "kind").toString(), QString("local"));
        // The id "bad" is dropped to null, while the eleven-character id above is kept.
        QVERIFY(vids.value(2, "youtube_id").isNull());
        QCOMPARE(vids.value(2, "content_hash").toString(), QString("h1"));
        // The fraction is cut off, not rounded: 1500.9 gives 1500.
        QCOMPARE(vids.value(2, "duration_ms").toLongLong(), qint64(1500));
        // Each new video gets its own state row.
        QCOMPARE(counts().value("video_states"), 3);
        const auto settings = rows("SELECT key, value, scope FROM profile_settings WHERE profile_id = ?", {*first.profileId});
        // Only "speed" is stored. The entry "skipped" holds a bare number where an object with a
        // value is expected.
        QCOMPARE(settings.rowCount(), 1);
        // The manifest names no scope, so the setting gets this one.
        QCOMPARE(settings.value(0, "scope").toString(), QString("default"));

        // The same share again is a second profile with its own token row.
        const IntakeResult second = intake("abc123");
        QVERIFY(second.ok);
        // An earlier import of the share is neither updated nor reused.
        QVERIFY(*second.profileId != *first.profileId);
        QCOMPARE(rows("SELECT COUNT(*) AS n FROM app_settings WHERE key LIKE 'intake_token_%' AND value = 'abc123'")
                     .value(0, "n")
                     .toInt(),
                 2);
    }

    void aBadSecondPlaylistLeavesEveryTableAsItWas() {
        // The first playlist is good and holds a video, and the bad entry 7 comes after it, so
        // rows written before the error was met would show in the counts. The second share fails
        // on a name that is a number.
        putShares({{"abc123", share({{"playlists", QJsonArray{QJsonObject{{"videos", QJsonArray{video("A")}}}, 7}}})},
                   {"bad002", share({{"playlists", QJsonArray{QJsonObject{{"name", 3}}}}})}});
        const QHash<QString, int> before = counts();
        for (const QString& token : {QString("abc123"), QString("bad002")}) {
            const IntakeResult r = intake(token);
            // This failure has no message and asks for no passphrase, unlike those in statuses().
            QVERIFY(!r.ok && !r.message && !r.needsPassphrase);
            // One snapshot serves both shares, since neither may change anything.
            QCOMPARE(counts(), before);
        }
    }
    // Every number is checked against its range before it is converted: an
    // entry with a number out of range is left out and counted, never stored
    // wrapped; a number JSON cannot hold refuses the manifest.
    void numbersOutOfRange_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("literal");
        QTest::addColumn<qint64>("stored"); // -1: left out; -2: the manifest is refused
        // The numbers are kept as text because some of them, such as NaN and 1e999, have no JSON
        // value to build them from. Colours end at 4294967295, so 4294967296 is left out, and -0.5
        // is left out although cutting it would give 0. Durations end at 9223372036854775807; a
        // double would round that up to 2^63, so storing it exactly means it is kept as an integer
        // all the way.
        const struct {
            const char* field;
            const char* literal;
            qint64 stored;
        } cases[] = {
            {"color", "1e300", -1},
            {"color", "-1", -1},
            {"color", "9007199254740992", -1}, // 2^53
            {"color", "4294967296", -1},
            {"color", "-0.5", -1},
            {"color", "4294967295", 4294967295LL},
            {"color", "4278190335.7", 4278190335LL},
            {"durationMs", "1e300", -1},
            {"durationMs", "-1", -1},
            {"durationMs", "9007199254740992", 9007199254740992LL},
            {"durationMs", "9223372036854775807", std::numeric_limits<qint64>::max()},
            {"durationMs", "9223372036854775808", -1},
            {"durationMs", "1.5e19", -1},
            {"durationMs", "-0", 0},
            {"durationMs", "1500.9", 1500},
            {"profileColor", "-1", -1},
            {"profileColor", "1e300", -1},
            {"profileColor", "4294967295", 4294967295LL},
            {"durationMs", "1e999", -2},
            {"color", "-1e999", -2},
            {"durationMs", "NaN", -2},
        };
        for (const auto& c : cases)
            QTest::addRow("%s %s", c.field, c.literal) << QString::fromLatin1(c.field) << QString::fromLatin1(c.literal) << c.stored;
    }
    void numbersOutOfRange() {
        QFETCH(QString, field);
        QFETCH(QString, literal);
        QFETCH(qint64, stored);
        // The manifest is put together as text so that the literal reaches the parser exactly as
        // written. The colour and duration bodies have a good neighbour, Q or W, to show that
        // leaving one entry out does not lose the next.
        const QString body =
            field == "profileColor"
                ? QString(R"({"profileColor":%1,"playlists":[{"name":"P","videos":[{"title":"V"}]}]})").arg(literal)
            : field == "color"
                ? QString(R"({"playlists":[{"name":"P","color":%1,"videos":[{"title":"V"}]},{"name":"Q"}]})").arg(literal)
                : QString(R"({"playlists":[{"name":"P","videos":[{"title":"V","durationMs":%1},{"title":"W"}]}]})").arg(literal);
        // The share has to exist for the first request to succeed; the fault then replaces its
        // empty manifest with the body above.
        putShares({{"abc123", share({})}});
        QVERIFY(fake_.addFault({{"path", "/api/shares/abc123/manifest"}, {"body", body}}));
        const QHash<QString, int> before = counts();
        const IntakeResult r = intake("abc123");
        // A number JSON cannot hold makes the whole text unreadable, so there is no entry to leave
        // out and the entire manifest is refused.
        if (stored == -2) {
            QVERIFY(!r.ok);
            QCOMPARE(r.message.value_or(QString()), QString("manifest の取得に失敗しました"));
            QCOMPARE(counts(), before);
            return;
        }
        QVERIFY(r.ok);
        // What is counted is the entry with the bad number, not what goes with it: a playlist left
        // out together with its video V still counts as one.
        QCOMPARE(r.skippedCount, stored == -1 ? 1 : 0);
        const qint64 profile = *r.profileId;
        const auto lists = rows("SELECT name, color FROM playlists WHERE profile_id = ? AND is_uncategorized = 0 ORDER BY id",
                                {profile});
        const auto titles = rows("SELECT v.title, v.duration_ms FROM videos v JOIN playlist_videos pv ON pv.video_id = v.id "
                                 "JOIN playlists p ON p.id = pv.playlist_id WHERE p.profile_id = ? ORDER BY v.id",
                                 {profile});
        if (field == "profileColor") {
            const qint64 colour = rows("SELECT color FROM profiles WHERE id = ?", {profile}).at(0, 0).toLongLong();
            // A bad profile colour falls back to the default, while the profile and what is in it
            // are still imported.
            QCOMPARE(colour, stored == -1 ? qint64(0xFFFF9C2A) : stored);
            QCOMPARE(lists.rowCount(), 1);
            QCOMPARE(titles.rowCount(), 1);
        } else if (field == "color") {
            // With the colour -1 only Q is left; with 4294967295 there are P and Q. Q comes last
            // either way, which is why the next check looks at the last row.
            QCOMPARE(lists.rowCount(), stored == -1 ? 1 : 2);
            QCOMPARE(lists.value(lists.rowCount() - 1, "name").toString(), QString("Q"));
            QCOMPARE(titles.rowCount(), stored == -1 ? 0 : 1); // the videos go with their playlist
            if (stored != -1) QCOMPARE(lists.value(0, "color").toLongLong(), stored);
        } else {
            // The same pattern for videos: W is always there, and V only if its duration was in
            // range.
            QCOMPARE(titles.rowCount(), stored == -1 ? 1 : 2);
            QCOMPARE(titles.value(titles.rowCount() - 1, "title").toString(), QString("W"));
            if (stored != -1) {
                QCOMPARE(titles.value(0, "title").toString(), QString("V"));
                // For 1500.9 this is 1500, and for -0 it is plain 0, which is in range.
                QCOMPARE(titles.value(0, "duration_ms").toLongLong(), stored);
            }
        }
        // Nothing negative or wrapped reached the tables.
        QCOMPARE(rows("SELECT COUNT(*) FROM videos WHERE duration_ms < 0").at(0, 0).toInt(), 0);
        QCOMPARE(rows("SELECT COUNT(*) FROM playlists WHERE color < 0 OR color > 4294967295").at(0, 0).toInt(), 0);
    }

    // The answer about a share is read with a cap: an endless one ends as no
    // answer without filling the memory.
    void endlessShareInformation() {
        putShares({{"abc123", share({})}});
        // The answer starts as a proper object that never closes, so the reader has to stop by its
        // size and cannot wait for the end.
        QVERIFY(fake_.addFault({{"path", "/api/shares/abc123"}, {"endless", true}, {"body", QString(R"({"revoked":false,)")}}));
        // Measured just before the intake and for this process alone; the fake service runs in its
        // own, so what it uses does not count.
        const long before = tavlo::benchfig::rssKiB();
        const IntakeResult r = intake("abc123");
        QCOMPARE(r.message.value_or(QString()), QString("オフラインのようです。接続を確認してください"));
        // The figures are in KiB, so the limit is 65536 KiB, or 64 MiB of growth.
        QVERIFY2(tavlo::benchfig::rssKiB() - before < 64 * 1024, qPrintable(QString::number(tavlo::benchfig::rssKiB() - before)));
        // Without a usable first answer the intake stops before the manifest.
        QVERIFY(fake_.requestsTo("/api/shares/abc123/manifest").isEmpty());
    }

    void aVideoTheLibraryHasIsLinkedAndTheImportAnnounced() {
        db::await(db_->run([](db::SqlConnection& c) {
            // The fixed id lets the checks below name the video; its hash is what the shared
            // entries will match.
            c.execute("INSERT INTO videos (id, title, kind, content_hash) VALUES (7, 'own', 'local', 'hash-7')");
        }));
        // Same hash as the library's video but another title, so it shows which title survives.
        const QJsonObject video{{"title", "shared"}, {"kind", "local"}, {"contentHash", "hash-7"}};
        putShares({{"abc123", share({{"profileName", "先生"},
                                     {"playlists", QJsonArray{QJsonObject{{"name", "A"}, {"videos", QJsonArray{video, video}}},
                                                              QJsonObject{{"name", "B"}, {"videos", QJsonArray{video}}}}}})}});
        // Collects each announcement, so the comparison below fails on a second one as well as on
        // a missing or wrong id.
        QList<qint64> announced;
        repo_->setOnImported([&announced](qint64 id) { announced << id; });
        const IntakeResult r = intake("abc123");
        QVERIFY(r.ok);
        QCOMPARE(announced, QList<qint64>{*r.profileId});
        const db::ResultSet videos = rows("SELECT id, title FROM videos");
        // Three entries in the manifest add no video, since the one with their hash is already
        // there, and it keeps its own title.
        QCOMPARE(videos.rowCount(), 1);
        QCOMPARE(videos.at(0, 1).toString(), QStringLiteral("own"));
        const db::ResultSet linked = rows("SELECT p.name FROM playlist_videos pv JOIN playlists p ON p.id = pv.playlist_id "
                                          "WHERE pv.video_id = 7 ORDER BY p.name");
        // Playlist A lists the video twice but is linked to it once, so there are two links for
        // three entries. Entries without a hash behave differently: in
        // playlistsVideosAndSettingsAreWritten the repeated video becomes two rows.
        QCOMPARE(linked.rowCount(), 2);
        QCOMPARE(linked.at(0, 0).toString(), QStringLiteral("A"));
        QCOMPARE(linked.at(1, 0).toString(), QStringLiteral("B"));
    }
};

QTEST_GUILESS_MAIN(TestShareIntake)
#include "tst_share_intake.moc"

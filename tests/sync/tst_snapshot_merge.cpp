// The merge of a cloud snapshot into a real database file: each record kind
// by its rules, the deletions, and the release of cloud ids the service no
// longer has. The snapshot is applied the way the sync engine applies it:
// pending deletion keys read from the table, one transaction.

#include "features/sync/snapshot_merge.h"
#include "features/sync/time_text.h"
#include "support/log_capture.h"
#include "sync_test_support.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <QtTest>

#include <limits>

using namespace tavlo;
using namespace tavlo::sync;
using tavlo::testing::json;
using tavlo::testing::LogCapture;
using tavlo::testing::SyncDb;

namespace {

// Handed to every merge as its current time, so stamps the merge itself writes to videos can be
// compared exactly.
const QString kNow = QStringLiteral("2030-01-01T00:00:00.000Z");
// Stands for "no row expected". Zero or -1 would not do as a mark: local midnight of 1 January
// 1970 is a negative number of seconds east of Greenwich, for example -32400 at UTC+9.
constexpr qint64 kNoRow = std::numeric_limits<qint64>::min();

/// Applies `snapshot`; the error's text when it was refused (and rolled back).
std::optional<QString> merge(SyncDb& d, const QJsonObject& snapshot, const QString& mediaDir = {}) {
    // The exception is caught inside the database job but outside the transaction, so the
    // transaction sees it and rolls back before it becomes text. An empty optional means the merge
    // was committed.
    return db::await(d.db().run([snapshot, mediaDir](db::SqlConnection& c) -> std::optional<QString> {
        try {
            // The pending keys are read on the same connection and in the same transaction as the
            // merge, so both see one state of the file. The MergeResult is dropped here; tests
            // that need it call SnapshotMerge themselves.
            c.transaction(
                [&](db::SqlConnection& t) { SnapshotMerge(t, db::readPendingDeletionKeys(t), kNow, mediaDir).apply(snapshot); });
            return std::nullopt;
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    }));
}
// Text that is not a JSON object ends the whole test program through json(), so this overload
// suits well-formed snapshots only.
std::optional<QString> merge(SyncDb& d, const char* snapshot) {
    return merge(d, json(snapshot));
}

/// The seeded profile 1 and its uncategorized playlist 1 get cloud ids "P1"
/// and "U1"; video 10 is "V10" in playlist 1.
void seedCloudLibrary(SyncDb& d) {
    // Relies on the ids a fresh file starts with: profile 1 and playlist 1 must exist, or these
    // updates would silently touch nothing.
    d.exec("UPDATE profiles SET cloud_profile_id = 'P1' WHERE id = 1");
    d.exec("UPDATE playlists SET cloud_playlist_id = 'U1' WHERE id = 1");
    d.exec("INSERT INTO videos (id, title, kind, cloud_video_id) VALUES (10, 'ten', 'local', 'V10')");
    // Plain SQL gives the video no state row by itself, so it is added here; tests that update
    // video 10's state need it to be there.
    d.exec("INSERT INTO video_states (video_id) VALUES (10)");
    d.exec("INSERT INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (1, 10, 0)");
}

// Practice days are keyed by the seconds of midnight in the machine's own time zone. Computing the
// expected key in that zone too lets the tests pass wherever they run.
qint64 localMidnight(int y, int m, int d) {
    return QDateTime(QDate(y, m, d), QTime(0, 0)).toSecsSinceEpoch();
}

} // namespace

// QtTest runs each private slot as a test and repeats it for every row of the slot with the same
// name and "_data". A fresh SyncDb per call keeps rows from affecting each other.
class TestSnapshotMerge : public QObject {
    Q_OBJECT
private slots:
    // --- last writer wins ------------------------------------------------
    void lastWriterWins_data() {
        // The remote record wins only with a strictly later stamp. An empty remote stamp loses
        // even when there is no local one, while any other remote stamp beats a missing or empty
        // local one.
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QVariant>("local"); // null: no local stamp
        QTest::addColumn<bool>("wins");
        const QString t = QStringLiteral("2024-05-01T10:00:00.123Z");
        QTest::newRow("equal") << t << QVariant(t) << false;
        QTest::newRow("smaller") << "2024-05-01T09:59:59.999Z" << QVariant(t) << false;
        QTest::newRow("empty remote") << "" << QVariant(t) << false;
        QTest::newRow("empty remote, no local") << "" << QVariant() << false;
        QTest::newRow("greater") << "2024-05-01T10:00:00.124Z" << QVariant(t) << true;
        QTest::newRow("null local") << t << QVariant() << true;
        QTest::newRow("empty local") << t << QVariant(QString("")) << true;
        // Plain text order would get this wrong: after the shared "123" it compares "4" with "Z",
        // and "4" sorts first, which would make the later stamp the smaller. The two have to be
        // compared as instants, 123456 against 123000 microseconds.
        QTest::newRow("microseconds beat the same millisecond") << "2024-05-01T10:00:00.123456Z" << QVariant(t) << true;
        // The same pair the other way round: a local stamp with microseconds is later than a
        // remote one cut to the millisecond.
        QTest::newRow("the same millisecond loses to microseconds") << t << QVariant("2024-05-01T10:00:00.123456Z") << false;
        QTest::newRow("a later millisecond beats microseconds")
            << "2024-05-01T10:00:00.124Z" << QVariant("2024-05-01T10:00:00.123999Z") << true;
        // Text that is not a stamp of the known form falls back to plain string order.
        QTest::newRow("other forms as text, greater") << "b" << QVariant("a") << true;
        // A blank sorts before "T", so at the eleventh character the remote text is the smaller
        // and loses.
        QTest::newRow("other forms as text, smaller") << "2024-05-01 10:00" << QVariant(t) << false;
    }
    void lastWriterWins() {
        QFETCH(QString, remote);
        QFETCH(QVariant, local);
        QFETCH(bool, wins);
        // A null QVariant becomes an absent stamp, whereas the empty string row is passed on as a
        // present but empty one, so both cases reach the rule separately.
        QCOMPARE(remoteStampWins(remote, local.isNull() ? std::nullopt : std::optional<QString>(local.toString())), wins);
    }

    void timeTextForm() {
        const QDateTime t(QDate(2024, 1, 2), QTime(3, 4, 5, 6), QTimeZone::utc());
        // Month, day and hour are padded to two digits and the milliseconds to three, so that 6 ms
        // reads as ".006".
        QCOMPARE(timeText(t), QStringLiteral("2024-01-02T03:04:05.006Z"));
        QVERIFY(timeTextInstant(nowTimeText()).has_value());
        // The text has the right shape but month 13 does not exist, so the fields are checked as
        // well as the form.
        QVERIFY(!timeTextInstant("2024-13-02T03:04:05.006Z"));
        // Instants count microseconds since 1970: one second and one microsecond make 1,000,001.
        QCOMPARE(*timeTextInstant("1970-01-01T00:00:01.000001Z"), 1'000'001);
    }

    // The stamp rule as the merge applies it, on a profile row.
    void profileStampsDecide() {
        SyncDb d;
        d.exec("UPDATE profiles SET cloud_profile_id = 'P1', updated_at_iso = '2024-01-01T00:00:00.500Z' WHERE id = 1");
        // An equal stamp leaves the row alone, so receiving one's own record back does not rewrite
        // it.
        QCOMPARE(merge(d, R"({"profiles":[{"id":"P1","name":"same","updatedAt":"2024-01-01T00:00:00.500Z"}]})"), std::nullopt);
        QCOMPARE(d.value("SELECT name FROM profiles WHERE id = 1").toString(), QStringLiteral("みんな"));
        // Later by a single microsecond, which is enough to win.
        QCOMPARE(merge(d, R"({"profiles":[{"id":"P1","name":"micro","updatedAt":"2024-01-01T00:00:00.500001Z"}]})"),
                 std::nullopt);
        // The record carries only a name and a stamp. The fields it lacks are written as defaults:
        // colour 0xFF6C63FF, the note emoji and order 0.
        QCOMPARE(d.rows("SELECT name, color, emoji, sort_order, updated_at_iso FROM profiles WHERE id = 1"),
                 QStringList{QStringLiteral("micro|%1|🎵|0|2024-01-01T00:00:00.500001Z").arg(0xFF6C63FFLL)});
    }

    // --- profiles and playlists -------------------------------------------
    void profileTakenOverByName() {
        SyncDb d;
        // The local row already has a cloud id, but one that the snapshot does not mention, so the
        // row can still be matched by its name.
        d.exec("UPDATE profiles SET cloud_profile_id = 'OLD' WHERE id = 1");
        QCOMPARE(
            merge(
                d,
                R"({"profiles":[{"id":"P9","name":"みんな","emoji":"🐱","color":1,"sortOrder":3,"updatedAt":"2024-01-01T00:00:00.000Z"}]})"),
            std::nullopt);
        // The row keeps its local id 1 and takes the new cloud id; no second profile appears.
        QCOMPARE(d.rows("SELECT id, cloud_profile_id, emoji, color, sort_order FROM profiles"), QStringList{"1|P9|🐱|1|3"});
        // A profile of a new name is inserted, with the record's stamp and no playlist.
        QCOMPARE(merge(d, R"({"profiles":[{"id":"P2","name":"Ken"}]})"), std::nullopt);
        // The record has no updatedAt, and the column then holds an empty text and not null: the
        // expected line ends in "|" with nothing after it, where null would show as "∅".
        QCOMPARE(d.rows("SELECT name, emoji, color, cloud_profile_id, updated_at_iso FROM profiles WHERE id != 1"),
                 QStringList{QStringLiteral("Ken|🎵|%1|P2|").arg(0xFF6C63FFLL)});
        QCOMPARE(d.count("SELECT COUNT(*) FROM playlists"), 1);
    }

    // A cloud id held by two local rows leaves no clear target, so the merge refuses the snapshot
    // instead of picking one, even though the record's stamp is far ahead.
    void twoLocalRowsWithOneCloudIdFail() {
        SyncDb d;
        d.exec("UPDATE profiles SET cloud_profile_id = 'P1'");
        d.exec("INSERT INTO profiles (name, color, cloud_profile_id) VALUES ('b', 1, 'P1')");
        const auto error = merge(d, R"({"profiles":[{"id":"P1","name":"x","updatedAt":"2099-01-01T00:00:00.000Z"}]})");
        // QVERIFY returns from the test when it fails, so the optional is dereferenced below only
        // when it holds a text.
        QVERIFY(error);
        QVERIFY2(error->contains("P1"), qPrintable(*error));
    }

    void uncategorizedTakeover() {
        SyncDb d;
        // Playlist records name their profile by its cloud id, so the profile needs one before any
        // of them can be placed.
        d.exec("UPDATE profiles SET cloud_profile_id = 'P1'");
        // A remote playlist that is not uncategorized never takes over the
        // uncategorized one of the same name...
        QCOMPARE(merge(d, R"({"playlists":[{"id":"L1","profileId":"P1","name":"未分類"}]})"), std::nullopt);
        // The record became a new row 2, and the uncategorized playlist is still without a cloud
        // id and free for the next step.
        QCOMPARE(d.rows("SELECT id, cloud_playlist_id, is_uncategorized FROM playlists ORDER BY id"),
                 (QStringList{"1|∅|1", "2|L1|0"}));
        // ...while a remote uncategorized one takes it over whatever its name.
        QCOMPARE(merge(d, R"({"playlists":[{"id":"U9","profileId":"P1","name":"Misc","isUncategorized":true,"color":7,
                                             "updatedAt":"2024-01-01T00:00:00.000Z"}]})"),
                 std::nullopt);
        // Row 1 takes the name and colour 7 of the record. Row 2 shows the default colour
        // 0xFFB0B0B0, because the record that created it had none.
        QCOMPARE(d.rows("SELECT id, cloud_playlist_id, name, color, is_uncategorized FROM playlists ORDER BY id"),
                 (QStringList{"1|U9|Misc|7|1", "2|L1|未分類|" + QString::number(0xFFB0B0B0LL) + "|0"}));
        // A same-named local playlist that is not uncategorized is taken over.
        d.exec("INSERT INTO playlists (id, profile_id, name, color) VALUES (5, 1, 'Jazz', 0)");
        QCOMPARE(merge(d, R"({"playlists":[{"id":"J","profileId":"P1","name":"Jazz"}]})"), std::nullopt);
        // Row 5 itself got the cloud id, so it was matched by name within the profile and not
        // duplicated.
        QCOMPARE(d.value("SELECT cloud_playlist_id FROM playlists WHERE id = 5").toString(), QStringLiteral("J"));
    }

    void playlistOfUnknownProfileSkipped() {
        SyncDb d;
        // One record names a profile that no local row has, the other names none at all. Both are
        // passed over without failing the merge.
        QCOMPARE(merge(d, R"({"playlists":[{"id":"L1","profileId":"NOPE","name":"x"},{"id":"L2","name":"y"}]})"), std::nullopt);
        QCOMPARE(d.count("SELECT COUNT(*) FROM playlists"), 1);
    }

    void newerPlaylistMovesToAnotherProfile() {
        SyncDb d;
        d.exec("UPDATE profiles SET cloud_profile_id = 'P1'");
        d.exec("INSERT INTO profiles (id, name, color, cloud_profile_id) VALUES (2, 'Ken', 1, 'P2')");
        // The integer updated_at is set to 111, a value that would stand out if the merge wrote to
        // that column as well as to updated_at_iso.
        d.exec("INSERT INTO playlists (id, profile_id, name, color, cloud_playlist_id, updated_at_iso, updated_at) "
               "VALUES (5, 1, 'Jazz', 0, 'L5', '2024-01-01T00:00:00.000Z', 111)");
        // An older record changes nothing...
        QCOMPARE(merge(d, R"({"playlists":[{"id":"L5","profileId":"P2","name":"old","updatedAt":"2023-01-01T00:00:00.000Z"}]})"),
                 std::nullopt);
        // The whole record is ignored, its profile as well as its name; an old record does not
        // move a playlist.
        QCOMPARE(d.rows("SELECT profile_id, name FROM playlists WHERE id = 5"), QStringList{"1|Jazz"});
        // ...a newer one moves it, its integer updated_at untouched.
        QCOMPARE(merge(d, R"({"playlists":[{"id":"L5","profileId":"P2","name":"Jazz 2","loopChecked":true,"sortOrder":4,
                                             "updatedAt":"2024-02-01T00:00:00.000Z"}]})"),
                 std::nullopt);
        QCOMPARE(
            d.rows("SELECT profile_id, name, loop_checked, sort_order, updated_at, updated_at_iso FROM playlists WHERE id = 5"),
            QStringList{"2|Jazz 2|1|4|111|2024-02-01T00:00:00.000Z"});
    }

    void membershipReorderedWhateverItsStamps() {
        SyncDb d;
        seedCloudLibrary(d);
        // The playlist's stamp is far in the future and the record's is in the past. The order is
        // taken over all the same, so stamps play no part for memberships.
        d.exec("UPDATE playlists SET updated_at_iso = '2099-01-01T00:00:00.000Z'");
        QCOMPARE(
            merge(d,
                  R"({"playlistVideos":[{"playlistId":"U1","videoId":"V10","sortOrder":7,"updatedAt":"1999-01-01T00:00:00.000Z"},
                                                 {"playlistId":"U1","videoId":"NOPE","sortOrder":1},
                                                 {"playlistId":"NOPE","videoId":"V10","sortOrder":1}]})"),
            std::nullopt);
        // The other two records each have one end without a local row, so they are dropped and
        // only the known pair remains.
        QCOMPARE(d.rows("SELECT playlist_id, video_id, sort_order FROM playlist_videos"), QStringList{"1|10|7"});
        // A membership queued for deletion here is not brought back.
        d.exec("DELETE FROM playlist_videos");
        // No merge code took part in this deletion: the plain SQL DELETE alone put the pair in the
        // queue, keyed as playlist id, colon, video id.
        QCOMPARE(d.count("SELECT COUNT(*) FROM pending_sync_deletions WHERE entity_type = 'membership' AND cloud_id = 'U1:V10'"),
                 1);
        // merge() reads that queue first, so this record finds its key there and is left out.
        QCOMPARE(merge(d, R"({"playlistVideos":[{"playlistId":"U1","videoId":"V10","sortOrder":2}]})"), std::nullopt);
        QCOMPARE(d.count("SELECT COUNT(*) FROM playlist_videos"), 0);
    }

    // --- video states -------------------------------------------------------
    void videoStateNormalised_data() {
        // Rotation is cut to a whole number and wrapped into 0 to 3. The two marks are kept unless
        // both are present and the start is not before the end.
        QTest::addColumn<bool>("existing"); // a state row is there (with rotation 2)
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("expected"); // rotation|ab_start_ms|ab_end_ms
        // 5 wraps to 1. The existing row had marks 1 and 2, so this line also shows that marks
        // missing from a record are cleared.
        QTest::newRow("rotation 5 is 1") << true << R"("rotation":5)"
                                         << "1|∅|∅";
        // Wrapping must handle negative numbers: in C++ -1 % 4 is -1, not the 3 expected here.
        QTest::newRow("rotation -1 is 3") << true << R"("rotation":-1)"
                                          << "3|∅|∅";
        QTest::newRow("rotation 2.9 is 2") << false << R"("rotation":2.9)"
                                           << "2|∅|∅";
        // A missing rotation and a null one differ on update: the first keeps the stored 2, the
        // second sets 0.
        QTest::newRow("no rotation on update keeps it") << true << R"("mirrored":true)"
                                                        << "2|∅|∅";
        QTest::newRow("null rotation on update is 0") << true << R"("rotation":null)"
                                                      << "0|∅|∅";
        QTest::newRow("no rotation on insert is 0") << false << R"("mirrored":true)"
                                                    << "0|∅|∅";
        // A range of length zero counts as no range, so both marks go and not just one.
        QTest::newRow("equal marks cleared") << true << R"("abStartMs":5000,"abEndMs":5000)"
                                             << "2|∅|∅";
        QTest::newRow("start after end cleared") << false << R"("abStartMs":6000,"abEndMs":5000)"
                                                 << "0|∅|∅";
        // Fractions are cut off, not rounded: 1000.7 becomes 1000.
        QTest::newRow("a range kept") << true << R"("abStartMs":1000.7,"abEndMs":5000)"
                                      << "2|1000|5000";
        QTest::newRow("one mark alone kept") << true << R"("abStartMs":1000)"
                                             << "2|1000|∅";
    }
    void videoStateNormalised() {
        QFETCH(bool, existing);
        QFETCH(QString, fields);
        QFETCH(QString, expected);
        SyncDb d;
        d.exec("INSERT INTO videos (id, title, kind, cloud_video_id) VALUES (10, 'ten', 'local', 'V10')");
        // The row has to exist with values unlike the defaults, so that keeping a field and
        // resetting it give different results.
        if (existing) d.exec("INSERT INTO video_states (video_id, rotation, ab_start_ms, ab_end_ms) VALUES (10, 2, 1, 2)");
        // The fixed part ends in a comma, so each row's fields must hold at least one member or
        // the text would not be valid JSON.
        const QByteArray snapshot =
            (R"({"videoStates":[{"videoId":"V10","updatedAt":"2024-01-01T00:00:00.000Z",)" + fields + "}]}").toUtf8();
        QCOMPARE(merge(d, snapshot.constData()), std::nullopt);
        QCOMPARE(d.rows("SELECT rotation, ab_start_ms, ab_end_ms FROM video_states WHERE video_id = 10"), QStringList{expected});
    }

    void videoStateFieldsAndStamps() {
        SyncDb d;
        d.exec("INSERT INTO videos (id, title, kind, cloud_video_id) VALUES (10, 'ten', 'local', 'V10')");
        // Speed, position and default speed differ from what a fresh row would hold, so any field
        // overwritten by mistake shows up below.
        d.exec("INSERT INTO video_states (video_id, last_speed, last_position_ms, default_speed, updated_at_iso) "
               "VALUES (10, 1.5, 4200, 0.75, '2024-01-01T00:00:00.000Z')");
        // The stamp is left open as %1, so the same record can be sent twice with nothing but its
        // stamp changed.
        const char* record = R"({"videoStates":[{"videoId":"V10","mirrored":true,"metronomeEnabled":true,"metronomeBpm":90,
                                 "metronomeOffsetMs":15,"updatedAt":"%1"}]})";
        // Equal stamp: nothing.
        QCOMPARE(merge(d, QString::fromLatin1(record).arg("2024-01-01T00:00:00.000Z").toUtf8().constData()), std::nullopt);
        // 120 is the table's own default for the tempo, as the insert above named none; the
        // record's 90 did not get in.
        QCOMPARE(d.rows("SELECT mirrored, metronome_bpm, default_speed FROM video_states"), QStringList{"0|120|0.75"});
        // Newer: every field, a missing default speed clears it; the player's
        // own last speed and position stay.
        QCOMPARE(merge(d, QString::fromLatin1(record).arg("2024-01-02T00:00:00.000Z").toUtf8().constData()), std::nullopt);
        // last_speed 1.5 and last_position_ms 4200 survive because the merge does not write them;
        // default_speed turns null because the record left it out.
        QCOMPARE(d.rows("SELECT mirrored, metronome_enabled, metronome_bpm, metronome_offset_ms, default_speed, last_speed, "
                        "last_position_ms, updated_at_iso FROM video_states"),
                 QStringList{"1|1|90|15|∅|1.5|4200|2024-01-02T00:00:00.000Z"});
        // An unknown video: nothing.
        QCOMPARE(merge(d, R"({"videoStates":[{"videoId":"NOPE","mirrored":true}]})"), std::nullopt);
        // A state needs a local video to hang on, so the unknown one adds no row.
        QCOMPARE(d.count("SELECT COUNT(*) FROM video_states"), 1);
    }

    // --- notes and settings -------------------------------------------------
    void notes() {
        SyncDb d;
        seedCloudLibrary(d);
        // A second known video, so that the later record naming V11 could really move the note if
        // the merge allowed it.
        d.exec("INSERT INTO videos (id, title, kind, cloud_video_id) VALUES (11, 'eleven', 'local', 'V11')");
        QCOMPARE(
            merge(
                d,
                R"({"videoNotes":[{"id":"N1","videoId":"V10","positionMs":1500,"body":"turn","updatedAt":"2024-01-01T00:00:00.000Z"},
                                             {"id":"N2","videoId":"NOPE","body":"lost"},{"id":"","videoId":"V10","body":"no id"}]})"),
            std::nullopt);
        // N2 has no local video and the third record has an empty id, so only N1 is stored.
        QCOMPARE(d.rows("SELECT video_id, position_ms, body, cloud_note_id, updated_at_iso FROM video_notes"),
                 QStringList{"10|1500|turn|N1|2024-01-01T00:00:00.000Z"});
        // A newer record changes position and body but never the video.
        QCOMPARE(
            merge(
                d,
                R"({"videoNotes":[{"id":"N1","videoId":"V11","positionMs":2500,"body":"jump","updatedAt":"2024-01-03T00:00:00.000Z"}]})"),
            std::nullopt);
        // Position and text follow the newer record while video_id is still 10.
        QCOMPARE(d.rows("SELECT video_id, position_ms, body FROM video_notes"), QStringList{"10|2500|jump"});
        // A note deleted here and not yet sent stays deleted.
        d.exec("DELETE FROM video_notes");
        // The record's stamp is newer than the one the note last had. The queued deletion still
        // wins, because pending keys are checked apart from stamps.
        QCOMPARE(
            merge(d, R"({"videoNotes":[{"id":"N1","videoId":"V10","body":"again","updatedAt":"2025-01-01T00:00:00.000Z"}]})"),
            std::nullopt);
        QCOMPARE(d.count("SELECT COUNT(*) FROM video_notes"), 0);
    }

    void deviceLocalSettingsNeverApplied() {
        SyncDb d;
        d.exec("UPDATE profiles SET cloud_profile_id = 'P1'");
        // Ties the list's size to the names spelled out in the query below. Whoever adds a key has
        // to extend both, or the new key goes unchecked.
        QCOMPARE(kDeviceLocalSettingKeys.size(), 7);
        QJsonArray records;
        for (const QString& key : kDeviceLocalSettingKeys) {
            d.exec("INSERT INTO profile_settings (profile_id, key, value) VALUES (1, ?, 'local')", {key});
            // With a stamp in 2099 these records would win under the normal rule, so only the
            // exclusion by key can keep the local values.
            records.append(
                QJsonObject{{"profileId", "P1"}, {"key", key}, {"value", "cloud"}, {"updatedAt", "2099-01-01T00:00:00.000Z"}});
        }
        records.append(
            QJsonObject{{"profileId", "P1"}, {"key", "daily_goal"}, {"value", "900"}, {"updatedAt", "2024-01-01T00:00:00.000Z"}});
        // A key without a local row is inserted, although the record has no stamp.
        records.append(QJsonObject{{"profileId", "P1"}, {"key", "new_local_only"}, {"value", "x"}});
        // This record and the next are dropped: one has an empty key, the other a profile that is
        // not known here.
        records.append(QJsonObject{{"profileId", "P1"}, {"key", ""}, {"value", "no key"}});
        records.append(QJsonObject{{"profileId", "NOPE"}, {"key", "daily_goal"}, {"value", "1"}});
        QCOMPARE(merge(d, QJsonObject{{"profileSettings", records}}), std::nullopt);
        // Counts overwritten rows as well as extra ones, so neither an update nor an insert for
        // these keys can slip by.
        QCOMPARE(
            d.count("SELECT COUNT(*) FROM profile_settings WHERE value != 'local' AND key IN ('is_adult_mode', 'kiosk_mode', "
                    "'edit_locked', 'voice_enabled', 'voice_locale', 'pip_layout_mode', 'pip_playback_mirror_enabled')"),
            0);
        // New rows get the scope "free", and the missing stamp is stored as empty text.
        QCOMPARE(d.rows("SELECT key, value, scope, updated_at_iso FROM profile_settings WHERE value != 'local' ORDER BY key"),
                 (QStringList{"daily_goal|900|free|2024-01-01T00:00:00.000Z", "new_local_only|x|free|"}));
        // An existing row follows the stamp; its scope stays.
        d.exec("UPDATE profile_settings SET scope = 'locked' WHERE key = 'daily_goal'");
        // The 2023 stamp is older than the stored one of January 2024, so 60 is not taken.
        QCOMPARE(
            merge(
                d,
                R"({"profileSettings":[{"profileId":"P1","key":"daily_goal","value":"60","updatedAt":"2023-01-01T00:00:00.000Z"}]})"),
            std::nullopt);
        QCOMPARE(
            merge(
                d,
                R"({"profileSettings":[{"profileId":"P1","key":"daily_goal","value":"1200","updatedAt":"2024-06-01T00:00:00.000Z"}]})"),
            std::nullopt);
        // "locked" was set locally and survives the newer record, which only brings a value and a
        // stamp.
        QCOMPARE(d.rows("SELECT value, scope FROM profile_settings WHERE key = 'daily_goal'"), QStringList{"1200|locked"});
    }

    // --- practice days ------------------------------------------------------
    void practiceDays_data() {
        // A date is three whole numbers joined by "-". Month and day may lie outside the calendar
        // and then carry over, and the range check applies to the resulting day, not to the
        // written one.
        QTest::addColumn<QString>("date");
        QTest::addColumn<qint64>("day"); // local midnight the row lands on, or kNoRow
        QTest::newRow("no leading zeros") << "2024-3-5" << localMidnight(2024, 3, 5);
        QTest::newRow("leading zeros") << "2024-03-05" << localMidnight(2024, 3, 5);
        // 2024 is a leap year, so February has 29 days and the 30th becomes 1 March.
        QTest::newRow("30 February rolls to March") << "2024-2-30" << localMidnight(2024, 3, 1);
        QTest::newRow("month 13 is next January") << "2023-13-1" << localMidnight(2024, 1, 1);
        // Day 0 steps back one day from 1 March, to 29 February in a leap year.
        QTest::newRow("day 0 is the month before's last") << "2024-3-0" << localMidnight(2024, 2, 29);
        // Carrying over gives 1 January 10000, a year past the accepted range.
        QTest::newRow("rolls past 9999") << "9999-12-32" << kNoRow;
        QTest::newRow("before 1970") << "1969-12-31" << kNoRow;
        // The written year is 1969 but the day carried to is 1 January 1970, which is accepted. A
        // check on the year as written would wrongly refuse it.
        QTest::newRow("rolls into 1970") << "1969-12-32" << localMidnight(1970, 1, 1);
        // The month does not fit in 32 bits, so the arithmetic must not be done on a wrapped
        // value.
        QTest::newRow("huge month") << "2024-99999999999-1" << kNoRow;
        // A wrong number of parts drops the record quietly, unlike a part that is no number, which
        // fails the whole merge.
        QTest::newRow("two parts") << "2024-3" << kNoRow;
        QTest::newRow("four parts") << "2024-3-5-1" << kNoRow;
        QTest::newRow("empty") << "" << kNoRow;
    }
    void practiceDays() {
        QFETCH(QString, date);
        QFETCH(qint64, day);
        SyncDb d;
        // Success is expected for every row: a date that cannot be placed costs only its own
        // record.
        QCOMPARE(merge(d, QJsonObject{{"practiceDays", QJsonArray{QJsonObject{{"date", date}, {"totalSeconds", 600}}}}}),
                 std::nullopt);
        // The record has no goalReached, and the new row is stored with 0.
        QCOMPARE(d.rows("SELECT date, total_seconds, goal_reached FROM practice_days"),
                 day != kNoRow ? QStringList{QStringLiteral("%1|600|0").arg(day)} : QStringList{});
    }

    void practiceDayTotals() {
        SyncDb d;
        // Rows the practice timer wrote, under each day's local midnight.
        d.exec("INSERT INTO practice_days (date, total_seconds, goal_reached) VALUES (?, 900, 1), (?, 100, 0)",
               {localMidnight(2024, 3, 5), localMidnight(2024, 3, 6)});
        // One record is below the local total and one above it, and each says the opposite of the
        // local goal mark.
        QCOMPARE(merge(d, R"({"practiceDays":[{"date":"2024-3-5","totalSeconds":300,"goalReached":false},
                                               {"date":"2024-3-6","totalSeconds":1200,"goalReached":true}]})"),
                 std::nullopt);
        // The larger total is kept: 900 over 300 and 1200 over 100. An existing row's goal mark is
        // left alone, so the second day stays 0 although the record says true.
        QCOMPARE(d.rows("SELECT total_seconds, goal_reached FROM practice_days ORDER BY date"), (QStringList{"900|1", "1200|0"}));
    }

    void practiceDayWithNonIntegerPartFails() {
        SyncDb d;
        // The snapshot also carries a valid new profile, which makes a partial commit visible.
        const auto error =
            merge(d, R"({"profiles":[{"id":"P5","name":"new"}],"practiceDays":[{"date":"2024-x-1","totalSeconds":5}]})");
        QVERIFY(error);
        // The message has to quote the faulty date, since it is all the caller gets.
        QVERIFY2(error->contains("2024-x-1"), qPrintable(*error));
        // rolled back with the rest of the snapshot
        QCOMPARE(d.count("SELECT COUNT(*) FROM profiles"), 1);
    }

    // --- deletions of profiles, playlists, notes, memberships -------------------
    void deletions() {
        SyncDb d;
        seedCloudLibrary(d);
        d.exec("INSERT INTO playlists (id, profile_id, name, color, cloud_playlist_id) VALUES (2, 1, 'Jazz', 0, 'L2')");
        d.exec("INSERT INTO playlist_videos (playlist_id, video_id) VALUES (2, 10)");
        d.exec("INSERT INTO video_notes (id, video_id, body, cloud_note_id) VALUES (1, 10, 'a', 'N1'), (2, 10, 'b', 'N2')");
        // The uncategorized playlist is never deleted from the cloud.
        QCOMPARE(merge(d, R"({"deletions":{"playlists":["U1", "", 5]}})"), std::nullopt);
        QCOMPARE(d.count("SELECT COUNT(*) FROM playlists WHERE id = 1"), 1);
        QCOMPARE(d.count("SELECT COUNT(*) FROM playlist_videos WHERE playlist_id = 1"), 1);
        // A pair without its videoId and a bare number stand beside the valid pair. They are
        // skipped, so only U1 with V10 is removed.
        QCOMPARE(
            merge(
                d,
                R"({"deletions":{"videoNotes":["N2"],"playlistVideos":[{"playlistId":"U1","videoId":"V10"},{"playlistId":"U1"},7]}})"),
            std::nullopt);
        QCOMPARE(d.rows("SELECT cloud_note_id FROM video_notes"), QStringList{"N1"});
        QCOMPARE(d.rows("SELECT playlist_id FROM playlist_videos"), QStringList{"2"});
        // Rows removed at the cloud's request enter the deletion queue just like rows deleted
        // locally.
        QCOMPARE(d.rows("SELECT entity_type, cloud_id FROM pending_sync_deletions ORDER BY entity_type"),
                 (QStringList{"membership|U1:V10", "note|N2"}));
        // A profile goes with all its playlists (its uncategorized one too) and
        // their memberships; its settings and the videos stay.
        d.exec("INSERT INTO profile_settings (profile_id, key, value) VALUES (1, 'k', 'v')");
        // Deleting the whole profile lifts the protection of its uncategorized playlist, which a
        // playlist deletion could not remove above.
        QCOMPARE(merge(d, R"({"deletions":{"profiles":["P1"]}})"), std::nullopt);
        QCOMPARE(d.count("SELECT COUNT(*) FROM profiles"), 0);
        QCOMPARE(d.count("SELECT COUNT(*) FROM playlists"), 0);
        QCOMPARE(d.count("SELECT COUNT(*) FROM playlist_videos"), 0);
        QCOMPARE(d.count("SELECT COUNT(*) FROM profile_settings"), 1);
        QCOMPARE(d.count("SELECT COUNT(*) FROM videos"), 1);
        // Two entries date from the step before. The profile's deletion adds itself, both of its
        // playlists and the remaining membership L2:V10.
        QCOMPARE(d.rows("SELECT entity_type, cloud_id FROM pending_sync_deletions ORDER BY entity_type, cloud_id"),
                 (QStringList{"membership|L2:V10", "membership|U1:V10", "note|N2", "playlist|L2", "playlist|U1", "profile|P1"}));
    }

    void playlistDeletion() {
        SyncDb d;
        seedCloudLibrary(d);
        d.exec("INSERT INTO playlists (id, profile_id, name, color, cloud_playlist_id) VALUES (2, 1, 'Jazz', 0, 'L2')");
        d.exec("INSERT INTO playlist_videos (playlist_id, video_id) VALUES (2, 10)");
        QCOMPARE(merge(d, R"({"deletions":{"playlists":["L2"]}})"), std::nullopt);
        QCOMPARE(d.count("SELECT COUNT(*) FROM playlists WHERE id = 2"), 0);
        // The membership went with its playlist, while the same video's place in playlist 1 is
        // untouched.
        QCOMPARE(d.rows("SELECT playlist_id FROM playlist_videos"), QStringList{"1"});
    }

    // --- videos ---------------------------------------------------------------
    void videoMatching_data() {
        // A record is matched to a local video by YouTube id, then by content hash, then by cloud
        // id, and the first that fits decides. Most rows name conflicting keys, so a change in
        // that order gives another id.
        QTest::addColumn<QString>("record");
        QTest::addColumn<qint64>("matched"); // the local id that takes the record's cloud id
        // video 1: YouTube "abcdefghijk", hash "h2", cloud "OLD1"; video 2: hash "h2"; video 3: cloud "C3"
        QTest::newRow("youtube id first") << R"({"id":"R","youtubeId":"abcdefghijk","contentHash":"h3","kind":"youtube_embed"})"
                                          << qint64(1);
        // No local video has this YouTube id, so the search goes on to hash "h3", which belongs to
        // video 3.
        QTest::newRow("then the hash") << R"({"id":"R","youtubeId":"zzzzzzzzzzz","contentHash":"h3"})" << qint64(3);
        // Videos 1 and 2 share "h2" and the lower id is taken. Video 3 holds the cloud id C3 but
        // is not reached, as the hash comes first.
        QTest::newRow("the first of a hash") << R"({"id":"C3","contentHash":"h2"})" << qint64(1);
        QTest::newRow("then the cloud id") << R"({"id":"C3","contentHash":"none"})" << qint64(3);
        // The text has twelve characters, one more than video 1's id. It is ignored as a whole and
        // not shortened, so the cloud id decides.
        QTest::newRow("a youtube id of another form is none") << R"({"id":"C3","youtubeId":"abcdefghijk!"})" << qint64(3);
    }
    void videoMatching() {
        QFETCH(QString, record);
        QFETCH(qint64, matched);
        SyncDb d;
        d.exec("INSERT INTO videos (id, title, kind, youtube_id, content_hash, cloud_video_id) VALUES "
               "(1, 'a', 'youtube_embed', 'abcdefghijk', 'h2', 'OLD1'), (2, 'b', 'local', NULL, 'h2', NULL), "
               "(3, 'c', 'local', NULL, 'h3', 'C3')");
        const QJsonObject r = QJsonDocument::fromJson(record.toUtf8()).object();
        QCOMPARE(merge(d, QJsonObject{{"videos", QJsonArray{r}}}), std::nullopt);
        const QString cloud = r.value("id").toString();
        QCOMPARE(d.value("SELECT cloud_video_id FROM videos WHERE id = ?", {matched}).toString(), cloud);
        // The stamp is the merge's own time and not a value from the record, which has none.
        QCOMPARE(d.value("SELECT updated_at_iso FROM videos WHERE id = ?", {matched}).toString(), kNow);
        // Still three rows: the record was joined to a local video and not inserted beside it.
        QCOMPARE(d.count("SELECT COUNT(*) FROM videos"), 3);
    }

    void newVideoFromTheCloud() {
        SyncDb d;
        QCOMPARE(merge(d, R"({"videos":[
            {"id":"V1","title":"Lesson","durationMs":61000.9,"contentHash":"h","isFavorite":true,
             "favoriteUpdatedAt":"2024-01-01T00:00:00.000Z","titleUpdatedAt":"2024-01-01T00:00:00.000Z"},
            {"id":"V2","kind":"youtube_embed","youtubeId":"abcdefghijk","status":"encoding"},
            {"id":"V3","kind":"other","youtubeId":"bad","status":"meta_only"},
            {"id":"","title":"no id"}]})"),
                 std::nullopt);
        // On insert the favourite and both stamps are left at their defaults although V1 sends
        // them. A missing title becomes "無題", an unknown kind becomes local, a malformed YouTube
        // id becomes null and 61000.9 is cut to 61000. The record without an id adds no row.
        QCOMPARE(
            d.rows("SELECT cloud_video_id, title, kind, youtube_id, duration_ms, content_hash, is_favorite, favorite_updated_at, "
                   "title_updated_at, sync_state, file_path, updated_at_iso FROM videos ORDER BY id"),
            (QStringList{"V1|Lesson|local|∅|61000|h|0|∅|∅|synced|∅|" + kNow,
                         "V2|無題|youtube_embed|abcdefghijk|∅|∅|0|∅|∅|syncing|∅|" + kNow,
                         "V3|無題|local|∅|∅|∅|0|∅|∅|meta_only|∅|" + kNow}));
        // Every inserted video gets its state row at once, with rotation 0 and speed 1.
        QCOMPARE(
            d.rows("SELECT v.cloud_video_id, s.rotation, s.last_speed FROM video_states s JOIN videos v ON v.id = s.video_id "
                   "ORDER BY v.id"),
            (QStringList{"V1|0|1", "V2|0|1", "V3|0|1"}));
        // The next snapshot sets the favourite and its stamp by the rules for existing videos.
        QCOMPARE(
            merge(
                d,
                R"({"videos":[{"id":"V1","title":"Lesson","isFavorite":true,"favoriteUpdatedAt":"2024-01-01T00:00:00.000Z"}]})"),
            std::nullopt);
        // V1 now exists without a favourite stamp, so the record's stamp wins and both values are
        // stored.
        QCOMPARE(d.rows("SELECT is_favorite, favorite_updated_at FROM videos WHERE cloud_video_id = 'V1'"),
                 QStringList{"1|2024-01-01T00:00:00.000Z"});
    }

    void videoFieldsOfAnExistingVideo() {
        SyncDb d;
        d.exec("INSERT INTO videos (id, title, kind, duration_ms, is_favorite, cloud_video_id, title_updated_at, "
               "favorite_updated_at) "
               "VALUES (1, 'Mine', 'local', 5000, 1, 'V1', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'), "
               "(2, 'Other', 'local', NULL, 0, 'V2', NULL, NULL)");
        // Equal stamps, a known duration: nothing but the cloud id, state and stamp.
        QCOMPARE(
            merge(d, R"({"videos":[{"id":"V1","title":"Theirs","titleUpdatedAt":"2024-01-01T00:00:00.000Z","isFavorite":false,
                                          "favoriteUpdatedAt":"2024-01-01T00:00:00.000Z","durationMs":9000,"status":"failed"},
                                         {"id":"V2","title":"Other","titleUpdatedAt":"2024-05-01T00:00:00.000Z","durationMs":0}]})"),
            std::nullopt);
        // V2's title stamp is newer but the title is the same, so title_updated_at stays null. Its
        // duration of 0 does not count as known and fills nothing. V1 does take the state for
        // "failed", since the state follows no stamp.
        QCOMPARE(d.rows("SELECT title, title_updated_at, is_favorite, duration_ms, sync_state FROM videos ORDER BY id"),
                 (QStringList{"Mine|2024-01-01T00:00:00.000Z|1|5000|pending", "Other|∅|0|∅|synced"}));
        // Newer stamps with other values win; a null duration is filled from a positive one.
        QCOMPARE(
            merge(d, R"({"videos":[{"id":"V1","title":"Theirs","titleUpdatedAt":"2024-01-01T00:00:00.000001Z","isFavorite":false,
                                          "favoriteUpdatedAt":"2024-02-01T00:00:00.000Z"},
                                         {"id":"V2","title":"Other","isFavorite":true,"durationMs":7000}]})"),
            std::nullopt);
        // V1's title wins by one microsecond. V2's favourite comes without a stamp and is not
        // applied, but 7000 fills its null duration.
        QCOMPARE(d.rows("SELECT title, title_updated_at, is_favorite, favorite_updated_at, duration_ms FROM videos ORDER BY id"),
                 (QStringList{"Theirs|2024-01-01T00:00:00.000001Z|0|2024-02-01T00:00:00.000Z|5000", "Other|∅|0|∅|7000"}));
    }

    void embedAdoptedOnlyWithoutLocalYoutubeId() {
        SyncDb d;
        d.exec("INSERT INTO videos (id, title, kind, content_hash, cloud_video_id) VALUES (1, 'a', 'local', 'h1', 'V1')");
        d.exec("INSERT INTO videos (id, title, kind, youtube_id, cloud_video_id) VALUES (2, 'b', 'youtube_embed', 'bbbbbbbbbbb', "
               "'V2')");
        // V2's record has a YouTube id no local video has, so it is matched by cloud id.
        QCOMPARE(merge(d, R"({"videos":[{"id":"V1","kind":"youtube_embed","youtubeId":"aaaaaaaaaaa"},
                                         {"id":"V2","kind":"youtube_embed","youtubeId":"ccccccccccc"}]})"),
                 std::nullopt);
        // Video 1 had no YouTube id and turns into an embed; video 2 keeps the one it had.
        QCOMPARE(d.rows("SELECT kind, youtube_id FROM videos ORDER BY id"),
                 (QStringList{"youtube_embed|aaaaaaaaaaa", "youtube_embed|bbbbbbbbbbb"}));
    }

    void syncStateForEachStatus_data() {
        // The cloud's status decides the local sync state. A video whose upload did not finish
        // goes back to pending, and a status not known here counts as still in progress.
        QTest::addColumn<QVariant>("status");
        QTest::addColumn<QString>("state");
        QTest::newRow("ready") << QVariant("ready") << "synced";
        QTest::newRow("missing") << QVariant() << "synced";
        QTest::newRow("meta_only") << QVariant("meta_only") << "meta_only";
        QTest::newRow("encoding") << QVariant("encoding") << "syncing";
        QTest::newRow("uploading") << QVariant("uploading") << "pending";
        QTest::newRow("failed") << QVariant("failed") << "pending";
        QTest::newRow("anything else") << QVariant("queued") << "syncing";
    }
    void syncStateForEachStatus() {
        QFETCH(QVariant, status);
        QFETCH(QString, state);
        SyncDb d;
        // The start value differs from the expected state in every row but the meta_only one, so
        // the others show a real change.
        d.exec("INSERT INTO videos (id, title, kind, cloud_video_id, sync_state) VALUES (1, 'a', 'local', 'V1', 'meta_only')");
        QJsonObject record{{"id", "V1"}, {"title", "a"}};
        // For the null row the key is left out altogether, which tests a missing status and not an
        // empty one.
        if (!status.isNull()) record.insert("status", status.toString());
        QCOMPARE(merge(d, QJsonObject{{"videos", QJsonArray{record}}}), std::nullopt);
        QCOMPARE(d.value("SELECT sync_state FROM videos").toString(), state);
    }

    void pendingVideoDeletionWinsAndCountsAsSeen() {
        SyncDb d;
        d.exec(
            "INSERT INTO videos (id, title, kind, cloud_video_id) VALUES (1, 'gone', 'local', 'V1'), (2, 'kept', 'local', 'V2')");
        d.exec("DELETE FROM videos WHERE id = 1"); // queued as ('video', 'V1')
        // V1's record does not bring the deleted video back, because its id is in the queue.
        QCOMPARE(merge(d, R"({"videos":[{"id":"V1","title":"gone"},{"id":"V2","title":"kept"}]})"), std::nullopt);
        QCOMPARE(d.rows("SELECT id, cloud_video_id FROM videos"), QStringList{"2|V2"});
        // ...and a later snapshot without V2 releases V2 alone: V1 was seen.
        d.exec("INSERT INTO videos (id, title, kind, cloud_video_id) VALUES (3, 'other', 'local', 'V1')");
        // The insert took the row's queued deletion out; queued again, it wins again.
        QCOMPARE(d.count("SELECT COUNT(*) FROM pending_sync_deletions"), 0);
        d.exec("INSERT INTO pending_sync_deletions (entity_type, cloud_id) VALUES ('video', 'V1')");
        // This snapshot does not list V2, so that id is to be released. V1's record is again not
        // applied, but its id must still be noted as present.
        QCOMPARE(merge(d, R"({"videos":[{"id":"V1","title":"gone"}]})"), std::nullopt);
        // Row 2 lost its id and waits for upload again. Row 3 keeps V1: had the skipped record not
        // counted as seen, it would have been released too.
        QCOMPARE(d.rows("SELECT id, cloud_video_id, sync_state FROM videos ORDER BY id"),
                 (QStringList{"2|∅|pending", "3|V1|pending"}));
    }

    void releaseOfVanishedIds_data() {
        QTest::addColumn<QString>("snapshot");
        QTest::addColumn<QStringList>("expected"); // id|cloud_video_id|sync_state
        const QStringList untouched{"1|V1|synced", "2|V2|syncing", "3|∅|pending"};
        // Only a list that is really there can show that an id is gone. Reading a missing key as
        // an empty list would release the whole library.
        QTest::newRow("no videos key releases nothing") << R"({"profiles":[]})" << untouched;
        QTest::newRow("null videos releases nothing") << R"({"videos":null})" << untouched;
        QTest::newRow("an empty list releases every id")
            << R"({"videos":[]})" << QStringList{"1|∅|pending", "2|∅|pending", "3|∅|pending"};
        // V2 is listed and follows its status "encoding"; V1 is not listed and is released.
        QTest::newRow("a list releases the ids it lacks")
            << R"({"videos":[{"id":"V2","status":"encoding"}]})" << QStringList{"1|∅|pending", "2|V2|syncing", "3|∅|pending"};
    }
    void releaseOfVanishedIds() {
        QFETCH(QString, snapshot);
        QFETCH(QStringList, expected);
        SyncDb d;
        d.exec("INSERT INTO videos (id, title, kind, cloud_video_id, sync_state) VALUES "
               "(1, 'a', 'local', 'V1', 'synced'), (2, 'b', 'local', 'V2', 'syncing'), (3, 'c', 'local', '', 'pending')");
        QCOMPARE(merge(d, snapshot.toUtf8().constData()), std::nullopt);
        // NULLIF makes an empty id and a null one read the same, so row 3 compares equal whichever
        // of the two it holds.
        QCOMPARE(d.rows("SELECT id, NULLIF(cloud_video_id, ''), sync_state FROM videos ORDER BY id"), expected);
    }

    void videoDeletedInTheCloud() {
        SyncDb d;
        QDir(d.dir()).mkpath("media");
        const QString media = d.dir() + "/media";
        const QString inside = media + "/lesson.mp4";
        const QString outside = d.dir() + "/elsewhere.mp4";
        // Both files really exist on disk, so what tells them apart is their place and not their
        // presence.
        for (const QString& path : {inside, outside}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        seedCloudLibrary(d);
        d.exec("UPDATE videos SET file_path = ? WHERE id = 10", {inside});
        d.exec("INSERT INTO videos (id, title, kind, cloud_video_id, file_path) VALUES (11, 'b', 'local', 'V11', ?)", {outside});
        d.exec("INSERT INTO playlist_videos (playlist_id, video_id) VALUES (1, 11)");
        d.exec("INSERT INTO video_notes (video_id, body, cloud_note_id) VALUES (10, 'n', 'N1'), (11, 'm', 'N2')");
        // Called directly because merge() drops the result. The lambdas may capture by reference,
        // as await() returns only once the job is done.
        const MergeResult result = db::await(d.db().run([&](db::SqlConnection& c) {
            return c.transaction([&](db::SqlConnection& t) {
                return SnapshotMerge(t, {}, kNow, media).apply(json(R"({"deletions":{"videos":["V10","V11",""]}})"));
            });
        }));
        QCOMPARE(d.count("SELECT COUNT(*) FROM videos"), 0);
        QCOMPARE(d.count("SELECT COUNT(*) FROM video_states"), 0);
        QCOMPARE(d.count("SELECT COUNT(*) FROM video_notes"), 0);
        QCOMPARE(d.count("SELECT COUNT(*) FROM playlist_videos"), 0);
        // The memberships went after their video: none is queued of its own.
        QCOMPARE(d.count("SELECT COUNT(*) FROM pending_sync_deletions WHERE entity_type = 'membership'"), 0);
        // Each video is queued once under its cloud id, and the empty id in the list left no
        // entry.
        QCOMPARE(d.rows("SELECT cloud_id FROM pending_sync_deletions WHERE entity_type = 'video' ORDER BY cloud_id"),
                 (QStringList{"V10", "V11"}));
        // Only the program's own copy is handed back for removal.
        QCOMPARE(result.filesToRemove, QStringList{inside});
    }

    // --- types --------------------------------------------------------------
    void wrongTypesFail_data() {
        // A list or field of the wrong JSON type fails the whole snapshot. Odd elements inside a
        // list and numbers out of range cost only their own record, as the tests further down
        // check.
        QTest::addColumn<QString>("snapshot");
        QTest::newRow("a list that is an object") << R"({"profiles":{}})";
        QTest::newRow("deletions that are a list") << R"({"deletions":[]})";
        QTest::newRow("a deletion list that is text") << R"({"deletions":{"videos":"V1"}})";
        QTest::newRow("a text that is a number") << R"({"profiles":[{"id":"P","name":5}]})";
        // "1" is not converted to a number. The record names no profile either and would otherwise
        // be skipped quietly, so its types are checked before its profile is looked up.
        QTest::newRow("a number that is text") << R"({"playlists":[{"id":"L","sortOrder":"1"}]})";
        QTest::newRow("a bool that is a number") << R"({"videos":[{"id":"V","isFavorite":1}]})";
        QTest::newRow("an id that is a number") << R"({"videoNotes":[{"id":1}]})";
    }
    void wrongTypesFail() {
        QFETCH(QString, snapshot);
        SyncDb d;
        QVERIFY(merge(d, snapshot.toUtf8().constData()).has_value());
    }

    // A number outside what the program stores skips its record with a log
    // line; nothing of it is stored wrapped or negative, and the rest of the
    // snapshot (here a second profile) applies.
    void outOfRangeRecordsAreSkipped_data() {
        QTest::addColumn<QString>("records");
        // The query has to count what would be there if the record had been stored, and it must
        // give 0 on the seeded file as well.
        QTest::addColumn<QString>("stored"); // a count that stays 0
        // The stamp in 2031 is later than the one the test gives the state row, so the record
        // would win if its number were accepted.
        const QString state = QStringLiteral(R"("videoStates":[{"videoId":"V10","updatedAt":"2031-01-01T00:00:00.000Z",%1}])");
        QTest::newRow("profile colour negative") << R"("profiles":[{"id":"PX","name":"x","color":-1}])"
                                                 << "SELECT COUNT(*) FROM profiles WHERE cloud_profile_id = 'PX'";
        // 4294967296 is 2 to the 32nd, one more than 32 bits can hold; cut to 32 bits it would
        // turn into 0.
        QTest::newRow("profile colour past 32 bits") << R"("profiles":[{"id":"PX","name":"x","color":4294967296}])"
                                                     << "SELECT COUNT(*) FROM profiles WHERE cloud_profile_id = 'PX'";
        QTest::newRow("profile order negative") << R"("profiles":[{"id":"PX","name":"x","sortOrder":-1}])"
                                                << "SELECT COUNT(*) FROM profiles WHERE cloud_profile_id = 'PX'";
        // Above 2147483647, the largest signed 32-bit number, where a plain cast would typically
        // come out negative.
        QTest::newRow("playlist order past 31 bits")
            << R"("playlists":[{"id":"LX","profileId":"P1","name":"x","sortOrder":3000000000}])"
            << "SELECT COUNT(*) FROM playlists WHERE cloud_playlist_id = 'LX'";
        QTest::newRow("membership order negative") << R"("playlistVideos":[{"playlistId":"U1","videoId":"V10","sortOrder":-5}])"
                                                   << "SELECT COUNT(*) FROM playlist_videos WHERE sort_order < 0";
        QTest::newRow("video duration negative") << R"("videos":[{"id":"VX","title":"x","durationMs":-1}])"
                                                 << "SELECT COUNT(*) FROM videos WHERE cloud_video_id = 'VX'";
        QTest::newRow("video duration past 31 bits") << R"("videos":[{"id":"VX","title":"x","durationMs":1e12}])"
                                                     << "SELECT COUNT(*) FROM videos WHERE cloud_video_id = 'VX'";
        // The service still has a video whose record is skipped: its id is not released.
        QTest::newRow("known video's duration negative") << R"("videos":[{"id":"V10","title":"x","durationMs":-1}])"
                                                         << "SELECT COUNT(*) FROM videos WHERE id = 10 AND "
                                                            "(cloud_video_id IS NULL OR title = 'x')";
        // Converting a double this large to an integer is undefined in C++, so the range has to be
        // checked while the value is still a double.
        QTest::newRow("bpm beyond 64 bits") << state.arg(R"("metronomeBpm":1e300)")
                                            << "SELECT COUNT(*) FROM video_states WHERE updated_at_iso LIKE '2031%'";
        QTest::newRow("bpm too fast") << state.arg(R"("metronomeBpm":500)")
                                      << "SELECT COUNT(*) FROM video_states WHERE updated_at_iso LIKE '2031%'";
        // 2147483648 is one past the largest signed 32-bit value.
        QTest::newRow("metronome offset past its bound") << state.arg(R"("metronomeOffsetMs":2147483648)")
                                                         << "SELECT COUNT(*) FROM video_states WHERE updated_at_iso LIKE '2031%'";
        QTest::newRow("speed too high") << state.arg(R"("defaultSpeed":9.5)")
                                        << "SELECT COUNT(*) FROM video_states WHERE updated_at_iso LIKE '2031%'";
        // The end mark is valid, but the record is skipped as a whole and not stored with one mark
        // missing.
        QTest::newRow("A mark negative") << state.arg(R"("abStartMs":-10,"abEndMs":5000)")
                                         << "SELECT COUNT(*) FROM video_states WHERE updated_at_iso LIKE '2031%'";
        QTest::newRow("note position negative")
            << R"("videoNotes":[{"id":"NX","videoId":"V10","positionMs":-1,"body":"x","updatedAt":"2031-01-01T00:00:00.000Z"}])"
            << "SELECT COUNT(*) FROM video_notes WHERE cloud_note_id = 'NX'";
        // A day has 86400 seconds, so 100000 cannot be a day's practice.
        QTest::newRow("practice longer than a day") << R"("practiceDays":[{"date":"2031-1-2","totalSeconds":100000}])"
                                                    << "SELECT COUNT(*) FROM practice_days";
        QTest::newRow("practice negative") << R"("practiceDays":[{"date":"2031-1-2","totalSeconds":-5}])"
                                           << "SELECT COUNT(*) FROM practice_days";
    }
    void outOfRangeRecordsAreSkipped() {
        QFETCH(QString, records);
        QFETCH(QString, stored);
        SyncDb d;
        seedCloudLibrary(d);
        // Older than the 2031 stamp of the records, and not matched by the LIKE '2031%' in the
        // checks.
        d.exec("UPDATE video_states SET updated_at_iso = '2030-01-01T00:00:00.000Z' WHERE video_id = 10");
        d.exec("DELETE FROM practice_days");
        // An object with two "profiles" keys would lose one of the lists when parsed. For profile
        // rows the closing bracket is therefore cut off and the good profile is added to the same
        // list.
        const QString others = QStringLiteral(R"("profiles":[{"id":"POK","name":"ok"}])");
        // A profile of its own beside the other records, in the same list beside a profile.
        const QString snapshot = records.startsWith(QStringLiteral("\"profiles\""))
                                     ? QStringLiteral("{%1%2}").arg(records.chopped(1), QStringLiteral(R"(,{"id":"POK","name":"ok"}])"))
                                     : QStringLiteral("{%1,%2}").arg(records, others);
        // Set up after the seeding, so it sees only what is logged from the merge on.
        LogCapture log;
        QCOMPARE(merge(d, snapshot.toUtf8().constData()), std::nullopt);
        QCOMPARE(d.count(stored), 0);
        QCOMPARE(d.count("SELECT COUNT(*) FROM profiles WHERE cloud_profile_id = 'POK'"), 1);
        // Exactly one line: the faulty record is reported once and the good profile not at all.
        QCOMPARE(log.linesStartingWith(QStringLiteral("[SyncEngine] snapshot record skipped: ")).size(), 1);
    }

    void elementsOfAnotherKindAreSkipped() {
        SyncDb d;
        // Numbers, texts, nulls and nested lists are passed over where an object is due, and so is
        // anything but text among the deletions. The valid profile at the end of the list is still
        // reached.
        QCOMPARE(merge(d, R"({"profiles":[1,"x",null,[],{"id":"P2","name":"Ken"}],"deletions":{"profiles":[1,null,{}]}})"),
                 std::nullopt);
        QCOMPARE(d.count("SELECT COUNT(*) FROM profiles WHERE cloud_profile_id = 'P2'"), 1);
    }
    // Two cloud records of one local row (found by name or content hash):
    // every device keeps the same id and queues the other's deletion.
    void twinCloudRecordsKeepOneId_data() {
        QTest::addColumn<QString>("setup"); // SQL on the seeded file
        QTest::addColumn<QString>("snapshot");
        QTest::addColumn<QString>("kept");   // SQL answering the row's cloud id afterwards
        QTest::addColumn<QString>("keptId");
        QTest::addColumn<QStringList>("queued");
        QTest::addColumn<int>("takeOvers");
        const QString profile = "SELECT cloud_profile_id FROM profiles";
        const QString video = "SELECT cloud_video_id FROM videos";
        // The local row holds P2, and P1 is the smaller id of the two. Choosing by the ids alone
        // lets every device reach the same answer without asking the others.
        QTest::newRow("profile: the smaller id stays")
            << "UPDATE profiles SET cloud_profile_id = 'P2'"
            << R"({"profiles":[{"id":"P2","name":"みんな"},{"id":"P1","name":"みんな"}]})" << profile << "P1"
            << QStringList{"profile|P2"} << 1;
        // The same records with P1 held from the start. P2 comes first in the list and matches by
        // name, but must not push P1 out.
        QTest::newRow("profile: the local smaller id stays")
            << "UPDATE profiles SET cloud_profile_id = 'P1'"
            << R"({"profiles":[{"id":"P2","name":"みんな"},{"id":"P1","name":"みんな"}]})" << profile << "P1"
            << QStringList{"profile|P2"} << 1;
        // PX is in no record, so there are no twins to settle: P2 simply replaces it, with no
        // deletion queued and no take-over reported.
        QTest::newRow("profile: an id the cloud lacks is replaced")
            << "UPDATE profiles SET cloud_profile_id = 'PX'" << R"({"profiles":[{"id":"P2","name":"みんな"}]})" << profile
            << "P2" << QStringList{} << 0;
        // The profile ends up as P1, yet the playlist record that names P2 must still find it, so
        // the id that gave way has to stay known during the merge. Profile and playlist each count
        // as one take-over.
        QTest::newRow("uncategorized playlists of twin profiles")
            << "UPDATE profiles SET cloud_profile_id = 'P2'; UPDATE playlists SET cloud_playlist_id = 'U2'"
            << R"({"profiles":[{"id":"P1","name":"みんな"},{"id":"P2","name":"みんな"}],
                  "playlists":[{"id":"U2","profileId":"P2","name":"未分類","isUncategorized":true},
                               {"id":"U1","profileId":"P1","name":"未分類","isUncategorized":true}]})"
            << "SELECT cloud_playlist_id FROM playlists" << "U1" << QStringList{"playlist|U2", "profile|P2"} << 2;
        // V1 is the smaller id but only has metadata in the cloud, while V2 has no status and so
        // counts as ready. Having the file ranks above the smaller id. The membership under V1 is
        // queued for deletion with it.
        QTest::newRow("video: the one whose file the cloud has stays")
            << "INSERT INTO videos (title, kind, content_hash, cloud_video_id) VALUES ('a', 'local', 'h', 'V1');"
               "INSERT INTO playlists (profile_id, name, color, cloud_playlist_id) VALUES (1, 'x', 0, 'L1')"
            << R"({"videos":[{"id":"V1","contentHash":"h","status":"meta_only"},{"id":"V2","contentHash":"h"}],
                  "playlistVideos":[{"playlistId":"L1","videoId":"V1"}]})"
            << video << "V2" << QStringList{"membership|L1:V1", "video|V1"} << 1;
        // Neither record has a status, so both count as having their file, and the smaller id
        // decides again.
        QTest::newRow("video: both with files, the smaller id stays")
            << "INSERT INTO videos (title, kind, content_hash, cloud_video_id) VALUES ('a', 'local', 'h', 'V2')"
            << R"({"videos":[{"id":"V1","contentHash":"h"},{"id":"V2","contentHash":"h"}]})" << video << "V1"
            << QStringList{"video|V2"} << 1;
    }
    void twinCloudRecordsKeepOneId() {
        QFETCH(QString, setup);
        QFETCH(QString, snapshot);
        QFETCH(QString, kept);
        QFETCH(QString, keptId);
        QFETCH(QStringList, queued);
        QFETCH(int, takeOvers);
        SyncDb d;
        // Each statement is run on its own, so no setup may contain a semicolon inside a text
        // value.
        for (const QString& sql : setup.split(';', Qt::SkipEmptyParts))
            d.exec(sql);
        const MergeResult result = db::await(d.db().run([&](db::SqlConnection& c) {
            return c.transaction([&](db::SqlConnection& t) {
                return SnapshotMerge(t, db::readPendingDeletionKeys(t), kNow, {}).apply(json(snapshot.toUtf8().constData()));
            });
        }));
        QCOMPARE(d.value(kept).toString(), keptId);
        // ORDER BY 1, 2 sorts by type and then by id, and the expected lists have to be written in
        // that order.
        QCOMPARE(d.rows("SELECT entity_type, cloud_id FROM pending_sync_deletions ORDER BY 1, 2"), queued);
        QCOMPARE(int(result.takeOvers.size()), takeOvers);
        // A membership of the id that went is kept under the row.
        if (queued.contains("membership|L1:V1")) QCOMPARE(d.count("SELECT COUNT(*) FROM playlist_videos"), 1);
        // The merge is stable: the same snapshot again changes no id.
        QCOMPARE(merge(d, json(snapshot.toUtf8().constData())), std::nullopt);
        // The id that lost is in the deletion queue by now, and merge() reads that queue, so its
        // record cannot claim the row again.
        QCOMPARE(d.value(kept).toString(), keptId);
    }
};

// Builds a main() with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestSnapshotMerge)
#include "tst_snapshot_merge.moc"

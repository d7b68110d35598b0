// The download diagnostic with a scripted YouTube client over a real
// database and media folder: the download, the second run, the fallback
// after each kind of failure, the stream choice, the file names, and the
// download log (its limits, its stored form and its first load).

#include "core/db/app_database.h"
#include "core/db/records.h"
#include "features/download/desktop_yt_dl.h"
#include "features/download/dl_log_provider.h"
#include "features/settings/providers/settings_keys.h"
#include "scripted_youtube_client.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavlo;
using namespace tavlo::download;
using db::await;
using dltest::Script;

namespace {

// Members are destroyed in reverse order, so the database goes before the temporary folder that
// holds its file. The media folder is only a path here: nothing creates it until a download or a
// test does.
struct Fixture {
    QTemporaryDir dir;
    db::AppDatabase database{dir.filePath(QStringLiteral("stelvan.sqlite"))};
    QString media = dir.filePath(QStringLiteral("media"));
    qint64 firstUncategorized = 0;
    qint64 otherPlaylist = 0;

    Fixture() {
        // Two profiles, each with its uncategorized playlist; the second
        // profile also has a playlist of its own, which the runs are given.
        await(database.createProfile(QStringLiteral("A"), 1, QStringLiteral("🎵")));
        const qint64 second = await(database.createProfile(QStringLiteral("B"), 2, QStringLiteral("🎶")));
        // Read after both profiles exist, so a test that expects this id also shows that the first
        // profile's playlist is picked out of two.
        firstUncategorized = *await(database.getUncategorizedPlaylistId());
        otherPlaylist = await(database.run([second](db::SqlConnection& c) {
            return c.insert(db::PlaylistsCompanion::insert(second, QStringLiteral("Lessons"), 3));
        }));
    }

    QList<db::Video> videos() {
        return await(database.run([](db::SqlConnection& c) { return c.select<db::Video>(QStringLiteral("ORDER BY id")); }));
    }
    // Sorted by playlist id, so a test can compare against a fixed list. The fixture's extra
    // playlist is inserted last and is expected after the uncategorized one.
    QList<qint64> playlistsOf(qint64 videoId) {
        return await(database.run([videoId](db::SqlConnection& c) {
            QList<qint64> ids;
            const auto rs = c.query(
                QStringLiteral("SELECT playlist_id FROM playlist_videos WHERE video_id = ? ORDER BY playlist_id"), {videoId});
            for (int i = 0; i < rs.rowCount(); ++i)
                ids.append(rs.at(i, 0).toLongLong());
            return ids;
        }));
    }
    int stateRows(qint64 videoId) {
        return await(database.run([videoId](db::SqlConnection& c) {
            return int(c.query(QStringLiteral("SELECT 1 FROM video_states WHERE video_id = ?"), {videoId}).rowCount());
        }));
    }
    // Hidden and system files are listed too, so that a leftover partial file cannot go unnoticed
    // when a test expects an empty list. A folder that does not exist also gives an empty list.
    QStringList mediaFiles() { return QDir(media).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name); }
    std::optional<QString> stored() { return await(database.getSetting(QString(settings::keys::dlLogJson))); }

    // Blocks until the run has its result, but not until the log is stored; use waitStored() for
    // that. Each call builds a new factory over the given script, so changes made to the script
    // between runs take effect.
    DownloadResult run(DlLogNotifier& log, const std::shared_ptr<Script>& script, qint64 playlistId) {
        return await(runDownloadDiagnostic(&database, &log, playlistId, dltest::scripted(script), media));
    }
};

// Keeps the log's own order, newest first, so expected lists read backwards in time. An entry
// without a message becomes a visible marker instead of an empty text.
QStringList messages(const DlLogNotifier& log) {
    QStringList list;
    for (const DlLogEntry& e : log.entries())
        list.append(e.message.value_or(QStringLiteral("<none>")));
    return list;
}

// Appending to the log returns before the setting is written, so this polls until both the stored
// text and the list in memory have the expected count. A missing or unparsable setting counts as
// not yet there. Only counts are compared; the content is for the caller to check. Returns false
// when the wait times out.
bool waitStored(Fixture& f, DlLogNotifier& log, int entries) {
    return QTest::qWaitFor([&] {
        const auto text = f.stored();
        const auto parsed = text ? parseDlLog(*text) : std::nullopt;
        return parsed && parsed->size() == entries && log.entries().size() == entries;
    });
}

} // namespace

class TestDownloadDiagnostic : public QObject {
    Q_OBJECT

private slots:
    // First run: the file holds the stream's bytes, one local row in the
    // first uncategorized playlist (not the one given), the size logged in MB.
    void downloadsIntoFirstUncategorized() {
        Fixture f;
        DlLogNotifier log(&f.database);
        auto script = std::make_shared<Script>();
        script->details.title = QStringLiteral("Salsa: step/turn");
        script->chunks.clear();
        QByteArray all;
        // 12,345,678 bytes in uneven chunks.
        const qint64 total = 12345678;
        for (qint64 done = 0; done < total;) {
            // Gives 12 chunks of 1,000,003 bytes and a last one of 345,642. Each chunk has its own
            // letter, a to m, so a lost, repeated or swapped chunk changes the content and not
            // just the length.
            const qint64 n = std::min<qint64>(1000003, total - done);
            QByteArray chunk(n, char('a' + (done / 1000003) % 26));
            all += chunk;
            script->chunks.append(chunk);
            done += n;
        }
        const DownloadResult r = f.run(log, script, f.otherPlaylist);
        QVERIFY(r.ok);
        QCOMPARE(r.title.value_or(QString()), QStringLiteral("Salsa: step/turn"));
        QVERIFY(!r.usedFallback);
        QVERIFY(script->closed);
        // The colon and the slash each become an underscore in the file name only; the result and
        // the database row keep the title as it was. The exact list also shows that no partial
        // file stays behind.
        QCOMPARE(f.mediaFiles(), QStringList{QStringLiteral("Salsa_ step_turn.mp4")});
        QFile file(QDir(f.media).filePath(QStringLiteral("Salsa_ step_turn.mp4")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == all);

        const auto videos = f.videos();
        QCOMPARE(videos.size(), 1);
        const db::Video& v = videos.first();
        QCOMPARE(v.kind, QStringLiteral("local"));
        QCOMPARE(v.title, QStringLiteral("Salsa: step/turn"));
        // The row holds the absolute path, so it does not depend on the working directory.
        QCOMPARE(v.filePath.value_or(QString()), QFileInfo(file).absoluteFilePath());
        QCOMPARE(v.youtubeId.value_or(QString()), QStringLiteral("jNQXAC9IVRw"));
        QCOMPARE(v.durationMs.value_or(0), qint64(19000));
        QVERIFY(!v.contentHash && !v.thumbnailPath);
        QCOMPARE(f.stateRows(v.id), 1);
        QCOMPARE(f.playlistsOf(v.id), QList<qint64>{f.firstUncategorized});

        QVERIFY(waitStored(f, log, 1));
        const DlLogEntry e = log.entries().first();
        // MB means 1,048,576 bytes here: 12,345,678 / 1,048,576 is about 11.77, shown as 11.8.
        // Dividing by a million would give 12.3.
        QCOMPARE(e.message.value_or(QString()), QStringLiteral("downloaded 11.8 MB"));
        QVERIFY(e.ok && !e.usedFallback);
        QCOMPARE(e.url, diagnosticTestLink());
    }

    // A second run finds the video and only links it into the given playlist.
    void secondRunLinksOnly() {
        Fixture f;
        DlLogNotifier log(&f.database);
        auto script = std::make_shared<Script>();
        QVERIFY(f.run(log, script, f.otherPlaylist).ok);
        // The new content would only matter if the run downloaded again, and that would leave a
        // second file. The closed flag is reset because the first run has already set it in the
        // shared script.
        script->chunks = {QByteArray("never written")};
        script->closed = false;
        const DownloadResult r = f.run(log, script, f.otherPlaylist);
        QVERIFY(r.ok && !r.usedFallback);
        QCOMPARE(r.title.value_or(QString()), QStringLiteral("Me at the zoo"));
        QVERIFY(script->closed);
        QCOMPARE(f.mediaFiles().size(), 1);
        const auto videos = f.videos();
        QCOMPARE(videos.size(), 1);
        // The first run ignored the given playlist; this one adds it and keeps the old link, so
        // the video is now in both.
        QCOMPARE(f.playlistsOf(videos.first().id), (QList<qint64>{f.firstUncategorized, f.otherPlaylist}));
        // A third run changes nothing more.
        QVERIFY(f.run(log, script, f.otherPlaylist).ok);
        QCOMPARE(f.playlistsOf(videos.first().id).size(), 2);
        QVERIFY(waitStored(f, log, 3));
        // Newest first, so the download is last. Its two default chunks are 7 bytes together,
        // which rounds to 0.0 MB.
        QCOMPARE(messages(log),
                 (QStringList{QStringLiteral("already in library, linked only"),
                              QStringLiteral("already in library, linked only"), QStringLiteral("downloaded 0.0 MB")}));
    }

    // Each row breaks one stage and leaves the others working, with -1 meaning the stream itself
    // does not fail. The logged text is the cause behind a fixed prefix, and it must match
    // exactly.
    void failuresFallBack_data() {
        QTest::addColumn<QString>("failDetails");
        QTest::addColumn<QString>("failManifest");
        QTest::addColumn<bool>("noMuxed");
        QTest::addColumn<int>("failAtChunk");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("logged");
        QTest::newRow("details") << "Video unavailable"
                                 << "" << false << -1 << "mp4"
                                 << "real DL failed: Video unavailable";
        QTest::newRow("manifest") << ""
                                  << "HTTP 403" << false << -1 << "mp4"
                                  << "real DL failed: HTTP 403";
        QTest::newRow("no muxed stream") << ""
                                         << "" << true << -1 << "mp4"
                                         << "real DL failed: no muxed stream";
        QTest::newRow("first chunk") << ""
                                     << "" << false << 0 << "mp4"
                                     << "real DL failed: connection reset";
        // Two chunks have reached the sink before the error, so unlike in the row above there is
        // written data to clean up.
        QTest::newRow("chunk 2") << ""
                                 << "" << false << 2 << "mp4"
                                 << "real DL failed: connection reset";
        // The container name becomes the file extension, so it is checked before use: "../x" could
        // otherwise lead out of the media folder. The next two rows show that length and letter
        // case are checked too.
        QTest::newRow("container with a path") << ""
                                               << "" << false << -1 << "../x"
                                               << "real DL failed: unexpected container name: ../x";
        QTest::newRow("container too long") << ""
                                            << "" << false << -1 << "mp4mp4mp4"
                                            << "real DL failed: unexpected container name: mp4mp4mp4";
        QTest::newRow("container upper case") << ""
                                              << "" << false << -1 << "MP4"
                                              << "real DL failed: unexpected container name: MP4";
    }
    // Any failure of the download: logged, no file or part left, the link
    // registered as an embedded video in the given playlist.
    void failuresFallBack() {
        QFETCH(QString, failDetails);
        QFETCH(QString, failManifest);
        QFETCH(bool, noMuxed);
        QFETCH(int, failAtChunk);
        QFETCH(QString, container);
        QFETCH(QString, logged);
        Fixture f;
        DlLogNotifier log(&f.database);
        auto script = std::make_shared<Script>();
        script->failDetails = failDetails;
        script->failManifest = failManifest;
        if (noMuxed) script->muxed.clear();
        script->failAtChunk = failAtChunk;
        // Three chunks let the stream fail at index 2, after 10,000 bytes and with one chunk still
        // to come.
        script->chunks = {QByteArray(5000, 'a'), QByteArray(5000, 'b'), QByteArray(5000, 'c')};
        script->muxed.first().container = container;
        const DownloadResult r = f.run(log, script, f.otherPlaylist);
        QVERIFY(r.ok);
        QVERIFY(r.usedFallback);
        // The fallback uses the link as the title in every row, even where the script did deliver
        // the video's details.
        QCOMPARE(r.title.value_or(QString()), diagnosticTestLink());
        QVERIFY(script->closed);
        // Checked right after the run, without polling: the partial file has to be gone by the
        // time the result is delivered.
        QCOMPARE(f.mediaFiles(), QStringList());
        const auto videos = f.videos();
        QCOMPARE(videos.size(), 1);
        QCOMPARE(videos.first().kind, QStringLiteral("youtube_embed"));
        QCOMPARE(videos.first().title, diagnosticTestLink());
        QCOMPARE(videos.first().youtubeId.value_or(QString()), QStringLiteral("jNQXAC9IVRw"));
        QCOMPARE(f.playlistsOf(videos.first().id), QList<qint64>{f.otherPlaylist});
        QVERIFY(waitStored(f, log, 2));
        // The failure is logged first and the fallback second, so in the newest-first list the
        // fallback is at index 0. The failed attempt itself is not marked as a fallback; only the
        // registration is.
        QCOMPARE(messages(log), (QStringList{QStringLiteral("fallback to URL register"), logged}));
        QCOMPARE(log.entries().at(0).usedFallback, true);
        QCOMPARE(log.entries().at(0).ok, true);
        QCOMPARE(log.entries().at(1).ok, false);
        QCOMPARE(log.entries().at(1).usedFallback, false);
    }

    // The registration fails too (the database refuses every new video).
    void fallbackAlsoFails() {
        Fixture f;
        // The trigger aborts inserts into videos and nothing else. The stream therefore downloads
        // in full and fails only when its row is added, and the embedded video then fails on the
        // same table. Settings can still be written, which the log needs.
        await(f.database.run([](db::SqlConnection& c) {
            c.execute(QStringLiteral(
                "CREATE TRIGGER refuse_videos BEFORE INSERT ON videos BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
        }));
        DlLogNotifier log(&f.database);
        auto script = std::make_shared<Script>();
        const DownloadResult r = f.run(log, script, f.otherPlaylist);
        QVERIFY(!r.ok);
        QCOMPARE(r.message.value_or(QString()), QStringLiteral("ダウンロードもURL登録も失敗しました"));
        QVERIFY(!r.title);
        // The result reports no fallback because none succeeded, while the log entry for the
        // attempt does carry the flag, together with ok set to false.
        QVERIFY(!r.usedFallback);
        QCOMPARE(f.mediaFiles(), QStringList()); // the downloaded file has no row: it went
        QVERIFY(waitStored(f, log, 2));
        QVERIFY(log.entries().at(0).message->startsWith(QStringLiteral("fallback also failed: ")));
        QVERIFY(log.entries().at(0).message->contains(QStringLiteral("disk is full")));
        QVERIFY(log.entries().at(0).usedFallback && !log.entries().at(0).ok);
        // The first failure here is the refused row and not the stream, yet it is logged with the
        // same prefix as a network error.
        QVERIFY(log.entries().at(1).message->startsWith(QStringLiteral("real DL failed: ")));
    }

    // The order of comparison is width, then height, then frame rate. Each row lets a later
    // criterion point the other way or stay equal, so that swapping two of them would fail a row.
    void streamChoice_data() {
        QTest::addColumn<QList<MuxedStreamInfo>>("streams");
        QTest::addColumn<QString>("chosen");
        const auto s = [](const char* id, int w, int h, double fps) {
            return MuxedStreamInfo{QString::fromLatin1(id), QStringLiteral("mp4"), 0, w, h, fps};
        };
        QTest::newRow("wider wins") << QList<MuxedStreamInfo>{s("a", 640, 360, 30), s("b", 1280, 720, 25)} << "b";
        // Stream a has 480 lines at 30 frames and b has 360 at 60: height decides before the frame
        // rate is looked at.
        QTest::newRow("same width, taller wins") << QList<MuxedStreamInfo>{s("a", 640, 480, 30), s("b", 640, 360, 60)} << "a";
        QTest::newRow("same size, faster wins") << QList<MuxedStreamInfo>{s("a", 640, 360, 25), s("b", 640, 360, 30)} << "b";
        // A later stream must be strictly better to replace an earlier one, so a tie keeps the
        // manifest's order.
        QTest::newRow("all equal: the first") << QList<MuxedStreamInfo>{s("a", 640, 360, 30), s("b", 640, 360, 30)} << "a";
    }
    void streamChoice() {
        QFETCH(QList<MuxedStreamInfo>, streams);
        QFETCH(QString, chosen);
        QCOMPARE(chooseStream(streams)->streamId, chosen);
        // An empty list gives no stream. The run turns that case into the "no muxed stream"
        // failure.
        QVERIFY(!chooseStream({}));
        // The run downloads the chosen one.
        Fixture f;
        DlLogNotifier log(&f.database);
        auto script = std::make_shared<Script>();
        script->muxed = streams;
        QVERIFY(f.run(log, script, f.otherPlaylist).ok);
        QCOMPARE(script->streamAsked, chosen);
    }

    void fileNames_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        // Nine reserved characters, each replaced one for one, so the length stays the same and
        // neighbouring words stay apart.
        QTest::newRow("reserved characters") << "a\\b/c:d*e?f\"g<h>i|j"
                                             << "a_b_c_d_e_f_g_h_i_j";
        QTest::newRow("trimmed") << "  Lesson 1  "
                                 << "Lesson 1";
        // Control characters are removed, not replaced: tab, newline and code 1 leave no
        // underscore.
        QTest::newRow("control characters go") << QStringLiteral("A\tB\nC\x01") << "ABC";
        QTest::newRow("empty") << ""
                               << "video";
        QTest::newRow("blank") << "   "
                               << "video";
        QTest::newRow("dot") << "."
                             << "video";
        // Trimming comes before the check for dot names: " .. " becomes "..", which would mean the
        // parent folder, and so turns into the default name.
        QTest::newRow("dot dot") << " .. "
                                 << "video";
        QTest::newRow("slashes only become underscores") << "//"
                                                         << "__";
        QTest::newRow("japanese kept") << "ダンス練習"
                                       << "ダンス練習";
        // 60 three-byte characters are 180 bytes: cut to 50 (150 bytes).
        QTest::newRow("cut at 150 bytes") << QString(60, QChar(0x3042)) << QString(50, QChar(0x3042));
        // 149 ASCII bytes then a four-byte emoji: the emoji does not fit whole.
        QTest::newRow("emoji not split") << QString(149, QLatin1Char('x')) + QStringLiteral("😀😀")
                                         << QString(149, QLatin1Char('x'));
    }
    void fileNames() {
        QFETCH(QString, title);
        QFETCH(QString, name);
        const QString safe = safeFileTitle(title);
        QCOMPARE(safe, name);
        // The limit is in UTF-8 bytes because common file systems limit names to 255 bytes, not
        // characters. Staying at 150 leaves room for a number suffix, the extension and ".part".
        QVERIFY(safe.toUtf8().size() <= 150);
        // Half of a surrogate pair would turn into a replacement character on the way through
        // UTF-8, so the round trip fails if a character was split.
        QVERIFY(QString::fromUtf8(safe.toUtf8()) == safe);
    }

    // A taken name (a file, or the part of one) gets _1, then _2.
    void takenNamesGetSuffix() {
        Fixture f;
        // The folder has to exist first, since opening a file for writing creates the file but not
        // its parents.
        QVERIFY(QDir().mkpath(f.media));
        QFile(QDir(f.media).filePath(QStringLiteral("Me at the zoo.mp4"))).open(QIODevice::WriteOnly);
        QFile(QDir(f.media).filePath(QStringLiteral("Me at the zoo_1.mp4.part"))).open(QIODevice::WriteOnly);
        // The plain name is taken by a finished file and _1 only by a partial one, so _2 is the
        // first free name. The call does not reserve it: the run below gets the same name.
        QCOMPARE(QFileInfo(freeFilePath(f.media, QStringLiteral("Me at the zoo"), QStringLiteral("mp4"))).fileName(),
                 QStringLiteral("Me at the zoo_2.mp4"));
        DlLogNotifier log(&f.database);
        QVERIFY(f.run(log, std::make_shared<Script>(), f.otherPlaylist).ok);
        QVERIFY(f.mediaFiles().contains(QStringLiteral("Me at the zoo_2.mp4")));
        QCOMPARE(f.videos().first().filePath.value_or(QString()),
                 QDir(f.media).absoluteFilePath(QStringLiteral("Me at the zoo_2.mp4")));
    }

    // Error texts: 200 characters and "…"; a character is never split.
    void errorTextsAreCut() {
        const QString long250 = QString(250, QLatin1Char('e'));
        QCOMPARE(clipErrorText(long250), QString(200, QLatin1Char('e')) + QStringLiteral("…"));
        // Exactly 200 characters fit, so nothing is cut and no ellipsis is added.
        QCOMPARE(clipErrorText(QString(200, QLatin1Char('e'))), QString(200, QLatin1Char('e')));
        QString emoji;
        // Each thumb with its skin tone is two code points and four UTF-16 units but counts as one
        // character. The 210 of them are 840 units, of which 800 remain, followed by the ellipsis.
        // Counting units would have kept only 50.
        for (int i = 0; i < 210; ++i)
            emoji += QStringLiteral("👍🏽");
        const QString cut = clipErrorText(emoji);
        QVERIFY(cut.endsWith(QStringLiteral("…")));
        QCOMPARE(cut.chopped(1), emoji.left(200 * QStringLiteral("👍🏽").size()));

        Fixture f;
        DlLogNotifier log(&f.database);
        auto script = std::make_shared<Script>();
        script->failDetails = long250;
        QVERIFY(f.run(log, script, f.otherPlaylist).usedFallback);
        QVERIFY(waitStored(f, log, 2));
        // The cut applies to the error text alone. The 16-character prefix comes on top, so the
        // message has 16 + 200 + 1 = 217 characters.
        QCOMPARE(*log.entries().at(1).message,
                 QStringLiteral("real DL failed: ") + QString(200, QLatin1Char('e')) + QStringLiteral("…"));
    }

    // 30 entries at most, newest first; the stored JSON holds the same 30.
    void logKeepsThirty() {
        Fixture f;
        DlLogNotifier log(&f.database);
        // Waiting for the first load makes the appends below take effect at once, so the list can
        // be checked straight after the loop.
        QVERIFY(QTest::qWaitFor([&] { return log.isLoaded(); }));
        const QDateTime base(QDate(2026, 12, 1), QTime(9, 0));
        // One more than the limit: u0 to u30 go in and u0 drops out. Entry i ends up at index 30 -
        // i, which puts u3, the one without a message, at index 27.
        for (int i = 0; i < 31; ++i)
            log.append(DlLogEntry{base.addSecs(i), QStringLiteral("u%1").arg(i), i % 2 == 0, false,
                                  i == 3 ? std::optional<QString>() : std::optional<QString>(QStringLiteral("m%1").arg(i))});
        QCOMPARE(log.entries().size(), 30);
        QCOMPARE(log.entries().first().url, QStringLiteral("u30"));
        QCOMPARE(log.entries().last().url, QStringLiteral("u1"));
        QVERIFY(waitStored(f, log, 30));
        const QJsonArray stored = QJsonDocument::fromJson(f.stored()->toUtf8()).array();
        QCOMPARE(stored.size(), 30);
        // The newest entry is 30 seconds after the base time. The stored form always shows
        // milliseconds, even when they are zero.
        QCOMPARE(stored.first().toObject().value(QStringLiteral("time")).toString(), QStringLiteral("2026-12-01T09:00:30.000"));
        QVERIFY(!stored.at(27).toObject().contains(QStringLiteral("message"))); // u3 has none
        // Parsing the stored text must give equal entries, including the one whose message is
        // absent and not merely empty.
        QCOMPARE(*parseDlLog(*f.stored()), log.entries());

        // A new notifier reads the same list back.
        DlLogNotifier again(&f.database);
        QVERIFY(QTest::qWaitFor([&] { return again.isLoaded(); }));
        QCOMPARE(again.entries(), log.entries());

        log.clear();
        QVERIFY(log.entries().isEmpty());
        // Clearing writes an empty text and does not remove the setting: a missing value would not
        // compare equal here.
        QVERIFY(QTest::qWaitFor([&] { return f.stored() == QString(); }));
    }

    // Reading is all or nothing: one bad element empties the whole list, even next to a valid one.
    // The first row shows that an entry without a time counts as bad.
    void unreadableLogReadsEmpty_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("one empty object") << "[{}]";
        QTest::newRow("not json") << "nope";
        QTest::newRow("an object") << "{\"time\":\"2026-12-01T09:00:00\"}";
        QTest::newRow("an element not an object") << "[{\"time\":\"2026-12-01T09:00:00\"}, 3]";
        QTest::newRow("time not parsable") << "[{\"time\":\"yesterday\"}]";
        QTest::newRow("ok of the wrong type") << "[{\"time\":\"2026-12-01T09:00:00\",\"ok\":\"yes\"}]";
    }
    void unreadableLogReadsEmpty() {
        QFETCH(QString, stored);
        Fixture f;
        await(f.database.setSetting(QString(settings::keys::dlLogJson), stored));
        DlLogNotifier log(&f.database);
        QVERIFY(QTest::qWaitFor([&] { return log.isLoaded(); }));
        QVERIFY(log.entries().isEmpty());
        // Loading must not write back: the unreadable text stays in the setting as it was found.
        QCOMPARE(f.stored().value_or(QString()), stored);
    }

    // Missing url, ok and usedFallback take their defaults; microseconds are read.
    void lenientFieldsRead() {
        const auto entries = parseDlLog(QStringLiteral(
            "[{\"time\":\"2026-12-01T09:00:00.123456\"},{\"time\":\"2026-12-01T08:00:00\",\"ok\":true,\"url\":\"x\"}]"));
        // Only the time is required. The parser returns no value for unreadable text, so this
        // check has to come before the entries are used.
        QVERIFY(entries);
        QCOMPARE(entries->size(), 2);
        QCOMPARE(entries->at(0).url, QString());
        QVERIFY(!entries->at(0).ok && !entries->at(0).usedFallback && !entries->at(0).message);
        // The time type holds milliseconds, so .123456 seconds is read as 123 ms and the rest is
        // lost.
        QCOMPARE(entries->at(0).time.time(), QTime(9, 0, 0, 123));
        QVERIFY(entries->at(1).ok);
    }

    // Appends and a clear made before the first load has ended wait for it:
    // the stored entries stay, the order holds.
    void appendRightAfterCreationKeepsStored() {
        Fixture f;
        const QDateTime t(QDate(2026, 11, 1), QTime(8, 0));
        // Listed newest first, since the stored order is taken as it is when loaded and not sorted
        // by time.
        const QList<DlLogEntry> earlier{{t.addSecs(2), QStringLiteral("b"), true, false, QStringLiteral("two")},
                                        {t.addSecs(1), QStringLiteral("a"), false, true, QStringLiteral("one")}};
        await(f.database.setSetting(QString(settings::keys::dlLogJson), serializeDlLog(earlier)));
        // The database is kept busy, so the first load is still pending.
        QSemaphore gate;
        // The semaphore starts at zero, so this job holds up the database until the release below,
        // and the notifier's load has to queue behind it. The job refers to the semaphore by
        // reference, so the semaphore must outlive it.
        auto busy = f.database.run([&gate](db::SqlConnection&) { gate.acquire(); });
        DlLogNotifier log(&f.database);
        QVERIFY(!log.isLoaded());
        log.append(DlLogEntry{t.addSecs(3), QStringLiteral("c"), true, false, QStringLiteral("three")});
        // The append is held back and not shown yet. Applying it now and saving would overwrite
        // the two stored entries with just this one.
        QCOMPARE(log.entries().size(), 0);
        gate.release();
        QVERIFY(waitStored(f, log, 3));
        QCOMPARE(messages(log), (QStringList{QStringLiteral("three"), QStringLiteral("two"), QStringLiteral("one")}));

        auto busyAgain = f.database.run([&gate](db::SqlConnection&) { gate.acquire(); });
        DlLogNotifier second(&f.database);
        QVERIFY(!second.isLoaded());
        // The clear and the append are both queued and must run in this order after the load: the
        // three stored entries go, then "four" is added. In the reverse order nothing would be
        // left.
        second.clear();
        second.append(DlLogEntry{t.addSecs(4), QStringLiteral("d"), true, false, QStringLiteral("four")});
        gate.release();
        QVERIFY(waitStored(f, second, 1));
        QCOMPARE(messages(second), QStringList{QStringLiteral("four")});
    }

    // The registrar with a log writes its own entry: plain or as a fallback.
    void registrarLogsItsEntry() {
        Fixture f;
        DlLogNotifier log(&f.database);
        library::youtube::MobileUrlRegistrar registrar(&f.database, &log);
        const QString link = QStringLiteral("https://youtu.be/abcdefghijk");
        QVERIFY(await(registrar.registerEmbed(link, QStringLiteral("abcdefghijk"), false, f.otherPlaylist)).ok);
        // The same link again, now with the fallback flag set and another playlist. The flag
        // changes the log text and the result, but the video is found again, so there is still one
        // row at the end.
        QVERIFY(await(registrar.registerEmbed(link, QStringLiteral("abcdefghijk"), true, f.firstUncategorized)).usedFallback);
        QVERIFY(waitStored(f, log, 2));
        QCOMPARE(messages(log), (QStringList{QStringLiteral("fallback to URL register"), QStringLiteral("URL register")}));
        QCOMPARE(log.entries().at(1).url, link);
        QVERIFY(log.entries().at(1).ok && !log.entries().at(1).usedFallback);
        QCOMPARE(f.videos().size(), 1);
    }

    // Without yt-dlp the client fails at once: the two log entries and a
    // "youtube_embed" video.
    void withoutYtDlp() {
        Fixture f;
        DlLogNotifier log(&f.database);
        // Uses the real client instead of the script. The path does not exist, so no process can
        // start, and the error has to come back through the same future as any other failure for
        // the fallback to run.
        const DownloadResult r = await(runDownloadDiagnostic(
            &f.database, &log, f.otherPlaylist, [] { return makeYoutubeClient(QStringLiteral("/nonexistent/yt-dlp")); },
            f.media));
        QVERIFY(r.ok && r.usedFallback);
        QVERIFY(waitStored(f, log, 2));
        QCOMPARE(messages(log), (QStringList{QStringLiteral("fallback to URL register"),
                                             QStringLiteral("real DL failed: yt-dlp is not installed")}));
        const auto videos = f.videos();
        QCOMPARE(videos.size(), 1);
        QCOMPARE(videos.first().kind, QStringLiteral("youtube_embed"));
        QCOMPARE(f.playlistsOf(videos.first().id), QList<qint64>{f.otherPlaylist});
    }
};

// Runs the tests with a core application and no display. That supplies the event loop which the
// scripted timers and the polling waits depend on.
QTEST_GUILESS_MAIN(TestDownloadDiagnostic)
#include "tst_download_diagnostic.moc"

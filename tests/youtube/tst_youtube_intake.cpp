// YouTube intake: reading ids from links, the configured addresses, and the
// add dialog's controller against a loopback oEmbed + thumbnail responder
// with a real database.

#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "core/db/records.h"
#include "features/library/youtube/mobile_url_registrar.h"
#include "features/library/youtube/youtube_add_dialog_controller.h"
#include "features/library/youtube/youtube_link.h"
#include "loopback_http_server.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace tavlo;
using namespace tavlo::library::youtube;
using tavlo::db::await;
using tavlo::tests::HttpAnswer;
using tavlo::tests::LoopbackHttpServer;

namespace {

// Tests link reading, address configuration, the add dialog's controller and the registrar, with
// HTTP answered by a loopback server and rows kept in an SQLite file in a temporary directory. The
// video id inside a link selects the scripted oEmbed reply, so a data row chooses its scenario
// through the link alone. Fixture starts the server and points the two YouTube environment
// variables at it, so it has to exist before a controller submits. submitAndWait turns the
// controller's signals into an Outcome, which the tests compare with the rows read back from the
// database. Title and thumbnail are polled for, since they may reach the row after the dialog has
// closed.
const QByteArray jpegBytes = QByteArray::fromHex("ffd8ffe000104a46494600") + QByteArray(64, 'x') + QByteArray::fromHex("ffd9");

// Scripted replies by video id.
HttpAnswer oembedAnswer(const QString& id) {
    // The scripted ids are exactly 11 characters long, because extractYoutubeId takes 11 and the
    // comparison here is with the whole id. The markup in this title has to come through unchanged
    // in both the snack bar and the row.
    if (id == QLatin1String("titled00001")) return {200, "application/json", R"({"title":"Salsa Basic <b>1</b>"})"};
    if (id == QLatin1String("emptyTitle1")) return {200, "application/json", R"({"title":""})"};
    if (id == QLatin1String("noTitle0001")) return {200, "application/json", R"({"author_name":"x"})"};
    if (id == QLatin1String("notJson0001")) return {200, "text/html", "<html>nope</html>"};
    if (id == QLatin1String("titleNum001")) return {200, "application/json", R"({"title":42})"};
    if (id == QLatin1String("jsonArray01")) return {200, "application/json", R"(["title"])"};
    if (id == QLatin1String("status40101")) return {401, "text/plain", "Unauthorized"};
    if (id == QLatin1String("status40301")) return {403, "text/plain", "Forbidden"};
    if (id == QLatin1String("status40401")) return {404, "text/plain", "Not Found"};
    if (id == QLatin1String("status50001")) return {500, "text/plain", "oops"};
    if (id == QLatin1String("status42901")) return {429, "text/plain", "slow down"};
    // The trailing true sets a field that the other replies leave at its default; the tests using
    // this id expect the request to run into the controller's time-out.
    if (id == QLatin1String("neverAnswer")) return {200, "", "", true};
    // An id without a script counts as an ordinary video. noThumb0001 relies on this: its oEmbed
    // check succeeds and only its picture fails.
    return {200, "application/json", R"({"title":"Lesson"})"};
}

// Members are destroyed in reverse order of declaration, so the server and the database are gone
// before dir removes the directory that holds the database file.
struct Fixture {
    QTemporaryDir dir;
    db::AppDatabase database{dir.filePath(QStringLiteral("stelvan.sqlite"))};
    // A request in an unexpected form gets a 400, so a wrongly built oEmbed address makes the rows
    // that expect an add fail instead of passing unnoticed.
    LoopbackHttpServer server{[](const QUrl& url) -> HttpAnswer {
        if (url.path() == QLatin1String("/oembed")) {
            const QUrlQuery query(url);
            if (query.queryItemValue(QStringLiteral("format")) != QLatin1String("json")) return {400, "text/plain", "format"};
            // The watch address travels percent-encoded as one value of the outer query. It is
            // decoded fully first, so that its own host, path and v field can then be parsed.
            const QUrl watch(query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded));
            if (watch.host() != QLatin1String("www.youtube.com") || watch.path() != QLatin1String("/watch")) return {400};
            return oembedAnswer(QUrlQuery(watch).queryItemValue(QStringLiteral("v")));
        }
        if (url.path().startsWith(QLatin1String("/vi/")) && url.path().endsWith(QLatin1String("/hqdefault.jpg"))) {
            if (url.path().contains(QLatin1String("noThumb"))) return {404, "text/plain", "none"};
            return {200, "image/jpeg", jpegBytes};
        }
        return {404};
    }};
    qint64 profileId = 0;

    Fixture() {
        // A QVERIFY here would only leave the constructor, and the test would carry on without a
        // server; qFatal ends the run instead.
        if (!server.listen()) qFatal("no loopback port");
        // Environment variables are process-wide, so a new Fixture replaces the previous server's
        // port with its own. This variable holds the complete oEmbed endpoint, while the thumbnail
        // one holds only a base, to which /vi/, the id and /hqdefault.jpg are added.
        qputenv(config::youtubeOembedUrlVariable, server.baseUrl().toString().toUtf8() + "/oembed");
        qputenv(config::youtubeThumbnailUrlVariable, server.baseUrl().toString().toUtf8());
        profileId = await(database.createProfile(QStringLiteral("P"), 1, QStringLiteral("🎵")));
    }
    // Creates a playlist with one filler video for each given sort order. Orders with gaps let a
    // test tell "largest order plus one" from "number of rows".
    qint64 playlist(const QString& name, QList<qint64> existingOrders = {}) {
        // The capture by reference brings in this, for profileId. It stays valid because await
        // hands back the result before the function returns.
        return await(database.run([&, name, existingOrders](db::SqlConnection& c) {
            const qint64 id = c.insert(db::PlaylistsCompanion::insert(profileId, name, 2));
            for (qint64 order : existingOrders) {
                const qint64 v = c.insert(db::VideosCompanion::insert(QStringLiteral("filler"), QStringLiteral("local")));
                auto link = db::PlaylistVideosCompanion::insert(id, v);
                link.sortOrder = order;
                c.insert(link);
            }
            return id;
        }));
    }
    // Returns a list rather than one row, so that a test can see both that nothing was written and
    // that no duplicate was made.
    QList<db::Video> videosWithYoutubeId(const QString& id) {
        return await(database.run(
            [id](db::SqlConnection& c) { return c.select<db::Video>(QStringLiteral("WHERE youtube_id = ?"), {id}); }));
    }
    // The sorting gives the result a fixed order: reuseKeepsPlaceAndTitle reads its second
    // playlist, created after the first, at index 1.
    QList<db::PlaylistVideo> memberships(qint64 videoId) {
        return await(database.run([videoId](db::SqlConnection& c) {
            return c.select<db::PlaylistVideo>(QStringLiteral("WHERE video_id = ? ORDER BY playlist_id"), {videoId});
        }));
    }
    // Counts rather than fetches, because the rule under test is one state row per video, however
    // often the video is added.
    int videoStates(qint64 videoId) {
        return await(database.run([videoId](db::SqlConnection& c) {
            return int(c.select<db::VideoState>(QStringLiteral("WHERE video_id = ?"), {videoId}).size());
        }));
    }
    void rename(qint64 videoId, const QString& title) {
        await(database.run([videoId, title](db::SqlConnection& c) {
            db::VideosCompanion change;
            change.title = title;
            c.update(change, QStringLiteral("id = ?"), {videoId});
        }));
    }
};

// What one submission left visible. A successful add shows as closed with one snack bar text and
// no error; a refused one as an error text with closed false and no snack bar.
struct Outcome {
    QString error;
    QStringList snacks;
    bool closed = false;
};

// Submits `link` and waits until the dialog has either closed or stopped being busy.
Outcome submitAndWait(YoutubeAddDialogController& controller, const QString& link) {
    // A QSignalSpy records only what is emitted after it was made, so the spies come before
    // submit. They are new for each call, which keeps a second submission on the same controller
    // from counting the signals of the first.
    QSignalSpy closed(&controller, &YoutubeAddDialogController::closeRequested);
    QSignalSpy snacks(&controller, &YoutubeAddDialogController::snackbarRequested);
    QSignalSpy finished(&controller, &YoutubeAddDialogController::finished);
    controller.submit(link);
    Outcome out;
    if (controller.busy()) {
        // The QTRY macros contain a plain return, which would not compile in a function that
        // returns an Outcome; the lambda gives them a void function to leave. After a failure only
        // the lambda ends, so the Outcome is still filled in and returned.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!controller.busy(), 20000); }();
    }
    out.closed = !closed.isEmpty();
    // An accepted link also waits for finished, so the caller does not submit again before that
    // signal has come. A refused link does not wait for it.
    if (out.closed) [&] { QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000); }();
    for (const auto& args : snacks)
        out.snacks << args.at(0).toString();
    out.error = controller.errorMessage();
    return out;
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data supplies the rows for
// the slot named without that ending, which then runs once per row.
class TestYoutubeIntake : public QObject {
    Q_OBJECT

private slots:
    // An empty id column means that nothing may be read from the text.
    void extractsId_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("id");
        QTest::newRow("watch") << "https://www.youtube.com/watch?v=dQw4w9WgXcQ"
                               << "dQw4w9WgXcQ";
        QTest::newRow("watch with start and list") << "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s&list=PL1"
                                                   << "dQw4w9WgXcQ";
        // v is expected directly after the question mark, so a query that begins with list gives
        // no id.
        QTest::newRow("watch, v not first") << "https://www.youtube.com/watch?list=PL1&v=dQw4w9WgXcQ"
                                            << "";
        // Underscore and hyphen count as id characters, and the scheme may be left out.
        QTest::newRow("mobile subdomain, no scheme") << "m.youtube.com/watch?v=a_b-c_d-e_f"
                                                     << "a_b-c_d-e_f";
        // The address is searched for within the text, so words before and after it do no harm.
        QTest::newRow("text around it") << "見て: https://youtube.com/watch?v=ABCDEFGHIJK です"
                                        << "ABCDEFGHIJK";
        QTest::newRow("short link") << "https://youtu.be/dQw4w9WgXcQ?si=xyz"
                                    << "dQw4w9WgXcQ";
        QTest::newRow("shorts") << "https://www.youtube.com/shorts/abcdefghijk"
                                << "abcdefghijk";
        QTest::newRow("embed") << "https://www.youtube.com/embed/abcdefghijk?start=3"
                               << "abcdefghijk";
        // Reading stops after 11 characters and ignores the rest: abcdefghijkl gives abcdefghijk
        // and drops the l. With only ten characters, as in the next row, there is no id at all.
        QTest::newRow("12 characters give the first 11") << "https://youtu.be/abcdefghijkl"
                                                         << "abcdefghijk";
        QTest::newRow("10 characters") << "https://youtu.be/abcdefghij"
                                       << "";
        QTest::newRow("other site") << "https://vimeo.com/watch?v=dQw4w9WgXcQ"
                                    << "";
        // Eleven fitting characters are not enough on their own; a known address form has to
        // surround them.
        QTest::newRow("bare id") << "dQw4w9WgXcQ"
                                 << "";
        QTest::newRow("case-sensitive domain") << "https://www.YouTube.com/watch?v=dQw4w9WgXcQ"
                                               << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void extractsId() {
        QFETCH(QString, text);
        QFETCH(QString, id);
        QCOMPARE(extractYoutubeId(text), id);
    }

    void addresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://example.org/base" << true;
        QTest::newRow("http loopback v4") << "http://127.0.0.1:8080" << true;
        QTest::newRow("http localhost") << "http://localhost:9/x" << true;
        QTest::newRow("http loopback v6") << "http://[::1]:81" << true;
        QTest::newRow("http remote") << "http://example.org" << false;
        QTest::newRow("http lookalike") << "http://127.0.0.1.example.org" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("relative") << "/yt" << false;
        QTest::newRow("credentials") << "https://user:pw@example.org" << false;
        QTest::newRow("empty") << "" << false;
    }
    void addresses() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        // A refused text comes back as the fallback. No row uses this address, so the comparison
        // separates accepted from refused without doubt.
        const QUrl fallback(QStringLiteral("https://fallback.invalid"));
        const QUrl got = config::addressOrDefault(text, fallback);
        QCOMPARE(got != fallback, accepted);
        // The environment goes through the same check.
        qputenv(config::serviceUrlVariable, text.toUtf8());
        QCOMPARE(config::serviceBaseUrl() != config::builtInServiceBaseUrl(), accepted);
        // Removed again so that the value does not reach later rows or tests. The check that
        // follows holds only if the variable is read on each call and not remembered from the
        // first.
        qunsetenv(config::serviceUrlVariable);
        QCOMPARE(config::serviceBaseUrl(), config::builtInServiceBaseUrl());
    }

    void requestAddresses() {
        // This base ends in a slash and the next one does not; both have to give the path
        // /yt_player.html with a single slash.
        QCOMPARE(config::youtubePlayerPageUrl(QUrl(QStringLiteral("https://svc.example/")), QStringLiteral("a_b-c_d-e_f")),
                 QUrl(QStringLiteral("https://svc.example/yt_player.html?v=a_b-c_d-e_f")));
        // Anything else is encoded as a query value and cannot add fields.
        const QUrl odd = config::youtubePlayerPageUrl(QUrl(QStringLiteral("https://svc.example")), QStringLiteral("x&y=1#z"));
        // Left unescaped, v=x&y=1#z would split into two fields, v=x and y=1, with z as the
        // fragment. A single item shows that the whole text stayed inside v.
        QCOMPARE(QUrlQuery(odd).queryItems(QUrl::FullyDecoded).size(), 1);
        QCOMPARE(QUrlQuery(odd).queryItemValue(QStringLiteral("v"), QUrl::FullyDecoded), QStringLiteral("x&y=1#z"));
        QCOMPARE(odd.path(), QStringLiteral("/yt_player.html"));
        QCOMPARE(config::youtubeThumbnailUrl(QUrl(QStringLiteral("https://img.example")), QStringLiteral("abcdefghijk")),
                 QUrl(QStringLiteral("https://img.example/vi/abcdefghijk/hqdefault.jpg")));
        const QUrl oembed = config::youtubeOembedRequestUrl(QUrl(QStringLiteral("https://www.youtube.com/oembed")),
                                                            QStringLiteral("abcdefghijk"));
        // The nested watch address has a question mark and an equals sign of its own, so it must
        // come back whole after decoding.
        QCOMPARE(QUrlQuery(oembed).queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded),
                 QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
        QCOMPARE(QUrlQuery(oembed).queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
    }

    // An empty error column sends submit down its success branch. rowTitle and thumbnail are read
    // only there, which is why the error rows leave them blank or false.
    void submit_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("error"); // empty: added
        QTest::addColumn<QString>("snack");
        QTest::addColumn<QString>("rowTitle"); // the title the new row ends with
        QTest::addColumn<bool>("thumbnail");
        // Shared by the rows in which no usable answer arrives: a body that is not JSON, a JSON
        // array, a title that is not text, and a time-out. Error statuses have messages of their
        // own.
        const QString unreachable =
            QStringLiteral("動画を確認できませんでした。インターネット接続を確認してもう一度お試しください");
        QTest::newRow("200 with title") << "https://youtu.be/titled00001"
                                        << ""
                                        << "「Salsa Basic <b>1</b>」を追加しました"
                                        << "Salsa Basic <b>1</b>" << true;
        // An empty title still counts as a title for the snack bar, which shows empty brackets,
        // but the row keeps the link as its title, without the spaces typed around it.
        QTest::newRow("200 with empty title") << " https://youtu.be/emptyTitle1 "
                                              << ""
                                              << "「」を追加しました"
                                              << "https://youtu.be/emptyTitle1" << true;
        // A missing title differs from an empty one only in the snack bar, which drops the
        // brackets altogether.
        QTest::newRow("200 without title") << "https://youtu.be/noTitle0001"
                                           << ""
                                           << "追加しました"
                                           << "https://youtu.be/noTitle0001" << true;
        // The picture is no condition for adding: the video is stored under its title and its
        // thumbnailPath stays unset.
        QTest::newRow("thumbnail 404") << "https://youtu.be/noThumb0001"
                                       << ""
                                       << "「Lesson」を追加しました"
                                       << "Lesson" << false;
        QTest::newRow("not JSON") << "https://youtu.be/notJson0001" << unreachable << ""
                                  << "" << false;
        // A title of 42 makes the whole answer unusable, whereas a missing title is accepted.
        QTest::newRow("title not text") << "https://youtu.be/titleNum001" << unreachable << ""
                                        << "" << false;
        QTest::newRow("JSON array") << "https://youtu.be/jsonArray01" << unreachable << ""
                                    << "" << false;
        // 401 and 403 share one message and 404 has its own; the other error statuses tested, 500
        // and 429, put their number in the text.
        QTest::newRow("401") << "https://youtu.be/status40101"
                             << "この動画は埋め込み再生が許可されていないため登録できません"
                             << ""
                             << "" << false;
        QTest::newRow("403") << "https://youtu.be/status40301"
                             << "この動画は埋め込み再生が許可されていないため登録できません"
                             << ""
                             << "" << false;
        QTest::newRow("404") << "https://youtu.be/status40401"
                             << "動画が見つかりません (非公開または削除済みの可能性があります)"
                             << ""
                             << "" << false;
        QTest::newRow("500") << "https://youtu.be/status50001"
                             << "動画を確認できませんでした (HTTP 500)。しばらくしてからもう一度お試しください"
                             << ""
                             << "" << false;
        QTest::newRow("429") << "https://youtu.be/status42901"
                             << "動画を確認できませんでした (HTTP 429)。しばらくしてからもう一度お試しください"
                             << ""
                             << "" << false;
        QTest::newRow("time-out") << "https://youtu.be/neverAnswer" << unreachable << ""
                                  << "" << false;
        QTest::newRow("no id") << "https://example.org/video"
                               << "YouTube の URL が読み取れませんでした"
                               << ""
                               << "" << false;
    }
    // Each row gets a new Fixture and so an empty database, which means that a video found under
    // the id can only come from this submission.
    void submit() {
        QFETCH(QString, link);
        QFETCH(QString, error);
        QFETCH(QString, snack);
        QFETCH(QString, rowTitle);
        QFETCH(bool, thumbnail);
        Fixture f;
        const qint64 playlistId = f.playlist(QStringLiteral("L"));
        YoutubeAddDialogController controller;
        controller.setDatabase(&f.database);
        controller.setPlaylistId(playlistId);
        // Applies to each row, but only neverAnswer should reach it. It lies far below the 20
        // seconds submitAndWait allows, so the controller's own deadline ends the wait.
        controller.setTimeoutMs(600); // the time-out row

        const Outcome out = submitAndWait(controller, link);
        QCOMPARE(out.error, error);
        const QString id = extractYoutubeId(link);
        const QList<db::Video> rows = id.isEmpty() ? QList<db::Video>{} : f.videosWithYoutubeId(id);
        // A refused link leaves the dialog open and no longer busy, with the error as its only
        // message.
        if (!error.isEmpty()) {
            QVERIFY(!out.closed);
            QVERIFY(out.snacks.isEmpty());
            QVERIFY(rows.isEmpty()); // nothing written
            QVERIFY(!controller.busy());
            return;
        }
        QVERIFY(out.closed);
        QCOMPARE(out.snacks, QStringList{snack});
        QCOMPARE(rows.size(), 1);
        const db::Video& v = rows.first();
        QCOMPARE(v.kind, QStringLiteral("youtube_embed"));
        // The row may hold the link as its title first and receive YouTube's title later, so the
        // value is polled.
        QTRY_COMPARE_WITH_TIMEOUT(f.videosWithYoutubeId(id).first().title, rowTitle, 10000);
        QCOMPARE(f.videoStates(v.id), 1);
        QCOMPARE(f.memberships(v.id).size(), 1);
        // The playlist was empty, so its first entry gets order 0.
        QCOMPARE(f.memberships(v.id).first().sortOrder, 0);
        if (thumbnail) {
            const QString path =
                db::AppDatabase::applicationSupportDir() + QStringLiteral("/thumbnails/yt_") + id + QStringLiteral(".jpg");
            // The path in the row is awaited before the file is opened. The file is read once,
            // without polling, so it has to be complete by the time the row names it.
            QTRY_COMPARE_WITH_TIMEOUT(f.videosWithYoutubeId(id).first().thumbnailPath, std::optional<QString>(path), 10000);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), jpegBytes);
        } else {
            QCOMPARE(f.videosWithYoutubeId(id).first().thumbnailPath, std::optional<QString>());
        }
    }

    // The same link twice in one playlist, then in a second playlist whose
    // largest order is 7; a title the user gave in between is kept.
    void reuseKeepsPlaceAndTitle() {
        Fixture f;
        const qint64 first = f.playlist(QStringLiteral("A"));
        const qint64 second = f.playlist(QStringLiteral("B"), {3, 7});
        YoutubeAddDialogController controller;
        controller.setDatabase(&f.database);
        controller.setPlaylistId(first);
        const QString link = QStringLiteral("https://www.youtube.com/watch?v=titled00001");

        QVERIFY(submitAndWait(controller, link).closed);
        const qint64 videoId = f.videosWithYoutubeId(QStringLiteral("titled00001")).first().id;
        // Waits for YouTube's title before renaming; a title written after the rename could
        // replace the user's and spoil the final check.
        QTRY_COMPARE_WITH_TIMEOUT(f.videosWithYoutubeId(QStringLiteral("titled00001")).first().title,
                                  QStringLiteral("Salsa Basic <b>1</b>"), 10000);
        f.rename(videoId, QStringLiteral("My salsa"));

        const Outcome again = submitAndWait(controller, link);
        QVERIFY(again.closed);
        // The message uses the title from YouTube's answer, not the one the user has since given
        // the row.
        QCOMPARE(again.snacks, QStringList{QStringLiteral("「Salsa Basic <b>1</b>」を追加しました")});
        // Adding again to the same playlist succeeds for the user but makes no second membership.
        QCOMPARE(f.memberships(videoId).size(), 1);

        controller.setPlaylistId(second);
        QVERIFY(submitAndWait(controller, link).closed);
        const auto rows = f.videosWithYoutubeId(QStringLiteral("titled00001"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().title, QStringLiteral("My salsa"));
        const auto links = f.memberships(videoId);
        QCOMPARE(links.size(), 2);
        QCOMPARE(links.at(1).playlistId, second);
        // The largest order in the second playlist is 7, so the new entry gets 8; counting its two
        // rows would have given 2.
        QCOMPARE(links.at(1).sortOrder, 8);
        QCOMPARE(f.videoStates(videoId), 1);
    }

    // A dialog closed while its request runs changes nothing it shows.
    void dismissedDialogStaysQuiet() {
        Fixture f;
        YoutubeAddDialogController controller;
        controller.setDatabase(&f.database);
        controller.setPlaylistId(f.playlist(QStringLiteral("A")));
        controller.setTimeoutMs(500);
        QSignalSpy busy(&controller, &YoutubeAddDialogController::busyChanged);
        controller.submit(QStringLiteral("https://youtu.be/neverAnswer"));
        QVERIFY(controller.busy());
        controller.dismiss();
        // The request's deadline is 500 ms, so 1200 ms leaves time for its failure to arrive and
        // be dropped.
        QTest::qWait(1200); // past the deadline: the answer must not reach the dialog
        // Still being busy is the expected result here: after dismiss the controller no longer
        // updates what the dialog shows, not even to reset this flag.
        QVERIFY(controller.busy());
        QVERIFY(controller.errorMessage().isEmpty());
        // The one change is the switch to busy in submit; a second would mean that the late
        // failure got through.
        QCOMPARE(busy.size(), 1);
    }

    // The registrar on its own: ok, the link as title, fallback flag kept.
    void registrarResult() {
        Fixture f;
        const qint64 playlistId = f.playlist(QStringLiteral("A"));
        MobileUrlRegistrar registrar(&f.database);
        // The third argument is the fallback flag, which has to come back as usedFallback.
        const DownloadResult r = await(registrar.registerEmbed(QStringLiteral("https://youtu.be/abcdefghijk"),
                                                               QStringLiteral("abcdefghijk"), true, playlistId));
        QVERIFY(r.ok);
        QCOMPARE(r.title, std::optional<QString>(QStringLiteral("https://youtu.be/abcdefghijk")));
        QCOMPARE(r.message, std::optional<QString>());
        QVERIFY(r.usedFallback);
        QVERIFY(r.createdVideo);
        // The same id with another text finds the existing video: the id decides, and the new text
        // does not replace the stored title.
        const DownloadResult again =
            await(registrar.registerEmbed(QStringLiteral("other text"), QStringLiteral("abcdefghijk"), false, playlistId));
        QCOMPARE(again.videoId, r.videoId);
        QVERIFY(!again.createdVideo);
        QCOMPARE(f.videosWithYoutubeId(QStringLiteral("abcdefghijk")).first().title,
                 QStringLiteral("https://youtu.be/abcdefghijk"));
    }
};

// Runs with a QCoreApplication, which provides the event loop that signals and timers need,
// without a display.
QTEST_GUILESS_MAIN(TestYoutubeIntake)
#include "tst_youtube_intake.moc"

// The file transfers against the fake service and its storage host, over a
// real database file: uploads through signed addresses, downloads of cloud
// files and thumbnails, the checks before any request, the faults of the
// storage host (statuses, broken and short bodies, stalls, drips) and what
// the log may show.

#include "sync_test_support.h"
#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "features/auth/auth_repository.h"
#include "features/library/util/file_hash.h"
#include "features/sync/upload_service.h"
#include "support/fake_service_process.h"
#include "support/log_capture.h"
#include "support/map_token_store.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace tavlo;
using namespace tavlo::sync;
using tavlo::testing::FakeServiceProcess;
using tavlo::testing::patterned;
using tavlo::testing::LogCapture;
using tavlo::testing::MapTokenStore;

namespace {

// Turns an asynchronous call into a blocking one, so that a test reads as a plain sequence of
// steps. The result comes back by value, and callers that need only the completion, such as the
// one that opens the database in init(), drop it.
template <class T> T wait(QFuture<T> f) {
    return db::await(std::move(f));
}


// Encodes a small picture of one colour as a real JPEG in memory. The thumbnail tests need bytes
// that decode as an image; the row "not an image" sends filler bytes instead to show the
// difference.
QByteArray jpeg(int width = 64, int height = 48) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 80, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// A file that can't be opened gives "<missing>" instead of an empty array. A comparison with
// expected bytes then fails with a readable value, and an absent file can't pass for an empty one.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    return file.readAll();
}

// Matches a UTC time with a fraction of three or six digits: an ending of ".123Z" or ".123456Z"
// passes, while ".12Z" and an offset such as "+00:00" do not. Only the shape is tested, so a month
// of 99 would match too.
const QRegularExpression isoTime(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?Z$"));

} // namespace

// One fake service process serves the whole run, while each test and each data row gets its own
// folder, database, session and upload service from init(). Tests steer the fake through faults
// and seeded state, run one transfer, then compare three things: the requests the fake recorded,
// the row in the database and the files on disk.
class TestUploadService : public QObject {
    Q_OBJECT

    FakeServiceProcess fake_;
    // Declared in order of dependence: the database file lies in this folder, the repository holds
    // pointers to the database and the token store, and the service holds pointers to the
    // repository and the database. Members are destroyed in reverse order, so a user goes before
    // what it points to. Keep that order when adding one.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<db::AppDatabase> db_;
    MapTokenStore tokens_;
    std::unique_ptr<auth::AuthRepository> auth_;
    std::unique_ptr<UploadService> service_;
    QString userUid_;

    // Builds the service on the current session, database and folder, so init() has to have made
    // those first. A test that needs other limits calls this again before its transfer, which
    // replaces the service that init() made with the default ones.
    void makeService(TransferTimeouts timeouts = {}) {
        service_ = std::make_unique<UploadService>(auth_.get(), db_.get(), dir_->path(), timeouts);
    }
    QString sourcePath(const QString& name) const { return dir_->filePath(QStringLiteral("source/") + name); }
    // Opening for writing truncates, so a second call with the same name replaces the content. On
    // failure the result is a null string, which an upload test then meets as a video without a
    // usable path. The file is closed by the time the caller has the path.
    QString writeSource(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(dir_->filePath(QStringLiteral("source")));
        QFile file(sourcePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
        return file.fileName();
    }
    // Stores a local video and gives its row id. An absent path, duration or cloud id becomes an
    // invalid QVariant and so a NULL column. The sync state is left to the table's default, which
    // the failure tests expect to find unchanged as "pending".
    qint64 insertVideo(const QString& title, const std::optional<QString>& path, std::optional<qint64> durationMs = {},
                       std::optional<QString> cloudId = {}) {
        return wait(db_->run([=](db::SqlConnection& c) {
            c.execute(QStringLiteral("INSERT INTO videos (title, kind, file_path, duration_ms, cloud_video_id) "
                                     "VALUES (?, 'local', ?, ?, ?)"),
                      {title, path ? QVariant(*path) : QVariant(), durationMs ? QVariant(*durationMs) : QVariant(),
                       cloudId ? QVariant(*cloudId) : QVariant()});
            // Read in the same job and on the same connection as the insert, since the last row id
            // belongs to the connection.
            return c.lastInsertRowId();
        }));
    }
    // Reads the row anew at every call. A db::Video is a snapshot, so a test has to call this
    // again after a transfer to see what the service wrote. The id must exist, because the
    // optional result is dereferenced without a check.
    db::Video video(qint64 id) {
        return wait(
            db_->run([id](db::SqlConnection& c) { return *c.selectOne<db::Video>(QStringLiteral("WHERE id = ?"), {id}); }));
    }
    // The fake records the requests to its API and to its storage host in one list, told apart by
    // "host". An empty result here therefore means that no file bytes were asked for or sent, even
    // if the API was called.
    QList<QJsonObject> storageRequests() {
        QList<QJsonObject> out;
        for (const QJsonObject& r : fake_.requests())
            if (r.value("host").toString() == QStringLiteral("storage")) out.append(r);
        return out;
    }
    int apiRequestCount() {
        int n = 0;
        for (const QJsonObject& r : fake_.requests())
            if (r.value("host").toString() == QStringLiteral("api")) ++n;
        return n;
    }
    /// A video in the account's cloud library with its file (and thumbnail)
    /// stored, as another device's upload leaves it.
    void seedCloudVideo(const QString& id, const QByteArray& file, const QByteArray& thumbnail = jpeg()) {
        // The record names its blobs by key, and the same keys are filled below: for "cv1" these
        // are "videos/cv1" and "thumbs/cv1.jpg". A change to one side has to be made on the other
        // as well.
        const QJsonObject record{
            {"id", id}, {"title", "cloud"}, {"status", "ready"}, {"file", "videos/" + id}, {"thumb", "thumbs/" + id + ".jpg"}};
        // The library is filed under the user of the current session, so this works only after
        // init() has read userUid_. A failing QVERIFY in a helper leaves the helper alone: the
        // test is marked as failed but runs on.
        QVERIFY(fake_.setState({{"libraries", QJsonObject{{userUid_, QJsonObject{{"videos", QJsonArray{record}}}}}}}));
        QVERIFY(fake_.putBlob("videos/" + id, file));
        QVERIFY(fake_.putBlob("thumbs/" + id + ".jpg", thumbnail));
    }
    // The expected names are spelled out here instead of being asked of the service, so a change
    // of its naming scheme shows up as a failing test. The cloud id goes into the name as it is:
    // "cv1" gives "media/cloud_cv1.mp4".
    QString mediaFile(const QString& id) const { return dir_->filePath(QStringLiteral("media/cloud_%1.mp4").arg(id)); }
    QString thumbFile(const QString& id) const { return dir_->filePath(QStringLiteral("thumbnails/cloud_%1.jpg").arg(id)); }
    /// Every log line of the transfers must keep the signed part of an
    /// address to itself.
    void checkNoSignatureLogged(const LogCapture& log) {
        // Looks for the names of the query parameters, not their values, so a line is caught
        // whatever the signature is and even if it was cut short. Host and path may appear in the
        // log.
        for (const QString& line : log.lines()) {
            QVERIFY2(!line.contains(QStringLiteral("sig=")) && !line.contains(QStringLiteral("expires=")), qPrintable(line));
        }
    }

private slots:
    void initTestCase() { QVERIFY(fake_.start()); }
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        db_ = std::make_unique<db::AppDatabase>(dir_->filePath("stelvan.sqlite"));
        wait(db_->ensureOpen());
        // Assigned in place, so the address handed to the repository below stays the same for the
        // whole run while the tokens of the previous test are gone.
        tokens_ = MapTokenStore();
        // Set before the repository exists and before its first request, so that the session is
        // opened at the fake. It also makes the service a loopback one, which
        // transferAddressRules() depends on.
        qputenv(config::serviceUrlVariable, fake_.baseUrl().toUtf8());
        // A fault left over from the previous test could otherwise answer the requests of the
        // bootstrap below.
        QVERIFY(fake_.clearFaults());
        auth_ = std::make_unique<auth::AuthRepository>(db_.get(), &tokens_, [] {});
        const std::optional<auth::AuthSession> session = wait(auth_->bootstrap());
        QVERIFY(session);
        userUid_ = session->userUid;
        makeService();
        // Comes last, so that the requests of the bootstrap don't count. Several tests demand that
        // exactly zero requests were made.
        QVERIFY(fake_.clearRequests());
    }
    // Takes things down in the opposite order to init(): the service uses the repository and the
    // database, the repository uses the database, and the database is closed before the next
    // init() replaces the folder its file lies in.
    void cleanup() {
        service_.reset();
        auth_.reset();
        db_->close();
        db_.reset();
        qunsetenv(config::serviceUrlVariable);
    }

    void transferAddressRules_data() {
        QTest::addColumn<bool>("loopbackService");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("https") << false << "https://storage.example/v?sig=1" << true;
        QTest::newRow("http loopback, real service") << false << "http://127.0.0.1:9/v" << false;
        QTest::newRow("http elsewhere, real service") << false << "http://storage.example/v" << false;
        QTest::newRow("https, loopback service") << true << "https://storage.example/v" << true;
        QTest::newRow("http 127.0.0.2, loopback service") << true << "http://127.0.0.2:9/v" << true;
        QTest::newRow("http localhost, loopback service") << true << "http://localhost:9/v" << true;
        QTest::newRow("http ::1, loopback service") << true << "http://[::1]:9/v" << true;
        QTest::newRow("http elsewhere, loopback service") << true << "http://192.0.2.1/v" << false;
        QTest::newRow("file") << true << "file:///etc/hostname" << false;
        QTest::newRow("data") << true << "data:,hello" << false;
        QTest::newRow("ftp") << true << "ftp://127.0.0.1/v" << false;
        QTest::newRow("user info") << true << "https://user:pw@storage.example/v" << false;
        QTest::newRow("no host") << true << "https:///v" << false;
        QTest::newRow("relative") << true << "/storage/v" << false;
    }
    void transferAddressRules() {
        QFETCH(bool, loopbackService);
        QFETCH(QString, address);
        QFETCH(bool, acceptable);
        // init() has pointed the variable at the fake, which is on loopback. Removing it leaves
        // the built-in service address, the "real service" of the row names. The next init() sets
        // it again, so the change doesn't reach the following row.
        if (!loopbackService) qunsetenv(config::serviceUrlVariable);
        // Strict parsing makes a malformed address an invalid QUrl instead of having it quietly
        // corrected, so the rule judges the text as it was given.
        QCOMPARE(isAcceptableTransferAddress(QUrl(address, QUrl::StrictMode)), acceptable);
    }

    // --- upload -----------------------------------------------------------

    void uploadSignsSendsAndConfirms_data() {
        // The extension sent to the service is the part after the last dot in lower case, or "mp4"
        // if there is no dot. An unknown duration is announced as 0.
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<std::optional<qint64>>("durationMs");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<qint64>("announcedDuration");
        QTest::newRow("upper-case .MOV") << "clip.MOV" << std::optional<qint64>(83'500) << "mov" << qint64(83'500);
        QTest::newRow("upper-case .MKV") << "Dance.MKV" << std::optional<qint64>(1) << "mkv" << qint64(1);
        QTest::newRow("no extension, no duration") << "lesson" << std::optional<qint64>() << "mp4" << qint64(0);
        // Cutting at the first dot would give "2.mp4" here; cutting at the last one gives "Mp4",
        // sent as "mp4".
        QTest::newRow("last of two extensions") << "take.2.Mp4" << std::optional<qint64>() << "mp4" << qint64(0);
    }
    void uploadSignsSendsAndConfirms() {
        QFETCH(QString, fileName);
        QFETCH(std::optional<qint64>, durationMs);
        QFETCH(QString, extension);
        QFETCH(qint64, announcedDuration);
        // Longer than the hash's first MiB, so the hash and the copy differ in what they read.
        const QByteArray bytes = patterned(1024 * 1024 + 4321);
        const QString path = writeSource(fileName, bytes);
        // The row starts with a cloud id of its own, so that the later check can tell the
        // service's id from one that was simply left in place.
        const qint64 id = insertVideo(QStringLiteral("レッスン 1"), path, durationMs, QStringLiteral("local-uuid"));
        LogCapture log;

        QCOMPARE(wait(service_->upload(video(id))), UploadResult::success());

        const QList<QJsonObject> signs = fake_.requestsTo("/api/uploads/sign");
        QCOMPARE(signs.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(signs[0].value("body").toString().toUtf8()).object();
        QCOMPARE(body.value("extension").toString(), extension);
        // The default of -1 separates a missing field from a real 0. Two of the rows expect 0, and
        // without the default they would pass even if the duration were never sent.
        QCOMPARE(body.value("durationMs").toInteger(-1), announcedDuration);
        QCOMPARE(body.value("sizeBytes").toInteger(), qint64(bytes.size()));
        QCOMPARE(body.value("title").toString(), QStringLiteral("レッスン 1"));
        QCOMPARE(body.value("contentHash").toString(), library::quickContentHash(path));

        // The PUT went to the storage host with the file's length and no token.
        const QList<QJsonObject> storage = storageRequests();
        QCOMPARE(storage.size(), 1);
        QCOMPARE(storage[0].value("method").toString(), QStringLiteral("PUT"));
        const QJsonObject headers = storage[0].value("headers").toObject();
        QCOMPARE(headers.value("content-length").toString(), QString::number(bytes.size()));
        QCOMPARE(headers.value("content-type").toString(), QStringLiteral("application/octet-stream"));
        // The signed address carries the permission in its query, so the session token has no
        // business at the storage host. The fake records header names in lower case.
        QVERIFY(!headers.contains("authorization"));
        QVERIFY(!headers.contains("cookie"));
        QCOMPARE(storage[0].value("bodyBytes").toInteger(), qint64(bytes.size()));

        // Confirmed for the service's id, which the row now holds.
        const QString videoId = video(id).cloudVideoId.value_or(QString());
        QVERIFY(!videoId.isEmpty() && videoId != QStringLiteral("local-uuid"));
        const QList<QJsonObject> completes = fake_.requestsTo("/api/uploads/" + videoId + "/complete");
        QCOMPARE(completes.size(), 1);
        QCOMPARE(completes[0].value("bodyBytes").toInteger(), 0);
        const db::Video row = video(id);
        // A successful upload leaves the row at "syncing", not at a final state. The failure tests
        // find "pending" instead, so this value shows that the row was written after the
        // confirmation.
        QCOMPARE(row.syncState, QStringLiteral("syncing"));
        QVERIFY2(isoTime.match(row.updatedAtIso.value_or(QString())).hasMatch(), qPrintable(row.updatedAtIso.value_or("")));
        // The upload reads the user's file where it lies; the row must not be pointed at a copy.
        QCOMPARE(row.filePath, std::optional<QString>(path));

        // What arrived is the file, byte for byte: fetched back as a cloud video.
        const qint64 other = insertVideo(QStringLiteral("other device"), std::nullopt, std::nullopt, videoId);
        // A second row without a file plays the other device. The download can find the video only
        // because the upload was confirmed under this id, so the check covers signing, storing,
        // confirming and fetching together.
        QVERIFY(wait(service_->downloadToLocal(videoId, other)));
        QVERIFY(readAll(mediaFile(videoId)) == bytes);
        checkNoSignatureLogged(log);
    }

    // The account's cloud already has a record with the same content hash and no file yet, while
    // the local row has no cloud id. The hash in the sign request is thus the one link between the
    // two.
    void signReusesTheAnnouncedCloudId() {
        const QString path = writeSource(QStringLiteral("a.mp4"), patterned(5000));
        QVERIFY(fake_.setState(
            {{"libraries", QJsonObject{{userUid_, QJsonObject{{"videos", QJsonArray{QJsonObject{
                                                                             {"id", "announced-1"},
                                                                             {"contentHash", library::quickContentHash(path)},
                                                                             {"status", "uploading"}}}}}}}}}));
        const qint64 id = insertVideo(QStringLiteral("a"), path);
        QCOMPARE(wait(service_->upload(video(id))), UploadResult::success());
        // The row holds the id the service gave, whether the announced one or
        // one of the service's own.
        const QJsonObject sign =
            QJsonDocument::fromJson(fake_.requestsTo("/api/uploads/sign").value(0).value("body").toString().toUtf8()).object();
        // If no sign request was made, value(0) gives an empty object instead of failing, so this
        // line is what notices it.
        QVERIFY(!sign.isEmpty());
        // The fake can run in either of two modes: it reuses the announced record's id, or it
        // hands out an id of its own. The test asks which one is active and adapts its
        // expectation.
        const bool ownIds = QJsonDocument::fromJson(fake_.call("GET", "/__admin/behaviour").second).object().value("ownVideoIds").toBool();
        const QString held = video(id).cloudVideoId.value_or(QString());
        // Both sides are booleans. With own ids on, the right side is false and the row must hold
        // something other than "announced-1"; with them off it must hold exactly that.
        QCOMPARE(held == QStringLiteral("announced-1"), !ownIds);
        QVERIFY(fake_.requestsTo("/api/uploads/" + held + "/complete").size() == 1);
    }

    void missingFileOrSessionMakesNoRequest_data() {
        QTest::addColumn<QString>("situation");
        QTest::newRow("empty path") << "empty path";
        QTest::newRow("no path") << "no path";
        QTest::newRow("file deleted") << "file deleted";
        QTest::newRow("empty file") << "empty file";
        QTest::newRow("a folder") << "a folder";
        QTest::newRow("no session") << "no session";
    }
    void missingFileOrSessionMakesNoRequest() {
        QFETCH(QString, situation);
        // Every situation starts from a good file and a live session and then spoils one thing, so
        // a failure can be put down to that one thing.
        std::optional<QString> path = writeSource(QStringLiteral("v.mp4"), patterned(1000));
        if (situation == "empty path") path = QString();
        if (situation == "no path") path.reset();
        if (situation == "file deleted") QVERIFY(QFile::remove(*path));
        if (situation == "empty file") path = writeSource(QStringLiteral("empty.mp4"), {});
        // A path that exists but isn't a regular file: a bare test for existence would let it
        // through.
        if (situation == "a folder") path = dir_->path();
        if (situation == "no session") wait(auth_->signOut());
        const qint64 id = insertVideo(QStringLiteral("v"), path);
        // Signing out may itself have talked to the service. Clearing here makes the zero below
        // count the upload alone.
        QVERIFY(fake_.clearRequests());

        QCOMPARE(wait(service_->upload(video(id))), UploadResult::error());
        // The file and the session are checked before the sign request, so nothing is announced to
        // the service for a video that can't be sent.
        QCOMPARE(fake_.requests().size(), 0);
        QCOMPARE(video(id).cloudVideoId, std::optional<QString>());
        QCOMPARE(video(id).syncState, QStringLiteral("pending"));
    }

    // An empty "logged" means only that the row makes no demand on the log, not that the log has
    // to be empty. Values of the wrong type, 12 and true, have to show up as an upload error; an
    // absent or null id has to fail but needs no particular line.
    void badSignReplyMakesNoTransfer_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("logged");
        const QString url = QStringLiteral("https://storage.example/put?sig=abc");
        QTest::newRow("no videoId") << QJsonObject{{"url", url}} << QString();
        QTest::newRow("null videoId") << QJsonObject{{"videoId", QJsonValue()}, {"url", url}} << QString();
        QTest::newRow("empty url") << QJsonObject{{"videoId", "v1"}, {"url", ""}} << QString();
        QTest::newRow("videoId not a text") << QJsonObject{{"videoId", 12}, {"url", url}} << "[UploadService] upload error: ";
        QTest::newRow("url not a text") << QJsonObject{{"videoId", "v1"}, {"url", true}} << "[UploadService] upload error: ";
        // The id becomes part of the confirmation path and later of a file name. Slashes, dots,
        // spaces, query marks and non-ASCII letters would change what those name, so the reply is
        // refused as a whole.
        for (const char* id : {"../x", "a/b", "a b", "é", "v1?x=1"})
            QTest::newRow(qPrintable(QStringLiteral("videoId %1").arg(QLatin1String(id))))
                << QJsonObject{{"videoId", QString::fromUtf8(id)}, {"url", url}}
                << "[UploadService] upload refused: the service's video id is not a plain token";
        // Besides foreign schemes, plain http to another host and user info, this covers two
        // addresses without a scheme. They must not be completed against the service's own
        // address.
        for (const char* address :
             {"file:///etc/hostname", "data:application/octet-stream;base64,AAAA", "ftp://127.0.0.1/x", "http://192.0.2.1/put",
              "https://user:pw@storage.example/put", "//storage.example/put", "storage/put"})
            QTest::newRow(address) << QJsonObject{{"videoId", "v1"}, {"url", QString::fromLatin1(address)}}
                                   << "[UploadService] upload refused: the upload address is not https";
    }
    void badSignReplyMakesNoTransfer() {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, logged);
        // The fault takes the place of the fake's own answer to the sign request. The rest of the
        // fake works normally, so a transfer that was started by mistake would reach the storage
        // host and be counted there.
        QVERIFY(fake_.addFault({{"method", "POST"}, {"path", "/api/uploads/sign"}, {"body", reply}}));
        const qint64 id = insertVideo(QStringLiteral("v"), writeSource(QStringLiteral("v.mp4"), patterned(1000)));
        LogCapture log;

        QCOMPARE(wait(service_->upload(video(id))), UploadResult::error());
        QCOMPARE(storageRequests().size(), 0);
        for (const QJsonObject& r : fake_.requests())
            QVERIFY2(!r.value("path").toString().endsWith("/complete"), "confirmed without a transfer");
        // Even where the reply carried a well-formed id, as with "v1" and a bad address, the id
        // must not be stored.
        QCOMPARE(video(id).cloudVideoId, std::optional<QString>());
        if (!logged.isEmpty()) QVERIFY2(!log.linesStartingWith(logged).isEmpty(), qPrintable(log.lines().join('\n')));
    }

    // Two kinds of failure end the same way: an error status, and a 200 whose body is not a JSON
    // object. Neither yields an address, so nothing may reach the storage host.
    void signFailureOrNonObjectFails_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::newRow("500") << 500 << "{}";
        QTest::newRow("401") << 401 << "{}";
        QTest::newRow("array") << 200 << "[]";
        QTest::newRow("not JSON") << 200 << "<html>";
    }
    void signFailureOrNonObjectFails() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QVERIFY(fake_.addFault({{"method", "POST"}, {"path", "/api/uploads/sign"}, {"status", status}, {"body", body}}));
        const qint64 id = insertVideo(QStringLiteral("v"), writeSource(QStringLiteral("v.mp4"), patterned(1000)));
        QCOMPARE(wait(service_->upload(video(id))), UploadResult::error());
        QCOMPARE(storageRequests().size(), 0);
    }

    void refusedPutIsLoggedWithItsBody_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::newRow("403") << 403 << "<Error><Code>SignatureDoesNotMatch</Code></Error>";
        QTest::newRow("500") << 500 << "storage is down";
        QTest::newRow("long body") << 500 << QString(3000, QLatin1Char('e'));
    }
    void refusedPutIsLoggedWithItsBody() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QVERIFY(fake_.addFault({{"method", "PUT"},
                                {"path", "/storage/videos/:id"},
                                {"status", status},
                                {"body", body},
                                {"contentType", "text/plain"}}));
        const qint64 id = insertVideo(QStringLiteral("v"), writeSource(QStringLiteral("v.mp4"), patterned(200'000)));
        LogCapture log;

        QCOMPARE(wait(service_->upload(video(id))), UploadResult::error());
        const QStringList lines = log.linesStartingWith(QStringLiteral("[UploadService] PUT "));
        QCOMPARE(lines.size(), 1);
        // The status and at most 512 characters of the body go into one entry. For the row with
        // 3000 letters the line ends after the first 512; the two short bodies appear whole.
        QCOMPARE(lines[0], QStringLiteral("[UploadService] PUT %1: %2").arg(status).arg(body.left(512)));
        // The fake read the whole body before it answered.
        QCOMPARE(storageRequests().value(0).value("bodyBytes").toInteger(), 200'000);
        for (const QJsonObject& r : fake_.requests())
            QVERIFY2(!r.value("path").toString().endsWith("/complete"), "confirmed after a refused PUT");
        QCOMPARE(video(id).cloudVideoId, std::optional<QString>());
        checkNoSignatureLogged(log);
    }

    // The file did reach the storage host, as the single storage request shows, but without a
    // confirmation the row stays as it was. The cloud id is therefore written after the
    // confirmation and not after the PUT.
    void failedConfirmationLeavesTheRow() {
        QVERIFY(fake_.addFault({{"method", "POST"}, {"path", "/api/uploads/:id/complete"}, {"status", 500}}));
        const qint64 id = insertVideo(QStringLiteral("v"), writeSource(QStringLiteral("v.mp4"), patterned(1000)));
        QCOMPARE(wait(service_->upload(video(id))), UploadResult::error());
        QCOMPARE(storageRequests().size(), 1);
        QCOMPARE(video(id).cloudVideoId, std::optional<QString>());
        QCOMPARE(video(id).syncState, QStringLiteral("pending"));
    }

    // The connection is cut without an answer, so there is no status to log. That case has a
    // wording of its own, "PUT exception: ", apart from the "PUT <status>" of a refused transfer.
    void brokenUploadIsAnException() {
        QVERIFY(fake_.addFault({{"method", "PUT"}, {"path", "/storage/videos/:id"}, {"drop", true}}));
        const qint64 id = insertVideo(QStringLiteral("v"), writeSource(QStringLiteral("v.mp4"), patterned(100'000)));
        LogCapture log;
        QCOMPARE(wait(service_->upload(video(id))), UploadResult::error());
        const QStringList lines = log.linesStartingWith(QStringLiteral("[UploadService] PUT exception: "));
        QCOMPARE(lines.size(), 1);
        // A captured entry may itself hold line breaks. Here the message has to run over more than
        // one line.
        QVERIFY2(lines[0].contains(QStringLiteral("\n")), qPrintable(lines[0]));
        checkNoSignatureLogged(log);
    }

    // This one tests the fake and not the upload service. The other tests mean something only if
    // the storage host really refuses what a signature doesn't cover.
    void storageHostChecksSignaturesAndSizes() {
        // Signed by the API for 10 bytes, then tried with a changed
        // signature, another method, another size and as signed.
        const auto [status, body] =
            fake_.call("POST", "/api/uploads/sign",
                       {{"durationMs", 0}, {"sizeBytes", 10}, {"title", "t"}, {"contentHash", "10-abc"}, {"extension", "mp4"}},
                       auth_->session()->token.toUtf8());
        QCOMPARE(status, 200);
        const QUrl signedUrl(QJsonDocument::fromJson(body).object().value("url").toString());
        // Storage has to be another host and port than the API, or else the tests couldn't show
        // that the token stays away from it.
        QVERIFY(signedUrl.host().startsWith(QStringLiteral("127.0.0.")));
        QVERIFY(signedUrl.port() != QUrl(fake_.baseUrl()).port());
        QNetworkAccessManager network;
        // Sends one request and blocks until it ends, giving the HTTP status, or 0 if there was
        // none.
        auto send = [&](const QByteArray& method, const QUrl& url, const QByteArray& bytes) {
            QNetworkRequest request(url);
            QNetworkReply* reply = network.sendCustomRequest(request, method, bytes);
            QEventLoop loop;
            connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            // If the reply had finished already, its signal would not come again and the loop
            // would never end.
            if (!reply->isFinished()) loop.exec();
            // Deletion waits for the event loop, so the status can still be read on the next line.
            reply->deleteLater();
            return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        };
        QUrl tampered = signedUrl;
        QUrlQuery changed(signedUrl);
        // Only the signature is exchanged; path and other parameters stay as signed. The 403 can
        // thus come from nothing but the signature.
        changed.removeQueryItem("sig");
        changed.addQueryItem("sig", QString(64, QLatin1Char('0')));
        tampered.setQuery(changed);
        QCOMPARE(send("PUT", tampered, QByteArray(10, 'a')), 403);
        QUrl unsigned_ = signedUrl;
        unsigned_.setQuery(QString());
        QCOMPARE(send("PUT", unsigned_, QByteArray(10, 'a')), 403);
        // The address is genuine but was signed for 10 bytes. The fake answers 400 here, unlike
        // the 403 for a bad signature or the wrong method.
        QCOMPARE(send("PUT", signedUrl, QByteArray(11, 'a')), 400);
        QCOMPARE(send("GET", signedUrl, {}), 403);
        // The valid request comes last, which also shows that the refused attempts before it
        // didn't use up the address.
        QCOMPARE(send("PUT", signedUrl, QByteArray(10, 'a')), 200);
    }

    // --- video download ------------------------------------------------------

    void downloadReplacesTheEarlierFile() {
        // 3 MiB and 17 bytes, 3,145,745 in all, so the end of the body doesn't fall on a round
        // block size and a lost last piece would show.
        const QByteArray bytes = patterned(3 * 1024 * 1024 + 17, 7);
        seedCloudVideo(QStringLiteral("cv1"), bytes);
        QDir().mkpath(dir_->filePath("media"));
        // A file already lies at the target. QFile::rename refuses to overwrite, so a download
        // that finished with a bare rename would fail in this case alone.
        QFile old(mediaFile("cv1"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older download");
        old.close();
        const qint64 id = insertVideo(QStringLiteral("cloud"), std::nullopt, std::nullopt, QStringLiteral("cv1"));
        LogCapture log;

        QVERIFY(wait(service_->downloadToLocal(QStringLiteral("cv1"), id)));
        QVERIFY(readAll(mediaFile("cv1")) == bytes);
        // The bytes are collected in a ".part" file next to the target. After success it must have
        // become the target and not remain beside it.
        QVERIFY(!QFile::exists(mediaFile("cv1") + ".part"));
        QCOMPARE(video(id).filePath, std::optional<QString>(mediaFile("cv1")));
        QCOMPARE(log.linesStartingWith("[Download] done "),
                 QStringList{QStringLiteral("[Download] done cv1 -> ") + mediaFile("cv1")});
        const QList<QJsonObject> gets = storageRequests();
        QCOMPARE(gets.size(), 1);
        QVERIFY(!gets[0].value("headers").toObject().contains("authorization"));
        checkNoSignatureLogged(log);
    }

    // "partLeft" tells whether a ".part" file remains. It does when body bytes had arrived before
    // the break, as with 5000 of 9000 announced. It does not when the status was wrong, the
    // connection dropped before any answer or the file's address was never obtained.
    void downloadFailuresKeepTheOldFile_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<bool>("partLeft");
        const QJsonObject get{{"method", "GET"}, {"path", "/storage/videos/cv1"}};
        // Adds the row's own fields to the common method and path. A key given twice takes the
        // value from the row.
        auto with = [&](QJsonObject extra) {
            QJsonObject f = get;
            for (auto it = extra.begin(); it != extra.end(); ++it)
                f.insert(it.key(), it.value());
            return f;
        };
        // Only 200 counts as success. A 206 brings just a part of the file and a 204 none of it,
        // though both are in the 2xx range.
        QTest::newRow("206") << with({{"status", 206}, {"bodySize", 1000}}) << "[Download] GET failed (206)" << false;
        QTest::newRow("204") << with({{"status", 204}}) << "[Download] GET failed (204)" << false;
        QTest::newRow("404") << with({{"status", 404}}) << "[Download] GET failed (404)" << false;
        // The redirect is not followed but treated as a failed status. Following it would lead to
        // an address that the transfer rules never judged.
        QTest::newRow("redirect") << with(
                                         {{"status", 302}, {"headers", QJsonObject{{"location", "https://elsewhere.example/x"}}}})
                                  << "[Download] GET failed (302)" << false;
        QTest::newRow("broken stream") << with({{"bodySize", 300'000}, {"truncate", true}})
                                       << "[UploadService] download error: " << true;
        QTest::newRow("shorter than announced")
            << with({{"bodySize", 5000}, {"declaredLength", 9000}}) << "[UploadService] download error: " << true;
        QTest::newRow("dropped") << with({{"drop", true}}) << "[UploadService] download error: " << false;
        // From here on the rows replace the whole fault: it hits the API call that asks for the
        // file's address, so the storage host isn't reached.
        QTest::newRow("locating fails") << QJsonObject{{"method", "GET"}, {"path", "/api/videos/cv1/url"}, {"status", 500}}
                                        << "[Download] url fetch failed (500)" << false;
        QTest::newRow("file address") << QJsonObject{{"method", "GET"},
                                                     {"path", "/api/videos/cv1/url"},
                                                     {"body", QJsonObject{{"url", "file:///etc/hostname"}}}}
                                      << "[Download] refused: the file's address is not https" << false;
        QTest::newRow("empty address") << QJsonObject{{"method", "GET"},
                                                      {"path", "/api/videos/cv1/url"},
                                                      {"body", QJsonObject{{"url", ""}}}}
                                       << QString() << false;
    }
    void downloadFailuresKeepTheOldFile() {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, logged);
        QFETCH(bool, partLeft);
        seedCloudVideo(QStringLiteral("cv1"), patterned(300'000));
        QDir().mkpath(dir_->filePath("media"));
        QFile old(mediaFile("cv1"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the earlier download");
        old.close();
        QVERIFY(fake_.addFault(fault));
        const qint64 id = insertVideo(QStringLiteral("cloud"), std::nullopt, std::nullopt, QStringLiteral("cv1"));
        LogCapture log;

        QVERIFY(!wait(service_->downloadToLocal(QStringLiteral("cv1"), id)));
        QCOMPARE(readAll(mediaFile("cv1")), QByteArray("the earlier download"));
        // The earlier file survives because new bytes go to the ".part" file first; the target is
        // replaced only once the download is complete.
        QCOMPARE(QFile::exists(mediaFile("cv1") + ".part"), partLeft);
        // The row was inserted without a path, and a failed download must not set one, even though
        // an older file lies at the expected place.
        QCOMPARE(video(id).filePath, std::optional<QString>());
        // Unlike in badSignReplyMakesNoTransfer(), an empty text here demands silence: no line
        // with either prefix. An empty address is an ordinary failed answer, not worth an entry.
        if (logged.isEmpty())
            QCOMPARE(log.linesStartingWith("[Download]").size() + log.linesStartingWith("[UploadService]").size(), 0);
        else
            QVERIFY2(!log.linesStartingWith(logged).isEmpty(), qPrintable(log.lines().join('\n')));
        checkNoSignatureLogged(log);
    }

    void unsafeCloudIdsMakeNoRequest_data() {
        QTest::addColumn<QString>("cloudId");
        // Each id would change a request path or a file name: parent folders, both kinds of slash,
        // a query, an encoded slash, or nothing at all. The empty id needs a stand-alone row name,
        // since its own text would give none.
        for (const char* id : {"../x", "a/b", "a b", "é", "", "..", "x\\y", "id?q=1", "a%2Fb"})
            QTest::newRow(id[0] ? id : "empty") << QString::fromUtf8(id);
    }
    void unsafeCloudIdsMakeNoRequest() {
        QFETCH(QString, cloudId);
        const qint64 id = insertVideo(QStringLiteral("cloud"), std::nullopt);
        QVERIFY(!wait(service_->downloadToLocal(cloudId, id)));
        QCOMPARE(wait(service_->downloadThumbnail(cloudId, id)), std::optional<QString>());
        QCOMPARE(fake_.requests().size(), 0);
        // Not even the folders may exist, so the id is judged before anything is prepared on disk.
        QVERIFY(!QDir(dir_->filePath("media")).exists());
        QVERIFY(!QDir(dir_->filePath("thumbnails")).exists());
    }

    void noSessionMakesNoDownloadRequest() {
        wait(auth_->signOut());
        // Signing out may send a request of its own; it must not be counted against the two
        // downloads.
        QVERIFY(fake_.clearRequests());
        const qint64 id = insertVideo(QStringLiteral("cloud"), std::nullopt);
        QVERIFY(!wait(service_->downloadToLocal(QStringLiteral("cv1"), id)));
        QCOMPARE(wait(service_->downloadThumbnail(QStringLiteral("cv1"), id)), std::optional<QString>());
        QCOMPARE(fake_.requests().size(), 0);
    }

    // --- limits -------------------------------------------------------------

    void stallsAndDripsEndAtTheirLimits_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("drip");
        // No head at all; a head and then silence; bytes that keep coming, too slowly.
        QTest::newRow("download, no head") << "download" << QJsonObject{{"headDelayMs", 120'000}} << false;
        QTest::newRow("download, silent body") << "download" << QJsonObject{{"bodyDelayMs", 120'000}, {"bodySize", 10}} << false;
        // 100,000 bytes at 10 bytes every 50 ms take 10,000 steps, about 500 seconds. Data keeps
        // arriving all that time, so a limit on silence alone would never end the transfer.
        QTest::newRow("download, drip") << "download"
                                        << QJsonObject{{"bodySize", 100'000}, {"dripBytes", 10}, {"dripIntervalMs", 50}} << true;
        QTest::newRow("thumbnail, silent body")
            << "thumbnail" << QJsonObject{{"bodyDelayMs", 120'000}, {"bodySize", 10}} << false;
        QTest::newRow("thumbnail, drip") << "thumbnail"
                                         << QJsonObject{{"bodySize", 100'000}, {"dripBytes", 10}, {"dripIntervalMs", 50}} << true;
        // The two upload rows differ in where the silence lies: here the body is never read and
        // the sender gets stuck; in the next row the answer doesn't come.
        QTest::newRow("upload, body not read") << "upload" << QJsonObject{{"stallBody", true}} << false;
        QTest::newRow("upload, no answer") << "upload" << QJsonObject{{"headDelayMs", 120'000}} << false;
    }
    void stallsAndDripsEndAtTheirLimits() {
        QFETCH(QString, operation);
        QFETCH(QJsonObject, fault);
        QFETCH(bool, drip);
        // A drip never stalls, even on a loaded machine: only the total limit
        // can end it. A stall is ended by its own limit long before the total.
        const TransferTimeouts timeouts = drip ? TransferTimeouts{10'000, 1500, 1000, 5 * 1024 * 1024}
                                               : TransferTimeouts{400, 600'000, 600'000, 5 * 1024 * 1024};
        // The limit that should end this row, used below as the lower bound of the time taken.
        // Stalls share one limit; drips have separate totals for videos and thumbnails.
        const qint64 limitMs = !drip                      ? timeouts.stallMs
                               : operation == "thumbnail" ? timeouts.thumbnailTotalMs
                                                          : timeouts.videoTotalMs;
        makeService(timeouts);
        seedCloudVideo(QStringLiteral("cv1"), patterned(1000));
        const bool upload = operation == QStringLiteral("upload");
        fault.insert("method", upload ? "PUT" : "GET");
        // An upload gets its id from the service during the call, so its fault has to match any
        // id. The downloads use the seeded "cv1" and can name the exact path.
        fault.insert("path", upload                    ? "/storage/videos/:id"
                             : operation == "download" ? "/storage/videos/cv1"
                                                       : "/storage/thumbs/cv1.jpg");
        QVERIFY(fake_.addFault(fault));
        // Far more than the sockets' buffers hold, so an unread body stalls the sender.
        const qint64 id = upload ? insertVideo(QStringLiteral("v"), writeSource(QStringLiteral("big.mp4"), patterned(48 << 20)))
                                 : insertVideo(QStringLiteral("cloud"), std::nullopt, std::nullopt, QStringLiteral("cv1"));
        LogCapture log;

        QElapsedTimer took;
        // Started after the seeding and the writing of the large file, so that only the transfer
        // is measured.
        took.start();
        if (operation == "download") QVERIFY(!wait(service_->downloadToLocal(QStringLiteral("cv1"), id)));
        if (operation == "thumbnail")
            QCOMPARE(wait(service_->downloadThumbnail(QStringLiteral("cv1"), id)), std::optional<QString>());
        if (upload) QCOMPARE(wait(service_->upload(video(id))), UploadResult::error());
        const qint64 elapsed = took.elapsed();
        // Never before the limit; well before the fault would have ended by itself.
        QVERIFY2(elapsed >= limitMs, qPrintable(QString::number(elapsed)));
        // With a stall limit of 400 ms the bound is 20.4 seconds, while the fault would last 120.
        // The 20 seconds of slack allow for a slow machine and still tell the limit from the
        // fault's own end.
        QVERIFY2(elapsed < limitMs + 20'000, qPrintable(QString::number(elapsed)));
        const QString prefix = upload                    ? QStringLiteral("[UploadService] PUT exception: ")
                               : operation == "download" ? QStringLiteral("[UploadService] download error: ")
                                                         : QStringLiteral("[Thumbnail] download failed: ");
        QVERIFY2(!log.linesStartingWith(prefix).isEmpty(), qPrintable(log.lines().join('\n')));
        checkNoSignatureLogged(log);
        // The uploaded row had its path from the start and keeps it; the two download rows had
        // none and must not have gained one.
        QCOMPARE(video(id).filePath.has_value(), upload);
        QCOMPARE(video(id).thumbnailPath, std::optional<QString>());
        QCOMPARE(video(id).syncState, QStringLiteral("pending"));
    }

    // --- thumbnails -----------------------------------------------------------

    void thumbnailIsStored() {
        const QByteArray image = jpeg();
        seedCloudVideo(QStringLiteral("cv1"), patterned(10), image);
        const qint64 id = insertVideo(QStringLiteral("cloud"), std::nullopt, std::nullopt, QStringLiteral("cv1"));
        QFile old(thumbFile("cv1"));
        QDir().mkpath(dir_->filePath("thumbnails"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old thumbnail is much larger than the new one. If the file were written over without
        // being truncated or replaced, old bytes would remain at its end and the comparison would
        // fail.
        old.write(QByteArray(20000, 'o'));
        old.close();
        LogCapture log;

        QCOMPARE(wait(service_->downloadThumbnail(QStringLiteral("cv1"), id)), std::optional<QString>(thumbFile("cv1")));
        QVERIFY(readAll(thumbFile("cv1")) == image);
        QCOMPARE(video(id).thumbnailPath, std::optional<QString>(thumbFile("cv1")));
        checkNoSignatureLogged(log);
    }

    // No thumbnail is seeded here: the fake supplies one for a confirmed upload, although the
    // uploaded bytes are only a pattern. The check is that it can be fetched under the id the row
    // received and that it decodes.
    void uploadedVideoGetsTheServicesThumbnail() {
        const qint64 id = insertVideo(QStringLiteral("v"), writeSource(QStringLiteral("v.mp4"), patterned(1000)));
        QCOMPARE(wait(service_->upload(video(id))), UploadResult::success());
        const QString cloudId = *video(id).cloudVideoId;
        QCOMPARE(wait(service_->downloadThumbnail(cloudId, id)), std::optional<QString>(thumbFile(cloudId)));
        QVERIFY(!QImage(thumbFile(cloudId)).isNull());
    }

    // "logged" is compared for equality, so false demands that no failure line appears. An empty
    // body, a status other than 200 and a failed lookup are silent; a bad image, an excess of
    // size, a broken stream and an unusable address are reported.
    void badThumbnailsWriteNothing_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("logged");
        const QString path = QStringLiteral("/storage/thumbs/cv1.jpg");
        QTest::newRow("200, empty body") << QJsonObject{{"path", path}, {"body", ""}} << false;
        // The body is a valid JPEG, so only the status can be the reason for refusing it.
        QTest::newRow("206") << QJsonObject{{"path", path},
                                            {"status", 206},
                                            {"bodyBase64", QString::fromLatin1(jpeg().toBase64())}}
                             << false;
        // The header claims a JPEG but the bytes are filler: the content decides, not the
        // announced type.
        QTest::newRow("not an image") << QJsonObject{{"path", path}, {"bodySize", 4096}, {"contentType", "image/jpeg"}} << true;
        // 5,242,881 bytes are announced, one above the limit, and only 10 are sent. The refusal
        // therefore has to come from the announced length.
        QTest::newRow("announced over 5 MiB")
            << QJsonObject{{"path", path}, {"bodySize", 10}, {"declaredLength", 5 * 1024 * 1024 + 1}} << true;
        // Here no length is announced, so the limit can be noticed only by counting the bytes as
        // they arrive.
        QTest::newRow("over 5 MiB, no length")
            << QJsonObject{{"path", path}, {"bodySize", 5 * 1024 * 1024 + 1}, {"declareLength", false}} << true;
        QTest::newRow("broken") << QJsonObject{{"path", path}, {"bodySize", 2000}, {"truncate", true}} << true;
        QTest::newRow("locating fails") << QJsonObject{{"path", "/api/videos/cv1/thumb"}, {"status", 404}} << false;
        QTest::newRow("data address") << QJsonObject{{"path", "/api/videos/cv1/thumb"},
                                                     {"body", QJsonObject{{"url", "data:image/jpeg;base64,AAAA"}}}}
                                      << true;
        QTest::newRow("address not a text") << QJsonObject{{"path", "/api/videos/cv1/thumb"}, {"body", QJsonObject{{"url", 5}}}}
                                            << true;
    }
    void badThumbnailsWriteNothing() {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, logged);
        seedCloudVideo(QStringLiteral("cv1"), patterned(10));
        fault.insert("method", "GET");
        QVERIFY(fake_.addFault(fault));
        const qint64 id = insertVideo(QStringLiteral("cloud"), std::nullopt, std::nullopt, QStringLiteral("cv1"));
        LogCapture log;

        QCOMPARE(wait(service_->downloadThumbnail(QStringLiteral("cv1"), id)), std::optional<QString>());
        QVERIFY(!QFile::exists(thumbFile("cv1")));
        QCOMPARE(video(id).thumbnailPath, std::optional<QString>());
        QCOMPARE(!log.linesStartingWith(QStringLiteral("[Thumbnail] download failed: ")).isEmpty(), logged);
    }
};

// QTEST_MAIN creates the application object, which the network classes and the event loop in
// storageHostChecksSignaturesAndSizes() need.
QTEST_MAIN(TestUploadService)
#include "tst_upload_service.moc"

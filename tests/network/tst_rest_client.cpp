// The REST client against the project's fake service on loopback: the form
// of each request as the service receives it, time limits, charsets,
// redirects, the 401 callback, the address builders and the override.

#include "core/config/service_config.h"
#include "core/network/tavlo_api.h"
#include "core/network/plain_http.h"
#include "core/network/tavlo_api_client.h"
#include "support/fake_service_process.h"
#include "support/log_capture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QtTest>

using namespace tavlo;
using namespace tavlo::network;
using tavlo::testing::FakeServiceProcess;
using tavlo::testing::LogCapture;

namespace {

// A getter that gives the same token each time. `token({})` yields an empty string and not an
// absent value; the `headers` rows show that both send no authorization.
TavloApiClient::TokenGetter token(const QString& value) {
    return [value]() -> std::optional<QString> { return value; };
}

// Runs the event loop until the future is finished, since replies arrive on this very thread and a
// blocking wait would never end. The status -1 marks a timeout or a future without a result, which
// keeps it apart from the client's own 0 for a failed request.
TavloResponse await(QFuture<TavloResponse> future, int timeoutMs = 30000) {
    QElapsedTimer waited;
    waited.start();
    while (!future.isFinished() && waited.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A finished future may hold no result, as when its client was destroyed; reading one would
    // then be an error.
    if (!future.isFinished() || future.resultCount() == 0) {
        TavloResponse none;
        none.statusCode = -1;
        return none;
    }
    return future.result();
}

// The header object of a logged request, its names in lower case. Without one the result is an
// empty object, so lookups find nothing.
QJsonObject header(const QJsonObject& logged) {
    return logged.value(QStringLiteral("headers")).toObject();
}

/// A reply that ends without an error although fewer bytes came than its
/// head announced.
class ShortBodyReply : public QNetworkReply {
public:
    // Sets up a finished head with status 200 and a length that the body does not reach. No error
    // is ever set, so only a count of the bytes can tell that something is absent.
    ShortBodyReply(const QNetworkRequest& request, QObject* parent) : QNetworkReply(parent) {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // 100 more than the 7 bytes of `{"a":1}` that can be read.
        setHeader(QNetworkRequest::ContentLengthHeader, 107);
        // The device has to be open, or reads would fail before they reach `readData`.
        open(QIODevice::ReadOnly);
        // Signals wait for a later turn, because nobody can connect to the reply before
        // `createRequest` has returned it. The finished flag is set ahead of `finished`, so that
        // handlers of the signal find `isFinished` true.
        QTimer::singleShot(0, this, [this] {
            emit metaDataChanged();
            emit readyRead();
            setFinished(true);
            emit finished();
        });
    }
    // The base class demands this method; there is no transfer to stop.
    void abort() override {}
    // The base class counts what QIODevice has buffered already, so both parts have to be added
    // up.
    qint64 bytesAvailable() const override { return qint64(body_.size() - offset_) + QNetworkReply::bytesAvailable(); }

protected:
    // Copies what is left, up to `max`, and moves the offset on. Once all 7 bytes are out it
    // returns 0.
    qint64 readData(char* data, qint64 max) override {
        const qint64 n = qMin<qint64>(max, body_.size() - offset_);
        std::memcpy(data, body_.constData() + offset_, size_t(n));
        offset_ += n;
        return n;
    }

private:
    QByteArray body_ = QByteArrayLiteral("{\"a\":1}");
    qint64 offset_ = 0;
};

// Answers any request with the short reply and never opens a connection. The reply is a child of
// the manager, which deletes it at the latest when it goes itself.
class ShortBodyNetwork : public QNetworkAccessManager {
protected:
    QNetworkReply* createRequest(Operation, const QNetworkRequest& request, QIODevice*) override {
        return new ShortBodyReply(request, this);
    }
};

// The start of each line the client logs for itself. The tests count such lines to see that a
// failure is reported once and a success not at all.
const QString clientPrefix = QStringLiteral("[TavloApiClient] ");

} // namespace

// One fake service process serves all tests. A test tells it through faults how to answer a path,
// sends through a client, then checks three things: the response, the request as the service
// logged it, and the client's log lines.
class TestRestClient : public QObject {
    Q_OBJECT

    FakeServiceProcess fake_;

    /// The last request the fake logged.
    QJsonObject lastRequest() {
        // An empty object stands for an empty log, so a check on it fails by value instead of
        // reading past the list.
        const QList<QJsonObject> all = fake_.requests();
        return all.isEmpty() ? QJsonObject() : all.last();
    }

private slots:
    // If the service does not start, Qt Test runs none of the test functions.
    void initTestCase() { QVERIFY(fake_.start()); }
    // Runs before each test and before each data row, so that neither faults nor logged requests
    // carry over and request counts start from zero.
    void init() {
        QVERIFY(fake_.clearFaults());
        QVERIFY(fake_.clearRequests());
    }

    // A getter may give nothing, an empty string or a token; only the last leads to an
    // authorization header.
    void headers_data() {
        QTest::addColumn<std::optional<QString>>("tokenValue");
        QTest::addColumn<QString>("authorization"); // empty: none sent
        QTest::newRow("empty token") << std::optional<QString>(QString()) << QString();
        QTest::newRow("no token") << std::optional<QString>() << QString();
        QTest::newRow("token") << std::optional<QString>(QStringLiteral("tok-1")) << QStringLiteral("Bearer tok-1");
    }
    // The route does not exist, which is enough here: the service logs the request before anything
    // else matters, and its 404 counts as an answer, not as a failure.
    void headers() {
        QFETCH(std::optional<QString>, tokenValue);
        QFETCH(QString, authorization);
        TavloApiClient client([tokenValue] { return tokenValue; });
        // A caller's own authorization never survives a token, and never
        // replaces the defaults' names in another case.
        const TavloResponse r = await(
            client.getJson(fake_.url(QStringLiteral("/api/no-such-route")), {{QStringLiteral("X-Extra"), QStringLiteral("1")}}));
        QCOMPARE(r.statusCode, 404);
        const QJsonObject sent = header(lastRequest());
        QCOMPARE(sent.value("content-type").toString(), QStringLiteral("application/json"));
        QCOMPARE(sent.value("accept").toString(), QStringLiteral("application/json"));
        QCOMPARE(sent.value("x-extra").toString(), QStringLiteral("1"));
        QCOMPARE(sent.contains("authorization"), !authorization.isEmpty());
        if (!authorization.isEmpty()) QCOMPARE(sent.value("authorization").toString(), authorization);
    }

    // The caller's values go in under capitalised names and are looked up in lower case.
    // Authorization is the one the client overrules; for the content type the caller has the last
    // word.
    void tokenReplacesTheCallersAuthorization() {
        TavloApiClient client(token(QStringLiteral("real")));
        await(client.rawSend(QStringLiteral("GET"), fake_.url(QStringLiteral("/api/auth/me")), {},
                             {{QStringLiteral("Authorization"), QStringLiteral("Basic forged")},
                              {QStringLiteral("Content-Type"), QStringLiteral("text/plain")}}));
        const QJsonObject sent = header(lastRequest());
        QCOMPARE(sent.value("authorization").toString(), QStringLiteral("Bearer real"));
        // A caller's value replaces a default.
        QCOMPARE(sent.value("content-type").toString(), QStringLiteral("text/plain"));
    }

    // The body is checked as text and by its size in UTF-8. `{"title":"おどり 1"}` has 17 characters
    // but 23 bytes, because each of the three kana takes three.
    void postBodies() {
        TavloApiClient client(token({}));
        await(client.postJson(fake_.url(QStringLiteral("/api/sync/changes")),
                              QJsonObject{{QStringLiteral("title"), QStringLiteral("おどり 1")}}));
        QJsonObject sent = lastRequest();
        QCOMPARE(sent.value("method").toString(), QStringLiteral("POST"));
        QCOMPARE(header(sent).value("content-type").toString(), QStringLiteral("application/json"));
        QCOMPARE(sent.value("body").toString(), QStringLiteral("{\"title\":\"おどり 1\"}"));
        QCOMPARE(sent.value("bodyBytes").toInt(), QStringLiteral("{\"title\":\"おどり 1\"}").toUtf8().size());

        await(client.postJson(fake_.url(QStringLiteral("/api/auth/refresh"))));
        sent = lastRequest();
        QCOMPARE(sent.value("path").toString(), QStringLiteral("/api/auth/refresh"));
        // Without a body argument nothing is sent, not even an empty object.
        QCOMPARE(sent.value("bodyBytes").toInt(), 0);
    }

    // Each row is a fault for one path, with the status and text the client must make of it.
    // Status 0 with an empty body stands for no usable answer; an HTTP error status is still an
    // answer and keeps its body.
    void replies_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        // Adds the path that `replies` requests, so that the rows hold only what differs.
        const auto f = [](QJsonObject o) {
            o.insert("path", "/api/r");
            return o;
        };
        QTest::newRow("utf-8 japanese, no charset")
            << f({{"body", "{\"name\":\"ゆうき\"}"}}) << 200 << QStringLiteral("{\"name\":\"ゆうき\"}");
        // The byte 0xff cannot occur in UTF-8. The answer is refused as a whole instead of being
        // passed on with a replacement character. Base64 carries the byte, as a JSON string could
        // not.
        QTest::newRow("invalid utf-8") << f({{"bodyBase64", QString::fromLatin1(QByteArray("{\"a\":\"\xff\"}").toBase64())}}) << 0
                                       << QString();
        // Four UTF-16 units, the two quotes and two characters, make the 8 bytes. `utf16` gives
        // them in the byte order of the machine, so the row fits a little-endian one.
        QTest::newRow("named charset")
            << f({{"contentType", "application/json; charset=UTF-16LE"},
                  {"bodyBase64",
                   QString::fromLatin1(
                       QByteArray(reinterpret_cast<const char*>(QStringLiteral("\"日本\"").utf16()), 8).toBase64())}})
            << 200 << QStringLiteral("\"日本\"");
        QTest::newRow("quoted charset") << f({{"contentType", "application/json; charset=\"utf-8\""}, {"body", "\"é\""}}) << 200
                                        << QStringLiteral("\"é\"");
        // These three bytes would be a single character in UTF-8. Without a content type each
        // becomes a character of its own.
        QTest::newRow("no content type is latin-1")
            << f({{"contentType", QJsonValue::Null}, {"bodyBase64", QString::fromLatin1(QByteArray("\xe6\x97\xa5").toBase64())}})
            << 200 << QString::fromLatin1("\xe6\x97\xa5");
        // A charset name that cannot be resolved is no failure: the bytes are read one by one as
        // Latin-1, here 0xe9 as é.
        QTest::newRow("unknown charset is latin-1") << f({{"contentType", "text/plain; charset=x-nothing"},
                                                          {"bodyBase64", QString::fromLatin1(QByteArray("\xe9").toBase64())}})
                                                    << 200 << QString::fromLatin1("\xe9");
        QTest::newRow("error status is an answer")
            << f({{"status", 500}, {"contentType", "text/html"}, {"body", "<h1>x</h1>"}}) << 500 << QStringLiteral("<h1>x</h1>");
        QTest::newRow("401 on any route") << f({{"status", 401}, {"body", "{\"error\":\"expired\"}"}}) << 401
                                          << QStringLiteral("{\"error\":\"expired\"}");
        QTest::newRow("not json") << f({{"body", "<html>"}}) << 200 << QStringLiteral("<html>");
        // The head with its status may well have arrived, but a body that ends early makes the
        // whole request fail, so half an object never reaches a caller.
        QTest::newRow("truncated") << f({{"body", "{\"a\":1}"}, {"truncate", true}}) << 0 << QString();
        QTest::newRow("dropped") << f({{"drop", true}}) << 0 << QString();
        // One byte above 64 MiB, with the length stated in the head.
        QTest::newRow("oversized, declared") << f({{"bodySize", double(64 * 1024 * 1024 + 1)}}) << 0 << QString();
        // Large bodies are decoded on another thread: the same outcomes.
        const QString large = QStringLiteral("{\"name\":\"") + QString(40'000, QChar(0x3086)) + QStringLiteral("\"}");
        // 40,000 characters of three bytes each plus 11 bytes around them, 120,011 in all.
        QTest::newRow("large utf-8 japanese") << f({{"body", large}}) << 200 << large;
        // The bad byte is the very last one, so it is found only if the body is checked to its
        // end.
        QTest::newRow("large invalid utf-8")
            << f({{"bodyBase64", QString::fromLatin1((large.toUtf8() + "\xff").toBase64())}}) << 0 << QString();
        QTest::newRow("large latin-1") << f({{"contentType", "text/plain; charset=ISO-8859-1"},
                                             {"bodyBase64", QString::fromLatin1(QByteArray(100'000, '\xe9').toBase64())}})
                                       << 200 << QString(100'000, QChar(0xe9));
    }
    // Runs one row with a token set, so that the failure line can also be checked for not showing
    // it.
    void replies() {
        QFETCH(QJsonObject, fault);
        QFETCH(int, status);
        QFETCH(QString, body);
        QVERIFY(fake_.addFault(fault));
        LogCapture log;
        TavloApiClient client(token(QStringLiteral("secret-token")));
        const TavloResponse r = await(client.getJson(fake_.url(QStringLiteral("/api/r"))));
        QCOMPARE(r.statusCode, status);
        QCOMPARE(r.body, body);
        const QStringList failures = log.linesStartingWith(clientPrefix);
        // Exactly one line for a request without an answer, and none for a 401 or 500, which the
        // caller can see for itself.
        QCOMPARE(failures.size(), status == 0 ? 1 : 0);
        if (status == 0) {
            // A failure hands out no headers either, even where the head had come in before the
            // body broke off.
            QVERIFY(r.headers.isEmpty());
            QVERIFY2(failures[0].startsWith(clientPrefix + "GET " + fake_.url("/api/r") + " failed: "), qPrintable(failures[0]));
            QVERIFY(!failures[0].contains(QStringLiteral("secret-token")));
        } else {
            // Header names are handed out in lower case.
            QVERIFY(r.headers.contains(QStringLiteral("content-length")));
        }
    }

    void aBodyCutShortWithoutAnErrorIsNoAnswer() {
        // Qt 6.4 may end a reply without an error when the server closed the
        // connection before the announced body was in (the close seen before
        // the last read): the client counts the bytes itself.
        auto network = std::make_shared<ShortBodyNetwork>();
        LogCapture log;
        TavloApiClient client(token({}));
        // Set before the first request, so that the request goes through the manager with the
        // short reply.
        client.shareNetwork(network);
        const TavloResponse r = await(client.getJson(fake_.url(QStringLiteral("/api/r"))));
        QCOMPARE(r.statusCode, 0);
        QVERIFY(r.body.isEmpty());
        const QStringList failures = log.linesStartingWith(clientPrefix);
        QCOMPARE(failures.size(), 1);
        // The 7 bytes of `{"a":1}` against the 107 stated in the head.
        QVERIFY2(failures[0].contains(QStringLiteral("received 7 of the 107 bytes announced")), qPrintable(failures[0]));
        // The plain GETs (version file, installer signature, YouTube) alike.
        std::optional<tavlo::network::HttpReply> plain;
        // The same manager given to the plain helper, which reports through a callback. The status
        // stays 0 although the reply carried a 200.
        tavlo::network::httpGet(network.get(), QUrl(fake_.url(QStringLiteral("/api/r"))), 5000, this,
                                [&plain](const tavlo::network::HttpReply& reply) { plain = reply; });
        QTRY_VERIFY(plain.has_value());
        QCOMPARE(plain->status, 0);
        QVERIFY(plain->body.isEmpty());
    }

    // The body is read as an object only when it is one, and the date comes back as the service
    // wrote it, unparsed.
    void jsonAndLastModified() {
        QVERIFY(fake_.addFault({{"path", "/api/sync/snapshot"},
                                {"body", "{\"rev\":3}"},
                                {"headers", QJsonObject{{"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}}}}));
        TavloApiClient client(token({}));
        const TavloResponse r = await(client.getJson(fake_.url(QStringLiteral("/api/sync/snapshot"))));
        QCOMPARE(r.asJsonMap().value_or(QJsonObject()).value("rev").toInt(), 3);
        QCOMPARE(r.lastModified().value_or(QString()), QStringLiteral("Tue, 15 Dec 2026 10:00:00 GMT"));
        // A JSON array, an empty body, a cut-off object and a bare string: the first and last are
        // valid JSON, but no object, so all four give nothing.
        for (const QString& text : {QStringLiteral("[1]"), QString(), QStringLiteral("{"), QStringLiteral("\"x\"")}) {
            TavloResponse notObject;
            notObject.statusCode = 200;
            notObject.body = text;
            QVERIFY(!notObject.asJsonMap());
        }
        // A response without headers has no date to give, and says so with an absent value.
        QVERIFY(!TavloResponse{}.lastModified());
    }

    void largeJsonIsReadOnce() {
        // 3,000 entries: past the size that is decoded on another thread.
        QJsonArray items;
        for (int i = 0; i < 3000; ++i)
            items.append(QJsonObject{{"id", i}, {"title", QStringLiteral("おどり %1").arg(i)}});
        QVERIFY(fake_.addFault(
            {{"path", "/api/r"}, {"body", QString::fromUtf8(QJsonDocument(QJsonObject{{"items", items}}).toJson())}}));
        TavloApiClient client(token({}));
        TavloResponse r = await(client.getJson(fake_.url(QStringLiteral("/api/r"))));
        QCOMPARE(r.statusCode, 200);
        // Makes sure the body really is past 64 × 1024 characters; a smaller one would not test
        // the path meant here.
        QVERIFY(r.body.size() > 64 * 1024);
        const std::optional<QJsonObject> read = r.asJsonMap();
        QVERIFY(read);
        QCOMPARE(read->value("items").toArray().size(), 3000);
        // The last entry, to show that the list is whole and the text was decoded to its end.
        QCOMPARE(read->value("items").toArray().at(2999).toObject().value("title").toString(), QStringLiteral("おどり 2999"));
        // A body edited afterwards is what asJsonMap reads.
        TavloResponse edited = r;
        edited.body = QStringLiteral("{\"other\":1}");
        // The new text wins over anything that was read from the old one.
        QCOMPARE(edited.asJsonMap().value_or(QJsonObject()), QJsonObject({{"other", 1}}));
        edited.body = QStringLiteral("not json");
        QVERIFY(!edited.asJsonMap());
        // The edits went to a copy, so the first response still reads as it did.
        QCOMPARE(r.asJsonMap(), read);
    }

    // The client sends one request at a time, and the limit of 3 s runs from the moment of asking.
    // Behind a 2 s request, a further 2 s make 4, so the second is sent and fails at 3 s. Behind a
    // 4 s one the time is gone before its turn comes, and it is never sent.
    void headLimitCountsTheQueue_data() {
        QTest::addColumn<int>("firstDelayMs"); // -1: no request ahead
        QTest::addColumn<int>("secondDelayMs");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("secondSent");
        // A limit of 3 s for the head, from the caller's request.
        QTest::newRow("alone, within the limit") << -1 << 2000 << 200 << true;
        QTest::newRow("behind a request that used part of it") << 2000 << 2000 << 0 << true;
        QTest::newRow("behind a request that used all of it") << 4000 << 0 << 0 << false;
    }
    void headLimitCountsTheQueue() {
        QFETCH(int, firstDelayMs);
        QFETCH(int, secondDelayMs);
        QFETCH(int, status);
        QFETCH(bool, secondSent);
        // With -1 the fault stays unused, since nothing then asks for that path.
        QVERIFY(fake_.addFault({{"path", "/api/first"}, {"headDelayMs", firstDelayMs}, {"body", "{}"}}));
        QVERIFY(fake_.addFault({{"path", "/api/sync/version"}, {"headDelayMs", secondDelayMs}, {"body", "{\"version\":1}"}}));
        LogCapture log;
        TavloApiClient client(token({}));
        // In order: the wait for the head, the longest silence within the body and the time for
        // the whole body, all in milliseconds, then the greatest body size in bytes.
        client.setLimits({3000, 30000, 120000, 1024 * 1024});
        QFuture<TavloResponse> first;
        // Asked for first, so that it is ahead in the queue of the same client. In the row without
        // it the future stays empty and is not awaited.
        if (firstDelayMs >= 0) first = client.postJson(fake_.url(QStringLiteral("/api/first")));
        const TavloResponse second = await(client.getJson(fake_.url(QStringLiteral("/api/sync/version"))));
        QCOMPARE(second.statusCode, status);
        // The service's own log tells whether the request ever left the client, which the status 0
        // alone does not.
        QCOMPARE(fake_.requestsTo(QStringLiteral("/api/sync/version")).isEmpty(), !secondSent);
        const QStringList failures = log.linesStartingWith(clientPrefix + "GET " + fake_.url("/api/sync/version") + " failed: ");
        QCOMPARE(failures, status == 0 ? QStringList{clientPrefix + "GET " + fake_.url("/api/sync/version") +
                                                     " failed: no reply within 3 s"}
                                       : QStringList());
        // The first request is under the same limit: 2 s of delay pass, 4 s do not.
        if (firstDelayMs >= 0) QCOMPARE(await(first).statusCode, firstDelayMs < 3000 ? 200 : 0);
    }

    // The default limits apply here, so this test takes about 15 s of real time. The reply would
    // come after 16 s.
    void headLaterThan15sFails() {
        QVERIFY(fake_.addFault({{"path", "/api/slow"}, {"headDelayMs", 16000}, {"body", "{}"}}));
        LogCapture log;
        TavloApiClient client(token({}));
        QElapsedTimer took;
        took.start();
        const TavloResponse r = await(client.postJson(fake_.url(QStringLiteral("/api/slow")), QJsonObject{{"pw", "hunter2"}}));
        QCOMPARE(r.statusCode, 0);
        QCOMPARE(r.body, QString());
        // The 100 ms below 15 s allow for a timer that fires a little early.
        QVERIFY2(took.elapsed() >= 14900, qPrintable(QString::number(took.elapsed())));
        const QStringList failures = log.linesStartingWith(clientPrefix);
        QCOMPARE(failures.size(), 1);
        QVERIFY(failures[0].startsWith(clientPrefix + "POST " + fake_.url("/api/slow") + " failed: "));
        // The failure line names method and address, never the request body, which here holds a
        // password.
        QVERIFY(!failures[0].contains(QStringLiteral("hunter2")));
    }

    void bodyWithinTheLimitsIsWaitedFor() {
        // A fast head, then the body after 1.5 s and in drips well within the
        // limits: both are waited for.
        QVERIFY(fake_.addFault({{"path", "/api/r"}, {"bodyDelayMs", 1500}, {"body", "{\"ok\":true}"}, {"times", 1}}));
        // Two bytes every 100 ms: the 11 bytes come in six pieces, with a silence of 100 ms
        // between them.
        QVERIFY(fake_.addFault({{"path", "/api/r"}, {"body", "{\"ok\":true}"}, {"dripBytes", 2}, {"dripIntervalMs", 100}}));
        TavloApiClient client(token({}));
        client.setLimits({15000, 1000, 5000, 1024});
        TavloResponse r = await(client.rawSend(QStringLiteral("GET"), fake_.url(QStringLiteral("/api/r"))));
        QCOMPARE(r.statusCode, 0); // 1.5 s of silence passes the 1 s stall limit
        // An empty value puts the default limits back.
        client.setLimits({});
        QVERIFY(fake_.addFault({{"path", "/api/r"}, {"bodyDelayMs", 1500}, {"body", "{\"ok\":true}"}, {"times", 1}}));
        r = await(client.rawSend(QStringLiteral("GET"), fake_.url(QStringLiteral("/api/r"))));
        QCOMPARE(r.statusCode, 200);
        QCOMPARE(r.body, QStringLiteral("{\"ok\":true}"));
        r = await(client.rawSend(QStringLiteral("GET"), fake_.url(QStringLiteral("/api/r"))));
        QCOMPARE(r.statusCode, 200);
        QCOMPARE(r.body, QStringLiteral("{\"ok\":true}"));
    }

    // Each row breaks one limit and keeps within the others, and its text is the part of the log
    // line that names the limit.
    void bodyLimits_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("error");
        QTest::newRow("drips past the total")
            << QJsonObject{{"body", QString(200, 'a')}, {"dripBytes", 1}, {"dripIntervalMs", 50}}
            << QStringLiteral("took longer than");
        // After the head comes a silence of 5 s, where 1 s is allowed.
        QTest::newRow("stalls") << QJsonObject{{"body", "{}"}, {"bodyDelayMs", 5000}} << QStringLiteral("stalled");
        // 3 MiB against a limit of 1 MiB. With no length in the head, the client can only notice
        // while the bytes come in.
        QTest::newRow("grows past the size, undeclared")
            << QJsonObject{{"bodySize", 3 * 1024 * 1024}, {"declareLength", false}} << QStringLiteral("larger than");
    }
    void bodyLimits() {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, error);
        fault.insert("path", "/api/r");
        QVERIFY(fake_.addFault(fault));
        LogCapture log;
        TavloApiClient client(token({}));
        // A head may take 15 s, a silence 1 s, the whole body 2 s, and the size may reach 1 MiB.
        // The dripping row needs 200 × 50 ms, so 10 s, but its gaps of 50 ms never count as a
        // stall.
        client.setLimits({15000, 1000, 2000, 1024 * 1024});
        QElapsedTimer took;
        took.start();
        const TavloResponse r = await(client.getJson(fake_.url(QStringLiteral("/api/r"))));
        QCOMPARE(r.statusCode, 0);
        // Well before the 5 s and 10 s the delayed bodies would need, so the request ended by its
        // limit and not with the body.
        QVERIFY(took.elapsed() < 4000);
        const QStringList failures = log.linesStartingWith(clientPrefix);
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures[0].contains(error), qPrintable(failures[0]));
    }

    void coalescedGetsMakeOneRequest() {
        TavloApiClient client(token(QStringLiteral("t")));
        // The coordinator over the client's own send: two GETs of one family
        // in one turn, as the service sees them.
        RequestCoordinator<TavloResponse> coordinator(
            [&client](const QString& method, const QString& url, const std::optional<QJsonObject>&, const Headers& headers) {
                // The body is dropped, as only GETs pass through here. No clock is given, so the
                // coordinator runs on its own default one and `await` lets its timer fire.
                return client.rawSend(method, url, {}, headers);
            });
        // Only the second address has a reply of its own, so this body in both futures shows that
        // the later request was the one sent.
        QVERIFY(fake_.addFault({{"path", "/api/videos/2/url"}, {"body", "{\"url\":\"two\"}"}}));
        const auto first = coordinator.get(fake_.url(QStringLiteral("/api/videos/1/url")), {});
        const auto second = coordinator.get(fake_.url(QStringLiteral("/api/videos/2/url")), {});
        QCOMPARE(await(first).body, QStringLiteral("{\"url\":\"two\"}"));
        QCOMPARE(await(second).body, QStringLiteral("{\"url\":\"two\"}"));
        const QList<QJsonObject> logged = fake_.requests();
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged[0].value("path").toString(), QStringLiteral("/api/videos/2/url"));
    }

    void clientsShareOneManager() {
        // Two clients over one manager: the one that goes with its request
        // still waiting ends that request there and then (the caller's future
        // finished without an answer, no callback left to reach the gone
        // client), and the other client's request on the same manager is
        // answered all the same.
        auto network = std::make_shared<QNetworkAccessManager>();
        QVERIFY(fake_.addFault({{"path", "/api/slow"}, {"headDelayMs", 1500}, {"body", "{\"late\":true}"}}));
        // Held by pointer so that it can be destroyed in the middle of the test.
        auto going = std::make_unique<TavloApiClient>(token({}));
        TavloApiClient staying(token({}));
        going->shareNetwork(network);
        staying.shareNetwork(network);
        QFuture<TavloResponse> dropped = going->rawSend(QStringLiteral("GET"), fake_.url(QStringLiteral("/api/slow")));
        QFuture<TavloResponse> kept = staying.rawSend(QStringLiteral("GET"), fake_.url(QStringLiteral("/api/slow")));
        // Both requests must have reached the service before the client goes; otherwise the test
        // would only show that an unsent request is dropped. The head delay of 1.5 s keeps both
        // open.
        QTRY_COMPARE(fake_.requests().size(), 2);
        QCOMPARE(going->network(), network.get());
        going.reset();
        // No event loop runs between the destruction and this check, so the future has to be
        // finished by the destruction itself.
        QVERIFY(dropped.isFinished());
        QCOMPARE(dropped.resultCount(), 0);
        const TavloResponse r = await(kept);
        QCOMPARE(r.statusCode, 200);
        QCOMPARE(r.body, QStringLiteral("{\"late\":true}"));
        // The manager serves a client made after.
        TavloApiClient later(token({}));
        later.shareNetwork(network);
        QCOMPARE(await(later.rawSend(QStringLiteral("GET"), fake_.url(QStringLiteral("/api/no-such-route")))).statusCode, 404);
    }

    void noCookiesAreKeptOrSent() {
        // A cookie the service sets reaches neither the next request of the
        // same client nor one of another client on the shared manager.
        auto network = std::make_shared<QNetworkAccessManager>();
        // The fault is not limited to one use, so each answer sets the cookie again and each later
        // request could carry it.
        QVERIFY(fake_.addFault({{"path", "/api/c"}, {"body", "{}"}, {"headers", QJsonObject{{"Set-Cookie", "sid=abc; Path=/"}}}}));
        TavloApiClient first(token({}));
        TavloApiClient second(token({}));
        first.shareNetwork(network);
        second.shareNetwork(network);
        QCOMPARE(await(first.rawSend(QStringLiteral("GET"), fake_.url(QStringLiteral("/api/c")))).statusCode, 200);
        QCOMPARE(await(first.rawSend(QStringLiteral("GET"), fake_.url(QStringLiteral("/api/c")))).statusCode, 200);
        QVERIFY(!header(lastRequest()).contains("cookie"));
        QCOMPARE(await(second.rawSend(QStringLiteral("GET"), fake_.url(QStringLiteral("/api/c")))).statusCode, 200);
        QVERIFY(!header(lastRequest()).contains("cookie"));
        // All three requests arrived, so the two looks at the last one saw the requests meant.
        QCOMPARE(fake_.requests().size(), 3);
    }

    // In a build without debug checks, the misuse shows as a log line. Asking for the same address
    // again is allowed; a second address of the same family is what triggers it.
    void oneClientPerOperationIsChecked() {
#ifndef QT_NO_DEBUG
        QSKIP("a debug build stops at the check itself");
#endif
        LogCapture log;
        TavloApiClient client(token({}));
        await(client.getJson(fake_.url(QStringLiteral("/api/videos/1/url"))));
        QVERIFY(log.linesStartingWith(clientPrefix).isEmpty());
        await(client.getJson(fake_.url(QStringLiteral("/api/videos/1/url"))));
        QVERIFY(log.linesStartingWith(clientPrefix).isEmpty());
        await(client.getJson(fake_.url(QStringLiteral("/api/videos/2/url"))));
        QCOMPARE(log.linesStartingWith(clientPrefix + "one client given GETs of GET /api/videos/:id/url").size(), 1);
    }

    // A 401 is handed to the caller only after the callback's future has finished, and requests
    // queued behind it wait as long. The 300 ms give an answer that does not wait the time to show
    // up.
    void unauthorizedCallback() {
        QVERIFY(fake_.addFault({{"path", "/api/auth/me"}, {"status", 401}, {"body", "{}"}}));
        int calls = 0;
        bool callbackDone = false;
        QPromise<void> hook;
        TavloApiClient client(token(QStringLiteral("t")), [&]() {
            ++calls;
            // Started inside the callback and finished by the timer, so the future returned below
            // is still open when the client gets it.
            hook.start();
            QTimer::singleShot(300, [&] {
                callbackDone = true;
                hook.finish();
            });
            return hook.future();
        });
        QFuture<TavloResponse> answer = client.getJson(fake_.url(QStringLiteral("/api/auth/me")));
        // A request queued behind waits for the callback too.
        QFuture<TavloResponse> behind = client.getJson(fake_.url(QStringLiteral("/api/no-such-route")));
        // Whichever of the two finishes first, the callback must be done by then.
        QTRY_VERIFY(answer.isFinished() || behind.isFinished());
        QVERIFY(callbackDone);
        QCOMPARE(calls, 1);
        QCOMPARE(await(answer).statusCode, 401);
        QCOMPARE(await(behind).statusCode, 404);
        // The 404 behind it brought no further call: only a 401 does.
        QCOMPARE(calls, 1);

        // Without a callback the 401 is passed on like any other answer.
        TavloApiClient plain(token(QStringLiteral("t")));
        QCOMPARE(await(plain.getJson(fake_.url(QStringLiteral("/api/auth/me")))).statusCode, 401);

        LogCapture log;
        // A callback that throws turns the 401 into a failure: status 0, and the text of the
        // exception at the end of the one log line.
        TavloApiClient raising(token(QStringLiteral("t")), []() -> QFuture<void> { throw std::runtime_error("hook broke"); });
        const TavloResponse r = await(raising.getJson(fake_.url(QStringLiteral("/api/auth/me"))));
        QCOMPARE(r.statusCode, 0);
        QCOMPARE(log.linesStartingWith(clientPrefix).size(), 1);
        QVERIFY(log.linesStartingWith(clientPrefix)[0].endsWith(QStringLiteral("failed: hook broke")));
    }

    // The second service differs only by its port, which is enough to make it another host here.
    // With a token the client must stop before it contacts that service at all, not merely leave
    // the header out.
    void redirectsWithTheToken() {
        FakeServiceProcess other;
        QVERIFY(other.start());
        QVERIFY(fake_.addFault(
            {{"path", "/api/away"}, {"status", 302}, {"headers", QJsonObject{{"location", other.url("/api/landing")}}}}));
        // A relative location, which resolves against the address that was asked for and so stays
        // with the same service.
        QVERIFY(fake_.addFault({{"path", "/api/here"}, {"status", 302}, {"headers", QJsonObject{{"location", "/api/landing"}}}}));
        QVERIFY(fake_.addFault({{"path", "/api/landing"}, {"body", "{\"landed\":true}"}}));
        QVERIFY(other.addFault({{"path", "/api/landing"}, {"body", "{\"landed\":true}"}}));

        TavloApiClient withToken(token(QStringLiteral("t")));
        QCOMPARE(await(withToken.getJson(fake_.url(QStringLiteral("/api/away")))).statusCode, 0);
        // The status 0 would not rule out that the request went out; the empty log does.
        QVERIFY(other.requests().isEmpty());
        const TavloResponse same = await(withToken.getJson(fake_.url(QStringLiteral("/api/here"))));
        QCOMPARE(same.statusCode, 200);
        QCOMPARE(fake_.requestsTo(QStringLiteral("/api/landing")).size(), 1);

        // With nothing to give away the same redirect is followed, and the request at its end
        // carries no authorization.
        TavloApiClient without(token({}));
        const TavloResponse followed = await(without.getJson(fake_.url(QStringLiteral("/api/away"))));
        QCOMPARE(followed.statusCode, 200);
        QCOMPARE(other.requests().size(), 1);
        QVERIFY(!header(other.requests()[0]).contains("authorization"));
    }

    /// Requests without a token that carry a secret (an e-mail sign-in's
    /// password, a share's passphrase hash) follow no redirect to another
    /// host; a redirect on the service's own host is still followed.
    void secretsAreNotRedirectedToAnotherHost_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("otherHost");
        QTest::addColumn<bool>("followed");
        QTest::newRow("password, 307 to another host") << "password" << 307 << true << false;
        QTest::newRow("password, 308 to another host") << "password" << 308 << true << false;
        QTest::newRow("password, 302 to another host") << "password" << 302 << true << false;
        QTest::newRow("password, 307 on the same host") << "password" << 307 << false << true;
        QTest::newRow("passphrase hash, 302 to another host") << "passphrase" << 302 << true << false;
        QTest::newRow("passphrase hash, 302 on the same host") << "passphrase" << 302 << false << true;
        QTest::newRow("plain GET, 302 to another host") << "plain" << 302 << true << true;
    }
    void secretsAreNotRedirectedToAnotherHost() {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(bool, otherHost);
        QFETCH(bool, followed);
        FakeServiceProcess other;
        QVERIFY(other.start());
        // An absolute address in both cases, so the two differ in nothing but the service they
        // point to.
        const QString landing = otherHost ? other.url("/api/landing") : fake_.url("/api/landing");
        QVERIFY(fake_.addFault({{"path", "/api/away"}, {"status", status}, {"headers", QJsonObject{{"location", landing}}}}));
        QVERIFY(fake_.addFault({{"path", "/api/landing"}, {"body", "{\"landed\":true}"}}));
        QVERIFY(other.addFault({{"path", "/api/landing"}, {"body", "{\"landed\":true}"}}));
        int answered = 0;
        if (kind == QLatin1String("password")) {
            // The token is empty, so a refusal here comes from the request and not from the rule
            // about tokens.
            TavloApiClient client(token({}));
            answered = await(client.postJson(fake_.url("/api/away"), QJsonObject{{"email", "a@b.jp"}, {"password", "pw-secret"}}))
                           .statusCode;
        } else {
            QList<QPair<QByteArray, QByteArray>> headers;
            if (kind == QLatin1String("passphrase")) headers.append(qMakePair(QByteArray("X-Passphrase-Hash"), QByteArray("hash-secret")));
            QNetworkAccessManager network;
            std::optional<HttpReply> reply;
            httpGet(&network, QUrl(fake_.url("/api/away")), 5000, this, [&reply](const HttpReply& r) { reply = r; }, 0,
                    headers);
            // Waited for inside this block, because the manager and the reply that the callback
            // writes to live only here.
            QTRY_VERIFY(reply.has_value());
            answered = reply->status;
        }
        // The landing page is the only one to answer with 200, so this status means the redirect
        // was followed.
        QCOMPARE(answered == 200, followed);
        const QList<QJsonObject> seen = otherHost ? other.requests() : fake_.requestsTo("/api/landing");
        QCOMPARE(seen.size(), followed ? 1 : 0);
        if (otherHost) {
            // Has entries only in the plain row, where the other service is reached; in the
            // refused rows the count above is already zero.
            for (const QJsonObject& r : other.requests()) {
                QVERIFY(!r.value("body").toString().contains("pw-secret"));
                QVERIFY(!header(r).contains("x-passphrase-hash"));
            }
        }
        QVERIFY(fake_.clearFaults());
    }

    // An argument may hold ASCII letters, digits, `_` and `-`, and may not be empty. Anything else
    // could change the path or start a query, so the builder gives nothing instead of escaping it.
    void builders_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("plain");
        QTest::newRow("uuid") << "0f8fad5b-d9cb-469f-a165-70867728950e" << true;
        QTest::newRow("letters digits _ -") << "Ab_9-z" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("query") << "a?b=1" << false;
        QTest::newRow("fragment") << "a#b" << false;
        // An escaped slash is refused as well, because the percent sign itself is not allowed.
        QTest::newRow("percent") << "a%2Fb" << false;
        QTest::newRow("space") << "a b" << false;
        // Full-width letters: letters in Unicode, but not in ASCII.
        QTest::newRow("non-ascii") << "ａｂ" << false;
    }
    void builders() {
        QFETCH(QString, argument);
        QFETCH(bool, plain);
        // The address ends with a slash and the paths begin with one; the expected addresses have
        // a single slash between them.
        qputenv(config::serviceUrlVariable, "http://127.0.0.1:4567/");
        const QList<std::pair<std::optional<QString>, QString>> built{
            {TavloApi::videoThumb(argument), "/api/videos/" + argument + "/thumb"},
            {TavloApi::videoUrl(argument), "/api/videos/" + argument + "/url"},
            {TavloApi::uploadComplete(argument), "/api/uploads/" + argument + "/complete"},
            {TavloApi::deviceRevoke(argument), "/api/devices/" + argument + "/revoke"},
            {ApiConfig::shareInfo(argument), "/api/shares/" + argument},
            {ApiConfig::shareManifest(argument), "/api/shares/" + argument + "/manifest"},
        };
        for (const auto& [url, path] : built) {
            QCOMPARE(url.has_value(), plain);
            if (plain) QCOMPARE(*url, QStringLiteral("http://127.0.0.1:4567") + path);
        }
        // The provider name is held to the same rule. Its query is checked in `oauthStartQuery`.
        QCOMPARE(TavloApi::oauthStart(argument, std::nullopt, std::nullopt).has_value(), plain);
        // The variable belongs to the whole process, and `oauthStartQuery` expects the built-in
        // address.
        qunsetenv(config::serviceUrlVariable);
    }

    // Values are form-encoded: a space becomes `+`, so a real plus has to become `%2B`, and ü
    // becomes its two UTF-8 bytes. An absent value leaves its parameter out instead of sending it
    // empty.
    void oauthStartQuery_data() {
        QTest::addColumn<std::optional<QString>>("anonymousUid");
        QTest::addColumn<std::optional<QString>>("deviceUid");
        QTest::addColumn<QString>("query");
        QTest::newRow("anonymous") << std::optional<QString>("u 1&x=ü") << std::optional<QString>("d+1")
                                   << "platform=windows&anonymousUid=u+1%26x%3D%C3%BC&deviceUid=d%2B1";
        QTest::newRow("signed in") << std::optional<QString>() << std::optional<QString>("dev")
                                   << "platform=windows&deviceUid=dev";
        QTest::newRow("no session") << std::optional<QString>() << std::optional<QString>() << "platform=windows";
    }
    // Compared as whole text, so the order of the parameters is fixed too.
    void oauthStartQuery() {
        QFETCH(std::optional<QString>, anonymousUid);
        QFETCH(std::optional<QString>, deviceUid);
        QFETCH(QString, query);
        QCOMPARE(TavloApi::oauthStart(QStringLiteral("google"), anonymousUid, deviceUid).value_or(QString()),
                 config::builtInServiceBaseUrl().toString() + "/api/auth/oauth/google/start?" + query);
    }

    // Plain http is taken for this machine only, by number or by name; https is taken for any
    // host. Other schemes are ignored.
    void addressOverride_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("taken");
        QTest::newRow("loopback http") << "http://127.0.0.1:8080" << true;
        QTest::newRow("localhost http") << "http://localhost:8080" << true;
        QTest::newRow("https") << "https://staging.example" << true;
        QTest::newRow("remote http") << "http://example.org" << false;
        QTest::newRow("file") << "file:///tmp/x" << false;
        QTest::newRow("data") << "data:text/plain,x" << false;
    }
    void addressOverride() {
        QFETCH(QString, text);
        QFETCH(bool, taken);
        LogCapture log;
        qputenv(config::serviceUrlVariable, text.toUtf8());
        const QString url = serviceUrl(QStringLiteral("/api/auth/me"));
        // Removed before the checks, because a failing one leaves the function at once and the
        // variable would stay set for later tests.
        qunsetenv(config::serviceUrlVariable);
        // A refused address does not fail the call: the built-in one takes its place.
        QCOMPARE(url, (taken ? text : config::builtInServiceBaseUrl().toString()) + "/api/auth/me");
        // A refusal is reported with one line, so a mistyped override can be noticed; an accepted
        // one stays silent.
        QCOMPARE(log.linesStartingWith(QStringLiteral("[Config] ignored TAVLO_SERVICE_URL")).size(), taken ? 0 : 1);
    }
};

QTEST_GUILESS_MAIN(TestRestClient)
#include "tst_rest_client.moc"

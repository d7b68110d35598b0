#pragma once

// A stand-in for the Tavlo service on 127.0.0.1, for tests and local runs.
// It speaks the service's REST contract over plain HTTP/1.1 with an
// in-memory model (optionally kept in a state file across starts), logs
// every request as one JSON line, and, when its admin interface is on,
// answers any route with a scripted fault instead.
//
// Admin interface (only with admin on), under /__admin:
//   POST   /__admin/faults     add a fault (JSON object, see Fault)
//   DELETE /__admin/faults     remove every fault
//   GET    /__admin/requests   the request log so far, as JSON lines (each
//                               with "atMs", when it was received)
//   DELETE /__admin/requests   forget the request log
//   GET    /__admin/state      the model as JSON
//   POST   /__admin/state      replace parts of the model (top-level keys)
//   POST   /__admin/blobs?key=K   store the body as the stored file K
//   GET    /__admin/behaviour  how far the service stretches the contract
//   POST   /__admin/behaviour  change it: {"ownVideoIds": bool,
//                               "wholeSecondDates": bool, "byteRanges": bool,
//                               "oauthStateNotEchoed": bool,
//                               "throttleBytesPerSecond": n} (see Behaviour)
//
// Files (uploaded videos, thumbnails) live on a storage host of their own,
// a second listener on another loopback address (127.0.0.2 when it can be
// bound, else 127.0.0.1 on another port), reached only through signed
// addresses "/storage/<key>?expires=<unix s>&sig=<hex>" that the API hands
// out. A PUT there streams its body to disk and a GET streams the file back,
// so files of any size pass without being held in memory. Faults apply to
// the storage host's paths as well (a fault's path may hold ":name"
// segments, matching any one segment).

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QFile;
class QTcpServer;
class QTemporaryDir;
class QTcpSocket;

namespace tavlo::fake {

/// One request as the fake received it.
struct Request {
    QByteArray method;
    QString path;
    QString query;
    /// Names in lower case.
    QMap<QString, QString> headers;
    QByteArray body;

    std::optional<QJsonObject> jsonBody() const;
    /// The token of an "authorization: Bearer ..." header, else empty.
    QString bearerToken() const;
};

/// One answer: status, headers and body bytes.
struct Reply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    static Reply json(int status, const QJsonObject& body);
    static Reply error(int status, const QString& message);
};

/// A scripted answer for one route, replacing what the route would do.
///   method         "GET", "POST", ... or "*" (default "*")
///   path           the exact path (no query)
///   times          how many requests it serves, -1 for all (default -1)
///   status         the status (default 200)
///   body           body text (UTF-8), or bodyBase64 for raw bytes, or
///   bodySize       that many bytes of "x"
///   contentType    the content type; null sends none (default "application/json")
///   headers        more headers, an object of name to text
///   headDelayMs    wait before the status line
///   bodyDelayMs    wait between the head and the body
///   dripBytes, dripIntervalMs   send the body that many bytes at a time
///   declareLength  send a content-length (default true); false ends the body by closing
///   truncate       declare more bytes than sent, then close
///   declaredLength the content-length to declare, whatever the body's size
///   drop           close the connection without any answer
///   stallBody      stop reading the request's body (an upload stalls) and
///                  never answer
///   endless        send the body over and over, without a length, until the
///                  client goes
///   redirect       answer with a redirect to this address (a path of the
///                  same service, or a whole address); the status defaults to 302
/// A fault on a request with a body reads the whole body first (unless it
/// stalls it), then answers.
struct Fault {
    QByteArray method = "*";
    QString path;
    int times = -1;
    int status = 200;
    QByteArray body;
    std::optional<QByteArray> contentType = QByteArray("application/json");
    QList<QPair<QByteArray, QByteArray>> headers;
    int headDelayMs = 0;
    int bodyDelayMs = 0;
    int dripBytes = 0;
    int dripIntervalMs = 0;
    bool declareLength = true;
    bool truncate = false;
    std::optional<qint64> declaredLength;
    bool drop = false;
    bool stallBody = false;
    bool endless = false;

    static std::optional<Fault> fromJson(const QJsonObject& object, QString* error);
};

/// A fault for requests to `path` whose body is larger than `maxBodyBytes`,
/// added with POST /__admin/faults/over-size {path, maxBodyBytes, status
/// (default 413), times (default -1: all)} and removed with the other
/// faults (DELETE /__admin/faults). The request is answered with the status
/// and nothing of it is applied.
struct SizeFault {
    QString path;
    qint64 maxBodyBytes = 0;
    int status = 413;
    int times = -1;
};

/// The service's data: a JSON object whose top-level keys each route owns
/// (accounts, devices, libraries, shares, ...). Kept in a file when one is
/// named; written after every change.
class Model {
public:
    explicit Model(QString stateFile = {});
    bool load(QString* error);
    QJsonObject& data() { return data_; }
    const QJsonObject& data() const { return data_; }
    /// Writes the file, when there is one (atomically).
    bool save() const;

private:
    QString stateFile_;
    QJsonObject data_;
};

/// Answers the service may give although the plain stand-in does not: a
/// client must cope with them, so tests turn them on (behaviour.cpp).
struct Behaviour {
    /// An upload's sign request gets a new video id of the service's own.
    bool ownVideoIds = false;
    /// Last-Modified in whole seconds of the last change (several changes in
    /// one second share it); 304 when that date is not later than the one
    /// given, compared as dates.
    bool wholeSecondDates = false;
    /// The storage host answers a GET's "range: bytes=N-" with a 206 and
    /// the rest of the file (else it always sends the whole file).
    bool byteRanges = false;
    /// The storage host sends files no faster than this (0: as fast as it can).
    qint64 throttleBytesPerSecond = 0;
    /// The browser sign-in's link back to the program leaves out the start
    /// address's "state" (the service's contract does not promise to echo it).
    bool oauthStateNotEchoed = false;

    static Behaviour of(const Model& model);
    /// From a list such as "own-video-ids,whole-second-dates" ("plain" or
    /// empty: none).
    static std::optional<Behaviour> fromList(const QString& list, QString* error);
    QJsonObject toJson() const;
    void storeIn(Model& model) const;
};

/// The admin interface's /__admin/behaviour.
std::optional<Reply> behaviourAdmin(const Request& request, Model& model);

/// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") and back; invalid when
/// the text is none.
QDateTime parseHttpDate(const QString& text);
QString httpDate(const QDateTime& at);
/// Whether nothing changed since `since` for a resource last changed at
/// `lastModified`: both dates, and `lastModified` not later.
bool unchangedSinceDate(const QString& since, const QString& lastModified);

/// A route of the service: answers a request from the model.
using RouteHandler = std::function<Reply(const Request&, Model&)>;

class FakeService : public QObject {
    Q_OBJECT
public:
    struct Options {
        quint16 port = 0;
        bool admin = false;
        QString stateFile;
        QString logFile;
        /// Where stored files go; a temporary folder of the run when empty.
        QString storageDir;
    };

    explicit FakeService(Options options, QObject* parent = nullptr);
    ~FakeService() override;

    /// Loads the state and listens on 127.0.0.1; false with `error` set when
    /// either fails.
    bool start(QString* error);
    quint16 port() const;
    /// "http://<storage host>:<port>", no trailing "/".
    QString storageBase() const;

    /// A signed address of the storage host for `method` on the stored file
    /// `key` (segments of letters, digits, ".", "-" and "_"), valid for
    /// `validSeconds`.
    QString signedUrl(const QByteArray& method, const QString& key, qint64 validSeconds = 3600) const;
    /// Whether the stored file `key` exists; its path on disk.
    bool hasBlob(const QString& key) const;
    QString blobPath(const QString& key) const;
    bool writeBlob(const QString& key, const QByteArray& bytes);
    Model& model() { return model_; }

    /// Adds a route for `method` and a path pattern, whose segments ":name"
    /// match any one segment.
    void addRoute(const QByteArray& method, const QString& pattern, RouteHandler handler);

    /// The segments of `path` that a pattern's ":name" segments matched.
    static std::optional<QHash<QString, QString>> matchPath(const QString& pattern, const QString& path);

    static bool isBlobKey(const QString& key);

private:
    struct Connection;
    struct BodySink;
    struct Route {
        QByteArray method;
        QString pattern;
        RouteHandler handler;
    };

    void accept(QTcpServer* server, bool storage);
    void readFrom(Connection* connection);
    /// Storage host: a PUT's body goes to disk (or nowhere) as it arrives.
    void startUpload(Connection* connection, Request head, qint64 length);
    void feedUpload(Connection* connection);
    void finishUpload(Connection* connection);
    void handleStorageGet(Connection* connection, const Request& request, bool keepAlive);
    /// Why the storage host refuses `request`, as a reply; none when its
    /// signature is good and has not expired.
    std::optional<Reply> checkSignature(const Request& request) const;
    void sendFile(Connection* connection, const QString& path, const QByteArray& contentType, bool keepAlive,
                  qint64 from = 0);
    void sendThrottled(Connection* connection, std::shared_ptr<QFile> file, qint64 bytesPerSecond, bool keepAlive);
    void handle(Connection* connection, Request request);
    void log(const Request& request, bool storage = false, std::optional<qint64> bodyBytes = std::nullopt);
    std::optional<Reply> admin(const Request& request);
    std::optional<Fault> takeFault(const Request& request);
    std::optional<Reply> sizeFaultAdmin(const Request& request);
    /// The answer of a size fault that `request` meets, if any.
    std::optional<Reply> takeSizeFault(const Request& request);
    Reply route(const Request& request);
    void sendReply(Connection* connection, const Reply& reply, bool keepAlive);
    void sendFault(Connection* connection, const Fault& fault);
    void finishAnswer(Connection* connection, bool keepAlive);

    Options options_;
    Model model_;
    QTcpServer* server_ = nullptr;
    QTcpServer* storage_ = nullptr;
    QString storageHost_;
    QString storageDir_;
    std::unique_ptr<QTemporaryDir> storageTemp_;
    QByteArray signingKey_;
    QList<Fault> faults_;
    QList<SizeFault> sizeFaults_;
    QList<Route> routes_;
    QList<QByteArray> requestLog_;
};

/// Adds the service's own routes to `service` (accounts, and the update
/// files: /version.json and /downloads/<file> from the model's "update").
void installServiceRoutes(FakeService& service);
/// The upload, video address and thumbnail routes (installServiceRoutes
/// adds them).
void installTransferRoutes(FakeService& service);
/// The teacher share routes: /api/shares/<token> and its manifest, from the
/// model's "shares" (installServiceRoutes adds them).
void installShareRoutes(FakeService& service);
/// The account's devices and pairing codes: revoking a device, issuing a
/// pairing code and redeeming it (installServiceRoutes adds them).
void installDeviceRoutes(FakeService& service);

/// The account and device a bearer token stands for ({userUid, deviceUid});
/// none for a missing or unknown token.
std::optional<QJsonObject> tokenOwner(const Request& request, Model& model);
/// A new token for that account and device, kept in the model.
QString issueToken(Model& model, const QString& userUid, const QString& deviceUid);

} // namespace tavlo::fake

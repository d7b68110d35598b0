/*
 * Serves HTTP on two loopback listeners, one for the API and one for stored files, with state in a
 * single JSON model and answers that can be made to fail on request. accept gives each socket a
 * Connection; readFrom cuts its buffer into requests and passes them to handle, which tries the
 * admin paths, then the faults, then the routes or stored files. A PUT to the storage listener is
 * streamed to disk through startUpload, feedUpload and finishUpload instead. While an answer is
 * being written the connection's answering flag holds back later requests, and finishAnswer clears
 * it and resumes reading. Routes have to be installed before they can match, and start has to
 * succeed before port and storageBase mean anything.
 */
#include "fake_service.h"
#include "library_model.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <memory>

namespace tavlo::fake {

namespace {

// Checked while the blank line that ends a head has not arrived, so that a sender who never ends
// it cannot grow the buffer without limit.
constexpr qsizetype maxHeadBytes = 64 * 1024;
// Bounds bodies that are held in memory. Uploads to the storage host are streamed to a file and do
// not come under it.
constexpr qsizetype maxRequestBody = 16 * 1024 * 1024;
// Serves both as the size of one write and as the backlog below which the next is made, so a file
// download queues at most about 512 KiB in the socket.
constexpr qsizetype writeChunk = 256 * 1024;

// Statuses without a case, such as 302, 410, 416 and 422, go out with the word "Status"; clients
// decide by the number.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 411:
        return "Length Required";
    case 409:
        return "Conflict";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

QJsonObject requestAsJson(const Request& request, bool storage, std::optional<qint64> bodyBytes) {
    QJsonObject headers;
    for (auto it = request.headers.constBegin(); it != request.headers.constEnd(); ++it)
        headers.insert(it.key(), it.value());
    QJsonObject line{{QStringLiteral("method"), QString::fromLatin1(request.method)},
                     {QStringLiteral("path"), request.path},
                     {QStringLiteral("query"), request.query},
                     {QStringLiteral("headers"), headers},
                     {QStringLiteral("host"), storage ? QStringLiteral("storage") : QStringLiteral("api")},
                     // When the request was received (milliseconds since the epoch).
                     {QStringLiteral("atMs"), QDateTime::currentMSecsSinceEpoch()},
                     {QStringLiteral("bodyBytes"), bodyBytes.value_or(qint64(request.body.size()))}};
    if (bodyBytes) return line; // a streamed body is not kept
    // Bytes that are not valid UTF-8 would be changed by decoding, so such a body is logged as
    // base64 instead: the single byte FF becomes "/w==" under "bodyBase64".
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(request.body);
    if (utf8.hasError())
        line.insert(QStringLiteral("bodyBase64"), QString::fromLatin1(request.body.toBase64()));
    else
        line.insert(QStringLiteral("body"), text);
    return line;
}

} // namespace

// An empty body, a syntax error and a JSON array all give nullopt. Handlers whose body is optional
// turn that into an empty object with value_or.
std::optional<QJsonObject> Request::jsonBody() const {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

// The lookup uses a lower-case name because readFrom stores header names that way. The scheme has
// to be written exactly "Bearer " with one space; mid(7) skips those seven characters.
QString Request::bearerToken() const {
    const QString value = headers.value(QStringLiteral("authorization"));
    if (!value.startsWith(QStringLiteral("Bearer "))) return {};
    return value.mid(7);
}

Reply Reply::json(int status, const QJsonObject& body) {
    return {status, {{"content-type", "application/json"}}, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

// Puts the message under "error", the shape that the routes' failures share.
Reply Reply::error(int status, const QString& message) {
    return json(status, {{QStringLiteral("error"), message}});
}

// Reads a fault as the admin route receives it. Only the path is validated; other fields that are
// missing or of the wrong type fall back to a default. `error` is written when nullopt is
// returned.
std::optional<Fault> Fault::fromJson(const QJsonObject& o, QString* error) {
    Fault f;
    f.path = o.value(QStringLiteral("path")).toString();
    if (f.path.isEmpty() || !f.path.startsWith(QLatin1Char('/'))) {
        *error = QStringLiteral("a fault needs a path starting with /");
        return std::nullopt;
    }
    // Upper case because takeFault compares the method byte for byte with the one in the request
    // line; "*" matches whatever method comes.
    f.method = o.value(QStringLiteral("method")).toString(QStringLiteral("*")).toUpper().toLatin1();
    // takeFault counts down positive values only, so the default of -1, and 0 too, keep the fault
    // until it is cleared.
    f.times = o.value(QStringLiteral("times")).toInt(-1);
    f.status = o.value(QStringLiteral("status")).toInt(200);
    // The first form present wins: base64 bytes, then a size filled with 'x' (5 gives "xxxxx"),
    // then an object sent as compact JSON, then plain text.
    if (o.contains(QStringLiteral("bodyBase64")))
        f.body = QByteArray::fromBase64(o.value(QStringLiteral("bodyBase64")).toString().toLatin1());
    else if (o.contains(QStringLiteral("bodySize")))
        f.body = QByteArray(qsizetype(o.value(QStringLiteral("bodySize")).toDouble()), 'x');
    else if (o.value(QStringLiteral("body")).isObject())
        f.body = QJsonDocument(o.value(QStringLiteral("body")).toObject()).toJson(QJsonDocument::Compact);
    else
        f.body = o.value(QStringLiteral("body")).toString().toUtf8();
    // Three cases differ here: an absent key keeps the default of Fault, null sends no
    // content-type header, and a string replaces it.
    if (o.contains(QStringLiteral("contentType"))) {
        const QJsonValue type = o.value(QStringLiteral("contentType"));
        f.contentType = type.isNull() ? std::nullopt : std::optional<QByteArray>(type.toString().toLatin1());
    }
    const QJsonObject headers = o.value(QStringLiteral("headers")).toObject();
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        f.headers.append({it.key().toLatin1(), it.value().toString().toLatin1()});
    f.headDelayMs = o.value(QStringLiteral("headDelayMs")).toInt();
    f.bodyDelayMs = o.value(QStringLiteral("bodyDelayMs")).toInt();
    f.dripBytes = o.value(QStringLiteral("dripBytes")).toInt();
    f.dripIntervalMs = o.value(QStringLiteral("dripIntervalMs")).toInt();
    f.declareLength = o.value(QStringLiteral("declareLength")).toBool(true);
    f.truncate = o.value(QStringLiteral("truncate")).toBool();
    // The value is set only from a number, so that a declared length of 0 can be told from none.
    if (o.value(QStringLiteral("declaredLength")).isDouble())
        f.declaredLength = qint64(o.value(QStringLiteral("declaredLength")).toDouble());
    f.drop = o.value(QStringLiteral("drop")).toBool();
    f.stallBody = o.value(QStringLiteral("stallBody")).toBool();
    f.endless = o.value(QStringLiteral("endless")).toBool();
    // A body without end has no length to declare. It also needs at least one byte to repeat,
    // since sendFault would otherwise reach the end of an empty body at once.
    if (f.endless) {
        f.declareLength = false;
        if (f.body.isEmpty()) f.body = QByteArray(writeChunk, 'x');
    }
    // A redirect defaults to 302 instead of 200, so the status is read again; an explicit one such
    // as 307 is kept.
    const QString redirect = o.value(QStringLiteral("redirect")).toString();
    if (!redirect.isEmpty()) {
        f.status = o.value(QStringLiteral("status")).toInt(302);
        f.headers.append({"location", redirect.toUtf8()});
    }
    return f;
}

Model::Model(QString stateFile) : stateFile_(std::move(stateFile)) {}

// Starts from an empty object. No state file configured, or one that does not exist yet, is a
// fresh start and not a failure.
bool Model::load(QString* error) {
    data_ = {};
    if (stateFile_.isEmpty()) return true;
    QFile file(stateFile_);
    if (!file.exists()) return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(stateFile_, file.errorString());
        return false;
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse);
    // Anything but a JSON object fails the load, and with it start(), so the file is not replaced
    // by a later save.
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("%1 is not a state file of this service").arg(stateFile_);
        return false;
    }
    data_ = document.object();
    return true;
}

// Without a state file there is nothing to write and the save counts as done. QSaveFile writes
// beside the target and replaces it on commit, so a failed write leaves the previous state in
// place.
bool Model::save() const {
    if (stateFile_.isEmpty()) return true;
    QDir().mkpath(QFileInfo(stateFile_).absolutePath());
    QSaveFile file(stateFile_);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Limited to the owner because the state holds tokens and password hashes.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(data_).toJson(QJsonDocument::Indented));
    return file.commit();
}

/// A request body on its way to disk (or nowhere), on the storage host.
struct FakeService::BodySink {
    // The request without its body; the log entry and the checks at the start of the upload are
    // made from it.
    Request head;
    // Bytes announced by content-length against bytes taken from the buffer so far; the upload
    // ends when the two are equal.
    qint64 expected = 0;
    qint64 received = 0;
    bool keepAlive = true;
    /// The stored file's key and the file being written; none discards.
    QString key;
    // Writes to the ".part" file beside the final path. It is null when a fault or a refusal is
    // going to be the answer, and the body is then counted and dropped.
    std::unique_ptr<QFile> file;
    /// The answer decided at the head (a fault, a refusal); none stores.
    std::optional<Fault> fault;
    // Sent by finishUpload after the whole body has been read, not at the moment it is decided.
    std::optional<Reply> refusal;
    // Set by a fault with stallBody. The body is then left unread and the upload does not finish;
    // it ends when the connection does.
    bool stalled = false;
};

// What is known of one client connection. It is deleted when its socket is destroyed, so a delayed
// callback has to find its QPointer to the socket non-null before it touches the Connection.
struct FakeService::Connection {
    QPointer<QTcpSocket> socket;
    // Bytes received and not yet used: part of a head or body, or further requests that a client
    // sent without waiting.
    QByteArray buffer;
    /// An answer is being written (possibly slowly); later requests wait.
    bool answering = false;
    /// Accepted by the storage host.
    bool storage = false;
    // Present while a storage PUT is being received. It makes readFrom treat the buffer as body
    // bytes and not look for a request head.
    std::unique_ptr<BodySink> sink;
};

// Only wires up the two listeners and draws the signing key; neither listens until start().
FakeService::FakeService(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), model_(options_.stateFile), server_(new QTcpServer(this)),
      storage_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, [this] { accept(server_, false); });
    connect(storage_, &QTcpServer::newConnection, this, [this] { accept(storage_, true); });
    // The key is drawn anew for each instance, so addresses signed before a restart fail
    // checkSignature afterwards.
    signingKey_.resize(32);
    for (char& c : signingKey_)
        c = char(QRandomGenerator::system()->bounded(256));
}

FakeService::~FakeService() = default;

// Returns false with `error` filled in when a step fails. The steps run in order: state, API
// listener, storage folder, storage listener.
bool FakeService::start(QString* error) {
    // A state file that cannot be read ends the start before a port is opened.
    if (!model_.load(error)) return false;
    if (!server_->listen(QHostAddress::LocalHost, options_.port)) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(options_.port).arg(server_->errorString());
        return false;
    }
    storageDir_ = options_.storageDir;
    // With no folder configured a temporary one is used. storageTemp_ has to be kept for as long
    // as files are served, because QTemporaryDir deletes the folder when it is destroyed.
    if (storageDir_.isEmpty()) {
        storageTemp_ = std::make_unique<QTemporaryDir>();
        if (!storageTemp_->isValid()) {
            *error = QStringLiteral("cannot make a storage folder: %1").arg(storageTemp_->errorString());
            return false;
        }
        storageDir_ = storageTemp_->path();
    }
    if (!QDir().mkpath(storageDir_)) {
        *error = QStringLiteral("cannot make the storage folder %1").arg(storageDir_);
        return false;
    }
    // A loopback address of its own, so that the API's host and the storage
    // host differ as they do in the real service.
    storageHost_ = QStringLiteral("127.0.0.2");
    if (!storage_->listen(QHostAddress(storageHost_), 0)) {
        storageHost_ = QStringLiteral("127.0.0.1");
        if (!storage_->listen(QHostAddress::LocalHost, 0)) {
            *error = QStringLiteral("cannot listen for the storage host: %1").arg(storage_->errorString());
            return false;
        }
    }
    return true;
}

// Gives the port really bound, which matters when the configured one is 0 and the system chose it.
quint16 FakeService::port() const {
    return server_->serverPort();
}

QString FakeService::storageBase() const {
    return QStringLiteral("http://%1:%2").arg(storageHost_).arg(storage_->serverPort());
}

// A key needs at least two segments, and the first may not contain a dot: "videos/a1.jpg" passes
// and "a1.jpg" does not. Later segments may hold dots, so "videos/../x" matches the pattern and
// has to be refused by the separate test for "..".
bool FakeService::isBlobKey(const QString& key) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+(/[A-Za-z0-9_.-]+)+$"));
    return pattern.match(key).hasMatch() && !key.contains(QStringLiteral(".."));
}

// Joins without checking, so the methods here run isBlobKey on a key before they use the path.
QString FakeService::blobPath(const QString& key) const {
    return storageDir_ + QLatin1Char('/') + key;
}

// isFile() makes a key that names a folder count as absent.
bool FakeService::hasBlob(const QString& key) const {
    return isBlobKey(key) && QFileInfo(blobPath(key)).isFile();
}

// Creates missing parent folders and replaces an earlier file as a whole on commit. A refused key
// and a failed write both return false.
bool FakeService::writeBlob(const QString& key, const QByteArray& bytes) {
    if (!isBlobKey(key)) return false;
    const QString path = blobPath(key);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(bytes);
    return file.commit();
}

namespace {
// HMAC-SHA256 in hex over method, path and expiry, one per line, such as
// "GET\n/storage/videos/a1\n1700000000". With the method included, an address signed for GET does
// not work for PUT.
QByteArray signature(const QByteArray& secret, const QByteArray& method, const QString& path, const QString& expires) {
    return QMessageAuthenticationCode::hash(method + '\n' + path.toUtf8() + '\n' + expires.toLatin1(), secret,
                                            QCryptographicHash::Sha256)
        .toHex();
}
} // namespace

// Characters that isBlobKey allows need no percent-encoding, so the path signed here is the same
// text as the encoded path that checkSignature later finds in the request.
QString FakeService::signedUrl(const QByteArray& method, const QString& key, qint64 validSeconds) const {
    const QString path = QStringLiteral("/storage/") + key;
    const QString expires = QString::number(QDateTime::currentSecsSinceEpoch() + validSeconds);
    return storageBase() + path + QStringLiteral("?expires=") + expires + QStringLiteral("&sig=") +
           QString::fromLatin1(signature(signingKey_, method, path, expires));
}

// nullopt means the request may go on; otherwise the reply is the refusal to send.
std::optional<Reply> FakeService::checkSignature(const Request& request) const {
    const QUrlQuery query(request.query);
    const QString expires = query.queryItemValue(QStringLiteral("expires"));
    const QByteArray given = query.queryItemValue(QStringLiteral("sig")).toLatin1();
    if (expires.isEmpty() || given.isEmpty()) return Reply::error(403, QStringLiteral("the address is not signed"));
    // The signature is recomputed from the request itself, so a changed method, path or expiry no
    // longer fits it. This comes before the expiry is read as a number.
    if (given != signature(signingKey_, request.method, request.path, expires))
        return Reply::error(403, QStringLiteral("the signature does not match"));
    // The address still works during the second named by "expires" and fails from the next one.
    if (expires.toLongLong() < QDateTime::currentSecsSinceEpoch())
        return Reply::error(403, QStringLiteral("the address has expired"));
    return std::nullopt;
}

// Order of registration counts, because route() uses the first route that matches both method and
// path.
void FakeService::addRoute(const QByteArray& method, const QString& pattern, RouteHandler handler) {
    routes_.append({method, pattern, std::move(handler)});
}

// Compares segment by segment. "/api/devices/:deviceUid/revoke" against "/api/devices/d1/revoke"
// has five parts on each side, counting the empty one before the first slash, and captures
// deviceUid = "d1". A match without captures returns an empty hash, which is not the same as
// nullopt.
std::optional<QHash<QString, QString>> FakeService::matchPath(const QString& pattern, const QString& path) {
    const QStringList want = pattern.split(QLatin1Char('/'));
    const QStringList got = path.split(QLatin1Char('/'));
    if (want.size() != got.size()) return std::nullopt;
    QHash<QString, QString> captured;
    for (qsizetype i = 0; i < want.size(); ++i) {
        if (want.at(i).startsWith(QLatin1Char(':'))) {
            // A capture needs some text, so "/downloads/" does not match "/downloads/:file".
            if (got.at(i).isEmpty()) return std::nullopt;
            captured.insert(want.at(i).mid(1), got.at(i));
        } else if (want.at(i) != got.at(i)) {
            return std::nullopt;
        }
    }
    return captured;
}

// One newConnection signal can stand for several waiting sockets, so the loop runs until none is
// pending.
void FakeService::accept(QTcpServer* server, bool storage) {
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        // Turns off the joining of small writes, so that the short steps of a dripped or throttled
        // body leave when they are written.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto* connection = new Connection{socket, {}, false, storage, nullptr};
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readFrom(connection); });
        // Cleanup runs in a chain: disconnecting schedules the socket's deletion, and its
        // destroyed signal frees the Connection. Nothing else may delete either of them earlier.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [connection] { delete connection; });
    }
}

// Runs on new data, and again from finishAnswer for what is already buffered. Each pass feeds an
// upload or handles one request, and the loop stops when bytes are missing or an answer is still
// being written.
void FakeService::readFrom(Connection* connection) {
    if (!connection->socket) return;
    if (connection->sink && connection->sink->stalled) return; // leave it unread: the sender stalls
    connection->buffer += connection->socket->readAll();
    while (true) {
        if (connection->sink) {
            feedUpload(connection);
            if (connection->sink) return; // more body to come, or stalled
            continue;
        }
        // HTTP/1.1 answers have to go out in the order of their requests, so what is buffered
        // waits until finishAnswer calls back here.
        if (connection->answering) return;
        const qsizetype headEnd = connection->buffer.indexOf("\r\n\r\n");
        // The head is incomplete. It is left in the buffer and searched again when more arrives,
        // unless it is already over the limit.
        if (headEnd < 0) {
            if (connection->buffer.size() > maxHeadBytes) connection->socket->abort();
            return;
        }
        const QList<QByteArray> lines = connection->buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        // Exactly method, target and version, as in "GET /version.json HTTP/1.1"; anything else is
        // not answered and the connection is cut.
        if (requestLine.size() != 3) {
            connection->socket->abort();
            return;
        }
        Request request;
        request.method = requestLine.at(0);
        const QUrl target(QString::fromLatin1(requestLine.at(1)));
        // Path and query stay percent-encoded, so an encoded slash does not split a segment in
        // matchPath, and checkSignature sees the text that was signed. Handlers decode the single
        // values they need.
        request.path = target.path(QUrl::FullyEncoded);
        request.query = target.query(QUrl::FullyEncoded);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Lines were split at '\n' alone, so trimming also removes the '\r' left at the end.
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            // HTTP header names ignore case; storing them in lower case lets the rest of the code
            // look them up with one spelling.
            request.headers.insert(QString::fromLatin1(line.left(colon)).toLower(),
                                   QString::fromUtf8(line.mid(colon + 1).trimmed()));
        }
        // A missing length and one that is not a number both become 0. startUpload looks for the
        // header itself to tell a missing one apart.
        const qint64 length = request.headers.value(QStringLiteral("content-length"), QStringLiteral("0")).toLongLong();
        // The upload starts as soon as its head is complete. The head is cut off first, so that
        // the buffer begins with body bytes when the next pass calls feedUpload.
        if (connection->storage && request.method == "PUT") {
            connection->buffer.remove(0, headEnd + 4);
            startUpload(connection, std::move(request), length);
            continue;
        }
        if (length < 0 || length > maxRequestBody) {
            connection->socket->abort();
            return;
        }
        // Nothing is removed until the whole body is there; the head is simply parsed again next
        // time. With headEnd 100 and a length of 50 the request needs 154 bytes.
        if (connection->buffer.size() < headEnd + 4 + length) return;
        request.body = connection->buffer.mid(headEnd + 4, length);
        // Bytes beyond this request stay in the buffer and are the start of the next one.
        connection->buffer.remove(0, headEnd + 4 + length);
        handle(connection, std::move(request));
    }
}

// Answers one complete request from either listener, apart from the storage PUTs, which readFrom
// diverts to startUpload.
void FakeService::handle(Connection* connection, Request request) {
    // HTTP/1.1 connections stay open unless the client asks for "close".
    const bool keepAlive =
        request.headers.value(QStringLiteral("connection")).compare(QStringLiteral("close"), Qt::CaseInsensitive) != 0;
    // Admin paths come before logging and faults, so that they still work while a fault covers
    // every API path and do not show up among the logged requests.
    if (request.path.startsWith(QStringLiteral("/__admin/"))) {
        if (const std::optional<Reply> reply = admin(request)) {
            sendReply(connection, *reply, keepAlive);
            return;
        }
        sendReply(connection, Reply::error(404, QStringLiteral("not found")), keepAlive);
        return;
    }
    if (connection->storage) {
        // Logged before a fault is looked up, so a request that is answered with a fault is
        // recorded too.
        log(request, true);
        if (const std::optional<Fault> fault = takeFault(request)) {
            sendFault(connection, *fault);
            return;
        }
        handleStorageGet(connection, request, keepAlive);
        return;
    }
    log(request);
    // Tried before the path faults, so a request refused for its size does not use up one of their
    // counted times.
    if (const std::optional<Reply> tooLarge = takeSizeFault(request)) {
        sendReply(connection, *tooLarge, keepAlive);
        return;
    }
    if (const std::optional<Fault> fault = takeFault(request)) {
        sendFault(connection, *fault);
        return;
    }
    sendReply(connection, route(request), keepAlive);
}

// Decides the answer from the head alone and stores it in the sink, but sends nothing yet: the
// body is read to its end first, and finishUpload replies.
void FakeService::startUpload(Connection* connection, Request head, qint64 length) {
    auto sink = std::make_unique<BodySink>();
    sink->keepAlive = head.headers.value(QStringLiteral("connection")).compare(QStringLiteral("close"), Qt::CaseInsensitive) != 0;
    // A negative length is taken as an empty body, which lets the upload finish straight away with
    // its refusal.
    sink->expected = std::max<qint64>(length, 0);
    sink->head = std::move(head);
    // `head` has been moved from, so the code below has to read the request through the sink.
    const Request& r = sink->head;
    // A fault replaces the checks altogether: no key is set, no file is opened, and the body is
    // dropped.
    sink->fault = takeFault(r);
    if (!sink->fault) {
        // "/storage/videos/a1" gives the key "videos/a1" and the id "a1". The section runs to the
        // end of the key, so "videos/a/b" gives "a/b".
        const QString key = r.path.mid(QStringLiteral("/storage/").size());
        const QString videoId = key.section(QLatin1Char('/'), 1);
        const QJsonObject upload = model_.data().value(QStringLiteral("uploads")).toObject().value(videoId).toObject();
        // The first check that fails sets the answer: address, signature, a known upload, a
        // content-length header, and the size noted when the upload was signed. The header test
        // has to come before the size test, where a missing header would look like a length of 0.
        if (!r.path.startsWith(QStringLiteral("/storage/videos/")) || !isBlobKey(key))
            sink->refusal = Reply::error(404, QStringLiteral("not found"));
        else if (std::optional<Reply> refused = checkSignature(r))
            sink->refusal = *refused;
        else if (upload.isEmpty())
            sink->refusal = Reply::error(404, QStringLiteral("no upload was signed for this address"));
        else if (!r.headers.contains(QStringLiteral("content-length")))
            sink->refusal = Reply::error(411, QStringLiteral("a content-length is required"));
        else if (length != qint64(upload.value(QStringLiteral("sizeBytes")).toDouble()))
            sink->refusal = Reply::error(400, QStringLiteral("the size does not match the signed size"));
        if (!sink->refusal) {
            sink->key = key;
            // The body goes to a ".part" name, so hasBlob does not find the key before the upload
            // is whole. Truncate drops what an earlier attempt may have left.
            const QString path = blobPath(key) + QStringLiteral(".part");
            QDir().mkpath(QFileInfo(path).absolutePath());
            sink->file = std::make_unique<QFile>(path);
            // The upload carries on without a file, so the client can send its body and then
            // receive the 500.
            if (!sink->file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                sink->file.reset();
                sink->refusal = Reply::error(500, QStringLiteral("cannot store the file"));
            }
        }
    }
    // A read buffer of one byte stops the socket from taking in more data. The system's own
    // buffers then fill up and the sender blocks.
    if (sink->fault && sink->fault->stallBody) {
        sink->stalled = true;
        if (connection->socket) connection->socket->setReadBufferSize(1);
    }
    // Marks the connection busy for the length of the upload; finishUpload clears it before it
    // answers.
    connection->answering = true;
    connection->sink = std::move(sink);
    // The connection's end logs what arrived of a body that never completed.
    if (connection->socket) {
        QPointer<QTcpSocket> socket = connection->socket;
        // A connection kept open for several uploads gets one of these handlers per upload. The
        // first to run resets the sink, so the others return, as they do when the upload had
        // already finished.
        connect(socket, &QTcpSocket::disconnected, this, [this, connection, socket] {
            if (!socket || !connection->sink) return;
            BodySink& s = *connection->sink;
            // Records the bytes that really came, which may be fewer than the content-length in
            // the logged headers.
            log(s.head, true, s.received);
            if (s.file) {
                s.file->close();
                s.file->remove();
            }
            connection->sink.reset();
        });
    }
}

// Moves buffered bytes into the file, or nowhere when there is none, and finishes the upload once
// the announced length is reached.
void FakeService::feedUpload(Connection* connection) {
    BodySink& s = *connection->sink;
    if (s.stalled) return;
    // Stops at the end of this body. With 100 expected, 90 received and 30 buffered it takes 10
    // and leaves 20 for the next request.
    const qint64 take = std::min<qint64>(connection->buffer.size(), s.expected - s.received);
    if (take > 0) {
        // A short write, from a full disk for instance, drops the partial file and turns the
        // answer into a 500. Counting goes on so that the end of the body is still found.
        if (s.file && s.file->write(connection->buffer.constData(), take) != take) {
            s.file->close();
            s.file->remove();
            s.file.reset();
            s.refusal = Reply::error(500, QStringLiteral("cannot store the file"));
        }
        s.received += take;
        connection->buffer.remove(0, take);
    }
    // With nothing expected this holds on the first call. finishUpload destroys the sink that `s`
    // refers to, so `s` may not be used after it.
    if (s.received == s.expected) finishUpload(connection);
}

void FakeService::finishUpload(Connection* connection) {
    // Taken off the connection first: readFrom then returns to parsing heads, and the disconnect
    // handler finds no sink and does not log the upload a second time.
    std::unique_ptr<BodySink> sink = std::move(connection->sink);
    log(sink->head, true, sink->received);
    connection->answering = false;
    // The fault or refusal chosen at the head is sent only now, with the body fully read. Past
    // these two checks the sink has an open file and a key.
    if (sink->fault) {
        sendFault(connection, *sink->fault);
        return;
    }
    if (sink->refusal) {
        sendReply(connection, *sink->refusal, sink->keepAlive);
        return;
    }
    const QString final = blobPath(sink->key);
    // The file is closed so that buffered bytes are written out. QFile::rename does not overwrite,
    // so an earlier file under this key has to be removed before it.
    sink->file->close();
    QFile::remove(final);
    if (!sink->file->rename(final)) {
        sendReply(connection, Reply::error(500, QStringLiteral("cannot store the file")), sink->keepAlive);
        return;
    }
    const QString videoId = sink->key.section(QLatin1Char('/'), 1);
    // The objects are copies, so the changed upload goes back into "uploads", and that back into
    // the model.
    QJsonObject uploads = model_.data().value(QStringLiteral("uploads")).toObject();
    QJsonObject upload = uploads.value(videoId).toObject();
    upload.insert(QStringLiteral("received"), true);
    uploads.insert(videoId, upload);
    model_.data().insert(QStringLiteral("uploads"), uploads);
    // Uploads do not pass through route(), which saves after a handler, so the state is saved
    // here.
    model_.save();
    sendReply(connection, Reply{200, {}, {}}, sink->keepAlive);
}

// Checks the address, then the signature, then the file, so a request without a valid signature
// gets 403 whether or not the file exists.
void FakeService::handleStorageGet(Connection* connection, const Request& request, bool keepAlive) {
    const QString key = request.path.mid(QStringLiteral("/storage/").size());
    if (request.method != "GET" || !request.path.startsWith(QStringLiteral("/storage/")) || !isBlobKey(key)) {
        sendReply(connection, Reply::error(404, QStringLiteral("not found")), keepAlive);
        return;
    }
    if (const std::optional<Reply> refused = checkSignature(request)) {
        sendReply(connection, *refused, keepAlive);
        return;
    }
    if (!hasBlob(key)) {
        sendReply(connection, Reply::error(404, QStringLiteral("no such file")), keepAlive);
        return;
    }
    // The type comes from the key's ending alone; the content is not looked at.
    const QByteArray type = key.endsWith(QStringLiteral(".jpg")) ? "image/jpeg" : "application/octet-stream";
    qint64 from = 0;
    // Only the open-ended form "bytes=100-", as used to resume a download, is understood. Other
    // ranges are ignored and the whole file is sent with status 200.
    static const QRegularExpression rest(QStringLiteral("^bytes=(\\d+)-$"));
    const QRegularExpressionMatch range = rest.match(request.headers.value(QStringLiteral("range")).trimmed());
    if (Behaviour::of(model_).byteRanges && range.hasMatch()) {
        from = range.captured(1).toLongLong();
        if (from >= QFileInfo(blobPath(key)).size()) {
            sendReply(connection, Reply{416, {{"content-range", "bytes */" + QByteArray::number(QFileInfo(blobPath(key)).size())}}, {}},
                      keepAlive);
            return;
        }
    }
    sendFile(connection, blobPath(key), type, keepAlive, from);
}

// Writes the head here and the content later from socket or timer callbacks, so it usually returns
// before the answer is complete.
void FakeService::sendFile(Connection* connection, const QString& path, const QByteArray& contentType, bool keepAlive,
                           qint64 from) {
    // Shared, because the callbacks that read the file go on after this function has returned.
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly) || !file->seek(from)) {
        sendReply(connection, Reply::error(500, QStringLiteral("cannot read the file")), keepAlive);
        return;
    }
    QPointer<QTcpSocket> socket = connection->socket;
    if (!socket) return;
    // Keeps readFrom from starting another request until finishAnswer is called at the end of the
    // file.
    connection->answering = true;
    const qint64 size = file->size();
    // From 100 in a file of 1000 bytes gives "bytes 100-999/1000" and a length of 900. A range
    // from 0 is the whole file and goes out as a plain 200.
    QByteArray head = from > 0 ? "HTTP/1.1 206 Partial Content\r\ncontent-range: bytes " + QByteArray::number(from) + "-" +
                                     QByteArray::number(size - 1) + "/" + QByteArray::number(size) + "\r\n"
                               : QByteArray("HTTP/1.1 200 OK\r\n");
    head += "content-type: " + contentType + "\r\ncontent-length: " + QByteArray::number(size - from) + "\r\n";
    if (!keepAlive) head += "connection: close\r\n";
    socket->write(head + "\r\n");
    // Read when the download starts; changing the rate later does not affect one that is already
    // running.
    if (const qint64 rate = Behaviour::of(model_).throttleBytesPerSecond; rate > 0) {
        sendThrottled(connection, file, rate, keepAlive);
        return;
    }
    // The file goes out as the socket drains, a chunk at a time.
    auto pump = std::make_shared<std::function<void()>>();
    // Holds the handle of a connection made further down, so that the callback can disconnect
    // itself.
    auto drained = std::make_shared<QMetaObject::Connection>();
    *pump = [this, connection, socket, file, keepAlive, drained]() {
        if (!socket) return;
        // Tops the queue up until more than one chunk is waiting. The bytesWritten signal then
        // calls the function again as data leaves.
        while (socket->bytesToWrite() <= writeChunk) {
            const QByteArray chunk = file->read(writeChunk);
            if (chunk.isEmpty()) {
                // Has to be undone at the end: on a connection kept open, bytes of later answers
                // would otherwise call this again and finish them too early.
                QObject::disconnect(*drained);
                finishAnswer(connection, keepAlive);
                return;
            }
            socket->write(chunk);
        }
    };
    *drained = QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [pump] { (*pump)(); });
    (*pump)();
}

// Sends the rest of an opened file at a limited rate; sendFile has already written the head and
// moved to the start offset.
void FakeService::sendThrottled(Connection* connection, std::shared_ptr<QFile> file, qint64 bytesPerSecond, bool keepAlive) {
    // A slow link: a tenth of the second's bytes every 100 ms.
    QPointer<QTcpSocket> socket = connection->socket;
    // A child of the socket, so a client that leaves takes the timer with it.
    auto timer = new QTimer(socket);
    timer->setInterval(100);
    // 50000 bytes per second become 5000 per tick. A rate below 10 would round to 0, and reading
    // nothing would look like the end of the file, hence the minimum of 1.
    const qint64 step = std::max<qint64>(1, bytesPerSecond / 10);
    connect(timer, &QTimer::timeout, socket, [this, connection, socket, file, step, keepAlive, timer] {
        if (!socket) return;
        if (socket->bytesToWrite() > step) return; // the link is still busy with the last step
        const QByteArray chunk = file->read(step);
        // The end is noticed on a tick after the last chunk was written, when the read comes back
        // empty.
        if (chunk.isEmpty()) {
            timer->stop();
            timer->deleteLater();
            finishAnswer(connection, keepAlive);
            return;
        }
        socket->write(chunk);
    });
    timer->start();
}

// Keeps the entry in memory for "/__admin/requests" and, when a log file is configured, appends it
// there as one line. The file is opened and closed per entry, so a reader sees each one soon after
// its request.
void FakeService::log(const Request& request, bool storage, std::optional<qint64> bodyBytes) {
    const QByteArray line = QJsonDocument(requestAsJson(request, storage, bodyBytes)).toJson(QJsonDocument::Compact);
    requestLog_.append(line);
    if (options_.logFile.isEmpty()) return;
    QFile file(options_.logFile);
    if (file.open(QIODevice::Append)) file.write(line + '\n');
}

// nullopt means that the admin paths are switched off or that no path and method fit; handle turns
// either into a 404.
std::optional<Reply> FakeService::admin(const Request& request) {
    if (!options_.admin) return std::nullopt;
    const QString& path = request.path;
    if (path == QStringLiteral("/__admin/faults/over-size")) return sizeFaultAdmin(request);
    if (path == QStringLiteral("/__admin/faults")) {
        // Clears the size rules together with the path faults, so one call returns to normal
        // answers.
        if (request.method == "DELETE") {
            faults_.clear();
            sizeFaults_.clear();
            return Reply::json(200, {});
        }
        if (request.method == "POST") {
            const std::optional<QJsonObject> body = request.jsonBody();
            // This text stands for a missing or malformed body. When the body is an object but not
            // a valid fault, fromJson overwrites it with its own reason.
            QString error = QStringLiteral("the body is not a JSON object");
            const std::optional<Fault> fault = body ? Fault::fromJson(*body, &error) : std::nullopt;
            if (!fault) return Reply::error(400, error);
            faults_.append(*fault);
            return Reply::json(200, {});
        }
    }
    if (path == QStringLiteral("/__admin/requests")) {
        if (request.method == "DELETE") {
            requestLog_.clear();
            return Reply::json(200, {});
        }
        if (request.method == "GET") {
            // One JSON object per line, oldest first, since log() appends.
            QByteArray lines;
            for (const QByteArray& line : std::as_const(requestLog_))
                lines += line + '\n';
            return Reply{200, {{"content-type", "application/x-ndjson"}}, lines};
        }
    }
    if (path == QStringLiteral("/__admin/blobs") && request.method == "POST") {
        // The request's body is stored unchanged under the decoded key, without a signature or an
        // entry in "uploads".
        const QString key = QUrlQuery(request.query).queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
        if (!writeBlob(key, request.body)) return Reply::error(400, QStringLiteral("not a stored file's key"));
        return Reply::json(200, {});
    }
    if (path == QStringLiteral("/__admin/behaviour")) return behaviourAdmin(request, model_);
    if (path == QStringLiteral("/__admin/state")) {
        if (request.method == "GET") return Reply::json(200, model_.data());
        if (request.method == "POST") {
            const std::optional<QJsonObject> body = request.jsonBody();
            if (!body) return Reply::error(400, QStringLiteral("the body is not a JSON object"));
            // Merges top-level keys only: {"syncVersion": 5} leaves the accounts alone, whereas
            // {"accounts": {}} replaces them all.
            for (auto it = body->constBegin(); it != body->constEnd(); ++it)
                model_.data().insert(it.key(), it.value());
            // Saved here because admin requests do not go through route().
            model_.save();
            return Reply::json(200, {});
        }
    }
    return std::nullopt;
}

// Finds the first fault, in the order they were added, that fits path and method, and counts it as
// used.
std::optional<Fault> FakeService::takeFault(const Request& request) {
    for (qsizetype i = 0; i < faults_.size(); ++i) {
        Fault& fault = faults_[i];
        // A fault's path may be literal or a pattern with captures such as
        // "/api/devices/:deviceUid/revoke".
        if (fault.path != request.path && !matchPath(fault.path, request.path)) continue;
        if (fault.method != "*" && fault.method != request.method) continue;
        // Copied first, because removing the entry leaves the reference dangling. With times 2 the
        // first use leaves 1, and the second reaches 0 and removes it.
        Fault taken = fault;
        if (fault.times > 0 && --fault.times == 0) faults_.removeAt(i);
        return taken;
    }
    return std::nullopt;
}

// Runs the first route that fits. Captured values are not passed on, so handlers take them from
// the path themselves.
Reply FakeService::route(const Request& request) {
    for (const Route& r : std::as_const(routes_)) {
        if (r.method != request.method) continue;
        if (!matchPath(r.pattern, request.path)) continue;
        // Comparing the data before and after lets handlers change the model freely without
        // saving, and spares a write for requests that only read.
        const QJsonObject before = model_.data();
        Reply reply = r.handler(request, model_);
        if (model_.data() != before) model_.save();
        return reply;
    }
    return Reply::error(404, QStringLiteral("not found"));
}

// Sends a complete answer in one write and ends it. It may be called from within readFrom, whose
// loop then goes on with the next buffered request.
void FakeService::sendReply(Connection* connection, const Reply& reply, bool keepAlive) {
    if (!connection->socket) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    // A service of whole-second dates says when it answered, as HTTP servers do.
    if (Behaviour::of(model_).wholeSecondDates) head += "date: " + httpDate(QDateTime::currentDateTimeUtc()).toLatin1() + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    // Sent for empty bodies too, so that the client knows where the answer ends on a connection
    // that stays open.
    head += "content-length: " + QByteArray::number(reply.body.size()) + "\r\n";
    if (!keepAlive) head += "connection: close\r\n";
    head += "\r\n";
    connection->socket->write(head + reply.body);
    finishAnswer(connection, keepAlive);
}

// Plays a fault out in timed steps: the head after headDelayMs, then the body whole, dripped, cut
// short or without end. The client's wish to close the connection is not consulted.
void FakeService::sendFault(Connection* connection, const Fault& fault) {
    connection->answering = true;
    QPointer<QTcpSocket> socket = connection->socket;
    // Steps run on the socket's timers, so none outlives the connection.
    auto later = [socket](int ms, std::function<void()> step) {
        if (socket) QTimer::singleShot(ms, socket, std::move(step));
    };
    // Cuts the connection after the delay without having sent a byte.
    if (fault.drop) {
        later(fault.headDelayMs, [socket] {
            if (socket) socket->abort();
        });
        return;
    }
    // Shared, so that a step can schedule the next one after this function has returned. Each call
    // sends one piece from `offset`.
    auto sendBody = std::make_shared<std::function<void(qsizetype)>>();
    *sendBody = [this, connection, socket, fault, later, sendBody](qsizetype offset) {
        if (!socket) return;
        const qsizetype left = fault.body.size() - offset;
        // A body of 10 with dripBytes 4 goes out as 4, 4 and 2 bytes; without dripping a piece is
        // at most writeChunk.
        const qsizetype step = fault.dripBytes > 0 ? std::min<qsizetype>(fault.dripBytes, left) : std::min(writeChunk, left);
        if (step > 0) socket->write(fault.body.constData() + offset, step);
        qsizetype next = offset + step;
        // Going back to the start keeps `next` below the size, so an endless body never reaches
        // the code that ends the answer.
        if (fault.endless && next >= fault.body.size()) next = 0;
        if (next < fault.body.size()) {
            if (fault.dripBytes > 0) {
                later(fault.dripIntervalMs, [sendBody, next] { (*sendBody)(next); });
            } else {
                // Large bodies go out as the socket drains, not all at once.
                auto waitDrain = std::make_shared<QMetaObject::Connection>();
                *waitDrain = QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, sendBody, next, waitDrain] {
                    // bytesWritten fires repeatedly while data leaves; the next piece waits until
                    // no more than one chunk is queued.
                    if (socket->bytesToWrite() > writeChunk) return;
                    // Undone before the next step, which makes a connection of its own; leaving
                    // this one would send the same piece again.
                    QObject::disconnect(*waitDrain);
                    (*sendBody)(next);
                });
            }
            return;
        }
        // When the length sent was missing or need not match the body, closing is what ends the
        // answer. Only an answer of its true length lets the connection be used again.
        if (fault.truncate || !fault.declareLength || fault.declaredLength) {
            socket->flush();
            socket->disconnectFromHost();
            return;
        }
        finishAnswer(connection, true);
    };
    later(fault.headDelayMs, [this, connection, socket, fault, later, sendBody] {
        if (!socket) return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(fault.status) + ' ' + reasonPhrase(fault.status) + "\r\n";
        if (fault.contentType) head += "content-type: " + *fault.contentType + "\r\n";
        for (const auto& [name, value] : fault.headers)
            head += name + ": " + value + "\r\n";
        // An explicit length wins, even a wrong one. Otherwise truncate announces 100 bytes more
        // than follow, so a body of 50 is declared as 150 and the client sees it break off.
        if (fault.declaredLength)
            head += "content-length: " + QByteArray::number(*fault.declaredLength) + "\r\n";
        else if (fault.declareLength)
            head += "content-length: " + QByteArray::number(fault.body.size() + (fault.truncate ? 100 : 0)) + "\r\n";
        else
            head += "connection: close\r\n";
        head += "\r\n";
        socket->write(head);
        if (fault.bodyDelayMs == 0 && fault.dripBytes == 0) {
            (*sendBody)(0);
            return;
        }
        // Pushes the head out ahead of the delay, so the client has status and headers while it
        // waits for the body.
        socket->flush();
        later(fault.bodyDelayMs, [sendBody] { (*sendBody)(0); });
    });
}

// The common end of an answer: lets the next request through, or closes the connection when it is
// not to be kept.
void FakeService::finishAnswer(Connection* connection, bool keepAlive) {
    connection->answering = false;
    if (!connection->socket) return;
    if (!keepAlive) {
        // Bytes still queued are sent before the connection closes, unlike with abort().
        connection->socket->disconnectFromHost();
        return;
    }
    // Requests already buffered cause no further readyRead, so reading has to be started again
    // here. It goes through the event loop because readFrom may itself be the caller. The captured
    // socket shows whether the Connection still exists by then.
    if (!connection->buffer.isEmpty())
        QTimer::singleShot(0, this, [this, connection, socket = connection->socket] {
            if (socket) readFrom(connection);
        });
}

namespace {

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Hashes two random UUIDs, 32 bytes together, into 64 hex digits.
QString newToken() {
    return QString::fromLatin1(
        QCryptographicHash::hash(QUuid::createUuid().toRfc4122() + QUuid::createUuid().toRfc4122(), QCryptographicHash::Sha256)
            .toHex());
}

// Registration and sign-in both go through this; changing the format would lock out accounts
// already in a state file.
QString passwordHash(const QString& salt, const QString& password) {
    return QString::fromLatin1(
        QCryptographicHash::hash((salt + QLatin1Char(':') + password).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// A copy, empty when the key is absent; setObjectAt has to write changes back.
QJsonObject objectAt(Model& m, const QString& key) {
    return m.data().value(key).toObject();
}

void setObjectAt(Model& m, const QString& key, const QJsonObject& value) {
    m.data().insert(key, value);
}

} // namespace

// Looks the bearer token up among the model's tokens and returns its {userUid, deviceUid}. Tokens
// carry no expiry; one stops working when it is removed, by a refresh or by revoking its device.
std::optional<QJsonObject> tokenOwner(const Request& r, Model& m) {
    const QString token = r.bearerToken();
    if (token.isEmpty()) return std::nullopt;
    const QJsonValue owner = objectAt(m, QStringLiteral("tokens")).value(token);
    if (!owner.isObject()) return std::nullopt;
    return owner.toObject();
}

/// The cloud library of the account that `owner` (a token's owner) belongs to.
QJsonObject accountLibrary(const Model& m, const QJsonObject& owner) {
    // An account without a library yields an empty object, whose "live" reads as false.
    return m.data()
        .value(QStringLiteral("libraries"))
        .toObject()
        .value(owner.value(QStringLiteral("userUid")).toString())
        .toObject();
}

// Adds a token and leaves the device's earlier ones in force. It writes "tokens" to the model
// itself, so a caller must not write back an older copy afterwards.
QString issueToken(Model& m, const QString& userUid, const QString& deviceUid) {
    QJsonObject tokens = objectAt(m, QStringLiteral("tokens"));
    const QString token = newToken();
    tokens.insert(token, QJsonObject{{QStringLiteral("userUid"), userUid}, {QStringLiteral("deviceUid"), deviceUid}});
    setObjectAt(m, QStringLiteral("tokens"), tokens);
    return token;
}

namespace {

/// The device of a sign-in: the one the request names when it exists, else
/// a new one; either way bound to `userUid`.
QString bindDevice(Model& m, const QJsonObject& body, const QString& userUid) {
    QJsonObject devices = objectAt(m, QStringLiteral("devices"));
    QString deviceUid = body.value(QStringLiteral("deviceUid")).toString();
    // A uid the model does not know is not adopted; the client has to take the one in the reply.
    if (deviceUid.isEmpty() || !devices.contains(deviceUid)) deviceUid = newId();
    // Starting from the existing entry keeps its other fields, such as a device name. The platform
    // is replaced even when the request gives none.
    QJsonObject device = devices.value(deviceUid).toObject();
    device.insert(QStringLiteral("userUid"), userUid);
    device.insert(QStringLiteral("platform"), body.value(QStringLiteral("platform")).toString());
    devices.insert(deviceUid, device);
    setObjectAt(m, QStringLiteral("devices"), devices);
    return deviceUid;
}

// Picks out the fields meant for the client, so the salt and password hash stay behind. The email
// is left out for accounts that have none, such as anonymous ones.
QJsonObject accountReply(const QJsonObject& account, const QString& userUid) {
    QJsonObject reply{{QStringLiteral("userUid"), userUid},
                      {QStringLiteral("provider"), account.value(QStringLiteral("provider")).toString()},
                      {QStringLiteral("emailVerified"), account.value(QStringLiteral("emailVerified")).toBool()}};
    if (account.value(QStringLiteral("email")).isString())
        reply.insert(QStringLiteral("email"), account.value(QStringLiteral("email")));
    return reply;
}

// Registration and sign-in share the input checks, the search for the address and the device and
// token at the end; they differ in whether the address has to be new or known.
Reply emailSignIn(const Request& r, Model& m, bool registering) {
    const std::optional<QJsonObject> body = r.jsonBody();
    if (!body) return Reply::error(400, QStringLiteral("リクエストが正しくありません"));
    // Spaces around the address are dropped, while the password is taken exactly as sent.
    const QString email = body->value(QStringLiteral("email")).toString().trimmed();
    const QString password = body->value(QStringLiteral("password")).toString();
    if (!email.contains(QLatin1Char('@')) || password.isEmpty())
        return Reply::error(400, QStringLiteral("メールアドレスとパスワードを入力してください"));
    QJsonObject accounts = objectAt(m, QStringLiteral("accounts"));
    QString userUid;
    // Accounts are keyed by uid, so the address is searched for, ignoring case. Accounts made by
    // the browser sign-in are found as well.
    for (auto it = accounts.constBegin(); it != accounts.constEnd(); ++it)
        if (it.value().toObject().value(QStringLiteral("email")).toString().compare(email, Qt::CaseInsensitive) == 0)
            userUid = it.key();
    QJsonObject account;
    if (registering) {
        // Tested before the password's length, so a taken address answers 409 even with a short
        // password.
        if (!userUid.isEmpty()) return Reply::error(409, QStringLiteral("このメールアドレスは登録済みです"));
        if (password.size() < 8) return Reply::error(400, QStringLiteral("パスワードは8文字以上にしてください"));
        userUid = newId();
        const QString salt = newId();
        account = {{QStringLiteral("email"), email},
                   {QStringLiteral("provider"), QStringLiteral("email")},
                   {QStringLiteral("emailVerified"), false},
                   {QStringLiteral("salt"), salt},
                   {QStringLiteral("passwordHash"), passwordHash(salt, password)}};
        accounts.insert(userUid, account);
        setObjectAt(m, QStringLiteral("accounts"), accounts);
    } else {
        account = accounts.value(userUid).toObject();
        // An unknown address and a wrong password get the same answer. An account made through
        // oauthStart has no stored hash, and the empty text never equals 64 hex digits, so a
        // password cannot open it.
        if (userUid.isEmpty() || account.value(QStringLiteral("passwordHash")).toString() !=
                                     passwordHash(account.value(QStringLiteral("salt")).toString(), password))
            return Reply::error(401, QStringLiteral("メールアドレスまたはパスワードが違います"));
    }
    const QString deviceUid = bindDevice(m, *body, userUid);
    QJsonObject reply = accountReply(account, userUid);
    reply.insert(QStringLiteral("deviceUid"), deviceUid);
    reply.insert(QStringLiteral("token"), issueToken(m, userUid, deviceUid));
    return Reply::json(200, reply);
}

/// The browser sign-in as the provider's pages and the service's callback
/// would end it: the account of the provider's user (the model's
/// "oauthIdentity" {email}, else "<provider>-user@oauth.test"), made when
/// it is new; the device the start address names bound to it (a new one
/// when it names none or an unknown one); and the browser sent on to the
/// program's link with the token, the ids and the attempt's "state" (left
/// out while the behaviour "oauthStateNotEchoed" is on).
Reply oauthStart(const Request& r, Model& m) {
    // In "/api/auth/oauth/google/start" field 4, counted from the empty one before the first
    // slash, is "google".
    const QString provider = r.path.section(QLatin1Char('/'), 4, 4);
    const QUrlQuery query(r.query);
    // bindDevice expects a JSON body, so the query's values are put into that form.
    QJsonObject body;
    for (const char* key : {"platform", "deviceUid"})
        if (query.hasQueryItem(QLatin1String(key)))
            body.insert(QLatin1String(key), query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded));
    const QString email = m.data().value(QStringLiteral("oauthIdentity")).toObject().value(QStringLiteral("email")).toString(
        provider + QStringLiteral("-user@oauth.test"));
    QJsonObject accounts = objectAt(m, QStringLiteral("accounts"));
    QString userUid;
    // An address that is already registered is reused with its provider unchanged, so the reply
    // may concern an account first made with a password.
    for (auto it = accounts.constBegin(); it != accounts.constEnd(); ++it)
        if (it.value().toObject().value(QStringLiteral("email")).toString().compare(email, Qt::CaseInsensitive) == 0)
            userUid = it.key();
    if (userUid.isEmpty()) {
        userUid = newId();
        accounts.insert(userUid, QJsonObject{{QStringLiteral("email"), email},
                                             {QStringLiteral("provider"), provider},
                                             {QStringLiteral("emailVerified"), true}});
        setObjectAt(m, QStringLiteral("accounts"), accounts);
    }
    const QString deviceUid = bindDevice(m, body, userUid);
    QUrlQuery link;
    // Has to follow bindDevice, whose uid the token is tied to.
    link.addQueryItem(QStringLiteral("token"), issueToken(m, userUid, deviceUid));
    link.addQueryItem(QStringLiteral("userUid"), userUid);
    link.addQueryItem(QStringLiteral("deviceUid"), deviceUid);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (!state.isEmpty() && !Behaviour::of(m).oauthStateNotEchoed) link.addQueryItem(QStringLiteral("state"), state);
    QUrl target(QStringLiteral("tavlo://auth"));
    // Fully encoded, because a Location header has to be plain ASCII.
    target.setQuery(link);
    Reply reply{302, {{"location", target.toString(QUrl::FullyEncoded).toUtf8()}}, {}};
    return reply;
}

/// Whether a snapshot last changed at `lastModified` is unchanged for a
/// client that has the one of `since`: both HTTP dates and `since` not
/// older, or the very same text.
bool notModifiedSince(const QString& since, const QString& lastModified) {
    // Equal text counts even when it is not a date. If the texts differ and either fails to parse,
    // the answer is false and the client gets the full snapshot.
    if (since == lastModified) return true;
    const QDateTime a = QDateTime::fromString(since, Qt::RFC2822Date);
    const QDateTime b = QDateTime::fromString(lastModified, Qt::RFC2822Date);
    return a.isValid() && b.isValid() && a >= b;
}

} // namespace

// Registers the API's routes, to be called once before requests are served. Handlers that act for
// an account start with tokenOwner and answer 401 when it gives nothing.
void installServiceRoutes(FakeService& service) {
    // The account's cloud library as one snapshot: the model's "snapshot"
    // object, with "snapshotLastModified" (when set) as its Last-Modified;
    // once change records have reached the account, that snapshot overlaid
    // with the account's own library (library_model.h).
    service.addRoute("GET", QStringLiteral("/api/sync/snapshot"), [](const Request& r, Model& m) {
        const std::optional<QJsonObject> owner = tokenOwner(r, m);
        if (!owner) return Reply::error(401, QStringLiteral("セッションの有効期限が切れました"));
        const QJsonObject shared = m.data().value(QStringLiteral("snapshot")).toObject();
        const QString sharedModified = m.data().value(QStringLiteral("snapshotLastModified")).toString();
        const QString since = r.headers.value(QStringLiteral("if-modified-since"));
        const QJsonObject library = accountLibrary(m, *owner);
        // "live" marks an account whose library has its own content; until then the shared
        // snapshot is sent as it is.
        if (library.value(QStringLiteral("live")).toBool()) {
            const QString lastModified = library.value(QStringLiteral("lastModified")).toString();
            // With whole-second dates the header is compared as a date; otherwise the client has
            // to send back exactly the text it was given.
            const bool unchanged = Behaviour::of(m).wholeSecondDates ? unchangedSinceDate(since, lastModified)
                                                                     : since == lastModified;
            // The merged answer also depends on the shared snapshot. When that has a date of its
            // own, the library's date alone cannot prove that nothing changed, so the full
            // snapshot is sent.
            if (sharedModified.isEmpty() && !since.isEmpty() && unchanged) return Reply{304, {}, {}};
            Reply reply = Reply::json(200, librarySnapshot(library, shared));
            reply.headers.append({"last-modified", lastModified.toUtf8()});
            return reply;
        }
        if (!sharedModified.isEmpty() && !since.isEmpty() && notModifiedSince(since, sharedModified)) return Reply{304, {}, {}};
        Reply reply = Reply::json(200, shared);
        // Without a date in the model the client gets none to send back, and this snapshot is sent
        // in full each time.
        if (!sharedModified.isEmpty()) reply.headers.append({"last-modified", sharedModified.toUtf8()});
        return reply;
    });
    // The version of the account's cloud data: the model's "syncVersion"
    // (0 until set), plus the account library's own once it is live.
    service.addRoute("GET", QStringLiteral("/api/sync/version"), [](const Request& r, Model& m) {
        const std::optional<QJsonObject> owner = tokenOwner(r, m);
        if (!owner) return Reply::error(401, QStringLiteral("セッションの有効期限が切れました"));
        // With "syncVersion" 3 and a live library at version 2 the client sees 5, so a change to
        // either part shows.
        qint64 version = m.data().value(QStringLiteral("syncVersion")).toInteger(0);
        const QJsonObject library = accountLibrary(m, *owner);
        if (library.value(QStringLiteral("live")).toBool()) version += library.value(QStringLiteral("version")).toInteger(0);
        return Reply::json(200, {{QStringLiteral("version"), version}});
    });
    // Change records: appended to the model's "changes" list as they came,
    // and applied to the account's library, which other devices of the
    // account see in their next snapshot.
    service.addRoute("POST", QStringLiteral("/api/sync/changes"), [](const Request& r, Model& m) {
        const std::optional<QJsonObject> owner = tokenOwner(r, m);
        if (!owner) return Reply::error(401, QStringLiteral("セッションの有効期限が切れました"));
        const QJsonValue changes = r.jsonBody().value_or(QJsonObject()).value(QStringLiteral("changes"));
        if (!changes.isArray()) return Reply::error(400, QStringLiteral("changes missing"));
        // One malformed record refuses the whole batch before anything is stored, and the reply
        // lists what was wrong.
        if (const QJsonArray malformed = malformedChanges(changes.toArray()); !malformed.isEmpty())
            return Reply::json(422, {{QStringLiteral("error"), QStringLiteral("malformed change records")},
                                     {QStringLiteral("malformed"), malformed}});
        // take() removes the key from the model until it is inserted again, as it does for
        // "libraries" below, so no early return may come in between.
        QJsonArray all = m.data().take(QStringLiteral("changes")).toArray();
        for (const QJsonValue& change : changes.toArray())
            all.append(change);
        m.data().insert(QStringLiteral("changes"), all);
        const QString userUid = owner->value(QStringLiteral("userUid")).toString();
        QJsonObject libraries = m.data().take(QStringLiteral("libraries")).toObject();
        QJsonObject library = libraries.take(userUid).toObject();
        // Changes `library` in place. For an account's first records it starts as an empty object.
        applyChanges(library, changes.toArray(), Behaviour::of(m).wholeSecondDates);
        libraries.insert(userUid, library);
        m.data().insert(QStringLiteral("libraries"), libraries);
        return Reply::json(200, {{QStringLiteral("accepted"), changes.toArray().size()}});
    });
    // Makes a new anonymous account on each call. A known device named in the body is moved to
    // that account.
    service.addRoute("POST", QStringLiteral("/api/auth/device"), [](const Request& r, Model& m) {
        const QString userUid = newId();
        QJsonObject accounts = objectAt(m, QStringLiteral("accounts"));
        accounts.insert(userUid, QJsonObject{{QStringLiteral("provider"), QStringLiteral("anonymous")}});
        setObjectAt(m, QStringLiteral("accounts"), accounts);
        const QString deviceUid = bindDevice(m, r.jsonBody().value_or(QJsonObject()), userUid);
        return Reply::json(200, {{QStringLiteral("userUid"), userUid},
                                 {QStringLiteral("deviceUid"), deviceUid},
                                 {QStringLiteral("token"), issueToken(m, userUid, deviceUid)}});
    });
    service.addRoute("POST", QStringLiteral("/api/auth/refresh"), [](const Request& r, Model& m) {
        const std::optional<QJsonObject> owner = tokenOwner(r, m);
        if (!owner) return Reply::error(401, QStringLiteral("セッションの有効期限が切れました"));
        QJsonObject tokens = objectAt(m, QStringLiteral("tokens"));
        // The old token has to be gone from the model before issueToken runs, since that reads
        // "tokens" afresh; writing this copy back later would erase the new token.
        tokens.remove(r.bearerToken());
        setObjectAt(m, QStringLiteral("tokens"), tokens);
        const QString userUid = owner->value(QStringLiteral("userUid")).toString();
        QJsonObject reply = accountReply(objectAt(m, QStringLiteral("accounts")).value(userUid).toObject(), userUid);
        reply.insert(QStringLiteral("token"), issueToken(m, userUid, owner->value(QStringLiteral("deviceUid")).toString()));
        return Reply::json(200, reply);
    });
    // Describes the token's account together with its devices, the calling one among them.
    service.addRoute("GET", QStringLiteral("/api/auth/me"), [](const Request& r, Model& m) {
        const std::optional<QJsonObject> owner = tokenOwner(r, m);
        if (!owner) return Reply::error(401, QStringLiteral("セッションの有効期限が切れました"));
        const QString userUid = owner->value(QStringLiteral("userUid")).toString();
        QJsonObject reply = accountReply(objectAt(m, QStringLiteral("accounts")).value(userUid).toObject(), userUid);
        QJsonArray devices;
        const QJsonObject all = objectAt(m, QStringLiteral("devices"));
        for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
            if (it.value().toObject().value(QStringLiteral("userUid")).toString() != userUid) continue;
            QJsonObject device = it.value().toObject();
            // The owner is already in the reply; what the client needs is the uid, which the model
            // holds as the key and not in the entry.
            device.remove(QStringLiteral("userUid"));
            device.insert(QStringLiteral("deviceUid"), it.key());
            devices.append(device);
        }
        reply.insert(QStringLiteral("devices"), devices);
        return Reply::json(200, reply);
    });
    // An array in the model replaces the default pair, even an empty one, which offers no
    // providers at all.
    service.addRoute("GET", QStringLiteral("/api/auth/providers"), [](const Request&, Model& m) {
        const QJsonValue configured = m.data().value(QStringLiteral("providers"));
        const QJsonArray providers = configured.isArray()
                                         ? configured.toArray()
                                         : QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("google")},
                                                                  {QStringLiteral("label"), QStringLiteral("Google")}},
                                                      QJsonObject{{QStringLiteral("id"), QStringLiteral("apple")},
                                                                  {QStringLiteral("label"), QStringLiteral("Apple")}}};
        return Reply::json(200, {{QStringLiteral("providers"), providers}});
    });
    service.addRoute("GET", QStringLiteral("/api/auth/oauth/:provider/start"), oauthStart);
    service.addRoute("POST", QStringLiteral("/api/auth/email/register"),
                     [](const Request& r, Model& m) { return emailSignIn(r, m, true); });
    service.addRoute("POST", QStringLiteral("/api/auth/email/login"),
                     [](const Request& r, Model& m) { return emailSignIn(r, m, false); });
    // Only notes the address under "passwordResets", where it can be read back from the state. The
    // answer does not depend on whether an account has it.
    service.addRoute("POST", QStringLiteral("/api/auth/email/request-reset"), [](const Request& r, Model& m) {
        const QString email = r.jsonBody().value_or(QJsonObject()).value(QStringLiteral("email")).toString();
        if (!email.contains(QLatin1Char('@'))) return Reply::error(400, QStringLiteral("メールアドレスが正しくありません"));
        QJsonArray resets = m.data().value(QStringLiteral("passwordResets")).toArray();
        resets.append(email);
        m.data().insert(QStringLiteral("passwordResets"), resets);
        return Reply::json(200, {});
    });
    // Updates: the version file is the model's "update" -> "versionFile"
    // object (404 while there is none); "update" -> "files" maps a file name
    // under /downloads/ to a file on disk (the installer, its signature).
    service.addRoute("GET", QStringLiteral("/version.json"), [](const Request&, Model& m) {
        const QJsonValue file = objectAt(m, QStringLiteral("update")).value(QStringLiteral("versionFile"));
        if (!file.isObject()) return Reply::error(404, QStringLiteral("no version file"));
        return Reply::json(200, file.toObject());
    });
    service.addRoute("GET", QStringLiteral("/downloads/:file"), [](const Request& r, Model& m) {
        // A section of -1 is the last path segment, the file name.
        const QString name = r.path.section(QLatin1Char('/'), -1);
        // The name serves as a key into "files"; the path on disk comes from the model and not
        // from the request.
        const QJsonValue source = objectAt(m, QStringLiteral("update")).value(QStringLiteral("files")).toObject().value(name);
        QFile file(source.toString());
        // A name that is not listed and a listed file that cannot be opened give the same 404.
        if (!source.isString() || !file.open(QIODevice::ReadOnly)) return Reply::error(404, QStringLiteral("no such file"));
        Reply reply;
        reply.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/octet-stream")));
        reply.body = file.readAll();
        return reply;
    });
    // Checks the token and accepts; nothing is recorded in the model.
    service.addRoute("POST", QStringLiteral("/api/auth/email/resend"), [](const Request& r, Model& m) {
        if (!tokenOwner(r, m)) return Reply::error(401, QStringLiteral("セッションの有効期限が切れました"));
        return Reply::json(200, {});
    });
    // These come after the routes above, so where two would match the same request, the one
    // registered earlier answers.
    installTransferRoutes(service);
    installShareRoutes(service);
    installDeviceRoutes(service);
}

} // namespace tavlo::fake

/*
 * Moves bodies between the network and a file or memory on a worker thread, and hands the result
 * back as a future. A public call posts a lambda to that thread, which makes a transfer object
 * there and starts its request. From then on signals drive it: the reply's head decides what
 * becomes of the body, chunks go to the file or to memory, and the end checks the length and puts
 * the file in place. Errors, timeouts and success leave through one shared exit, after which late
 * signals are ignored. A part file on disk carries an interrupted download over to the next call.
 */
#include "transfer_runner.h"

#include "core/async/settle_on_thread.h"
#include "core/network/network_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace tavlo::sync {

QString shownAddress(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

namespace {

// The choice also decides how a status is treated: Memory and File stop at the head unless it is a
// 200 or a matching 206, while Discard reads the reply to its end whatever the status.
enum class Sink { Discard, Memory, File };

/// Qt's text of a reply's error with every form of the address replaced by
/// its shown form; the error's name alone when some of the query remains.
QString redactedError(QNetworkReply* reply, const QUrl& url) {
    QString text = reply->errorString();
    const QString shown = shownAddress(url);
    for (const QString& form : {url.toString(QUrl::FullyEncoded), url.toString(), url.toDisplayString()})
        if (!form.isEmpty()) text.replace(form, shown);
    // Runs after the replacement, so a hit here means the query or fragment stands in the text in
    // some other surrounding; the whole text is then given up for an enum name such as
    // "HostNotFoundError".
    for (const QString& secret : {url.query(QUrl::FullyEncoded), url.query(QUrl::FullyDecoded), url.fragment(QUrl::FullyEncoded),
                                  url.fragment(QUrl::FullyDecoded)}) {
        if (!secret.isEmpty() && text.contains(secret))
            return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error()));
    }
    return text;
}

/// One transfer on the worker thread. Deletes itself once it has answered.
class Transfer : public QObject {
public:
    // To be called on the worker's thread, since the object and its timers belong to the thread
    // that makes them. `parent` is the worker, which owns the transfer until it deletes itself.
    Transfer(QObject* parent, QObject* home, QUrl url, Sink sink, TransferLimits limits, qint64 maxBodyBytes,
             std::shared_ptr<QPromise<TransferOutcome>> promise)
        : QObject(parent), home_(home), url_(std::move(url)), sink_(sink), limits_(limits), maxBodyBytes_(maxBodyBytes),
          promise_(std::move(promise)) {
        for (QTimer* t : {&stallTimer_, &totalTimer_}) {
            t->setSingleShot(true);
            t->setTimerType(Qt::PreciseTimer);
        }
        connect(&stallTimer_, &QTimer::timeout, this,
                [this] { fail(QStringLiteral("no byte moved for %1 s").arg(limits_.stallMs / 1000.0)); });
        connect(&totalTimer_, &QTimer::timeout, this,
                [this] { fail(QStringLiteral("the transfer took longer than %1 s").arg(limits_.totalMs / 1000.0)); });
    }

    ~Transfer() override {
        // The runner went away first: whoever waits learns it.
        if (!answered_) answer(QStringLiteral("the transfer was cancelled"));
        // Closes the handle but leaves the file, so a cancelled download can be resumed by a later
        // call.
        if (part_) discardPart();
    }

    // Must be set before begin() for a File transfer: the part file's path is derived from it.
    void setFinalPath(const QString& path) { finalPath_ = path; }
    /// The part file already holds this many bytes, asked for again from there.
    void setResumeFrom(qint64 bytes) { resumeFrom_ = bytes; }

    // Takes ownership of the reply, so it goes when the transfer does. The stall timer starts here
    // and not at the first byte, so connecting and waiting for the head count as silence too.
    void begin(QNetworkReply* reply) {
        reply_ = reply;
        reply_->setParent(this);
        // Back-pressure: the network is read no faster than the sink drains.
        reply_->setReadBufferSize(1024 * 1024);
        connect(reply_, &QNetworkReply::metaDataChanged, this, &Transfer::headArrived);
        connect(reply_, &QNetworkReply::readyRead, this, &Transfer::readSome);
        connect(reply_, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
            // Only a rising count is movement; a signal that repeats an earlier count does not
            // push the stall timer back.
            if (sent > sent_) {
                sent_ = sent;
                stallTimer_.start(limits_.stallMs);
            }
        });
        connect(reply_, &QNetworkReply::finished, this, &Transfer::finished);
        stallTimer_.start(limits_.stallMs);
        // Started once and never restarted, unlike the stall timer, so it bounds the whole
        // exchange however steadily bytes move.
        if (limits_.totalMs > 0) totalTimer_.start(std::chrono::milliseconds(limits_.totalMs));
    }

    void failNow(const QString& error) { fail(error); }

private:
    // Runs its body once, at the first call that finds a status, whether that call comes from the
    // signal or from readSome(). It may settle the transfer, so callers must look at answered_
    // afterwards.
    void headArrived() {
        if (answered_ || headSeen_) return;
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) return;
        headSeen_ = true;
        outcome_.status = status.toInt();
        stallTimer_.start(limits_.stallMs);
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) announced_ = length.toLongLong();
        if (sink_ == Sink::Discard) return;
        // With 1000 bytes in the part file, "bytes 1000-4999/5000" matches. The content length of
        // 4000 then becomes an announced 5000, and the status is turned into 200 so that later
        // checks and the caller see an ordinary complete download.
        if (outcome_.status == 206 && sink_ == Sink::File && resumeFrom_ > 0) {
            // The rest of a download that stopped: taken only when it starts
            // where the part file ends.
            const QByteArray range = reply_->rawHeader("content-range");
            static const QRegularExpression form(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
            const QRegularExpressionMatch m = form.match(QString::fromLatin1(range).trimmed());
            if (!m.hasMatch() || m.captured(1).toLongLong() != resumeFrom_) {
                // Without this the next attempt would find the same part file and ask for the same
                // range again.
                removePartFile();
                fail(QStringLiteral("the service sent another range (%1) than the rest from byte %2")
                         .arg(QString::fromLatin1(range))
                         .arg(resumeFrom_));
                return;
            }
            outcome_.status = 200;
            outcome_.resumedFrom = resumeFrom_;
            if (announced_) *announced_ += resumeFrom_;
            openPart(true);
            return;
        }
        // A part file that is already complete gets here too: if 5000 of 5000 bytes were written
        // but the rename failed, "bytes=5000-" asks for nothing that exists. The caller still gets
        // the 416 as a status, not as an error.
        if (outcome_.status == 416 && sink_ == Sink::File && resumeFrom_ > 0) {
            // The part file is not a beginning of this file: the next attempt starts over.
            removePartFile();
        }
        if (outcome_.status != 200) {
            // Only a 200 is taken: the body of any other status is not read.
            succeed();
            return;
        }
        // Refuses on the announced length before a byte is kept; readSome() makes the same check
        // on what really arrives, for replies that announce nothing.
        if (sink_ == Sink::Memory && announced_ && *announced_ > maxBodyBytes_) {
            fail(tooLarge());
            return;
        }
        // A 200 to a request with a Range carries the whole file, so the part file is emptied and
        // resumedFrom stays 0.
        if (sink_ == Sink::File) openPart(false);
    }

    void readSome() {
        if (answered_) return;
        // The head has to be handled before the bytes, because that is what opens the part file.
        // It can also settle the transfer, hence the second look at answered_.
        headArrived();
        if (answered_) return;
        const QByteArray chunk = reply_->readAll();
        if (chunk.isEmpty()) return;
        stallTimer_.start(limits_.stallMs);
        // Counts this reply's bytes alone; finished() adds the resumed ones.
        outcome_.bytes += chunk.size();
        switch (sink_) {
        case Sink::File:
            if (part_->write(chunk) != chunk.size())
                fail(QStringLiteral("cannot write %1: %2").arg(part_->fileName(), part_->errorString()));
            break;
        case Sink::Memory:
            if (outcome_.bytes > maxBodyBytes_) {
                fail(tooLarge());
                return;
            }
            outcome_.body += chunk;
            break;
        case Sink::Discard:
            // A PUT's reply: kept up to the limit, the rest dropped.
            if (outcome_.body.size() < maxBodyBytes_) outcome_.body += chunk.left(maxBodyBytes_ - outcome_.body.size());
            break;
        }
    }

    void finished() {
        if (answered_) return;
        // Bytes may still be waiting in the reply's buffer when it finishes; they must be taken
        // before the length is compared.
        readSome();
        if (answered_) return;
        if (network::isTransportError(reply_->error()) || !headSeen_) {
            fail(redactedError(reply_, url_));
            return;
        }
        if (sink_ != Sink::Discard && outcome_.status != 200) {
            succeed();
            return;
        }
        // Resuming at 1000 and receiving 3500 of the remaining 4000 gives 4500 against 5000: an
        // error, but the 4500 bytes stay in the part file for the next attempt. Without an
        // announced length nothing is compared.
        const qint64 received = outcome_.resumedFrom + outcome_.bytes;
        if (announced_ && received != *announced_) {
            fail(QStringLiteral("received %1 of the %2 bytes announced").arg(received).arg(*announced_));
            return;
        }
        if (sink_ == Sink::File && received == 0) {
            // No file has no bytes: nothing replaces the final file.
            fail(QStringLiteral("the body is empty"));
            return;
        }
        if (sink_ == Sink::File) {
            const QString error = storePart();
            if (!error.isEmpty()) {
                fail(error);
                return;
            }
            outcome_.stored = true;
        }
        succeed();
    }

    void removePartFile() {
        if (part_) discardPart();
        QFile::remove(finalPath_ + QStringLiteral(".part"));
    }

    // Append keeps the bytes already there, Truncate drops them. When opening fails, part_ is null
    // and the transfer has been answered.
    void openPart(bool append) {
        const QString partPath = finalPath_ + QStringLiteral(".part");
        part_ = std::make_unique<QFile>(partPath);
        if (!part_->open(QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate))) {
            const QString error = QStringLiteral("cannot open %1: %2").arg(partPath, part_->errorString());
            part_.reset();
            fail(error);
        }
    }

    /// Puts the complete part file on disk and in the final file's place (one
    /// rename, so the final file is the old one or the new one, never a mix).
    QString storePart() {
        if (!part_) openPart(outcome_.resumedFrom > 0);
        if (!part_) return QStringLiteral("cannot open the part file");
        // flush() hands Qt's buffer to the system and fsync() waits for the disk. Both come before
        // the rename, or a crash could leave the final name on a file whose bytes were never
        // written.
        if (!part_->flush() || ::fsync(part_->handle()) != 0)
            return QStringLiteral("cannot write %1: %2").arg(part_->fileName(), QString::fromLocal8Bit(std::strerror(errno)));
        part_->close();
        // std::rename replaces an existing file in one step, where QFile::rename refuses when the
        // target exists.
        if (std::rename(QFile::encodeName(part_->fileName()).constData(), QFile::encodeName(finalPath_).constData()) != 0)
            return QStringLiteral("cannot rename %1: %2").arg(part_->fileName(), QString::fromLocal8Bit(std::strerror(errno)));
        part_.reset();
        return {};
    }

    /// A broken download keeps what it wrote in the part file (the next
    /// attempt empties it); only the handle is closed.
    void discardPart() {
        // Closing also writes out what is still buffered, so the file's size is the offset
        // getToFile() resumes from.
        part_->close();
        part_.reset();
    }

    QString tooLarge() const { return QStringLiteral("the body is larger than %1 bytes").arg(maxBodyBytes_); }

    // The first error wins; a later one finds answered_ set and changes nothing.
    void fail(const QString& error) {
        if (answered_) return;
        if (part_) discardPart();
        answer(error);
    }

    // An empty error means that the exchange worked, not that the status was good: a 404 to a
    // download ends here as well.
    void succeed() { answer({}); }

    // The one exit of a transfer. answered_ is set first so that nothing called from here can
    // answer again, and the reply is disconnected before abort(), which would otherwise emit
    // finished() back into this object. deleteLater() is needed because this often runs inside a
    // signal of the reply, a child of this object.
    void answer(const QString& error) {
        answered_ = true;
        stallTimer_.stop();
        totalTimer_.stop();
        outcome_.error = error;
        promise_->addResult(outcome_);
        // The runner's thread asked; the future is finished there.
        async::finishOn(home_, promise_);
        if (reply_) {
            disconnect(reply_, nullptr, this, nullptr);
            if (reply_->isRunning()) reply_->abort();
        }
        deleteLater();
    }

    QObject* home_;
    QUrl url_;
    Sink sink_;
    TransferLimits limits_;
    qint64 maxBodyBytes_;
    std::shared_ptr<QPromise<TransferOutcome>> promise_;
    QPointer<QNetworkReply> reply_;
    QString finalPath_;
    std::unique_ptr<QFile> part_;
    QTimer stallTimer_;
    QTimer totalTimer_;
    TransferOutcome outcome_;
    // Length of the whole file once a resumed download has added its offset; empty when the reply
    // gave none.
    std::optional<qint64> announced_;
    qint64 resumeFrom_ = 0;
    qint64 sent_ = 0;
    bool headSeen_ = false;
    bool answered_ = false;
};

QNetworkRequest plainRequest(const QUrl& url) {
    QNetworkRequest request(url);
    // A redirect comes back as its own 3xx status, so no address is contacted other than the one
    // the caller passed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Bytes as stored: no transparent decompression, so lengths compare.
    request.setRawHeader("accept-encoding", "identity");
    return request;
}

} // namespace

class TransferRunner::Worker : public QObject {
public:
    QNetworkAccessManager* network() {
        // Made at first use, inside a posted call, so that it belongs to the worker's thread.
        if (!network_) network_ = new QNetworkAccessManager(this);
        return network_;
    }
    /// Ends every transfer (each answering "cancelled"); the rest of the
    /// children are the transfers.
    void cancelAll() {
        for (QObject* child : children())
            if (child != network_) delete child;
    }

private:
    QNetworkAccessManager* network_ = nullptr;
};

// The worker gets no parent, because moveToThread() refuses an object that has one; the thread's
// finished signal deletes it instead.
TransferRunner::TransferRunner(QObject* parent) : QObject(parent), worker_(new Worker) {
    thread_.setObjectName(QStringLiteral("transfers"));
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
}

TransferRunner::~TransferRunner() {
    // The worker's transfers go with it (each answering "cancelled"), on its
    // own thread, before the thread ends.
    QMetaObject::invokeMethod(
        worker_, [w = worker_] { w->cancelAll(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

namespace {
// Returns at once with a future that is already started. The promise is held by a shared_ptr
// because QPromise can only be moved, while the lambda and the transfer both need to hold it.
template <class Start> QFuture<TransferOutcome> post(QObject* worker, Start start) {
    auto promise = std::make_shared<QPromise<TransferOutcome>>();
    promise->start();
    QFuture<TransferOutcome> future = promise->future();
    QMetaObject::invokeMethod(
        worker, [promise, start] { start(promise); }, Qt::QueuedConnection);
    return future;
}
} // namespace

QFuture<TransferOutcome> TransferRunner::putFile(const QUrl& url, const QString& path, TransferLimits limits,
                                                 qint64 maxBodyBytes) {
    Worker* worker = worker_;
    QObject* home = this;
    return post(worker, [worker, home, url, path, limits, maxBodyBytes](std::shared_ptr<QPromise<TransferOutcome>> promise) {
        auto* transfer = new Transfer(worker, home, url, Sink::Discard, limits, maxBodyBytes, promise);
        // As a child of the transfer the file stays open for as long as the request may read from
        // it.
        auto* file = new QFile(path, transfer);
        if (!file->open(QIODevice::ReadOnly)) {
            transfer->failNow(QStringLiteral("cannot open %1: %2").arg(path, file->errorString()));
            return;
        }
        QNetworkRequest request = plainRequest(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
        request.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
        // Read from the file as it is sent, never copied whole into memory.
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        transfer->begin(worker->network()->put(request, file));
    });
}

QFuture<TransferOutcome> TransferRunner::getToFile(const QUrl& url, const QString& finalPath, TransferLimits limits) {
    Worker* worker = worker_;
    QObject* home = this;
    return post(worker, [worker, home, url, finalPath, limits](std::shared_ptr<QPromise<TransferOutcome>> promise) {
        // The limit of 0 has no effect here: a File transfer does not look at maxBodyBytes_.
        auto* transfer = new Transfer(worker, home, url, Sink::File, limits, 0, promise);
        transfer->setFinalPath(finalPath);
        QNetworkRequest request = plainRequest(url);
        // What a download that stopped left is asked for no more: only the rest.
        const qint64 had = QFileInfo(finalPath + QStringLiteral(".part")).size();
        if (had > 0) {
            transfer->setResumeFrom(had);
            request.setRawHeader("range", "bytes=" + QByteArray::number(had) + "-");
        }
        transfer->begin(worker->network()->get(request));
    });
}

QFuture<TransferOutcome> TransferRunner::getToMemory(const QUrl& url, qint64 maxBodyBytes, TransferLimits limits) {
    Worker* worker = worker_;
    QObject* home = this;
    return post(worker, [worker, home, url, maxBodyBytes, limits](std::shared_ptr<QPromise<TransferOutcome>> promise) {
        auto* transfer = new Transfer(worker, home, url, Sink::Memory, limits, maxBodyBytes, promise);
        transfer->begin(worker->network()->get(plainRequest(url)));
    });
}

} // namespace tavlo::sync

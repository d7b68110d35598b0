/*
 * Streams an installer over HTTP into a file opened by the platform code. start() opens the file
 * and sends the first request; the reply's signals then drive onHead(), which judges status and
 * length, onData(), which writes the body, and onFinished(), which settles the result. Success and
 * failure both arrive in end(), which stops the transfer, closes the file and emits finished().
 * done_ means that no transfer is active, and an empty reply_ also marks the gap between a
 * redirect and the next request, so the handlers check both before they act.
 */
#include "installer_download.h"

#include "installer_platform.h"
#include "update_info.h"

#include "core/network/plain_http.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <unistd.h>

namespace tavlo::update {

InstallerDownload::InstallerDownload(Limits limits, QObject* parent) : QObject(parent), limits_(limits) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] { fail(QStringLiteral("ダウンロードが時間内に終わりませんでした")); });
}

InstallerDownload::~InstallerDownload() {
    cancel();
}

// cancel() has to run first because it sets done_; clearing done_ before it would leave the
// handlers shut for the new transfer.
void InstallerDownload::start(const QUrl& url, const QString& path) {
    cancel();
    received_ = 0;
    total_ = -1;
    failure_.clear();
    done_ = false;
    QString error;
    const int fd = openInstallerForWriting(path, &error);
    if (fd < 0 || !file_.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        // A failed open() leaves the descriptor without an owner, so it is closed by hand. After a
        // successful one, AutoCloseHandle lets file_.close() release it.
        if (fd >= 0 && !file_.isOpen()) ::close(fd);
        // Queued, so finished() is not emitted while the caller is still inside start().
        QMetaObject::invokeMethod(
            this, [this, error] { end(QStringLiteral("ファイルを書けません: ") + error); }, Qt::QueuedConnection);
        return;
    }
    hopsLeft_ = network::maxRedirects;
    request(url);
    // Started here and not in request(), so a chain of redirects shares one deadline instead of
    // restarting it at each hop.
    deadline_.start(limits_.deadlineMs);
}

void InstallerDownload::request(const QUrl& url) {
    QNetworkRequest request(url);
    // Redirects are followed here, each checked before it is taken.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A stall timer only: the whole transfer has its own deadline.
    request.setTransferTimeout(limits_.stallMs);
    reply_ = network_.get(request);
    // Holds at most about 1 MiB in the reply; onData() has to drain it or the transfer stops
    // moving.
    reply_->setReadBufferSize(1 << 20);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &InstallerDownload::onHead);
    connect(reply_, &QNetworkReply::readyRead, this, &InstallerDownload::onData);
    connect(reply_, &QNetworkReply::finished, this, &InstallerDownload::onFinished);
}

bool InstallerDownload::followRedirect() {
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray location = reply_->rawHeader("Location");
    // A redirect status without a Location is no hop; onHead() then treats it like any other
    // status that is not 200.
    if (!network::isRedirectStatus(status) || location.isEmpty()) return false;
    const QUrl from = reply_->url();
    // A relative Location is completed from the current address: "/new.run" keeps the scheme and
    // host.
    const QUrl to = from.resolved(QUrl::fromEncoded(location));
    QNetworkReply* old = reply_;
    reply_ = nullptr;
    old->disconnect(this);
    // Ended from the event loop: the reply is still announcing its head.
    QMetaObject::invokeMethod(
        this,
        [this, old, from, to] {
            if (!old->isFinished()) old->abort();
            old->deleteLater();
            if (done_) return;
            // The budget is tested before it is lowered: starting from 2, two redirects pass and
            // the third fails.
            if (hopsLeft_-- <= 0) {
                fail(QStringLiteral("転送が多すぎます"));
                return;
            }
            if (!to.isValid() || !isUsableRedirect(from, to)) {
                fail(QStringLiteral("転送先のアドレスが使えません: ") + to.host());
                return;
            }
            request(to);
        },
        Qt::QueuedConnection);
    return true;
}

// Harmless to repeat, since a second call finds reply_ empty. The reply is detached and
// disconnected before abort(), because abort() emits finished() at once and would otherwise
// re-enter onFinished().
void InstallerDownload::stopTransfer() {
    deadline_.stop();
    done_ = true;
    if (!reply_) return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect(this);
    if (!reply->isFinished()) reply->abort();
    reply->deleteLater();
}

void InstallerDownload::cancel() {
    stopTransfer();
    if (file_.isOpen()) file_.close();
}

void InstallerDownload::onHead() {
    if (!reply_ || done_) return;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    // A hop on the way: the answer that counts comes after it.
    if (followRedirect()) return;
    if (status.toInt() != 200) {
        // Ended from the event loop: the reply is still announcing its head.
        if (failure_.isEmpty()) {
            // A filled failure_ also shows that fail() is already queued, as onFinished() calls
            // this method again. If onFinished() gets there first, it ends with this text and the
            // queued fail() finds done_ set.
            failure_ = QStringLiteral("HTTP %1").arg(status.toInt());
            QMetaObject::invokeMethod(
                this, [this] { fail(failure_); }, Qt::QueuedConnection);
        }
        return;
    }
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) {
        total_ = length.toLongLong();
        if (total_ > limits_.maxBytes) fail(QStringLiteral("インストーラが大きすぎます"));
    }
}

void InstallerDownload::onData() {
    if (!reply_ || done_) return;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) return; // onHead fails it or follows the redirect
    const QByteArray chunk = reply_->readAll();
    if (chunk.isEmpty()) return;
    // Tested before the write, so the file stays within the limit: with a limit of 100 and 90
    // received, a chunk of 20 fails and a chunk of 10 is still taken.
    if (received_ + chunk.size() > limits_.maxBytes) {
        fail(QStringLiteral("インストーラが大きすぎます"));
        return;
    }
    if (file_.write(chunk) != chunk.size()) {
        fail(QStringLiteral("ファイルを書けません: ") + file_.errorString());
        return;
    }
    received_ += chunk.size();
    emit progress(received_, total_);
}

void InstallerDownload::onFinished() {
    if (!reply_ || done_) return;
    onHead();
    if (!reply_) return; // a redirect is being followed
    if (done_) return;
    if (!failure_.isEmpty()) {
        end(failure_);
        return;
    }
    // Bytes that came with the end are still buffered; they must be written before received_ is
    // compared with total_.
    if (reply_->error() == QNetworkReply::NoError) onData();
    if (done_) return;
    QString error;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply_->error() != QNetworkReply::NoError)
        error = reply_->errorString();
    else if (status != 200)
        error = QStringLiteral("HTTP %1").arg(status);
    else if (total_ >= 0 && received_ != total_)
        error = QStringLiteral("ダウンロードが途中で切れました");
    end(error);
}

void InstallerDownload::fail(const QString& error) {
    if (done_) return;
    end(error);
}

void InstallerDownload::end(const QString& error) {
    stopTransfer();
    QString outcome = error;
    if (file_.isOpen()) {
        // Writes are buffered, so a full disk may show only at this flush. An earlier error keeps
        // precedence. The file is closed before the signal, so the receiver can open it by path.
        if (!file_.flush() && outcome.isEmpty()) outcome = QStringLiteral("ファイルを書けません: ") + file_.errorString();
        file_.close();
    }
    emit finished(outcome);
}

} // namespace tavlo::update

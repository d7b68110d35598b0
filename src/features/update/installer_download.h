#pragma once

// InstallerDownload: one GET of the installer streamed into a file.
// Redirects are followed while each keeps its scheme and leads to a usable
// download address (at most ten); only the final answer counts: a 200 is
// taken ("HTTP <status>" otherwise), and its content length, when given, is
// the total. Limits: no byte for `stallMs` (60 s), the whole
// transfer over `deadlineMs` (30 minutes), or more than `maxBytes` (1 GiB,
// declared or received) each end it with an error. The file is opened
// without following links. Every outcome is reported once through
// finished(); nothing is reported after cancel().

#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkReply;

namespace tavlo::update {

class InstallerDownload : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int stallMs = 60 * 1000;
        int deadlineMs = 30 * 60 * 1000;
        qint64 maxBytes = qint64(1) << 30;
    };

    explicit InstallerDownload(QObject* parent = nullptr) : InstallerDownload(Limits{}, parent) {}
    InstallerDownload(Limits limits, QObject* parent = nullptr);
    ~InstallerDownload() override;

    void start(const QUrl& url, const QString& path);
    /// Stops the transfer and closes the file (kept as it is); no finished().
    void cancel();

signals:
    /// `total` is -1 while the server gave no length.
    void progress(qint64 received, qint64 total);
    /// `error` is empty on success; the file is closed by then.
    void finished(const QString& error);

private:
    void request(const QUrl& url);
    /// When the reply is a redirect: it is dropped and, once its target is
    /// checked, the next hop is asked for. True then.
    bool followRedirect();
    void onHead();
    void onData();
    void onFinished();
    void fail(const QString& error);
    void stopTransfer();
    void end(const QString& error);

    Limits limits_;
    QNetworkAccessManager network_;
    QPointer<QNetworkReply> reply_;
    QFile file_;
    QTimer deadline_;
    int hopsLeft_ = 0;
    qint64 received_ = 0;
    qint64 total_ = -1;
    QString failure_;
    bool done_ = true;
};

} // namespace tavlo::update

/*
 * Drives the update dialog through the phases Initial, Downloading, Ready and Error.
 * startDownload() reuses a verified file from disk or fetches a new one, enterReady() counts down,
 * and restartNow() verifies once more before launch() starts the installer. Network fetches and
 * verification finish later, so their callbacks compare generation_ with the value they captured
 * and check shown_; a new try, cancel() or dismiss() raises the counter and thereby drops them.
 * State changes are announced through changed().
 */
#include "update_dialog_controller.h"

#include "core/network/plain_http.h"
#include "core/network/when_finished.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavlo::update {

namespace {
constexpr int signatureTimeoutMs = 30 * 1000;
constexpr qint64 maxSignatureBytes = 4096;
constexpr int countdownStart = 10;
// If the program still runs this long after the installer was started, launch() shows the
// elevation hint.
constexpr int stillRunningMs = 12 * 1000;

bool fileOrLinkExists(const QString& path) {
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so the link is tested too. Such a
    // link then goes through verification and is removed like a bad file.
    return info.exists() || info.isSymLink();
}
} // namespace

UpdateDialogController::UpdateDialogController(UpdateInfo info, Deps deps, QObject* parent)
    : QObject(parent), info_(std::move(info)), deps_(std::move(deps)) {}

UpdateDialogController::~UpdateDialogController() {
    dismiss();
}

QString UpdateDialogController::signatureFailedText() {
    return QStringLiteral("インストーラの署名を確認できませんでした。ファイルは削除しました。");
}

QString UpdateDialogController::signatureUncheckedText() {
    return QStringLiteral("インストーラの署名を取得できず、確認できませんでした。ファイルは残してあります。"
                          "「もう一度」でもう一度確認します。");
}

QString UpdateDialogController::elevationHintText() {
    return QStringLiteral("更新を開始できませんでした。\n「このアプリがデバイスに変更を加えることを許可しますか?」と\n"
                          "聞かれたら「はい」を選んでください。");
}

QString UpdateDialogController::progressLeftText() const {
    // The share is rounded to a whole percent: 0.256 is shown as 26%.
    if (hasTotal()) return QString::number(qRound(progress_ * 100)) + QStringLiteral("%");
    return megabytesText(received_);
}

QString UpdateDialogController::progressRightText() const {
    if (hasTotal()) return megabytesText(received_) + QStringLiteral(" / ") + megabytesText(total_);
    return QStringLiteral("サイズ不明");
}

void UpdateDialogController::startDownload() {
    if (!shown_ || phase_ == Phase::Downloading) return;
    // Drops callbacks of an earlier try that are still on their way, so they cannot change the
    // state set up below.
    ++generation_;
    countdownTimer_.reset();
    hintTimer_.reset();
    // Each try fetches the signature anew; within the try it is kept for the later checks.
    signature_.reset();
    launched_ = false;
    starting_ = false;
    phase_ = Phase::Downloading;
    progress_ = 0;
    received_ = 0;
    total_ = -1;
    errorDetail_.clear();
    emit changed();

    const QUrl url(info_.downloadUrl);
    // Both addresses are checked before the disk or network is touched, since without a usable
    // signature address the download could not be verified.
    if (!isUsableDownloadAddress(url) || !isUsableDownloadAddress(signatureAddress(url))) {
        enterError(QStringLiteral("ダウンロード先が https ではありません"));
        return;
    }
    QString error;
    if (!prepareInstallerFolder(deps_.folder, &error)) {
        enterError(error);
        return;
    }
    const QString path = QDir(deps_.folder).filePath(installerFileName(info_.version));
    if (!fileOrLinkExists(path)) {
        downloadFresh();
        return;
    }
    // A file of that name from an earlier run counts only once verified.
    verify(path, [this, path](Check check, const QString& reason) {
        if (check == Check::Verified) {
            enterReady(path);
            return;
        }
        if (check == Check::Unchecked) {
            // Kept as it is: the next try checks it again.
            qInfo().noquote() << QStringLiteral("[Update] earlier installer not checked: ") + reason;
            enterError(signatureUncheckedText());
            return;
        }
        qInfo().noquote() << QStringLiteral("[Update] earlier installer rejected: ") + reason;
        // A bad leftover is no error for the user: it is replaced while the phase stays
        // Downloading. The signature fetched for it is kept and also serves the new file.
        QFile::remove(path);
        downloadFresh();
    });
}

void UpdateDialogController::downloadFresh() {
    const QString path = QDir(deps_.folder).filePath(installerFileName(info_.version));
    download_ = std::make_unique<InstallerDownload>(deps_.limits);
    connect(download_.get(), &InstallerDownload::progress, this, [this](qint64 received, qint64 total) {
        received_ = received;
        total_ = total;
        // An unknown total (-1) and a total of 0 both give 0, which avoids a division by zero.
        progress_ = total > 0 ? double(received) / double(total) : 0;
        emit changed();
    });
    connect(download_.get(), &InstallerDownload::finished, this, [this, path](const QString& error) {
        // The download is still emitting this signal, so it is deleted from the event loop.
        // Releasing it first also keeps enterError() from cancelling a transfer that has ended.
        download_.release()->deleteLater();
        if (!shown_) return;
        if (!error.isEmpty()) {
            enterError(error);
            return;
        }
        verify(path, [this, path](Check check, const QString& reason) {
            if (check == Check::Verified) {
                enterReady(path);
                return;
            }
            if (check == Check::Unchecked) {
                qInfo().noquote() << QStringLiteral("[Update] installer not checked: ") + reason;
                enterError(signatureUncheckedText());
                return;
            }
            rejectFile(path);
            qInfo().noquote() << QStringLiteral("[Update] installer rejected: ") + reason;
        });
    });
    download_->start(QUrl(info_.downloadUrl), path);
}

// Hands one of three outcomes to `then`. Rejected means the check did not pass, and the callers
// delete the file; Unchecked means no signature was obtained, and they keep it. `then` is not
// called at all when the try has been superseded or the dialog dismissed.
void UpdateDialogController::verify(const QString& path, std::function<void(Check, const QString& reason)> then) {
    if (signature_) {
        verifyWith(path, *signature_, std::move(then));
        return;
    }
    const quint64 generation = generation_;
    const QUrl signatureUrl = signatureAddress(QUrl(info_.downloadUrl));
    network::httpGet(
        &network_, signatureUrl, signatureTimeoutMs, this,
        [this, path, generation, then](const network::HttpReply& reply) {
            if (generation != generation_ || !shown_) return;
            // No signature came: nothing is known about the file yet.
            if (reply.status != 200 || reply.body.isEmpty()) {
                then(Check::Unchecked, reply.status == 0 ? QStringLiteral("the signature could not be fetched")
                                                         : QStringLiteral("the signature could not be fetched (HTTP %1)")
                                                               .arg(reply.status));
                return;
            }
            // Kept so that the check before the start needs no second fetch.
            signature_ = reply.body;
            verifyWith(path, reply.body, then);
        },
        maxSignatureBytes, {}, isUsableRedirect);
}

void UpdateDialogController::verifyWith(const QString& path, const QByteArray& signature,
                                        std::function<void(Check, const QString& reason)> then) {
    const quint64 generation = generation_;
    whenFinished(this, deps_.verifier->verify(path, signature), [this, generation, then](QFuture<Verification> f) {
        if (generation != generation_ || !shown_) return;
        // A cancelled future may hold no result, and asking it for one would be invalid. That case
        // counts as Rejected, not as Unchecked.
        const Verification v =
            f.isValid() && f.resultCount() > 0 ? f.result() : Verification{false, QStringLiteral("no outcome")};
        then(v.ok ? Check::Verified : Check::Rejected, v.reason);
    });
}

void UpdateDialogController::rejectFile(const QString& path) {
    QFile::remove(path);
    // Without a path, restartNow() has nothing to start.
    installerPath_.clear();
    enterError(signatureFailedText());
}

void UpdateDialogController::enterReady(const QString& path) {
    QString error;
    // Reached only from the Verified branches, so the file gets its execute permission after its
    // signature has matched.
    if (!makeUserExecutable(path, &error)) {
        enterError(error);
        return;
    }
    installerPath_ = path;
    phase_ = Phase::Ready;
    countdown_ = countdownStart;
    emit changed();
    countdownTimer_ = deps_.timers->startOneShot(1000, [this] { tick(); });
}

void UpdateDialogController::tick() {
    countdownTimer_.reset();
    if (!shown_ || phase_ != Phase::Ready) return;
    // The timer is one-shot and set again on each tick. From 10, the first tick shows 9 and the
    // tenth reaches 0 and starts the installer, about ten seconds after Ready.
    --countdown_;
    emit changed();
    if (countdown_ <= 0) {
        restartNow();
        return;
    }
    countdownTimer_ = deps_.timers->startOneShot(1000, [this] { tick(); });
}

void UpdateDialogController::restartNow() {
    // A press and the countdown both lead here; stopping the timer first keeps the countdown from
    // running on during the check.
    countdownTimer_.reset();
    // Once started (or while it is being started) a press starts nothing.
    if (installerPath_.isEmpty() || phase_ != Phase::Ready || starting_ || launched_ || !shown_) return;
    // The phase stays Ready while the check runs, so this flag is what blocks a second start. It
    // is cleared in the callback, or by startDownload() when the callback was dropped.
    starting_ = true;
    emit changed();
    const QString path = installerPath_;
    // Checked again just before it starts: the file may have changed since.
    verify(path, [this, path](Check check, const QString& reason) {
        starting_ = false;
        if (check == Check::Unchecked) {
            qInfo().noquote() << QStringLiteral("[Update] installer not checked before its start: ") + reason;
            enterError(signatureUncheckedText());
            return;
        }
        if (check == Check::Rejected) {
            qInfo().noquote() << QStringLiteral("[Update] installer rejected before its start: ") + reason;
            rejectFile(path);
            return;
        }
        launch();
    });
}

void UpdateDialogController::launch() {
    const QString path = installerPath_;
    if (const auto error = deps_.launcher->launch(path, installerArguments())) {
        // The verified file stays on disk, so another try checks it again instead of downloading
        // it.
        enterError(QStringLiteral("インストーラ起動失敗: ") + *error);
        return;
    }
    // The phase remains Ready after a successful start; launched_ is what makes further presses do
    // nothing.
    launched_ = true;
    emit changed();
    emit launched(path);
    hintTimer_ = deps_.timers->startOneShot(stillRunningMs, [this] {
        hintTimer_.reset();
        if (shown_) enterError(elevationHintText());
    });
}

void UpdateDialogController::enterError(const QString& detail) {
    if (download_) {
        // cancel() closes the file without emitting finished(), so the handler in downloadFresh()
        // cannot replace this error with its own.
        download_->cancel();
        download_.release()->deleteLater();
    }
    countdownTimer_.reset();
    phase_ = Phase::Error;
    errorDetail_ = detail;
    emit changed();
}

void UpdateDialogController::cancel() {
    if (phase_ != Phase::Downloading) return;
    // The Downloading phase also covers the signature fetch and the verification, which are not
    // stopped but have their results ignored. A partly written file stays on disk; the next try
    // finds it, fails to verify it and downloads afresh.
    ++generation_;
    if (download_) {
        download_->cancel();
        download_.release()->deleteLater();
    }
    phase_ = Phase::Initial;
    emit changed();
}

void UpdateDialogController::later() {
    // Keeps the countdown from starting the installer while the dialog closes. The rest is cleared
    // in dismiss().
    countdownTimer_.reset();
    emit closeRequested();
}

void UpdateDialogController::dismiss() {
    // Runs once: the listener calls it when the dialog closes, and the destructor calls it again.
    if (!shown_) return;
    shown_ = false;
    ++generation_;
    countdownTimer_.reset();
    hintTimer_.reset();
    if (download_) {
        download_->cancel();
        download_.reset();
    }
}

} // namespace tavlo::update

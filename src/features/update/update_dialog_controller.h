#pragma once

// UpdateDialogController: the decisions of the update dialog. Phases:
// initial (offer), downloading (progress), ready (countdown to the restart)
// and error (detail of the cause). The installer is kept in a folder only the
// user may use, verified against the publisher's key before it is taken as
// ready and again just before it starts; a file that fails is deleted and
// never started. The signature is fetched once per start of the download;
// when it cannot be fetched the file is kept unchecked for the next try and
// the error phase says so. Once the installer has been started, the restart
// starts nothing more. The dialog's QML shows these properties and forwards each
// button as one call; it calls dismiss() when it closes, after which no
// pending wait changes anything.

#include "installer_download.h"
#include "installer_platform.h"
#include "update_info.h"

#include "features/voice/attention/timer_source.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace tavlo::update {

class UpdateDialogController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("UpdateDialogController is made by the update listener")
    Q_PROPERTY(Phase phase READ phase NOTIFY changed FINAL)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT FINAL)
    Q_PROPERTY(QString version READ version CONSTANT FINAL)
    Q_PROPERTY(QString releaseNotes READ releaseNotes CONSTANT FINAL)
    Q_PROPERTY(double progress READ progress NOTIFY changed FINAL)
    Q_PROPERTY(bool hasTotal READ hasTotal NOTIFY changed FINAL)
    Q_PROPERTY(QString progressLeftText READ progressLeftText NOTIFY changed FINAL)
    Q_PROPERTY(QString progressRightText READ progressRightText NOTIFY changed FINAL)
    Q_PROPERTY(int countdown READ countdown NOTIFY changed FINAL)
    Q_PROPERTY(QString errorDetail READ errorDetail NOTIFY changed FINAL)
    Q_PROPERTY(QString installerPath READ installerPath NOTIFY changed FINAL)
    /// The restart button may start the installer (ready, not started yet).
    Q_PROPERTY(bool canRestart READ canRestart NOTIFY changed FINAL)

public:
    enum class Phase { Initial, Downloading, Ready, Error };
    Q_ENUM(Phase)

    struct Deps {
        InstallerVerifier* verifier = nullptr;
        InstallerLauncher* launcher = nullptr;
        TimerSource* timers = nullptr;
        QString folder = defaultInstallerFolder();
        QString currentVersion;
        InstallerDownload::Limits limits;
    };

    UpdateDialogController(UpdateInfo info, Deps deps, QObject* parent = nullptr);
    ~UpdateDialogController() override;

    Phase phase() const { return phase_; }
    QString currentVersion() const { return deps_.currentVersion; }
    QString version() const { return info_.version; }
    QString releaseNotes() const { return info_.releaseNotes.value_or(QString()); }
    double progress() const { return progress_; }
    bool hasTotal() const { return total_ >= 0; }
    qint64 received() const { return received_; }
    QString progressLeftText() const;
    QString progressRightText() const;
    int countdown() const { return countdown_; }
    QString errorDetail() const { return errorDetail_; }
    QString installerPath() const { return installerPath_; }
    bool canRestart() const { return phase_ == Phase::Ready && !starting_ && !launched_; }

    /// "今すぐダウンロード" and "もう一度".
    Q_INVOKABLE void startDownload();
    /// "キャンセル".
    Q_INVOKABLE void cancel();
    /// "再起動 (n)", and the end of the countdown.
    Q_INVOKABLE void restartNow();
    /// "あとで", "あとで再起動" and "閉じる": the dialog should close.
    Q_INVOKABLE void later();
    /// The dialog has closed: timers, transfer and file end here.
    Q_INVOKABLE void dismiss();
    bool isShown() const { return shown_; }

    /// The detail when the installer's signature fails.
    static QString signatureFailedText();
    /// The detail when the signature could not be fetched (the file is kept).
    static QString signatureUncheckedText();
    /// The detail when the program is still running 12 s after the start.
    static QString elevationHintText();

signals:
    void changed();
    void closeRequested();
    /// The installer was handed to the launcher (for tests and the log).
    void launched(const QString& path);

private:
    enum class Check { Verified, Rejected, Unchecked };
    /// Verifies `path` with the signature of this download, fetched first
    /// when it has not been yet.
    void verify(const QString& path, std::function<void(Check, const QString& reason)> then);
    void verifyWith(const QString& path, const QByteArray& signature, std::function<void(Check, const QString& reason)> then);
    void downloadFresh();
    void enterReady(const QString& path);
    void enterError(const QString& detail);
    void rejectFile(const QString& path);
    void tick();
    void launch();

    UpdateInfo info_;
    Deps deps_;
    QNetworkAccessManager network_;
    std::unique_ptr<InstallerDownload> download_;
    std::unique_ptr<OneShotTimer> countdownTimer_;
    std::unique_ptr<OneShotTimer> hintTimer_;
    Phase phase_ = Phase::Initial;
    double progress_ = 0;
    qint64 received_ = 0;
    qint64 total_ = -1;
    int countdown_ = 10;
    QString errorDetail_;
    QString installerPath_;
    QString pendingPath_;
    bool shown_ = true;
    bool starting_ = false;
    /// The installer has been handed to the launcher in this download.
    bool launched_ = false;
    /// The signature fetched for this download, once it has been.
    std::optional<QByteArray> signature_;
    /// Bumped by cancel and dismiss: a wait that began before does not resume.
    quint64 generation_ = 0;
};

} // namespace tavlo::update

#pragma once

// The update check and its schedule.
//
// UpdateCheckProvider reads the service's version file (4 s, status 200
// only, at most 64 KiB) and holds the newer version it offers, or nothing; invalidate() runs
// the check again. UpdateCheckScheduler spaces the checks that the timer,
// resume and navigation ask for: at most one in 600 s. The listener's
// controller drives both while the listener around the pages is mounted,
// fills the update hook, and decides when a dialog is shown: once per
// version per run, and not within 24 hours of its last showing.

#include "update_dialog_controller.h"
#include "update_info.h"

#include "app/app_hooks.h"
#include "features/voice/attention/timer_source.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavlo::db {
class AppDatabase;
}

namespace tavlo::update {

/// `<service>/version.json`.
QUrl versionFileUrl(const QUrl& serviceBase);

class UpdateCheckProvider : public QObject {
    Q_OBJECT
public:
    /// A larger version file is not read: the check ends without an update.
    static constexpr qint64 maxVersionFileBytes = 64 * 1024;
    UpdateCheckProvider(QUrl versionFile, QString currentVersion, int timeoutMs = 4000, QObject* parent = nullptr);

    /// The first reader: runs the check when none has run yet.
    void watch();
    /// Runs the check again (an earlier one still running is forgotten).
    void invalidate();
    std::optional<UpdateInfo> value() const { return value_; }
    int checksStarted() const { return started_; }

signals:
    /// A check has ended; value() holds its outcome.
    void checked();

private:
    QUrl url_;
    QString current_;
    int timeoutMs_;
    QNetworkAccessManager network_;
    std::optional<UpdateInfo> value_;
    quint64 generation_ = 0;
    int started_ = 0;
};

class UpdateCheckScheduler {
public:
    explicit UpdateCheckScheduler(TimerSource* timers) : timers_(timers) {}
    static constexpr qint64 minimumSpacingMs = 600 * 1000;
    /// Invalidates the check unless one was started here less than 600 s ago.
    void maybeCheck(UpdateCheckProvider* provider);

private:
    TimerSource* timers_;
    std::optional<qint64> lastCheckMs_;
};

/// The versions whose dialog was shown in this run.
using ShownVersions = QSet<QString>;

class UpdateCheckListenerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("UpdateCheckListenerController is built by the application")
public:
    static constexpr int periodMs = 1800 * 1000;

    struct Deps {
        UpdateCheckProvider* provider = nullptr;
        UpdateCheckScheduler* scheduler = nullptr;
        AppHooks* hooks = nullptr;
        ShownVersions* shown = nullptr;
        db::AppDatabase* database = nullptr;
        TimerSource* timers = nullptr;
        /// Local wall-clock time.
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
        /// Makes a dialog's controller (verification, launcher, folder).
        std::function<std::unique_ptr<UpdateDialogController>(const UpdateInfo&)> makeDialog;
    };

    explicit UpdateCheckListenerController(Deps deps, QObject* parent = nullptr);
    ~UpdateCheckListenerController() override;

    /// The listener around the pages was built: the first check, the timer
    /// and the hook start.
    Q_INVOKABLE void mount();
    /// It was destroyed: the timer stops, the hook is emptied when it still
    /// holds this listener's operation.
    Q_INVOKABLE void unmount();
    /// The dialog of `dialog` has closed; its controller goes.
    Q_INVOKABLE void dialogClosed(tavlo::update::UpdateDialogController* dialog);

    bool isMounted() const { return mounted_; }
    /// The operation that the hook, the timer, resume and navigation call.
    void checkOperation();
    QList<UpdateDialogController*> openDialogs() const;

signals:
    /// A dialog for `dialog` should be shown above every page.
    void dialogRequested(tavlo::update::UpdateDialogController* dialog);
    /// The show step for `version` has decided (shown or not).
    void showDecided(const QString& version, bool shown);

private:
    struct HookOperation {
        QPointer<UpdateCheckListenerController> listener;
        void operator()() const {
            if (listener) listener->checkOperation();
        }
    };
    void onChecked();
    void showStep(const UpdateInfo& info);
    void armTimer();

    Deps deps_;
    bool mounted_ = false;
    std::unique_ptr<OneShotTimer> periodic_;
    std::vector<std::unique_ptr<UpdateDialogController>> dialogs_;
};

} // namespace tavlo::update

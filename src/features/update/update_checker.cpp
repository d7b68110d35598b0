#include "update_checker.h"

#include "core/db/app_database.h"
#include "core/network/plain_http.h"
#include "core/network/when_finished.h"
#include "features/settings/providers/settings_keys.h"

#include <QTimer>

namespace tavlo::update {

namespace {
const QString isoLocal = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");
constexpr qint64 dayMs = 24LL * 3600 * 1000;
} // namespace

QUrl versionFileUrl(const QUrl& serviceBase) {
    QUrl url = serviceBase;
    QString path = serviceBase.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/version.json"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// --- the check ---------------------------------------------------------------

UpdateCheckProvider::UpdateCheckProvider(QUrl versionFile, QString currentVersion, int timeoutMs, QObject* parent)
    : QObject(parent), url_(std::move(versionFile)), current_(std::move(currentVersion)), timeoutMs_(timeoutMs) {}

void UpdateCheckProvider::watch() {
    if (started_ == 0) invalidate();
}

void UpdateCheckProvider::invalidate() {
    const quint64 generation = ++generation_;
    ++started_;
    network::httpGet(
        &network_, url_, timeoutMs_, this,
        [this, generation](const network::HttpReply& reply) {
            if (generation != generation_) return;
            // Any failure (no answer, time-out, a bad or too large file, no
            // newer version) is silent.
            value_ = offeredUpdate(reply.status, reply.body, current_);
            emit checked();
        },
        maxVersionFileBytes);
}

void UpdateCheckScheduler::maybeCheck(UpdateCheckProvider* provider) {
    const qint64 now = timers_->nowMs();
    if (lastCheckMs_ && now - *lastCheckMs_ < minimumSpacingMs) return;
    // Remembered before the check runs, so calls that follow do nothing.
    lastCheckMs_ = now;
    provider->invalidate();
}

// --- the listener --------------------------------------------------------------

UpdateCheckListenerController::UpdateCheckListenerController(Deps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
    connect(deps_.provider, &UpdateCheckProvider::checked, this, &UpdateCheckListenerController::onChecked);
}

UpdateCheckListenerController::~UpdateCheckListenerController() {
    unmount();
}

void UpdateCheckListenerController::mount() {
    if (mounted_) return;
    mounted_ = true;
    if (deps_.hooks) deps_.hooks->updateCheckHook = HookOperation{this};
    armTimer();
    // The first build watches the check: one check at start (not counted by
    // the scheduler, so the first request after start checks again).
    deps_.provider->watch();
    if (deps_.provider->value()) showStep(*deps_.provider->value());
}

void UpdateCheckListenerController::unmount() {
    if (!mounted_) return;
    mounted_ = false;
    periodic_.reset();
    if (deps_.hooks) {
        const auto* held = deps_.hooks->updateCheckHook.target<HookOperation>();
        if (held && held->listener == this) deps_.hooks->updateCheckHook = nullptr;
    }
}

void UpdateCheckListenerController::armTimer() {
    periodic_ = deps_.timers->startOneShot(periodMs, [this] {
        armTimer();
        checkOperation();
    });
}

void UpdateCheckListenerController::checkOperation() {
    if (!mounted_) return;
    deps_.scheduler->maybeCheck(deps_.provider);
}

void UpdateCheckListenerController::onChecked() {
    if (!mounted_) return;
    if (const auto info = deps_.provider->value()) showStep(*info);
}

void UpdateCheckListenerController::showStep(const UpdateInfo& info) {
    // Into the shown set before the settings read: a second entry for the
    // same result while the read runs stops here.
    if (deps_.shown->contains(info.version)) {
        emit showDecided(info.version, false);
        return;
    }
    deps_.shown->insert(info.version);
    const QString key = settings::keys::updateLastShown(info.version);
    QPointer<db::AppDatabase> database = deps_.database;
    whenFinished(this, deps_.database->getSetting(key), [this, info, key, database](QFuture<std::optional<QString>> f) {
        std::optional<QString> stored;
        try {
            stored = f.result();
        } catch (...) {
            // An unreadable setting counts as never shown.
        }
        const QDateTime now = deps_.now();
        if (stored) {
            const QDateTime last = QDateTime::fromString(*stored, Qt::ISODateWithMs);
            if (last.isValid() && last.msecsTo(now) < dayMs) {
                emit showDecided(info.version, false);
                return;
            }
        }
        if (database) database->setSetting(key, now.toString(isoLocal));
        emit showDecided(info.version, mounted_);
        if (!mounted_) return;
        // After the next frame, above whatever page is open.
        auto dialog = deps_.makeDialog(info);
        UpdateDialogController* raw = dialog.get();
        dialogs_.push_back(std::move(dialog));
        QMetaObject::invokeMethod(
            raw,
            [this, raw] {
                if (mounted_) emit dialogRequested(raw);
            },
            Qt::QueuedConnection);
    });
}

void UpdateCheckListenerController::dialogClosed(UpdateDialogController* dialog) {
    for (auto it = dialogs_.begin(); it != dialogs_.end(); ++it) {
        if (it->get() != dialog) continue;
        (*it)->dismiss();
        // Gone once the dialog that shows it has been destroyed.
        QTimer::singleShot(0, it->release(), &QObject::deleteLater);
        dialogs_.erase(it);
        return;
    }
}

QList<UpdateDialogController*> UpdateCheckListenerController::openDialogs() const {
    QList<UpdateDialogController*> list;
    for (const auto& d : dialogs_)
        list.append(d.get());
    return list;
}

} // namespace tavlo::update

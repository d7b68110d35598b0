/*
 * Supplies the microphone, camera and download test cards of the settings page with texts, lists
 * and actions. Each controller gets its page through setPage and reads the recogniser, recorder or
 * log through that page at every call, holding no copy of their state; setPage also passes on
 * their change signals, so that the cards read again. Actions run the other way as asynchronous
 * requests whose failures are logged, and for the download test also shown to the user. What the
 * controllers keep themselves is the refreshing and running flags and the diagnostic text.
 */
#include "settings_cards.h"

#include "core/db/app_database.h"
#include "features/camera/camera_recorder_notifier.h"
#include "features/download/desktop_yt_dl.h"
#include "features/download/dl_log_provider.h"
#include "features/library/future_task.h"
#include "features/voice/native_kws_backend.h"
#include "features/voice/voice_recognizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QtDebug>

namespace tavlo::settings {

namespace {

// Folds a missing page and a page without a recogniser into one null, so callers need a single
// test.
voice::VoiceRecognizer* recognizerOf(const SettingsPageController* page) {
    return page ? page->parts().recognizer : nullptr;
}

camera::CameraRecorderNotifier* recorderOf(const SettingsPageController* page) {
    return page ? page->parts().cameraRecorder : nullptr;
}

QString lensTitle(camera::LensDirection direction) {
    switch (direction) {
    case camera::LensDirection::front:
        return QStringLiteral("前のカメラ (じぶんを写す)");
    case camera::LensDirection::back:
        return QStringLiteral("後ろのカメラ (むこうを写す)");
    // Shares the return below the switch, which also serves a value outside the named directions.
    case camera::LensDirection::external:
        break;
    }
    return QStringLiteral("外付けカメラ");
}

} // namespace

// --- voice model section ---------------------------------------------------

void VoiceModelSectionController::setPage(SettingsPageController* page) {
    if (page_ == page) return;
    // The old recogniser is let go before the page is replaced; otherwise its changes would keep
    // raising voiceChanged for a page no longer shown.
    disconnect(voiceConnection_);
    page_ = page;
    if (voice::VoiceRecognizer* recognizer = recognizerOf(page))
        voiceConnection_ =
            connect(recognizer, &voice::VoiceRecognizer::stateChanged, this, &VoiceModelSectionController::voiceChanged);
    // Both signals are sent even when the new page is null or has no recogniser, so bindings drop
    // the values of the old one.
    emit pageChanged();
    emit voiceChanged();
}

bool VoiceModelSectionController::available() const {
    const auto* r = recognizerOf(page_);
    return r && r->state().available();
}

bool VoiceModelSectionController::listening() const {
    const auto* r = recognizerOf(page_);
    return r && r->state().listening();
}

QString VoiceModelSectionController::statusText() const {
    return available() ? QStringLiteral("Vosk オフライン日本語認識：利用可能") : QStringLiteral("音声認識：利用不可");
}

QString VoiceModelSectionController::lastError() const {
    const auto* r = recognizerOf(page_);
    return r ? r->state().lastError().value_or(QString()) : QString();
}

QVariantList VoiceModelSectionController::devices() const {
    QVariantList list;
    const auto* r = recognizerOf(page_);
    if (!r) return list;
    // A device without a label is titled by its id, so its row can still be told from the others.
    for (const voice::AudioDeviceInfo& device : r->state().inputDevices())
        list << QVariantMap{{QStringLiteral("id"), device.id()},
                            {QStringLiteral("title"), device.label().isEmpty() ? device.id() : device.label()},
                            {QStringLiteral("subtitle"), QStringLiteral("ID: ") + device.id()}};
    return list;
}

QVariant VoiceModelSectionController::selectedDeviceId() const {
    const auto* r = recognizerOf(page_);
    // No choice is answered with an invalid variant rather than an empty string; selectDevice
    // accepts that same value back as no particular device.
    if (!r || !r->state().selectedDeviceId()) return {};
    return *r->state().selectedDeviceId();
}

QString VoiceModelSectionController::captureModulePath() const {
    QString folder = page_ ? page_->parts().executableFolder : QString();
    // The page's folder comes first; when it is empty or there is no page, the module is looked
    // for beside the running program.
    if (folder.isEmpty()) folder = QCoreApplication::applicationDirPath();
    return QDir(folder).absoluteFilePath(voice::captureModuleFileName());
}

// Reports in two stages. The outcome of loading the module, the logs and a pending text appear at
// once, and the probe's report takes the place of the pending text later. If the file is missing
// or does not load, capture stays null and the first stage is the whole report.
void VoiceModelSectionController::runDiag() {
    // Numbers the run, so that a late report can be recognised: if run 1 ends after run 2 has
    // started, it finds diagRun_ at 2 and is dropped.
    const quint64 run = ++diagRun_;
    const QString path = captureModulePath();
    const QString pathLine = QStringLiteral("\nパス: ") + path;
    QString text;
    std::unique_ptr<voice::WasapiCapture> capture;
    std::optional<QString> device;
    if (!QFileInfo::exists(path)) {
        text = QStringLiteral("【DLL未検出】ファイルがありません") + pathLine;
    } else {
        try {
            capture = voice::WasapiCapture::tryLoadOrThrow(path);
        } catch (const std::exception& e) {
            text = QStringLiteral("【DLLロード失敗】") + QString::fromUtf8(e.what()) + pathLine;
        }
        if (capture) {
            voice::VoiceRecognizer* recognizer = recognizerOf(page_);
            // A missing recogniser leaves this log blank and the device unset, but does not stop
            // the probe.
            const QString initLog = recognizer ? recognizer->getInitLog() : QString();
            const QString diagLog = capture->getDiagLog();
            device = recognizer ? recognizer->state().selectedDeviceId() : std::nullopt;
            QStringList parts{QStringLiteral("--- VoskRealBackend.initialize ---\n") + initLog};
            if (!diagLog.isEmpty()) parts << QStringLiteral("--- wasapi_start log ---\n") + diagLog;
            parts << QStringLiteral("--- wasapi_probe ---\n");
            text = parts.join(QLatin1Char('\n'));
        }
    }
    // The pending text goes into diagnostic_ only; text stays without it, because the probe's
    // report is appended to text later.
    diagnostic_ = capture ? text + probePendingText() : text;
    emit diagnosticChanged();
    if (!capture) return;
    // The module stays loaded after the binding goes (nothing unloads it).
    // The report always comes through the event loop, also when the probe
    // has ended before this line.
    capture->probeAsync(device).then(this, [this, run, head = text](const QString& report) {
        QMetaObject::invokeMethod(
            this,
            [this, run, text = head + report] {
                if (run != diagRun_) return; // a later run owns the text
                diagnostic_ = text;
                emit diagnosticChanged();
            },
            Qt::QueuedConnection);
    });
}

void VoiceModelSectionController::setRefreshing(bool on) {
    if (refreshing_ == on) return;
    refreshing_ = on;
    emit refreshingChanged();
}

void VoiceModelSectionController::refreshAfterFrame() {
    // A zero timer fires on a later pass of the event loop, so the caller returns first. With this
    // as its context, it does not fire once the controller is destroyed.
    QTimer::singleShot(0, this, [this] { refreshDevices(); });
}

QFuture<void> VoiceModelSectionController::refreshDevices() {
    QFuture<void> done = refreshSteps();
    // refreshSteps lowers the flag itself only after a load that succeeded. This handler does so
    // after a failure, as the card would otherwise stay in its refreshing state.
    done.onFailed(this, [this](const std::exception& e) {
        qWarning().noquote() << "[Settings] reloading the microphones failed:" << e.what();
        setRefreshing(false);
    });
    return done;
}

QFuture<void> VoiceModelSectionController::refreshSteps() {
    voice::VoiceRecognizer* recognizer = recognizerOf(page_);
    // Tested before the flag is raised, so a page without a recogniser does not switch the card to
    // refreshing.
    if (!recognizer) throw std::runtime_error("no recogniser");
    setRefreshing(true);
    auto loading = recognizer->loadDevices();
    co_await loading;
    setRefreshing(false);
}

QFuture<void> VoiceModelSectionController::selectDevice(const QVariant& id) {
    voice::VoiceRecognizer* recognizer = recognizerOf(page_);
    // A finished future lets the caller wait or chain in the same way as after a real selection.
    if (!recognizer) return QtFuture::makeReadyFuture();
    std::optional<QString> device;
    // Null, invalid and empty ids all end up as nullopt, the recogniser's form of no particular
    // device.
    if (!id.isNull() && id.isValid() && !id.toString().isEmpty()) device = id.toString();
    QFuture<void> done = recognizer->selectDevice(device);
    done.onFailed(
        this, [](const std::exception& e) { qWarning().noquote() << "[Settings] choosing the microphone failed:" << e.what(); });
    return done;
}

// --- camera card -------------------------------------------------------------

void CameraCardController::setPage(SettingsPageController* page) {
    if (page_ == page) return;
    // As in the voice section, the old recorder is disconnected before the new one is looked up,
    // so at most one recorder drives this card.
    disconnect(cameraConnection_);
    page_ = page;
    if (camera::CameraRecorderNotifier* recorder = recorderOf(page))
        cameraConnection_ =
            connect(recorder, &camera::CameraRecorderNotifier::stateChanged, this, &CameraCardController::cameraChanged);
    emit pageChanged();
    emit cameraChanged();
}

bool CameraCardController::showError() const {
    const auto* r = recorderOf(page_);
    return r && r->state().status() == camera::CameraStatus::error;
}

QString CameraCardController::errorText() const {
    const auto* r = recorderOf(page_);
    return r ? r->state().errorMessage().value_or(QString()) : QString();
}

bool CameraCardController::searching() const {
    const auto* r = recorderOf(page_);
    // A missing recorder counts as searching, just like an empty camera list. An error takes
    // precedence, so the card does not show both states together.
    return !showError() && (!r || r->state().cameras().isEmpty());
}

QVariantList CameraCardController::cameras() const {
    QVariantList list;
    const auto* r = recorderOf(page_);
    if (!r) return list;
    // The name is the key that select takes back. The title tells only the lens direction, so two
    // external cameras carry the same title.
    for (const camera::CameraDescription& c : r->state().cameras())
        list << QVariantMap{{QStringLiteral("name"), c.name}, {QStringLiteral("title"), lensTitle(c.lensDirection)}};
    return list;
}

QVariant CameraCardController::selectedName() const {
    const auto* r = recorderOf(page_);
    return r ? selectedNameOf(r->state()) : QVariant();
}

QVariant CameraCardController::selectedNameOf(const camera::CameraRecorderState& state) {
    const int index = state.selectedCameraIndex();
    const auto& cams = state.cameras();
    // The index is checked against the current list: with two cameras, -1 and 2 both give an
    // invalid variant, meaning no selection, instead of reaching at() out of range.
    if (index < 0 || index >= cams.size()) return {};
    return cams.at(index).name;
}

void CameraCardController::reload() {
    camera::CameraRecorderNotifier* recorder = recorderOf(page_);
    if (!recorder) return;
    recorder->loadCameraList().onFailed(
        this, [](const std::exception& e) { qWarning().noquote() << "[Settings] reloading the cameras failed:" << e.what(); });
}

void CameraCardController::reloadAfterFrame() {
    // Deferred like the microphone reload, and dropped if the controller is gone by then.
    QTimer::singleShot(0, this, &CameraCardController::reload);
}

void CameraCardController::select(const QString& name) {
    camera::CameraRecorderNotifier* recorder = recorderOf(page_);
    if (!recorder) return;
    // Choosing by name rather than by row keeps a reload that shifts the rows between drawing and
    // tapping from redirecting the choice.
    recorder->selectCameraByName(name).onFailed(
        this, [](const std::exception& e) { qWarning().noquote() << "[Settings] choosing the camera failed:" << e.what(); });
}

// --- download diagnostic section -------------------------------------------------

void DlDiagnosticSectionController::setPage(SettingsPageController* page) {
    if (page_ == page) return;
    disconnect(logConnection_);
    page_ = page;
    // A page may come without a log. Nothing is connected then, and entries answers an empty list.
    if (page && page->dlLog())
        logConnection_ = connect(page->dlLog(), &download::DlLogNotifier::entriesChanged, this,
                                 &DlDiagnosticSectionController::entriesChanged);
    emit pageChanged();
    emit entriesChanged();
}

QVariantList DlDiagnosticSectionController::entries() const {
    QVariantList list;
    if (!page_ || !page_->dlLog()) return list;
    for (const download::DlLogEntry& e : page_->dlLog()->entries()) {
        // The fallback icon is for entries that are ok; a failed entry shows the error icon even
        // when usedFallback is set.
        const QString icon =
            e.ok ? (e.usedFallback ? QStringLiteral("fallback") : QStringLiteral("ok")) : QStringLiteral("error");
        // The time is turned into local time first. An entry of 5 March, 14:07 local time, without
        // a message reads 03/05 14:07 followed by two spaces.
        const QString subtitle =
            e.time.toLocalTime().toString(QStringLiteral("MM/dd HH:mm")) + QStringLiteral("  ") + e.message.value_or(QString());
        list << QVariantMap{
            {QStringLiteral("icon"), icon}, {QStringLiteral("url"), e.url}, {QStringLiteral("subtitle"), subtitle}};
    }
    return list;
}

void DlDiagnosticSectionController::setRunning(bool on) {
    if (running_ == on) return;
    running_ = on;
    emit runningChanged();
}

QFuture<void> DlDiagnosticSectionController::runTest() {
    // A request made during a run starts nothing and gets a finished future, so one controller
    // does not run two tests side by side.
    if (running_) return QtFuture::makeReadyFuture();
    QFuture<void> done = runSteps();
    // A test that fails instead of reporting a result still ends the run.
    done.onFailed(this, [this](const std::exception& e) {
        qWarning().noquote() << "[Download] diagnostic failed:" << e.what();
        setRunning(false);
        emit snackbarRequested(QStringLiteral("DL失敗: ") + QString::fromUtf8(e.what()));
    });
    return done;
}

QFuture<void> DlDiagnosticSectionController::runSteps() {
    setRunning(true);
    // The running flag is already up here, so this exception depends on the failure handler in
    // runTest to lower it and tell the user.
    if (!page_ || !page_->repository().database() || !page_->dlLog()) throw std::runtime_error("no database or log");
    db::AppDatabase* database = page_->repository().database();
    download::DlLogNotifier* log = page_->dlLog();
    auto lookup = database->getUncategorizedPlaylistId();
    const std::optional<qint64> playlistId = co_await lookup;
    // Without an uncategorized playlist there is nowhere to register the result, so the run ends
    // here with no message.
    if (!playlistId) {
        setRunning(false);
        co_return;
    }
    auto run =
        download::runDownloadDiagnostic(database, log, *playlistId, page_->parts().downloadClient, page_->parts().mediaFolder);
    const library::youtube::DownloadResult result = co_await run;
    // Lowered before the message goes out, so a listener to snackbarRequested can already start
    // another test.
    setRunning(false);
    // Failure is tested first, as for the icons in entries, so the fallback message is kept for
    // results that are ok. Missing messages and titles become empty text.
    if (!result.ok)
        emit snackbarRequested(QStringLiteral("DL失敗: ") + result.message.value_or(QString()));
    else if (result.usedFallback)
        emit snackbarRequested(QStringLiteral("DLは失敗、URL登録に切替えて成功しました"));
    else
        emit snackbarRequested(QStringLiteral("DL成功（") + result.title.value_or(QString()) + QStringLiteral("）"));
}

void DlDiagnosticSectionController::clearLog() {
    if (page_ && page_->dlLog()) page_->dlLog()->clear();
}

} // namespace tavlo::settings

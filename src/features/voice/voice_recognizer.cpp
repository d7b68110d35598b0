/*
 * Runs the keyword backend's life and turns its reports into state changes and signals. Stored
 * settings are read first, then the backend is loaded and listening begins; from there the backend
 * calls back with keyword texts, sound levels and errors. A wake word opens a time window, and a
 * command is let through inside it, or at any time when no wake word is required. A capture that
 * ends is started again by one shared timer after a growing delay. State changes go through
 * setState(), which decides what is announced, and disposal ends both the timer and the backend.
 */
#include "voice_recognizer.h"

#include "native_kws_backend.h"

#include "core/db/app_database.h"
#include "features/settings/providers/settings_keys.h"

#include <QScopeGuard>
#include <QtDebug>

#include <algorithm>
#include <exception>

namespace tavlo::voice {

namespace {

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

constexpr QLatin1String kwsPrefix{"#kws:"};

} // namespace

// A null backend selects the native one. The clock and the device lister also start with real
// implementations, which their setters can replace, so time and hardware can be simulated.
VoiceRecognizer::VoiceRecognizer(settings::SettingsRepository settings, std::unique_ptr<KwsBackend> backend, QObject* parent)
    : QObject(parent), settings_(settings), backend_(backend ? std::move(backend) : std::make_unique<NativeKwsBackend>()),
      clock_([] { return QDateTime::currentDateTime(); }), deviceLister_(listAudioInputDevices) {
    restartTimer_.setSingleShot(true);
    restartTimer_.setInterval(restartDelayMs);
    restartTimer_.setTimerType(Qt::PreciseTimer);
    connect(&restartTimer_, &QTimer::timeout, this, [this] {
        // Checked when the timer fires, because listening may have been switched off since the
        // restart was scheduled.
        if (state_.available() && state_.enabled()) startListening();
    });
}

VoiceRecognizer::~VoiceRecognizer() {
    if (!disposed_) dispose();
}

void VoiceRecognizer::setClock(Clock clock) {
    clock_ = std::move(clock);
}

void VoiceRecognizer::setDeviceLister(AudioInputDeviceLister lister) {
    deviceLister_ = std::move(lister);
}

// Equal states announce nothing, and after disposal changes are dropped. The new state is stored
// before the signals go out, so a slot that reads it sees the new values.
void VoiceRecognizer::setState(const VoiceState::Changes& changes) {
    if (disposed_) return;
    VoiceState next = state_.copyWith(changes);
    if (next == state_) return;
    const bool levelChanged = next.soundLevel() != state_.soundLevel();
    // The level changes with every chunk (100 times a second): a change of
    // the level alone is announced by its own signal, so what watches the
    // rest of the state is not re-evaluated with it.
    const bool levelOnly = levelChanged && next.copyWith({.soundLevel = state_.soundLevel()}) == state_;
    state_ = std::move(next);
    if (!levelOnly) emit stateChanged();
    if (levelChanged) emit soundLevelChanged();
}

// --- start-up ----------------------------------------------------------------

QFuture<void> VoiceRecognizer::initialize() {
    struct Stored {
        bool enabled = false;
        bool requireWake = true;
        std::optional<QString> deviceId;
        bool communicationsMode = true;
    };
    // Shared by the continuations, which run after initialize() has returned, when a local
    // variable would be gone.
    auto stored = std::make_shared<Stored>();
    // The settings are read one after another; unwrap() turns the future returned by each step
    // into the next step's input. Passing this as context runs the steps in this object's thread
    // and drops them if it is destroyed. If a read fails with an exception, the later steps are
    // skipped and listening does not start.
    return settings_.getVoiceEnabled()
        .then(this,
              [this, stored](bool enabled) {
                  stored->enabled = enabled;
                  return settings_.getVoiceWakeRequired();
              })
        .unwrap()
        .then(this,
              [this, stored](bool requireWake) {
                  stored->requireWake = requireWake;
                  return settings_.getVoiceDeviceId();
              })
        .unwrap()
        .then(this,
              [this, stored](std::optional<QString> deviceId) {
                  stored->deviceId = std::move(deviceId); // none for a missing or empty value
                  return settings_.getVoiceCommunicationsMode();
              })
        .unwrap()
        .then(this,
              [this, stored](bool communicationsMode) {
                  stored->communicationsMode = communicationsMode;
                  return settings_.getVoiceAec3Enabled();
              })
        .unwrap()
        .then(this,
              [this, stored](bool aec3) {
                  applyCaptureFlags(stored->communicationsMode, aec3);
                  return reapplyWakeArmedSecondsFromSettings();
              })
        .unwrap()
        .then(this, [this, stored] {
            if (stored->deviceId) backend_->setDevice(stored->deviceId);
            // Has to come before ensureListening(), since startListening() returns at once while
            // the state is not enabled. Flags and device have also reached the backend by now, so
            // the first capture uses them.
            setState({.enabled = stored->enabled,
                      .wakeWord = defaultWakeWord(),
                      .requireWake = stored->requireWake,
                      .selectedDeviceId = stored->deviceId});
            if (stored->enabled) ensureListening();
        });
}

void VoiceRecognizer::applyCaptureFlags(bool communicationsMode, bool aec3) {
    // Bit 0 is communications mode and bit 1 is AEC3, so both together give 3.
    backend_->setCaptureFlags((communicationsMode ? 1 : 0) | (aec3 ? 2 : 0));
}

QFuture<void> VoiceRecognizer::reapplyWakeArmedSecondsFromSettings() {
    return settings_.getVoiceDuckSeconds().then(this, [this](qint64 seconds) {
        // Clamped as a 64-bit number before the conversion, so a huge stored value becomes the
        // maximum instead of wrapping. A window that is already open keeps its old end.
        wakeArmedSeconds_ = int(std::clamp<qint64>(seconds, minWakeArmedSeconds, maxWakeArmedSeconds));
    });
}

// --- listening ---------------------------------------------------------------

void VoiceRecognizer::ensureListening() {
    // Switched on while a start-up or an earlier switch already loaded the
    // backend: listen (which does nothing while listening) instead of
    // loading it again.
    if (state_.available()) {
        startListening();
    } else {
        initBackend();
    }
}

void VoiceRecognizer::initBackend() {
    if (initializing_) return; // initialisations never overlap
    initializing_ = true;
    // Clears the flag on every way out, including an exception; otherwise one failed load would
    // block all later attempts.
    const auto done = qScopeGuard([this] { initializing_ = false; });
    try {
        const bool ready = backend_->initialize();
        setState({.available = ready, .modelStatus = ready ? ModelStatus::ready : ModelStatus::notNeeded});
        if (ready) startListening();
    } catch (const std::exception& e) {
        setState({.available = false, .lastError = errorText(e)});
    }
}

void VoiceRecognizer::startListening() {
    // A pending restart or a second switch-on never restarts a running capture.
    if (disposed_ || !state_.available() || !state_.enabled() || state_.listening()) return;
    // Set before the backend starts, so that an error reported during the call can set listening
    // back to false. Setting it afterwards would overwrite that.
    setState({.listening = true, .clearError = true, .receivingAudio = false});
    audioSince_.reset();
    try {
        backend_->startListening([this](const QString& text) { handleKwsCommand(text); },
                                 [this](double level) { handleLevel(level); },
                                 [this](const QString& error) { handleCaptureError(error); });
    } catch (const std::exception& e) {
        setState({.listening = false, .lastError = errorText(e)});
        // A start that throws is retried after the default delay and is not counted in
        // captureEndsInARow_.
        scheduleRestart();
    }
}

void VoiceRecognizer::scheduleRestart(int delayMs) {
    // The first request wins: a later one with another delay is ignored until the timer has fired.
    if (disposed_ || restartTimer_.isActive()) return; // at most one restart pending
    restartTimer_.start(delayMs);
}

void VoiceRecognizer::stopBackendListening() {
    backend_->stopListening();
    setState({.listening = false, .soundLevel = VoiceState::silentLevel});
}

void VoiceRecognizer::handleCaptureError(const QString& error) {
    // The backend has ended the session; listen again after a pause that
    // grows while captures keep ending without a healthy run between them.
    if (disposed_) return;
    // Health is measured from the first sound level, not from the start of the capture, so one
    // that delivered no level counts as unhealthy however long it ran.
    const bool wasHealthy = audioSince_ && audioSince_->secsTo(clock_()) >= captureHealthySeconds;
    audioSince_.reset();
    captureEndsInARow_ = wasHealthy ? 1 : captureEndsInARow_ + 1;
    // Doubles with each end in a row: the first waits restartDelayMs, the second twice that, the
    // fourth eight times. The shift stops at 8, a factor of 256, so a long series of failures
    // cannot overflow the int; the maximum delay is applied below.
    const int delay = restartDelayMs << std::min(captureEndsInARow_ - 1, 8);
    qWarning().noquote() << QStringLiteral("[Voice] capture ended (%1 in a row), restart in %2 ms: %3")
                                .arg(captureEndsInARow_)
                                .arg(std::min(delay, maxCaptureRestartDelayMs))
                                .arg(error);
    setState({.listening = false, .lastError = error, .soundLevel = VoiceState::silentLevel});
    scheduleRestart(std::min(delay, maxCaptureRestartDelayMs));
}

void VoiceRecognizer::handleLevel(double level) {
    if (!audioSince_) audioSince_ = clock_();
    setState({.soundLevel = level, .receivingAudio = true});
}

// --- results -----------------------------------------------------------------

bool VoiceRecognizer::isWakeArmed(const QDateTime& now) const {
    // The end is exclusive: at exactly wakeArmedUntil_ the window is closed.
    return wakeArmedUntil_ && now < *wakeArmedUntil_;
}

void VoiceRecognizer::handleKwsCommand(const QString& text) {
    if (disposed_) return;
    bool ok = false;
    // Cuts off as many characters as the prefix has, so "#kws:7" leaves "7". A text that is too
    // short leaves an empty string, which toInt() refuses.
    const int id = text.mid(kwsPrefix.size()).toInt(&ok);
    if (!ok) return;

    const QDateTime now = clock_();
    if (id == wakeWordKeywordId) {
        // Hearing the wake word again replaces the end time, so the window counts from the latest
        // one.
        wakeArmedUntil_ = now.addSecs(wakeArmedSeconds_);
        setState({.lastRawText = QStringLiteral("(wake)")});
        emit wakeEvents(now);
        return;
    }
    const auto command = voiceCommandFromId(id);
    // An unknown id leaves an open window open.
    if (!command) return;

    const QString name = voiceCommandName(*command);
    if (!state_.requireWake() || isWakeArmed(now)) {
        wakeArmedUntil_.reset(); // one wake word lets exactly one command through
        setState({.lastRawText = name, .lastMatchedCommand = command});
        emit commands(RecognizedCommand(*command));
    } else {
        // lastMatchedCommand is left alone, so it still names the last command that was let
        // through.
        setState({.lastRawText = name + QStringLiteral(" (要ウェイク)")});
        qInfo().noquote() << QStringLiteral("[KWS] VoiceCommand.%1 ignored (needs wake)").arg(name);
    }
}

// --- setters -----------------------------------------------------------------

QFuture<void> VoiceRecognizer::setEnabled(bool enabled) {
    // Saved first, applied afterwards: if saving fails, the state and the capture stay as they
    // were.
    return settings_.setVoiceEnabled(enabled).then(this, [this, enabled] {
        if (disposed_) return;
        setState({.enabled = enabled});
        captureEndsInARow_ = 0;
        if (!enabled) {
            stopBackendListening();
        } else {
            ensureListening(); // switching on after a failed start tries everything again
        }
    });
}

QFuture<void> VoiceRecognizer::selectDevice(const std::optional<QString>& deviceId) {
    backend_->setDevice(deviceId);
    // No device is stored as an empty string, which initialize() reads back as none. Unlike in
    // setEnabled(), the backend has already been told before the save.
    return settings_.database()
        ->setSetting(settings::keys::voiceDeviceId, deviceId.value_or(QString()))
        .then(this, [this, deviceId] {
            if (disposed_) return;
            setState({.selectedDeviceId = deviceId});
            captureEndsInARow_ = 0; // a new microphone starts afresh
            if (!state_.enabled() || !state_.available()) return;
            if (state_.listening()) backend_->stopListening();
            // Without this, startListening() would see listening still true and return, leaving
            // the capture stopped.
            setState({.listening = false, .soundLevel = VoiceState::silentLevel});
            startListening();
        });
}

QFuture<void> VoiceRecognizer::loadDevices() {
    // Qt's device list belongs to the UI thread; a fresh query each time.
    QList<AudioDeviceInfo> devices;
    try {
        devices = deviceLister_();
    } catch (const std::exception& e) {
        qWarning().noquote() << "[Voice] input device list failed:" << errorText(e);
        // A failed query publishes an empty list, so devices from an earlier query do not linger.
        devices.clear();
    } catch (...) {
        qWarning().noquote() << "[Voice] input device list failed";
        devices.clear();
    }
    setState({.inputDevices = devices});
    return QtFuture::makeReadyFuture();
}

void VoiceRecognizer::updateWakeWord(const QString& word, bool requireWake) {
    // Changes the state in memory; nothing is written to the settings here.
    setState({.wakeWord = word, .requireWake = requireWake});
}

QString VoiceRecognizer::getInitLog() const {
    return backend_->initLog();
}

void VoiceRecognizer::dispose() {
    if (disposed_) return;
    // Stopped first so that no restart can reach a disposed backend. A second call returns early,
    // which lets the destructor follow an explicit dispose().
    restartTimer_.stop();
    backend_->dispose();
    disposed_ = true;
}

} // namespace tavlo::voice

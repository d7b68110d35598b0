#pragma once

// VoiceRecognizer: the heart of voice control. It owns the keyword-spotting
// backend, reads the voice settings, switches listening on and off, restarts
// a refused capture every 500 ms while voice control stays on and one that
// ended after starting with a growing pause, applies the
// wake-word rule to the ids the engine fires, and announces accepted commands
// (commands) and wake words (wakeEvents) to every connected listener; an
// event with no listener connected is lost. Its state is an immutable
// VoiceState, replaced whole. One recogniser lives for the whole run; it and
// its handlers run on the UI thread.

#include "audio_input_devices.h"
#include "kws_backend.h"
#include "voice_state.h"
#include "voice_types.h"

#include "features/settings/providers/settings_repository.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace tavlo::voice {

class VoiceRecognizer : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavlo::voice::VoiceState state READ state NOTIFY stateChanged FINAL)
    /// The input level of the last chunk (-2 ... 10), the state's soundLevel;
    /// it has a change signal of its own, as it changes 100 times a second.
    Q_PROPERTY(double soundLevel READ soundLevel NOTIFY soundLevelChanged FINAL)
public:
    using Clock = std::function<QDateTime()>;

    /// The wake word shown until the settings screen passes another.
    static QString defaultWakeWord() { return QStringLiteral("タブロ"); }
    /// How long a wake word counts before `initialize` reads the setting.
    static constexpr int defaultWakeArmedSeconds = 4;
    static constexpr int minWakeArmedSeconds = 1;
    static constexpr int maxWakeArmedSeconds = 15;
    /// The pause before a failed capture start is tried again.
    static constexpr int restartDelayMs = 500;
    /// A capture that ends after it started (its server died, its source went
    /// away, it stopped delivering) is started again after restartDelayMs,
    /// doubled for each such end in a row, up to this pause. A session that
    /// delivered audio for captureHealthySeconds ends the row.
    static constexpr int maxCaptureRestartDelayMs = 8000;
    static constexpr int captureHealthySeconds = 5;

    /// A null backend means the native keyword-spotting backend.
    explicit VoiceRecognizer(settings::SettingsRepository settings, std::unique_ptr<KwsBackend> backend = nullptr,
                             QObject* parent = nullptr);
    ~VoiceRecognizer() override;

    /// The present moment for the wake arming and the wake events (local time).
    void setClock(Clock clock);
    /// The platform's input-device list used by loadDevices.
    void setDeviceLister(AudioInputDeviceLister lister);

    const VoiceState& state() const { return state_; }
    double soundLevel() const { return state_.soundLevel(); }

    /// Reads the voice settings, applies them to the backend and the state,
    /// and, when voice control is on, initialises the backend and starts
    /// listening. Backend failures end in the state; a failing settings read
    /// fails the future.
    QFuture<void> initialize();
    /// Stores voice_enabled, then switches listening off, or on (a full
    /// initialisation of the backend when it is not available yet).
    QFuture<void> setEnabled(bool enabled);
    /// Gives the device to the backend, stores voice_device_id (none as the
    /// empty text) and restarts listening with it when listening is possible.
    QFuture<void> selectDevice(const std::optional<QString>& deviceId);
    /// Fills inputDevices from the platform's list (empty when it fails).
    QFuture<void> loadDevices();
    /// Replaces the shown wake word and the wake-required flag.
    void updateWakeWord(const QString& word, bool requireWake);
    /// The arming length = voice_duck_seconds as a whole number (4 when
    /// missing or not a number), clamped to 1 ... 15 seconds.
    QFuture<void> reapplyWakeArmedSecondsFromSettings();
    /// The backend's initialisation log.
    QString getInitLog() const;
    /// Disposes the backend and stops every event; the recogniser is not
    /// used afterwards. Called by the destructor when not done before.
    void dispose();

signals:
    /// The state changed in more than its sound level.
    void stateChanged();
    void soundLevelChanged();
    /// One accepted spoken command.
    void commands(const tavlo::voice::RecognizedCommand& command);
    /// The moment a wake word was spotted.
    void wakeEvents(const QDateTime& at);

private:
    void setState(const VoiceState::Changes& changes);
    void applyCaptureFlags(bool communicationsMode, bool aec3);
    void ensureListening();
    void initBackend();
    void startListening();
    void scheduleRestart(int delayMs = restartDelayMs);
    void stopBackendListening();
    void handleLevel(double level);
    void handleCaptureError(const QString& error);
    void handleKwsCommand(const QString& text);
    bool isWakeArmed(const QDateTime& now) const;

    settings::SettingsRepository settings_;
    std::unique_ptr<KwsBackend> backend_;
    Clock clock_;
    AudioInputDeviceLister deviceLister_;
    VoiceState state_;
    std::optional<QDateTime> wakeArmedUntil_;
    int wakeArmedSeconds_ = defaultWakeArmedSeconds;
    QTimer restartTimer_;
    /// Captures that ended in a row after starting, and when the running
    /// session's audio began (by the clock), for the restart's back-off.
    int captureEndsInARow_ = 0;
    std::optional<QDateTime> audioSince_;
    bool initializing_ = false;
    bool disposed_ = false;
};

} // namespace tavlo::voice

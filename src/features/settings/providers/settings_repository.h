#pragma once

// SettingsRepository: typed access to the global settings in app_settings.
// Nothing is cached: every getter reads the table. Every call completes later
// (attach .then(context, ...) for the UI thread); a failing database read or
// write fails the returned future. A malformed stored value is never an
// error: it reads as the key's default. No setter checks or limits its value,
// and no getter clamps a number: a reader that cannot use zero or a negative
// value guards it itself.

#include "setting_codec.h"

#include <QFuture>

#include <optional>

namespace tavlo::db {
class AppDatabase;
}

namespace tavlo::settings {

class SettingsRepository {
public:
    explicit SettingsRepository(db::AppDatabase* database) : db_(database) {}

    db::AppDatabase* database() const { return db_; }

    // --- the settings mirrored at start-up -----------------------------
    QFuture<RubyMode> getRubyMode() const;
    QFuture<void> setRubyMode(RubyMode mode) const;
    /// display_mode: true only for exactly "adult".
    QFuture<bool> getAdultMode() const;
    /// Stores "adult" for true, "child" for false.
    QFuture<void> setAdultMode(bool adult) const;
    QFuture<bool> getKioskMode() const;
    QFuture<void> setKioskMode(bool on) const;
    QFuture<bool> getAnimationsEnabled() const;
    QFuture<void> setAnimationsEnabled(bool on) const;
    QFuture<MetronomeVisualMode> getMetronomeVisualMode() const;
    QFuture<void> setMetronomeVisualMode(MetronomeVisualMode mode) const;
    QFuture<MetronomeSound> getMetronomeSound() const;
    QFuture<void> setMetronomeSound(MetronomeSound sound) const;
    /// recording_pip_layout.
    QFuture<PipLayoutMode> getPipLayoutMode() const;
    QFuture<void> setPipLayoutMode(PipLayoutMode mode) const;
    QFuture<SpeechLocale> getVoiceLocale() const;
    QFuture<void> setVoiceLocale(SpeechLocale locale) const;
    QFuture<bool> getVoiceFeedbackOverlayEnabled() const;
    QFuture<void> setVoiceFeedbackOverlayEnabled(bool on) const;
    QFuture<bool> getVoiceCommandTipsEnabled() const;
    QFuture<void> setVoiceCommandTipsEnabled(bool on) const;
    QFuture<bool> getPipPlaybackMirrorEnabled() const;
    QFuture<void> setPipPlaybackMirrorEnabled(bool on) const;
    /// None for a missing row, the empty text or a text that is no decimal integer.
    QFuture<std::optional<qint64>> getActiveProfileId() const;
    /// None stores the empty text.
    QFuture<void> setActiveProfileId(std::optional<qint64> id) const;
    QFuture<bool> getProfileAutoSelect() const;
    QFuture<void> setProfileAutoSelect(bool on) const;

    // --- player page and voice attention -------------------------------
    QFuture<bool> getVoicePauseOnWake() const;
    QFuture<qint64> getVoiceDuckSeconds() const;
    QFuture<qint64> getVoiceDuckVolumePercent() const;
    QFuture<qint64> getAutoHideSeconds() const;
    QFuture<void> setAutoHideSeconds(int seconds) const;
    QFuture<AutoHideMode> getAutoHideMode() const;
    QFuture<void> setAutoHideMode(AutoHideMode mode) const;

    // --- voice control ---------------------------------------------------
    QFuture<bool> getVoiceWakeRequired() const;
    QFuture<void> setVoiceWakeRequired(bool on) const;
    QFuture<bool> getVoiceEnabled() const;
    QFuture<void> setVoiceEnabled(bool on) const;
    /// None (the system default device) when missing or empty.
    QFuture<std::optional<QString>> getVoiceDeviceId() const;
    QFuture<bool> getVoiceCommunicationsMode() const;
    QFuture<bool> getVoiceAec3Enabled() const;
    /// None (the built-in wake word) when missing or empty.
    QFuture<std::optional<QString>> getVoiceWakeWord() const;

    // --- practice --------------------------------------------------------
    QFuture<bool> getResumeEnabled() const;
    QFuture<void> setResumeEnabled(bool on) const;
    /// None (the overlay's built-in message) when missing or empty.
    QFuture<std::optional<QString>> getCongratsMessage() const;
    /// Stores the text unchanged, also when empty.
    QFuture<void> setCongratsMessage(const QString& message) const;
    QFuture<qint64> getRecordingCountdownSeconds() const;
    QFuture<void> setRecordingCountdownSeconds(int seconds) const;
    QFuture<qint64> getStopwatchPauseMinutes() const;
    QFuture<void> setStopwatchPauseMinutes(int minutes) const;
    QFuture<qint64> getRestSeconds() const;
    QFuture<void> setRestSeconds(int seconds) const;
    QFuture<qint64> getDailyGoalSeconds() const;
    QFuture<void> setDailyGoalSeconds(int seconds) const;

    // --- sync ------------------------------------------------------------
    /// False only for exactly "false".
    QFuture<bool> getVideoFileSyncEnabled() const;
    QFuture<void> setVideoFileSyncEnabled(bool on) const;

    // --- player state (written by the player itself) -------------------
    QFuture<std::optional<qint64>> getLastPlayedVideoId() const;
    QFuture<std::optional<qint64>> getLastPlayedPlaylistId() const;
    QFuture<double> getVolume() const;
    QFuture<double> getRecordingOffset(qint64 videoId) const;
    QFuture<std::optional<QString>> getSelectedCameraName() const;

    /// The edit lock's stored state (EditLockNotifier owns it).
    QFuture<bool> getEditLocked() const;

private:
    template <class F> auto read(const QString& key, F decode) const;
    QFuture<void> write(const QString& key, const QString& value) const;

    db::AppDatabase* db_;
};

} // namespace tavlo::settings

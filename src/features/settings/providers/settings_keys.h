#pragma once

// Every key of app_settings, with the value a reader takes when the row is
// missing or does not parse. Features that read or write their own keys
// through AppDatabase::getSetting/setSetting use these names and the helpers
// of setting_codec.h.

#include <QLatin1String>
#include <QString>

namespace tavlo::settings {

namespace keys {
// Display and start-up (mirrored into UiSettings at start-up).
inline constexpr QLatin1String rubyMode{"ruby_mode"};       // RubyMode
inline constexpr QLatin1String displayMode{"display_mode"}; // "adult" / "child"
inline constexpr QLatin1String kioskMode{"kiosk_mode"};     // bool
inline constexpr QLatin1String animationsEnabled{"animations_enabled"};
inline constexpr QLatin1String metronomeVisualMode{"metronome_visual_mode"};
inline constexpr QLatin1String metronomeSound{"metronome_sound"};
inline constexpr QLatin1String recordingPipLayout{"recording_pip_layout"}; // PipLayoutMode
inline constexpr QLatin1String voiceLocale{"voice_locale"};                // SpeechLocale
inline constexpr QLatin1String voiceFeedbackOverlayEnabled{"voice_feedback_overlay_enabled"};
inline constexpr QLatin1String voiceCommandTipsEnabled{"voice_command_tips_enabled"};
inline constexpr QLatin1String pipPlaybackMirrorEnabled{"pip_playback_mirror_enabled"};
inline constexpr QLatin1String activeProfileId{"active_profile_id"}; // id text or ""
inline constexpr QLatin1String profileAutoSelect{"profile_auto_select"};
// Player page and voice attention.
inline constexpr QLatin1String voicePauseOnWake{"voice_pause_on_wake"};
inline constexpr QLatin1String voiceDuckSeconds{"voice_duck_seconds"};
inline constexpr QLatin1String voiceDuckVolumePercent{"voice_duck_volume_percent"};
inline constexpr QLatin1String autoHideSeconds{"auto_hide_seconds"};
inline constexpr QLatin1String autoHideMode{"auto_hide_mode"};
// Voice control.
inline constexpr QLatin1String voiceWakeRequired{"voice_wake_required"};
inline constexpr QLatin1String voiceEnabled{"voice_enabled"};
inline constexpr QLatin1String voiceDeviceId{"voice_device_id"}; // "" = system default
inline constexpr QLatin1String voiceCommunicationsMode{"voice_communications_mode"};
inline constexpr QLatin1String voiceAec3Enabled{"voice_aec3_enabled"};
inline constexpr QLatin1String voiceWakeWord{"voice_wake_word"};
// Practice.
inline constexpr QLatin1String resumeEnabled{"resume_enabled"};
inline constexpr QLatin1String congratsMessage{"congrats_message"};
inline constexpr QLatin1String recordingCountdownSeconds{"recording_countdown_seconds"};
inline constexpr QLatin1String stopwatchPauseMinutes{"stopwatch_pause_minutes"};
inline constexpr QLatin1String restSeconds{"rest_seconds"};
inline constexpr QLatin1String dailyGoalSeconds{"daily_goal_seconds"};
inline constexpr QLatin1String lastPlayedAt{"last_played_at"}; // local ISO-8601, no zone
// Sync and account.
inline constexpr QLatin1String videoFileSync{"video_file_sync"}; // false only for "false"
inline constexpr QLatin1String authSession{"auth.session"};      // JSON
inline constexpr QLatin1String repairDedupeLibrary{"repair.dedupe_library.v2"};
inline constexpr QLatin1String dlLogJson{"dl_log_json"}; // JSON
// Edit lock.
inline constexpr QLatin1String editLocked{"edit_locked"};
// Player state.
inline constexpr QLatin1String lastPlayedVideoId{"last_played_video_id"};
inline constexpr QLatin1String lastPlayedPlaylistId{"last_played_playlist_id"}; // id or ""
inline constexpr QLatin1String loopMode{"loop_mode"};                           // LoopMode, default all
inline constexpr QLatin1String volume{"volume"};                                // real 0..100
inline constexpr QLatin1String selectedCameraName{"selected_camera_name"};

/// Keys with a suffix.
inline QString recordingOffset(qint64 videoId) {
    return QStringLiteral("recording_offset:%1").arg(videoId);
}
inline QString syncInitialPushed(const QString& userUid) {
    return QStringLiteral("sync.initial_pushed.") + userUid;
}
inline QString updateLastShown(const QString& version) {
    return QStringLiteral("update_last_shown_") + version;
}
inline QString intakeToken(qint64 profileId) {
    return QStringLiteral("intake_token_%1").arg(profileId);
}
} // namespace keys

/// What a reader takes for a missing or unparsable value.
namespace defaults {
inline constexpr bool kioskMode = false;
inline constexpr bool animationsEnabled = true;
inline constexpr bool voiceFeedbackOverlayEnabled = true;
inline constexpr bool voiceCommandTipsEnabled = true;
inline constexpr bool pipPlaybackMirrorEnabled = true;
inline constexpr bool profileAutoSelect = false;
inline constexpr bool voicePauseOnWake = true;
inline constexpr int voiceDuckSeconds = 4;
inline constexpr int voiceDuckVolumePercent = 30;
inline constexpr int autoHideSeconds = 3;
inline constexpr bool voiceWakeRequired = true;
inline constexpr bool voiceEnabled = false;
inline constexpr bool voiceCommunicationsMode = true;
inline constexpr bool voiceAec3Enabled = false;
inline constexpr bool resumeEnabled = true;
inline constexpr int recordingCountdownSeconds = 5;
inline constexpr int stopwatchPauseMinutes = 5;
inline constexpr int restSeconds = 0;
inline constexpr int dailyGoalSeconds = 1800;
inline constexpr bool editLocked = true;
inline constexpr double volume = 100.0;
inline constexpr double recordingOffset = 0.0;
} // namespace defaults

} // namespace tavlo::settings

/*
 * Gathers playback, queue, display, rest, metronome and A-B values into one copyable type that C++
 * compares with == and QML reads through constant properties. A change starts as a Changes with
 * just the touched fields filled; copyWith combines it with the current state into a new one, and
 * the old one stays as it was. No property has a notify signal, so QML learns of a change only
 * from whoever holds the state and publishes its replacement. The plain accessors serve C++, while
 * the private ones give QML a QVariant or a list.
 */
#pragma once

// PlayerState: everything the player components show, as one immutable value
// held by PlayerController and replaced whole through copyWith.
//
// Positions and lengths are whole milliseconds (the engine and the YouTube
// page report nothing finer). Fields that can be none (video, abCountdown,
// videoWidth, videoHeight) read as undefined in QML; videos read there as
// maps of the Video record's members (id, title, kind, filePath, youtubeId,
// durationMs, isFavorite, ...).

#include "ab_range.h"
#include "loop_mode.h"

#include "core/db/records.h"

#include <QList>
#include <QMetaType>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlo::player {

// A new field needs a place in Changes, a member with a default, an accessor, a property and
// handling in copyWith. Left out of copyWith, its changes would be dropped without any error.
class PlayerState {
    Q_GADGET
    QML_VALUE_TYPE(playerState)
    Q_PROPERTY(QVariant video READ videoValue CONSTANT FINAL)
    Q_PROPERTY(QVariantList queue READ queueValue CONSTANT FINAL)
    Q_PROPERTY(int currentIndex READ currentIndex CONSTANT FINAL)
    Q_PROPERTY(bool isPlaying READ isPlaying CONSTANT FINAL)
    Q_PROPERTY(qint64 position READ position CONSTANT FINAL)
    Q_PROPERTY(qint64 duration READ duration CONSTANT FINAL)
    Q_PROPERTY(double speed READ speed CONSTANT FINAL)
    Q_PROPERTY(bool mirrored READ mirrored CONSTANT FINAL)
    Q_PROPERTY(int rotation READ rotation CONSTANT FINAL)
    Q_PROPERTY(tavlo::player::loopmode::LoopMode loopMode READ loopMode CONSTANT FINAL)
    Q_PROPERTY(tavlo::player::AbRange abRange READ abRange CONSTANT FINAL)
    Q_PROPERTY(int restSeconds READ restSeconds CONSTANT FINAL)
    Q_PROPERTY(bool isResting READ isResting CONSTANT FINAL)
    Q_PROPERTY(int restRemaining READ restRemaining CONSTANT FINAL)
    Q_PROPERTY(double volume READ volume CONSTANT FINAL)
    Q_PROPERTY(bool metronomeEnabled READ metronomeEnabled CONSTANT FINAL)
    Q_PROPERTY(int metronomeBpm READ metronomeBpm CONSTANT FINAL)
    Q_PROPERTY(bool metronomeBeat READ metronomeBeat CONSTANT FINAL)
    Q_PROPERTY(qint64 metronomeOffsetMs READ metronomeOffsetMs CONSTANT FINAL)
    Q_PROPERTY(QVariant abCountdown READ abCountdownValue CONSTANT FINAL)
    Q_PROPERTY(double recordingViewOffsetX READ recordingViewOffsetX CONSTANT FINAL)
    Q_PROPERTY(QVariant videoWidth READ videoWidthValue CONSTANT FINAL)
    Q_PROPERTY(QVariant videoHeight READ videoHeightValue CONSTANT FINAL)
    Q_PROPERTY(bool isAudioOnly READ isAudioOnly CONSTANT FINAL)
    Q_PROPERTY(bool ytContentActive READ ytContentActive CONSTANT FINAL)

public:
    /// What copyWith changes; an empty field keeps its value. Only
    /// abCountdown can be set to none (`.abCountdown = std::optional<int>{}`);
    /// video, videoWidth and videoHeight stay set once set.
    struct Changes {
        // Designated initialisers must follow the declaration order, `.position` before `.speed`
        // for example, so moving a field can break callers.
        std::optional<db::Video> video;
        std::optional<QList<db::Video>> queue;
        std::optional<int> currentIndex;
        std::optional<bool> isPlaying;
        std::optional<qint64> position;
        std::optional<qint64> duration;
        std::optional<double> speed;
        std::optional<bool> mirrored;
        std::optional<int> rotation;
        std::optional<LoopMode> loopMode;
        std::optional<AbRange> abRange;
        std::optional<int> restSeconds;
        std::optional<bool> isResting;
        std::optional<int> restRemaining;
        std::optional<double> volume;
        std::optional<bool> metronomeEnabled;
        std::optional<int> metronomeBpm;
        std::optional<bool> metronomeBeat;
        std::optional<qint64> metronomeOffsetMs;
        // The outer optional says whether to change the countdown, the inner one holds the new
        // value: 3 sets 3, an inner empty clears it. A plain `std::nullopt` or `{}` empties the
        // outer one, so the old countdown stays.
        std::optional<std::optional<int>> abCountdown;
        std::optional<double> recordingViewOffsetX;
        std::optional<int> videoWidth;
        std::optional<int> videoHeight;
        std::optional<bool> isAudioOnly;
        std::optional<bool> ytContentActive;
    };

    /// The state of a new controller.
    PlayerState() = default;
    [[nodiscard]] PlayerState copyWith(const Changes& changes) const;

    // The reference lasts only as long as this state object; take a copy before anything that may
    // replace the state.
    const std::optional<db::Video>& video() const { return video_; }
    const QList<db::Video>& queue() const { return queue_; }
    int currentIndex() const { return currentIndex_; }
    bool isPlaying() const { return isPlaying_; }
    qint64 position() const { return position_; }
    qint64 duration() const { return duration_; }
    double speed() const { return speed_; }
    bool mirrored() const { return mirrored_; }
    int rotation() const { return rotation_; }
    LoopMode loopMode() const { return loopMode_; }
    const AbRange& abRange() const { return abRange_; }
    int restSeconds() const { return restSeconds_; }
    bool isResting() const { return isResting_; }
    int restRemaining() const { return restRemaining_; }
    double volume() const { return volume_; }
    bool metronomeEnabled() const { return metronomeEnabled_; }
    int metronomeBpm() const { return metronomeBpm_; }
    bool metronomeBeat() const { return metronomeBeat_; }
    qint64 metronomeOffsetMs() const { return metronomeOffsetMs_; }
    std::optional<int> abCountdown() const { return abCountdown_; }
    double recordingViewOffsetX() const { return recordingViewOffsetX_; }
    std::optional<int> videoWidth() const { return videoWidth_; }
    std::optional<int> videoHeight() const { return videoHeight_; }
    bool isAudioOnly() const { return isAudioOnly_; }
    bool ytContentActive() const { return ytContentActive_; }

    // Compares member by member, so Video and AbRange must be comparable too. Doubles compare
    // exactly: speeds of 1.0 and 1.0000001 make two different states.
    bool operator==(const PlayerState&) const = default;

    /// A video record as QML reads it.
    static QVariantMap videoToVariant(const db::Video& video);

private:
    // These readers can be private because the generated meta-object code that calls them belongs
    // to the class.
    QVariant videoValue() const;
    QVariantList queueValue() const;
    QVariant abCountdownValue() const;
    QVariant videoWidthValue() const;
    QVariant videoHeightValue() const;

    std::optional<db::Video> video_;
    QList<db::Video> queue_;
    // Starts at 0 although the queue starts empty, so check it against the queue's size before
    // indexing.
    int currentIndex_ = 0;
    bool isPlaying_ = false;
    qint64 position_ = 0;
    // 0 until a length is set; ControlsLogic takes a duration under 1 ms as no track and does not
    // divide by it.
    qint64 duration_ = 0;
    double speed_ = 1.0;
    bool mirrored_ = false;
    int rotation_ = 0;
    LoopMode loopMode_ = LoopMode::all;
    AbRange abRange_;
    int restSeconds_ = 0;
    bool isResting_ = false;
    int restRemaining_ = 0;
    double volume_ = 100.0;
    bool metronomeEnabled_ = false;
    // 120 beats a minute is one beat every 500 ms.
    int metronomeBpm_ = 120;
    bool metronomeBeat_ = false;
    qint64 metronomeOffsetMs_ = 0;
    std::optional<int> abCountdown_;
    double recordingViewOffsetX_ = 0.0;
    std::optional<int> videoWidth_;
    std::optional<int> videoHeight_;
    bool isAudioOnly_ = false;
    // The one flag that starts true.
    bool ytContentActive_ = true;
};

} // namespace tavlo::player

// Must stand outside the namespace, with the full type name, once the class is complete.
Q_DECLARE_METATYPE(tavlo::player::PlayerState)

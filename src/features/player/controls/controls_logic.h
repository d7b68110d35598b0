#pragma once

// What the controls bars decide, as plain functions: time texts, the seek
// track's geometry, the speed slider's uneven scale and rounding, the
// playback row's sizes, the rest choices, the volume caption and the
// practice row's captions. ControlsLogic hands them to QML; it holds no state.

#include <QObject>
#include <QPointF>
#include <QQmlEngine>
#include <QRectF>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

namespace tavlo::player {

/// Where the seek track's layers lie, in the painter area's x (its width W,
/// travel T = W - 24 from x = 12). A layer of no width is not drawn.
class SeekTrackLayout {
    Q_GADGET
    QML_VALUE_TYPE(seekTrackLayout)
    Q_PROPERTY(double baseX MEMBER baseX CONSTANT FINAL)
    Q_PROPERTY(double baseWidth MEMBER baseWidth CONSTANT FINAL)
    Q_PROPERTY(bool showBand MEMBER showBand CONSTANT FINAL)
    Q_PROPERTY(double bandX MEMBER bandX CONSTANT FINAL)
    Q_PROPERTY(double bandWidth MEMBER bandWidth CONSTANT FINAL)
    Q_PROPERTY(bool showProgress MEMBER showProgress CONSTANT FINAL)
    Q_PROPERTY(double progressX MEMBER progressX CONSTANT FINAL)
    Q_PROPERTY(double progressWidth MEMBER progressWidth CONSTANT FINAL)
public:
    double baseX = 12;
    double baseWidth = 0;
    bool showBand = false;
    double bandX = 0;
    double bandWidth = 0;
    bool showProgress = false;
    double progressX = 0;
    double progressWidth = 0;
    bool operator==(const SeekTrackLayout&) const = default;
};

/// The volume slider's wedge: the active quadrilateral from the left end to
/// x, the inactive one from x to the right end (empty polygons are not drawn).
struct WedgeGeometry {
    std::array<QPointF, 4> active;
    std::array<QPointF, 4> inactive;
    bool drawActive = false;
    bool drawInactive = false;
};

namespace controls {

inline constexpr double minSpeed = 0.2;
inline constexpr double maxSpeed = 2.0;
inline constexpr double normalSpeedTrack = 0.7;
inline const std::array<int, 7> restChoices = {0, 3, 5, 10, 15, 30, 60};

/// "03:07" under an hour, "1:02:05" from one hour on; negative reads as 0.
QString formatTime(qint64 ms);
/// The painted layers for progress p, A and B fractions (each unclamped).
SeekTrackLayout seekTrackLayout(double width, double progress, std::optional<double> aFraction, std::optional<double> bFraction);
double speedToTrack(double speed);
/// The speed at a track position, rounded to a multiple of 0.05.
double trackToSpeed(double position);
bool isNormalSpeed(double speed);
/// The speed with one decimal (halves upwards) and "ばい".
QString speedCaption(double speed);
/// Side boxes of the playback row for an available width.
double sideWidth(double rowWidth, bool compact);
/// Index of the rest choice shown for stored seconds (0, "なし", when not a choice).
int restChoiceIndex(int seconds);
QString restChoiceText(int seconds);
/// "おと：55%".
QString volumeCaption(double volume);
WedgeGeometry wedgeGeometry(const QRectF& track, double thumbX);

} // namespace controls

class ControlsLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit ControlsLogic(QObject* parent = nullptr) : QObject(parent) {}

    Q_INVOKABLE QString formatTime(double ms) const { return controls::formatTime(qint64(ms)); }
    /// a and b: a number in ms or undefined.
    Q_INVOKABLE tavlo::player::SeekTrackLayout seekTrackLayout(double width, double positionMs, double durationMs,
                                                               const QVariant& a, const QVariant& b) const;
    /// The slider's value: the position clamped to [0, duration], whole ms.
    Q_INVOKABLE double clampedPosition(double positionMs, double durationMs) const;
    Q_INVOKABLE double speedToTrack(double speed) const { return controls::speedToTrack(speed); }
    Q_INVOKABLE double trackToSpeed(double position) const { return controls::trackToSpeed(position); }
    Q_INVOKABLE bool isNormalSpeed(double speed) const { return controls::isNormalSpeed(speed); }
    Q_INVOKABLE QString speedCaption(double speed) const { return controls::speedCaption(speed); }
    Q_INVOKABLE double sideWidth(double rowWidth, bool compact) const { return controls::sideWidth(rowWidth, compact); }
    Q_INVOKABLE QVariantList restChoices() const;
    /// The loop pills in order: {key, mode} with mode the LoopMode value.
    Q_INVOKABLE QVariantList loopChoices() const;
    Q_INVOKABLE int restChoiceIndex(int seconds) const { return controls::restChoiceIndex(seconds); }
    Q_INVOKABLE QString restChoiceText(int seconds) const { return controls::restChoiceText(seconds); }
    Q_INVOKABLE QString volumeCaption(double volume) const { return controls::volumeCaption(volume); }
    /// The practice row's caption for a key ("loop", "rest", "mirror",
    /// "rotate", "loopNone", "loopOne", "loopAll") in the ruby mode.
    Q_INVOKABLE QString caption(const QString& key, int rubyMode) const;
    /// Whether a controller's video (its map) is a YouTube video.
    Q_INVOKABLE bool isYoutubeVideo(const QVariant& video) const;
};

} // namespace tavlo::player

/*
 * Computes the texts, sizes and track geometry of the player controls from plain numbers. The
 * functions in the controls namespace do the arithmetic and keep nothing between calls. The
 * ControlsLogic methods adapt QML's values to them: they cut doubles to whole milliseconds, turn
 * undefined marks into empty optionals and wrap lists and maps in variants. Out-of-range input is
 * mostly clamped, so the bars still get usable numbers before a video has a length.
 */
#include "controls_logic.h"

#include "core/labels/label.h"
#include "features/player/controller/loop_mode.h"

#include <QHash>
#include <QPointF>
#include <QRectF>

#include <algorithm>
#include <cmath>

namespace tavlo::player {

namespace controls {

QString formatTime(qint64 ms) {
    // Part seconds are dropped, not rounded: 187999 ms gives 187 s and "03:07". 3725000 ms gives
    // 3725 s, so h = 1, m = 62 % 60 = 2, s = 5 and "1:02:05".
    const qint64 total = std::max<qint64>(0, ms) / 1000;
    const qint64 h = total / 3600;
    const qint64 m = (total / 60) % 60;
    const qint64 s = total % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h < 1) return two(m) + QLatin1Char(':') + two(s);
    return QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
}

// With a width of 224 the travel is 200, so progress 0.5 lies at x = 112. Without marks the fill
// runs from 12 for 100; with A at 0.25 and B at 0.75 the band runs from 62 to 162 and the fill
// from 62 for 50.
SeekTrackLayout seekTrackLayout(double width, double progress, std::optional<double> aFraction, std::optional<double> bFraction) {
    SeekTrackLayout out;
    // A width under 24 gives a travel of 0, which puts every point at x = 12.
    const double travel = std::max(0.0, width - 24);
    const auto at = [travel](double fraction) { return 12 + travel * std::clamp(fraction, 0.0, 1.0); };
    out.baseX = 12;
    out.baseWidth = travel;
    const double progressPoint = at(progress);
    if (!aFraction || !bFraction) {
        out.progressX = 12;
        out.progressWidth = progressPoint - 12;
        out.showProgress = out.progressWidth > 0;
        return out;
    }
    const double xa = at(*aFraction);
    const double xb = at(*bFraction);
    // Compares the clamped points, so two marks beyond the end fall together and show no band.
    if (xa < xb) {
        out.showBand = true;
        out.bandX = xa;
        out.bandWidth = xb - xa;
        // Before A nothing is filled. Past B the clamp below holds the fill at the band's end.
        if (progress > *aFraction) {
            out.progressX = xa;
            out.progressWidth = std::clamp(progressPoint, xa, xb) - xa;
            out.showProgress = out.progressWidth > 0;
        }
        return out;
    }
    // A at or after B: nothing repeats, so the track shows the plain progress.
    out.progressX = 12;
    out.progressWidth = progressPoint - 12;
    out.showProgress = out.progressWidth > 0;
    return out;
}

// Two straight pieces meet at speed 1, track 0.7, which gives the slow speeds more room: 0.2 maps
// to 0, 0.6 to 0.35, 1.5 to 0.85 and 2.0 to 1.
double speedToTrack(double speed) {
    const double s = std::clamp(speed, minSpeed, maxSpeed);
    if (s > 1) return normalSpeedTrack + (s - 1) * (1 - normalSpeedTrack);
    return (s - minSpeed) / (1 - minSpeed) * normalSpeedTrack;
}

double trackToSpeed(double position) {
    // Inverse of speedToTrack, then rounded to twentieths: 0.85 gives 1.5, while 0.5 gives about
    // 0.771, which becomes 15 / 20 = 0.75.
    const double p = std::clamp(position, 0.0, 1.0);
    const double speed = p > normalSpeedTrack ? 1 + (p - normalSpeedTrack) / (1 - normalSpeedTrack)
                                              : minSpeed + p / normalSpeedTrack * (1 - minSpeed);
    // Guard against 0.x49999 from the division before rounding halves away from zero.
    return std::round(speed * 20 + 1e-9) / 20;
}

bool isNormalSpeed(double speed) {
    // The tolerance is smaller than the 0.05 step, so 0.95 and 1.05 do not count as normal.
    return std::abs(speed - 1.0) < 0.01;
}

QString speedCaption(double speed) {
    // Rounds in tenths before formatting, since formatting a binary double directly may send a
    // half down: 0.75 gives 8 tenths and shows 0.8. The tiny addend lifts products just under a
    // half.
    const double tenths = std::floor(speed * 10 + 0.5 + 1e-9);
    return QString::number(tenths / 10, 'f', 1) + QStringLiteral("ばい");
}

double sideWidth(double rowWidth, bool compact) {
    const double reserved = compact ? 322 : 408;
    // A row of 700 gives (700 - 408) / 2 - 8 = 138 on each side; compact, it gives 181, cut to
    // 180. Rows too narrow for the reserved part still get 60.
    return std::clamp((rowWidth - reserved) / 2 - 8, 60.0, 180.0);
}

int restChoiceIndex(int seconds) {
    const auto it = std::find(restChoices.begin(), restChoices.end(), seconds);
    return it == restChoices.end() ? 0 : int(it - restChoices.begin());
}

QString restChoiceText(int seconds) {
    return seconds == 0 ? QStringLiteral("なし") : QString::number(seconds) + QStringLiteral(" びょう");
}

QString volumeCaption(double volume) {
    // Rounded before the cast, which would otherwise cut 54.6 to 54.
    return QStringLiteral("おと：") + QString::number(qint64(std::round(volume))) + QLatin1Char('%');
}

WedgeGeometry wedgeGeometry(const QRectF& track, double thumbX) {
    WedgeGeometry g;
    // Returns before the division below; both draw flags are still false.
    if (track.width() <= 0) return g;
    const double x = std::clamp(thumbX, track.left(), track.right());
    const double t = (x - track.left()) / track.width();
    const double centre = track.center().y();
    // Half the wedge's height at the thumb, growing from 1.5 at the left end to half the track at
    // the right. For a height of 40 and a thumb half-way, it is 18.5 * 0.5 + 1.5 = 10.75.
    const double d = (track.height() / 2 - 1.5) * t + 1.5;
    g.active = {QPointF(track.left(), centre - 1.5), QPointF(x, centre - d), QPointF(x, centre + d),
                QPointF(track.left(), centre + 1.5)};
    g.drawActive = x > track.left();
    g.inactive = {QPointF(x, centre - d), QPointF(track.right(), track.top()), QPointF(track.right(), track.bottom()),
                  QPointF(x, centre + d)};
    g.drawInactive = x < track.right();
    return g;
}

} // namespace controls

SeekTrackLayout ControlsLogic::seekTrackLayout(double width, double positionMs, double durationMs, const QVariant& a,
                                               const QVariant& b) const {
    const qint64 d = qint64(durationMs);
    // No known length: the default layout has no width and shows no layer.
    if (d < 1) return {};
    const double p = double(std::clamp<qint64>(qint64(positionMs), 0, d));
    const auto fraction = [d](const QVariant& mark) -> std::optional<double> {
        if (!mark.isValid() || mark.isNull()) return std::nullopt;
        bool ok = false;
        const double ms = mark.toDouble(&ok);
        if (!ok) return std::nullopt;
        // Left unclamped, as the shared function clamps points itself. A mark at 30000 in 120000
        // ms gives 0.25.
        return double(qint64(ms)) / double(d);
    };
    return controls::seekTrackLayout(width, p / double(d), fraction(a), fraction(b));
}

double ControlsLogic::clampedPosition(double positionMs, double durationMs) const {
    const qint64 d = qint64(durationMs);
    if (d < 1) return 0;
    // The same cut and clamp as in seekTrackLayout, so the slider's thumb and the painted progress
    // agree.
    return double(std::clamp<qint64>(qint64(positionMs), 0, d));
}

QVariantList ControlsLogic::restChoices() const {
    QVariantList out;
    for (int s : controls::restChoices)
        out.append(s);
    return out;
}

QVariantList ControlsLogic::loopChoices() const {
    const auto choice = [](const char* key, LoopMode mode) {
        return QVariantMap{{QStringLiteral("key"), QString::fromLatin1(key)}, {QStringLiteral("mode"), int(mode)}};
    };
    // The keys are also keys of caption(), so QML can pass one straight on to get the pill's text.
    return {choice("loopNone", LoopMode::none), choice("loopOne", LoopMode::one), choice("loopAll", LoopMode::all)};
}

QString ControlsLogic::caption(const QString& key, int rubyMode) const {
    // Built once, on the first call, and shared by later ones. An unknown key gives an empty
    // string.
    static const QHash<QString, Label> captions = {
        {QStringLiteral("loop"),
         Label(QStringLiteral("くりかえし"), QStringLiteral("くりかえし"), QStringLiteral("くりかえし"), QStringLiteral("Loop"))},
        {QStringLiteral("rest"),
         Label(QStringLiteral("やすみ"), QStringLiteral("やすみ"), QStringLiteral("やすみ"), QStringLiteral("Rest"))},
        {QStringLiteral("mirror"), Label(QStringLiteral("左右反転"), QStringLiteral("さゆうはんてん"),
                                         QStringLiteral("さゆうをかえる"), QStringLiteral("Flip"))},
        {QStringLiteral("rotate"),
         Label(QStringLiteral("回転"), QStringLiteral("かいてん"), QStringLiteral("かいてん"), QStringLiteral("Rotate"))},
        {QStringLiteral("loopNone"),
         Label(QStringLiteral("なし"), QStringLiteral("なし"), QStringLiteral("なし"), QStringLiteral("Off"))},
        {QStringLiteral("loopOne"),
         Label(QStringLiteral("ひとつ"), QStringLiteral("ひとつ"), QStringLiteral("ひとつ"), QStringLiteral("One"))},
        {QStringLiteral("loopAll"),
         Label(QStringLiteral("ぜんぶ"), QStringLiteral("ぜんぶ"), QStringLiteral("ぜんぶ"), QStringLiteral("All"))},
    };
    const auto it = captions.constFind(key);
    return it == captions.constEnd() ? QString() : it->resolve(rubyModeFromInt(rubyMode));
}

bool ControlsLogic::isYoutubeVideo(const QVariant& video) const {
    // An undefined video converts to an empty map, whose missing kind reads as an empty string, so
    // the answer is false.
    return video.toMap().value(QStringLiteral("kind")).toString() == QStringLiteral("youtube_embed");
}

} // namespace tavlo::player

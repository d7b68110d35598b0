/*
 * Pure functions: each result depends on the arguments alone. cameraBoxGeometry does the camera
 * fitting; overlayCameraBox feeds it a height that ignores which bars show, then moves the box
 * into the area's coordinates.
 */
#include "player_page_rules.h"

#include <algorithm>

namespace tavlo::player {

QString backDestination(bool editLocked, std::optional<qint64> playlistId) {
    if (editLocked || !playlistId) return QStringLiteral("/library");
    return QStringLiteral("/library/") + QString::number(*playlistId);
}

bool isForcedChrome(bool isResting, bool abCountdownSet) {
    return isResting || abCountdownSet;
}

bool isChromeVisible(bool forcedChrome, bool isPlaying, AutoHideMode mode, bool controlsVisible) {
    return forcedChrome || !isPlaying || mode == AutoHideMode::off || controlsVisible;
}

ControlsBar chooseControlsBar(bool isPlaying, bool forcedChrome, AutoHideMode mode, bool controlsVisible) {
    // Forced chrome does not keep this bar as it keeps the top bar: during a rest it still goes
    // once controlsVisible is false, while a plain pause gives the full bar.
    if ((isPlaying || forcedChrome) && mode != AutoHideMode::off && !controlsVisible)
        return mode == AutoHideMode::hide ? ControlsBar::none : ControlsBar::minimal;
    return ControlsBar::full;
}

double videoAspect(std::optional<int> width, std::optional<int> height) {
    if (width && height && *width != 0 && *height != 0) return double(*width) / double(*height);
    return 16.0 / 9.0;
}

QRectF cameraBoxGeometry(double w, double h, double a, bool overlayLayout) {
    if (overlayLayout) {
        double shown = 0.0;
        if (h > 0 && w > 0) shown = a < w / h ? h * a : w;
        double boxW = std::clamp(shown / 3.0, 100.0, 1000.0);
        const double limit = std::clamp(h * 0.8, 80.0, 1200.0);
        double boxH = boxW / a;
        // The width floor of 100 can make a tall picture too high, so the height limit wins: h 300
        // and a 0.3 give 100 by 333, cut to 72 by 240.
        if (boxH > limit) {
            boxH = limit;
            boxW = limit * a;
        }
        return QRectF(8, 8, boxW, boxH);
    }
    const double half = w / 2.0;
    if (h <= 0 || half <= 0) return QRectF(0, 0, 0, 0);
    if (a >= half / h) {
        const double boxH = half / a;
        return QRectF(0, (h - boxH) / 2.0, half, boxH);
    }
    const double boxW = h * a;
    return QRectF((half - boxW) / 2.0, 0, boxW, h);
}

QRectF overlayCameraBox(double w, double h, double a, const PageChrome& chrome, double areaTop) {
    if (chrome.columnHeight <= 0) return cameraBoxGeometry(w, h, a, true);
    const double stableHeight = std::max(0.0, chrome.columnHeight - chrome.topBarHeight - chrome.fullControlsHeight);
    const QRectF box = cameraBoxGeometry(w, stableHeight, a, true);
    // With a top bar 56 high, areaTop 56 gives y 8 and areaTop 0 gives y 64, the same place in the
    // column.
    return box.translated(0, chrome.topBarHeight - areaTop);
}

double overlayPictureShift(double w, double h, double shownAspect, double boxWidth) {
    if (w <= 0 || h <= 0 || shownAspect <= 0) return 0.0;
    const double shown = shownAspect < w / h ? h * shownAspect : w;
    // In 1600 by 900 a 4:3 picture is 1200 wide with 200 free on either side, so a box 400 wide
    // asks for 208 and gets 200.
    return std::clamp((boxWidth + 16.0) / 2.0, 0.0, std::max(0.0, (w - shown) / 2.0));
}

int autoHideDelayMs(int storedSeconds) {
    return (storedSeconds > 0 ? storedSeconds : defaultAutoHideSeconds) * 1000;
}

} // namespace tavlo::player

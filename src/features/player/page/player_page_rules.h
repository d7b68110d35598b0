#pragma once

// The player page's layout decisions, as plain functions of their inputs:
// where the back button leads, whether the chrome shows, which controls bar
// shows, the picture's aspect and the camera box's place in the video area.

#include "features/settings/providers/settings_enums.h"

#include <QObject>
#include <QRectF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlo::player::controlsbar {
Q_NAMESPACE
QML_NAMED_ELEMENT(ControlsBar)

/// The bar below the video area: the full bar, the minimal bar, or none.
enum class ControlsBar { full, minimal, none };
Q_ENUM_NS(ControlsBar)

} // namespace tavlo::player::controlsbar

namespace tavlo::player {

using controlsbar::ControlsBar;

/// The auto-hide delay used when the stored one is 0 or negative.
inline constexpr int defaultAutoHideSeconds = 3;
/// Below this width the side panel lies over the video instead of beside it.
inline constexpr double narrowPageWidth = 900.0;

/// "/library" while the edit lock is on or without a playlist; else
/// "/library/<playlistId>".
QString backDestination(bool editLocked, std::optional<qint64> playlistId);

/// Rests and A-B countdowns keep the chrome (top bar, side panel) visible.
bool isForcedChrome(bool isResting, bool abCountdownSet);

/// The top bar and the side panel show.
bool isChromeVisible(bool forcedChrome, bool isPlaying, AutoHideMode mode, bool controlsVisible);

/// The bar shown below the video area.
ControlsBar chooseControlsBar(bool isPlaying, bool forcedChrome, AutoHideMode mode, bool controlsVisible);

/// width / height when both are set and neither is 0; else 16/9.
double videoAspect(std::optional<int> width, std::optional<int> height);

/// The camera box inside a video area of width x height for a picture of
/// `aspect`: a third of the shown video's width at the top left (overlay
/// layout), or fitted into the left half (side by side).
QRectF cameraBoxGeometry(double width, double height, double aspect, bool overlayLayout);

/// The chrome around the video area as the overlay box is kept clear of it:
/// the top bar's height, the full controls bar's height, and the height of
/// the column that holds the top bar row, the area and the controls.
struct PageChrome {
    double topBarHeight = 0;
    double fullControlsHeight = 0;
    double columnHeight = 0;
};

/// The overlay box in a video area `width` wide whose top lies `areaTop`
/// below the column's top: sized as cameraBoxGeometry for the area as it is
/// with the top bar in its row and the full controls bar (so it keeps its
/// size while they show and hide), and placed 8 below the top bar, floating
/// or in its row (so it never covers the bar's buttons and title, and stays
/// where it is on screen). Without the chrome's sizes (all 0) it is
/// cameraBoxGeometry's box for `height`.
QRectF overlayCameraBox(double width, double height, double aspect, const PageChrome& chrome, double areaTop);

/// How far right the lesson picture moves for the overlay box `boxWidth`
/// wide: (box width + 16) / 2, but never so far that the picture (of
/// `shownAspect`, fitted into the area) leaves the area: it is whole beside
/// the box, or, where there is no room, whole under it.
double overlayPictureShift(double width, double height, double shownAspect, double boxWidth);

/// The delay of the auto-hide countdown in ms; a stored value of 0 or less
/// counts as the default.
int autoHideDelayMs(int storedSeconds);

} // namespace tavlo::player

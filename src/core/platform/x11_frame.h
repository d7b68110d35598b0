#pragma once

#include <QRect>
#include <Qt>

#include <optional>

class QWindow;

namespace tavlo::platform {

/// The frame of a mapped window (title bar and borders included) as the X
/// server has it at this moment: the client's place read from the server
/// and the window manager's `_NET_FRAME_EXTENTS`. Empty when the window is
/// not shown on X11 (another platform, offscreen, not mapped yet).
std::optional<QRect> x11Frame(const QWindow* window);

/// The window's state as the window manager has set it (maximised, full
/// screen, minimised) at this moment; Qt's own state may lag behind it or
/// miss a change the manager made. Empty when not shown on X11.
std::optional<Qt::WindowStates> x11WindowStates(const QWindow* window);

/// Asks the window manager to place the window so that its frame is
/// `frame` (given the frame extents it reports); false when the window is
/// not shown on X11.
bool x11MoveFrame(const QWindow* window, const QRect& frame);

} // namespace tavlo::platform

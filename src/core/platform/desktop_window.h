#pragma once

// The desktop window as the start-up and close handling drive it. The real
// one wraps the application's QQuickWindow (QuickWindowAdapter); tests use a
// recording stand-in.

#include "window_adapter.h"

#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace tavlo::platform {

/// What the primary display reports of itself.
struct DisplayArea {
    std::optional<QPoint> visiblePosition;
    std::optional<QSize> visibleSize;
    QSize fullSize;
};

class DesktopWindow : public QObject, public WindowAdapter {
    Q_OBJECT
public:
    using QObject::QObject;

    /// On: a close request is delivered as closeRequested() instead of closing.
    virtual void setPreventClose(bool on) = 0;
    virtual bool isMaximized() const = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual bool isMinimized() const = 0;
    virtual void restore() = 0;
    virtual void setSize(QSize size) = 0;
    virtual void setMinimumSize(QSize size) = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual void setBounds(const QRect& bounds) = 0;
    virtual bool isVisible() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    virtual DisplayArea primaryDisplay() const = 0;

signals:
    void closeRequested();
    /// A frame was drawn (only a visible window draws frames).
    void frameSwapped();
};

} // namespace tavlo::platform

#pragma once

#include "desktop_window.h"

#include <QPointer>
#include <QRect>
#include <QTimer>

class QQuickWindow;

namespace tavlo::platform {

/// DesktopWindow over the application's QQuickWindow. Bounds are the
/// window's frame (title bar included), and a window that is neither
/// maximised nor full screen keeps its frame inside the screen's available
/// area. Leaving full screen restores the window as it was before
/// (maximised when it was).
class QuickWindowAdapter : public DesktopWindow {
    Q_OBJECT
public:
    explicit QuickWindowAdapter(QQuickWindow* window, QObject* parent = nullptr);

    QFuture<void> setFullScreen(bool fullScreen) override;
    bool isFullScreen() const override;
    void setPreventClose(bool on) override { preventClose_ = on; }
    bool isMaximized() const override;
    void maximize() override;
    void unmaximize() override;
    bool isMinimized() const override;
    void restore() override;
    void setSize(QSize size) override;
    void setMinimumSize(QSize size) override;
    void setTitle(const QString& title) override;
    void setBounds(const QRect& bounds) override;
    bool isVisible() const override;
    void show() override;
    void hide() override;
    void focus() override;
    DisplayArea primaryDisplay() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setState(Qt::WindowState state, bool on);
    void onStateChanged(Qt::WindowState state);
    /// Checks the frame of a normal window every `fitCheckMs` until it has
    /// stayed inside the screen's available area for `insideChecksToSettle`
    /// checks (at most `fitChecksAtMost`).
    void watchFrame();
    void checkFrame();
    /// Moves and shrinks a normal window whose frame leaves the available
    /// area of its screen; true when it asked for a new place.
    bool fitFrameIntoScreen();
    QRect currentFrame() const;
    /// The manager's state where it can be read, else Qt's.
    Qt::WindowStates currentStates() const;
    static constexpr int fitCheckMs = 100;
    static constexpr int insideChecksToSettle = 5;
    static constexpr int fitChecksAtMost = 150;
    QTimer fitTimer_;
    int fitChecks_ = 0;
    int insideChecks_ = 0;
    QPointer<QQuickWindow> window_;
    bool preventClose_ = false;
    bool maximizedBeforeFullScreen_ = false;
    bool fullScreenAsked_ = false; // the last request, whatever Qt's state says
};

} // namespace tavlo::platform

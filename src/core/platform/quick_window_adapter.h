#pragma once

#include "desktop_window.h"

#include <QPointer>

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
    /// Moves and shrinks a normal window until its frame lies inside the
    /// available area of its screen.
    void fitFrameIntoScreen();
    QPointer<QQuickWindow> window_;
    bool preventClose_ = false;
    bool maximizedBeforeFullScreen_ = false;
    bool fullScreenAsked_ = false; // the last request, whatever Qt's state says
};

} // namespace tavlo::platform

#pragma once

#include "desktop_window.h"

#include <QPointer>

class QQuickWindow;

namespace tavlo::platform {

/// DesktopWindow over the application's QQuickWindow.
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
    QPointer<QQuickWindow> window_;
    bool preventClose_ = false;
};

} // namespace tavlo::platform

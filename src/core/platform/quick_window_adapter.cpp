#include "quick_window_adapter.h"

#include "x11_frame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace tavlo::platform {

QuickWindowAdapter::QuickWindowAdapter(QQuickWindow* window, QObject* parent) : DesktopWindow(parent), window_(window) {
    window_->installEventFilter(this);
    connect(window_, &QQuickWindow::frameSwapped, this, &DesktopWindow::frameSwapped);
    connect(window_, &QWindow::windowStateChanged, this, &QuickWindowAdapter::onStateChanged);
    // A change the window manager makes by itself (its title-bar button)
    // may never reach Qt's state, but the new geometry does: each one has
    // the frame checked.
    for (const auto changed : {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged})
        connect(window_, changed, this, [this] {
            if (!fitTimer_.isActive()) watchFrame();
        });
    fitTimer_.setInterval(fitCheckMs);
    connect(&fitTimer_, &QTimer::timeout, this, &QuickWindowAdapter::checkFrame);
}

void QuickWindowAdapter::onStateChanged(Qt::WindowState state) {
    if (state == Qt::WindowNoState) watchFrame();
}

void QuickWindowAdapter::watchFrame() {
    // The window manager restores the normal geometry and reports it in
    // its own time (late on a busy machine): the frame is checked until it
    // has stayed inside the screen for a while.
    fitChecks_ = 0;
    insideChecks_ = 0;
    fitTimer_.start();
}

QRect QuickWindowAdapter::currentFrame() const {
    // Qt's frame geometry follows the manager's reports with a delay; the
    // X server's answer is the frame as it is now.
    if (const std::optional<QRect> frame = x11Frame(window_)) return *frame;
    return window_->frameGeometry();
}

void QuickWindowAdapter::checkFrame() {
    if (!window_ || !window_->isVisible() || ++fitChecks_ > fitChecksAtMost) {
        fitTimer_.stop();
        return;
    }
    if (currentStates() != Qt::WindowNoState) return;
    if (fitFrameIntoScreen()) {
        insideChecks_ = 0;
    } else if (++insideChecks_ >= insideChecksToSettle) {
        fitTimer_.stop();
    }
}

Qt::WindowStates QuickWindowAdapter::currentStates() const {
    if (const std::optional<Qt::WindowStates> states = x11WindowStates(window_)) return *states;
    return window_->windowStates();
}

bool QuickWindowAdapter::fitFrameIntoScreen() {
    if (!window_ || !window_->isVisible() || currentStates() != Qt::WindowNoState) return false;
    const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return false;
    const QRect available = screen->availableGeometry();
    const QRect frame = currentFrame();
    if (!available.isValid() || available.contains(frame)) return false;
    const QSize frameSize = frame.size().boundedTo(available.size());
    QPoint topLeft = frame.topLeft();
    topLeft.setX(std::clamp(topLeft.x(), available.left(), available.right() + 1 - frameSize.width()));
    topLeft.setY(std::clamp(topLeft.y(), available.top(), available.bottom() + 1 - frameSize.height()));
    if (x11MoveFrame(window_, QRect(topLeft, frameSize))) return true;
    window_->resize(frameSize.shrunkBy(window_->frameMargins()));
    window_->setFramePosition(topLeft);
    return true;
}

bool QuickWindowAdapter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close && preventClose_) {
        event->ignore();
        emit closeRequested();
        return true;
    }
    return DesktopWindow::eventFilter(watched, event);
}

void QuickWindowAdapter::setState(Qt::WindowState state, bool on) {
    Qt::WindowStates states = window_->windowStates();
    states.setFlag(state, on);
    if (on && state == Qt::WindowFullScreen) states.setFlag(Qt::WindowMaximized, false);
    // Setting the state of a hidden window keeps it hidden; show() then
    // shows it in that state.
    window_->setWindowStates(states);
}

QFuture<void> QuickWindowAdapter::setFullScreen(bool fullScreen) {
    const bool asked = fullScreenAsked_;
    fullScreenAsked_ = fullScreen;
    if (fullScreen && !isFullScreen()) maximizedBeforeFullScreen_ = isMaximized();
    if (!fullScreen && (isFullScreen() || asked)) {
        Qt::WindowStates states = window_->windowStates();
        // A report of the window manager's from before the request to go
        // full screen can reach Qt after it, and Qt then holds a state
        // without full screen while the screen is filled; asking for full
        // screen again first (the manager has it already) makes the request
        // below one that leaves it.
        if (!states.testFlag(Qt::WindowFullScreen))
            window_->setWindowStates((states & ~Qt::WindowMaximized) | Qt::WindowFullScreen);
        states.setFlag(Qt::WindowFullScreen, false);
        states.setFlag(Qt::WindowMaximized, maximizedBeforeFullScreen_);
        window_->setWindowStates(states);
        return QtFuture::makeReadyFuture();
    }
    setState(Qt::WindowFullScreen, fullScreen);
    return QtFuture::makeReadyFuture();
}

bool QuickWindowAdapter::isFullScreen() const {
    return window_->windowStates().testFlag(Qt::WindowFullScreen);
}
bool QuickWindowAdapter::isMaximized() const {
    return window_->windowStates().testFlag(Qt::WindowMaximized);
}
void QuickWindowAdapter::maximize() {
    setState(Qt::WindowMaximized, true);
}
void QuickWindowAdapter::unmaximize() {
    setState(Qt::WindowMaximized, false);
}
bool QuickWindowAdapter::isMinimized() const {
    return window_->windowStates().testFlag(Qt::WindowMinimized);
}
void QuickWindowAdapter::restore() {
    setState(Qt::WindowMinimized, false);
}
void QuickWindowAdapter::setSize(QSize size) {
    window_->resize(size);
}
void QuickWindowAdapter::setMinimumSize(QSize size) {
    window_->setMinimumSize(size);
}
void QuickWindowAdapter::setTitle(const QString& title) {
    window_->setTitle(title);
}
void QuickWindowAdapter::setBounds(const QRect& bounds) {
    // The bounds hold the frame; until the window is mapped its margins are
    // unknown (zero), and the check after the next return to a normal
    // window puts the frame inside the screen.
    window_->setGeometry(bounds.marginsRemoved(window_->frameMargins()));
    if (window_->isVisible()) watchFrame();
}
bool QuickWindowAdapter::isVisible() const {
    return window_->isVisible();
}

void QuickWindowAdapter::show() {
    const Qt::WindowStates states = window_->windowStates();
    if (states.testFlag(Qt::WindowFullScreen))
        window_->showFullScreen();
    else if (states.testFlag(Qt::WindowMaximized))
        window_->showMaximized();
    else
        window_->show();
}

void QuickWindowAdapter::hide() {
    window_->hide();
}

void QuickWindowAdapter::focus() {
    window_->raise();
    window_->requestActivate();
}

DisplayArea QuickWindowAdapter::primaryDisplay() const {
    DisplayArea area;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return area;
    const QRect available = screen->availableGeometry();
    area.fullSize = screen->size();
    if (available.isValid()) {
        area.visiblePosition = available.topLeft();
        area.visibleSize = available.size();
    }
    return area;
}

} // namespace tavlo::platform
